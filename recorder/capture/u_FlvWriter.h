#pragma once
// TFLVWritter: the recording file, an FLV (version 1) file of H.264 video tags and AAC audio tags.
// Every call writes straight to the file, so the file is readable up to its last whole tag even
// if the program dies. A failed write (disk full) cuts the file back to its last whole tag and
// fails every later write; the caller learns of it from the result.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trv {

struct TFlvMetaData {
  int width = 0;
  int height = 0;
  double frameRate = 0;
  int audioSampleRate = 0;  // 0: no audio stream
  int audioChannels = 1;
};

class TFLVWritter {
 public:
  enum Kind { VideoOnly = 0, AudioOnly = 1, AudioAndVideo = 2 };

  TFLVWritter() = default;
  ~TFLVWritter();
  TFLVWritter(const TFLVWritter&) = delete;
  TFLVWritter& operator=(const TFLVWritter&) = delete;

  // Replaces an existing file of that name (never a folder) and writes the 13-byte header.
  bool Open(const std::string& fileName, int kind);
  bool IsOpen() const { return fd_ >= 0; }
  // The first error (empty while all is well).
  const std::string& Error() const { return error_; }

  // The onMetaData script tag; written first. Its duration and file size are filled in by
  // Finish().
  bool WriteMetaData(const TFlvMetaData& meta);
  bool WriteAudioTag(const uint8_t* body, size_t size, uint32_t timeMs);
  bool WriteVideoTag(const uint8_t* body, size_t size, uint32_t timeMs);
  // AVCDecoderConfigurationRecord from one SPS and one PPS (NAL units without start codes),
  // as a video tag at time 0.
  bool WriteAVCSequenceHeader(const uint8_t* sps, size_t spsLen, const uint8_t* pps, size_t ppsLen);
  // AudioSpecificConfig as an audio tag at time 0.
  bool WriteAACSequenceHeader(const uint8_t* asc, size_t ascLen);
  // Fills in the metadata's duration and file size, flushes the file to the disk and closes it.
  // False (Error() says why) when any of it failed: the file may not be whole on the disk.
  bool Finish(double durationSeconds);
  // Closes without flushing (the recording failed already); false when the close reports an error.
  bool Close();

  uint64_t BytesWritten() const { return size_; }

  // Tag building blocks, exposed for tests.
  static std::vector<uint8_t> TagHeader(uint8_t type, uint32_t bodySize, uint32_t timeMs);
  static std::vector<uint8_t> AVCSequenceHeaderBody(const uint8_t* sps, size_t spsLen,
                                                    const uint8_t* pps, size_t ppsLen);

 private:
  bool WriteTag(uint8_t type, const uint8_t* body, size_t size, uint32_t timeMs);
  bool WriteAll(const uint8_t* p, size_t n);
  void Fail(const std::string& why);

  int fd_ = -1;
  uint64_t size_ = 0;           // bytes of whole tags (and header) written
  int64_t durationOffset_ = -1;  // where the metadata's duration double lies
  int64_t fileSizeOffset_ = -1;
  std::string fileName_;
  std::string error_;
};

}  // namespace trv
