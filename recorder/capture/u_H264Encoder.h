#pragma once
// H.264 encoder wrapper over libx264 with the parameter block the media encoder exchanges with it.
// Output is an Annex B stream in which every NAL unit starts with 00 00 00 01.
#include <cstdint>

namespace trv {

// 24-bit blue-green-red pixels, rows stored bottom-up (the screen and camera picture format).
inline constexpr int kColourSpaceBGR24BottomUp = 4103;
inline constexpr int kRateControlConstantQP = 0;
inline constexpr int kRateControlAverageBitrate = 2;
inline constexpr int kMaxNalUnits = 128;

struct H264Params {
  // in
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t ColourSpace = 0;
  int32_t FrameRate = 0;
  int32_t KeyFrameInterval = 0;  // longest distance between key frames, in pictures
  int32_t RateControl = 0;       // kRateControlAverageBitrate or kRateControlConstantQP
  int32_t QP = 0;
  int32_t Bitrate = 0;           // kbit/s
  int32_t ForceKeyFrame = 0;     // in, per encode: 1 makes this picture an IDR picture
  // out
  int32_t OutputBytes = 0;
  int32_t InputBytes = 0;        // after open
  uint8_t* InputBuffer = nullptr;  // after open: the caller places each picture here
  uint8_t* OutputBuffer = nullptr;
  void* Handle = nullptr;        // the wrapper's own state
  int32_t FrameKind = 0;         // 1: not a key frame
  int32_t NalCount = 0;
  int32_t NalSizes[kMaxNalUnits] = {};  // each including its 4-byte start code
  int64_t ConvertMicros = 0;     // out: time spent converting pictures to the encoder's format
};

// 0 on success, negative on failure (bad size or colour space, encoder refused the settings).
int H264EncoderOpen(H264Params* p);
// Encodes the picture in InputBuffer, or the one given to H264EncoderLoadPicture since the last
// encode. 0 on success (OutputBytes may be 0), negative on failure.
int H264EncoderEncode(H264Params* p);
// Converts a picture of InputBytes bytes, laid out as InputBuffer, into the encoder's own format
// for the next H264EncoderEncode. The caller may reuse its buffer as soon as this returns, so it
// can hand over a shared picture under its lock without copying it first. 0 on success.
int H264EncoderLoadPicture(H264Params* p, const uint8_t* picture);
// Places the sequence and picture parameter sets (Annex B) in OutputBuffer/OutputBytes, so that
// a file can begin with them before the first picture is encoded. 0 on success.
int H264EncoderHeaders(H264Params* p);
void H264EncoderClose(H264Params* p);

// Counts pictures the encoder failed to encode. One failure now and then costs a picture; a run
// of `limit` failures in a row means the encoder cannot go on and the recording must end.
class TEncodeErrorCount {
 public:
  explicit TEncodeErrorCount(int limit) : limit_(limit > 0 ? limit : 1) {}
  // True exactly once per run of failures: when the run reaches the limit.
  bool Failed() {
    ++total_;
    return ++run_ == limit_;
  }
  void Succeeded() { run_ = 0; }
  int64_t Total() const { return total_; }
  bool Persistent() const { return run_ >= limit_; }

 private:
  int limit_;
  int run_ = 0;
  int64_t total_ = 0;
};

}  // namespace trv
