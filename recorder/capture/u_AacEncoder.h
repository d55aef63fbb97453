#pragma once
// AAC-LC encoder wrapper over FFmpeg's native AAC encoder: open, encode one block of 16-bit
// samples, close. Output frames are raw AAC (no ADTS header); the decoder needs the
// AudioSpecificConfig, which goes into the FLV file's AAC sequence header.
#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace trv {

class TAacEncoder {
 public:
  TAacEncoder() = default;
  ~TAacEncoder();
  TAacEncoder(const TAacEncoder&) = delete;
  TAacEncoder& operator=(const TAacEncoder&) = delete;

  // False when the encoder refuses the format. inputSamples: samples per channel in one block.
  bool Open(int sampleRate, int channels);
  bool IsOpen() const { return ctx_ != nullptr; }
  int InputSamples() const { return inputSamples_; }  // per channel (1024)
  int MaxOutputBytes() const { return 8192; }
  const std::vector<uint8_t>& AudioSpecificConfig() const { return asc_; }

  // Encodes one block of InputSamples() × channels interleaved samples. Encoded frames come out
  // after the encoder's delay; each one is handed to `sink`. False on an encoder error.
  template <class Sink>
  bool Encode(const int16_t* samples, Sink&& sink) {
    if (!Send(samples)) return false;
    return Drain([&](const uint8_t* d, size_t n) { sink(d, n); });
  }
  // Pushes out the frames still held in the encoder's delay.
  template <class Sink>
  void Flush(Sink&& sink) {
    if (Send(nullptr)) Drain([&](const uint8_t* d, size_t n) { sink(d, n); });
  }
  void Close();
  // Time stamp, in samples, of the last frame handed to a sink: the first frame carries the
  // encoder's priming delay (-InputSamples()), frame k + 1 the sound of block k (k × InputSamples()).
  int64_t LastPts() const { return lastPts_; }

 private:
  bool Send(const int16_t* samples);
  template <class F>
  bool Drain(F&& f) {
    const uint8_t* d;
    size_t n;
    int r;
    while ((r = Receive(&d, &n)) > 0) f(d, n);
    return r == 0;
  }
  // 1: a frame in d/n; 0: needs more input or finished; -1: error.
  int Receive(const uint8_t** d, size_t* n);

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int inputSamples_ = 0;
  int channels_ = 0;
  int64_t pts_ = 0;
  bool flushed_ = false;
  int64_t lastPts_ = 0;
  std::vector<uint8_t> asc_;
};

}  // namespace trv
