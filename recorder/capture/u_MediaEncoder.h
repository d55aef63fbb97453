#pragma once
// TMediaEncoder: turns the latest picture (paced by a periodic timer) and PCM sound blocks into
// H.264 and AAC, writes both into one FLV file and calls the live hooks.
//
// Threads: producers call MediaEncoderPutVideo (screen/camera thread) and MediaEncoderPutAudio
// (microphone thread); the timer thread counts ticks; the encoder thread encodes one picture per
// tick; create/start/pause/resume/stop come from the controlling thread.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "u_AacEncoder.h"
#include "u_AudioClock.h"
#include "u_FlvWriter.h"
#include "u_H264Encoder.h"
#include "u_LiveHooks.h"

namespace trv {

struct EncoderSettings {
  int32_t Width = 0;             // multiple of 4
  int32_t Height = 0;            // multiple of 4
  int32_t ColourSpace = kColourSpaceBGR24BottomUp;
  int32_t FrameRate = 20;
  int32_t KeyFrameInterval = 240;  // in pictures
  int32_t QP = 26;
  int32_t Bitrate = 800;           // kbit/s; 0 or less: constant QP
  int32_t AudioSampleRate = 44100;  // 0: no sound
  int32_t AudioBitsPerSample = 16;
  int32_t AudioChannels = 1;
  std::string LiveAddress;
  bool SaveToFile = true;
  std::string FileName;
};

// A periodic timer thread on the monotonic clock with absolute deadlines, so that the tick rate
// does not drift with the time the handler takes.
class TMMTimers {
 public:
  TMMTimers() = default;
  virtual ~TMMTimers();
  TMMTimers(const TMMTimers&) = delete;
  TMMTimers& operator=(const TMMTimers&) = delete;

  bool Start(int delayMs, bool oneShot = false);
  void Stop();
  // The first tick deadline at or after atMs (monotonic milliseconds); -1 when not running.
  int64_t NextTickAfter(int64_t atMs) const;

  int Resolution = 1;  // ms
  int Delay = 0;       // ms
  int64_t PendingTicks = 0;  // guarded by the derived class's tick lock

 protected:
  // Called on the timer thread at every tick, with the tick's deadline on the monotonic clock
  // in milliseconds.
  virtual void OnTimer(int64_t deadlineMs) = 0;

 private:
  std::mutex timerLock_;
  std::condition_variable timerWake_;
  bool timerStop_ = false;
  std::thread timerThread_;
  std::atomic<int64_t> firstDeadlineMs_{-1};
};

class TMediaEncoder : public TMMTimers {
 public:
  explicit TMediaEncoder(const EncoderSettings& settings);
  ~TMediaEncoder() override;

  bool Start();
  void Stop();
  int AudioBlockBytes() const;
  // captureMs: when the first sample was captured, in milliseconds on the monotonic clock (see
  // TAudioClock); below 0, the blocks are taken as just captured.
  bool PutAudio(const uint8_t* data, size_t length, double captureMs = -1);
  // grabbedMs: when the screen in it was grabbed, on the monotonic clock in milliseconds; below 0,
  // just now.
  bool PutVideo(const uint8_t* picture, size_t length, int64_t grabbedMs = -1);
  // There is no microphone (or it was lost): from the end of the sound so far (or the start of
  // the file) the sound track is filled with silence that follows the clock, so the file keeps
  // one continuous sound track. Later PutAudio calls are ignored.
  void StartSilence();
  // Both return the current StartTick.
  int64_t Pause();
  int64_t Resume(int64_t pausedMs);

  // Milliseconds of the file's time line so far (pauses excluded); after the stop, its length.
  int64_t ElapsedMs() const;
  // Why Start() failed, or why writing ended (disk full); empty otherwise.
  std::string Error() const;
  bool WriteFailed() const { return writeFailed_.load(); }
  // Called once, on the thread that noticed it, when the recording cannot go on: the file cannot
  // be written (disk full, or its last writes at the stop failed) or pictures persistently fail
  // to encode.
  void SetWriteErrorHandler(std::function<void(const std::string&)> handler) {
    onWriteError_ = std::move(handler);
  }

  int EncoderState() const { return state_.load(); }
  int64_t Ticks() const { return ticks_.load(); }
  int64_t Encoded() const { return encoded_.load(); }
  double EncodeMs() const { return encodeUs_.load() / 1000.0; }
  double ConvertMs() const { return convertUs_.load() / 1000.0; }
  int64_t AudioBlocks() const { return audioBlocks_.load(); }
  // Ticks left without a picture because the encoder fell more than two periods behind.
  int64_t DroppedTicks() const { return dropped_.load(); }
  // Pictures the H.264 encoder failed to encode.
  int64_t EncodeErrors() const { return encodeErrors_.load(); }
  // Silent blocks encoded in place of a missing microphone.
  int64_t SilentBlocks() const { return silentBlocks_.load(); }
  TLiveState::THookTimes LiveAudioHookTimes() const { return live_.LiveAudioHookTimes(); }
  // Live publishing failures, as sentences for the user (see TLiveState). Set before Start().
  void SetLiveEventHandler(std::function<void(const std::string&)> handler) {
    live_.SetEventHandler(std::move(handler));
  }

 protected:
  void OnTimer(int64_t deadlineMs) override;

 private:
  void EncoderLoop();
  void EncodeOne(bool writing, bool forceKey, int64_t fileMs, int64_t liveMs);
  void EncodeAudioBlock(const int16_t* samples, double captureMs);
  void FillSilenceUntil(double untilMs);
  void WriteAudioFrame(const uint8_t* data, size_t n);
  // Where an instant (monotonic ms) lies on the file's time line, or -1e18 inside a pause.
  double FileTimeLocked(double t) const;
  void Fail(const std::string& why);
  void KeepParameterSets(const uint8_t* annexB, size_t size);
  bool WriteSequenceHeaders(TFLVWritter& w);
  bool FileWrite(const std::function<bool(TFLVWritter&)>& write);
  static int64_t NowMs();

  EncoderSettings settings_;
  std::atomic<int> state_{0};  // 0 idle, 1 starting, 2 running, 3 stopping
  bool writing_ = true;        // guarded by frameLock_
  int64_t startTick_ = 0;      // guarded by frameLock_
  int64_t pauseTick_ = 0;      // guarded by frameLock_
  int64_t stopTick_ = 0;       // guarded by frameLock_
  int64_t fileStartMs_ = 0;    // guarded by frameLock_
  struct PauseSpan {
    int64_t from;
    int64_t until;  // INT64_MAX while paused
    int64_t shift;  // how far the time line moved back at the resume
  };
  std::vector<PauseSpan> pauses_;  // guarded by frameLock_
  // guarded by frameLock_: the latest picture and the one before it, with the times their screens
  // were grabbed, so that each takes the grid point of its own grab however late a tick is served.
  std::vector<uint8_t> previousPicture_;
  int64_t lastPutMs_ = -1;
  int64_t previousPutMs_ = -1;
  int64_t liveStartTick_ = 0;
  std::vector<uint8_t> pictureBuffer_;
  bool pictureArrived_ = false;
  H264Params h264_;
  bool h264Open_ = false;
  TAacEncoder aac_;
  std::vector<int16_t> samples_;
  TLiveState live_;
  std::unique_ptr<TFLVWritter> writer_;
  bool sequenceHeaderWritten_ = false;  // guarded by fileLock_
  uint32_t lastVideoMs_ = 0;           // guarded by fileLock_
  bool videoWritten_ = false;          // guarded by fileLock_
  bool audioWritten_ = false;          // guarded by fileLock_
  uint32_t lastAudioMs_ = 0;           // guarded by fileLock_
  // Sound (guarded by audioLock_): each block's capture time until its frame comes out of the
  // AAC encoder, the clock for blocks given without one, and the silence that replaces a
  // missing microphone.
  std::deque<std::pair<int64_t, double>> blockTimes_;
  int64_t blocksIn_ = 0;
  double audioNextMs_ = -1;
  std::unique_ptr<TAudioClock> ownClock_;
  bool silence_ = false;
  double silenceNextMs_ = 0;
  std::vector<uint8_t> sps_, pps_;
  std::vector<uint8_t> videoBody_;     // encoder thread only
  std::vector<uint8_t> audioBody_;     // audio thread only

  mutable std::mutex frameLock_;  // FrameLock: picture buffer, writing flag, start tick
  std::mutex tickLock_;   // TickLock: PendingTicks and the last tick's deadline
  int64_t lastTickMs_ = 0;
  std::condition_variable tickWake_;
  std::condition_variable pictureWake_;  // with frameLock_: a picture was put
  std::mutex fileLock_;   // FileLock: every FLV write
  std::mutex audioLock_;  // one sound block run at a time, and stop against the audio thread
  std::thread encoderThread_;

  mutable std::mutex errorLock_;
  std::string error_;
  std::atomic<bool> writeFailed_{false};
  std::function<void(const std::string&)> onWriteError_;

  std::unique_ptr<TEncodeErrorCount> h264Errors_;  // encoder thread only
  std::atomic<int64_t> ticks_{0}, encoded_{0}, encodeUs_{0}, convertUs_{0}, audioBlocks_{0};
  std::atomic<int64_t> dropped_{0}, encodeErrors_{0}, silentBlocks_{0};
};

// The encoder SDK operations used by the screen and camera streams.
TMediaEncoder* MediaEncoderCreate(const EncoderSettings& settings);
bool MediaEncoderStart(TMediaEncoder* encoder);
void MediaEncoderStop(TMediaEncoder* encoder);
void MediaEncoderDestroy(TMediaEncoder* encoder);
int MediaEncoderAudioBlockBytes(TMediaEncoder* encoder);
bool MediaEncoderPutAudio(TMediaEncoder* encoder, const uint8_t* data, size_t length, double captureMs = -1);
bool MediaEncoderPutVideo(TMediaEncoder* encoder, const uint8_t* picture, size_t length, int64_t grabbedMs = -1);
int64_t MediaEncoderPause(TMediaEncoder* encoder);
int64_t MediaEncoderResume(TMediaEncoder* encoder, int64_t pausedMs);

// Splits an Annex B stream at its start codes (3 or 4 bytes); each unit excludes its start code.
std::vector<std::pair<const uint8_t*, size_t>> SplitAnnexB(const uint8_t* data, size_t size);

}  // namespace trv
