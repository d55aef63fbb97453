#pragma once
// Plays an audio file (or the sound of a video file) to the default PulseAudio output: FFmpeg
// demuxes and decodes it, one owned thread resamples to 16-bit stereo at 44.1 kHz and writes it
// to a stream of the server's asynchronous API, run by a threaded main loop this class owns.
// Position, length, pause (the stream is corked), volume and seeking (the stream is flushed) make
// it the sound path of the music clips on sections and of the video player, whose pictures follow
// PositionUs() (sound is the master clock).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trv::platform {

class AudioOutput {
 public:
  static constexpr int kRate = 44100;
  static constexpr int kChannels = 2;

  AudioOutput();
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Opens the file and decodes its first sound to be sure it plays; false (with Error()) for a
  // file without decodable sound.
  bool Open(const std::string& file);
  bool IsOpen() const;
  // Length in milliseconds; 0 when unknown.
  int64_t LengthMs() const { return lengthMs_; }
  // Starts or resumes playback from the current position; false (with Error()) when there is no
  // sound server to play to.
  bool Play();
  // Holds playback at once: the stream is corked and keeps what it buffers, so playing on
  // resumes with the very next sample.
  void Pause();
  // Ends playback and goes back to the start.
  void Stop();
  void Close();
  // True from Play until Pause, Stop, Close or the end of the sound.
  bool IsPlaying() const { return playing_.load(); }
  // Whether playback reached the end of the sound.
  bool Finished() const { return finished_.load(); }
  // Whether the last Play found no sound server, or the server went away while playing: playback
  // then stands still (IsPlaying() is false) until Play finds a server again.
  bool SoundLost() const { return lost_.load(); }
  // The position of what is heard now: what was written less what the server still holds
  // (interpolated between its timing updates). Times are counted from the file's start.
  int64_t PositionUs() const;
  int64_t PositionMs() const { return PositionUs() / 1000; }
  // 0..100 (100: as decoded).
  void SetVolume(int percent);
  int Volume() const { return volume_.load(); }
  // Moves playback to ms: what the server buffers is dropped now, and playing goes on with the
  // sample at ms exactly.
  void Seek(int64_t ms);
  const std::string& Error() const { return error_; }
  // The last `count` mono samples handed to the server (oldest first), for pictures of the
  // sound; zeros before anything played.
  std::vector<int16_t> RecentSamples(size_t count) const;

 private:
  struct Decoder;
  struct Sink;
  void Run(std::stop_token stop);
  bool OpenSink();
  void CloseSink();
  // Writes frames to the stream, waiting for room; false when a seek or the stop came first.
  bool WriteFrames(const int16_t* data, int frames, std::stop_token& stop);
  // Position from what was written and the stream's latency; the caller holds the loop lock.
  int64_t LivePositionUs(Sink& sink) const;
  void Hold(int64_t us);

  std::unique_ptr<Decoder> dec_;
  std::unique_ptr<Sink> sink_;  // made by Play, freed by Stop once the thread is joined
  std::string error_;
  int64_t lengthMs_ = 0;

  std::mutex stateLock_;  // guards paused_ and wakes the thread
  std::condition_variable_any wake_;
  bool paused_ = true;
  std::atomic<bool> playing_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> lost_{false};
  std::atomic<int> volume_{100};
  std::atomic<int64_t> seekTo_{-1};
  // Written frames as a position (from the file's start), changed under the loop lock with the
  // stream's write index so that the two always agree.
  std::atomic<int64_t> framesPlayed_{0};
  // While paused, finished or not yet playing, the position stands at heldUs_.
  std::atomic<bool> holding_{true};
  std::atomic<int64_t> heldUs_{0};
  mutable std::mutex recentLock_;  // guards recent_ and recentAt_
  std::vector<int16_t> recent_ = std::vector<int16_t>(4096);
  size_t recentAt_ = 0;
  std::jthread thread_;
};

}  // namespace trv::platform
