#pragma once
// PulseAudio: the list of capture sources (monitors of outputs included), the level of a
// source, and blocking PCM capture from one source.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct pa_mainloop;
struct pa_context;
struct pa_stream;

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
// The server's mute flag of a source (empty name: the default source). Muting keeps the level.
bool GetPulseSourceMute(const std::string& source, bool* muted);
bool SetPulseSourceMute(const std::string& source, bool muted);

// Peak levels of one source for level meters. The server detects the peaks itself and sends
// 25 values a second per channel, so almost nothing crosses the connection. There is no thread:
// the owner calls Poll() from a timer, which never blocks.
class PulsePeakMeter {
 public:
  PulsePeakMeter() = default;
  ~PulsePeakMeter() { Close(); }
  PulsePeakMeter(const PulsePeakMeter&) = delete;
  PulsePeakMeter& operator=(const PulsePeakMeter&) = delete;

  // Empty source: the default source. channels 1 or 2 (a mono source is shown on both).
  // Waits at most a few seconds for the server.
  bool Open(const std::string& source, int channels = 2);
  bool IsOpen() const { return stream_ != nullptr; }
  // The highest peak per channel (0..1) among the values that arrived since the last call;
  // peaks[] keeps its values when none arrived. False when the stream or the server has gone.
  bool Poll(float* peaks, int count);
  void Close();

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  int channels_ = 0;
};

// 16-bit little-endian PCM capture from one source, on a main loop of its own that the reading
// thread drives, so that every wait has a time limit: a sound server that hangs or dies cannot
// hold up the reader.
class PulseCapture {
 public:
  enum class ReadResult { Ok, TimedOut, Failed };

  PulseCapture() = default;
  ~PulseCapture() { Close(); }
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // Empty source: the default source. fragmentBytes: how much the server hands over at once.
  // Waits at most a few seconds for the server.
  bool Open(const std::string& source, int sampleRate, int channels, size_t fragmentBytes);
  bool IsOpen() const { return stream_ != nullptr; }
  // Reads exactly n bytes, waiting at most timeoutMs for them. TimedOut leaves the bytes already
  // received for the next call; Failed means the source or the server has gone (see Error()).
  ReadResult Read(void* buffer, size_t n, int timeoutMs);
  // How long ago the newest sample handed out by Read() was captured: sound captured after it
  // still waits in the server and in this object. -1 when unknown.
  double LatencyMs();
  // Bytes captured and not yet read (an estimate from the stream's latency).
  size_t PendingBytes();
  void Close();
  const std::string& Error() const { return error_; }

 private:
  bool Iterate(int timeoutMs);
  bool Broken();

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::vector<uint8_t> received_;  // bytes taken from the server and not yet read
  size_t receivedAt_ = 0;
  int bytesPerSecond_ = 0;
  std::string error_;
};

}  // namespace trv::platform
