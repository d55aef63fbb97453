#pragma once
// PulseAudio: the list of capture sources (monitors of outputs included), the level of a
// source, and blocking PCM capture from one source.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct pa_simple;

namespace trv::platform {

struct PulseSource {
  std::string name;         // the server's source name, stable across runs
  std::string description;  // for people
};

// All capture sources; empty when no server answers.
std::vector<PulseSource> ListPulseSources();
// The server's default source name, or "" when no server answers.
std::string DefaultPulseSource();

// Level of a source (empty name: the default source) as 0..100 of its normal volume.
bool GetPulseSourceLevel(const std::string& source, int* level);
// Unmutes the source and sets its level (0..100).
bool SetPulseSourceLevel(const std::string& source, int level);

// 16-bit little-endian PCM capture from one source.
class PulseCapture {
 public:
  PulseCapture() = default;
  ~PulseCapture() { Close(); }
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // Empty source: the default source. fragmentBytes: how much the server hands over at once.
  bool Open(const std::string& source, int sampleRate, int channels, size_t fragmentBytes);
  bool IsOpen() const { return pa_ != nullptr; }
  // Drops what was captured so far.
  bool Flush();
  // Blocks until n bytes have been read.
  bool Read(void* buffer, size_t n);
  // Bytes captured and not yet read (an estimate from the stream's latency).
  size_t PendingBytes();
  void Close();
  const std::string& Error() const { return error_; }

 private:
  pa_simple* pa_ = nullptr;
  int bytesPerSecond_ = 0;
  std::string error_;
};

}  // namespace trv::platform
