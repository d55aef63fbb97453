#pragma once
// Capture devices and microphone capture. Microphones are PulseAudio sources: a source name is
// the device's identifier text, and the all-zero GUID text stands for the default source.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "u_AudioClock.h"

namespace trv {

inline constexpr const char* kDefaultMicrophoneGuid = "{00000000-0000-0000-0000-000000000000}";

struct TDirectSoundCaptureObject {
  std::string Description;
  std::string GuidText;
};

struct TVideoMediaTypesObject {
  int Width = 0;
  int Height = 0;
  std::string Text;  // the list line
};

// Camera names in device order; empty without cameras.
std::vector<std::string> EnumVideoInputDevices();
// The default source first (with kDefaultMicrophoneGuid), then every source of the sound server,
// monitors of outputs included. The caller appends the empty "no sound" entry itself.
std::vector<TDirectSoundCaptureObject> EnumMicrophones();
// Picture sizes of the camera named cameraName (compared without regard to case), narrowest
// first, equal widths in the driver's order. Lines read "W x H", or the format description when
// useDescriptions is set. Empty when the camera is unknown or offers no usable format.
std::vector<TVideoMediaTypesObject> EnumCameraFormats(const std::string& cameraName, bool useDescriptions);
// Level of the default microphone, 0..100.
bool GetMicrophoneLevel(int* level);
// Unmutes the default microphone and sets its level.
bool SetMicrophoneLevel(int level);

// The same for the microphone of a list entry's GUID text (kDefaultMicrophoneGuid: the default).
bool GetMicrophoneLevel(const std::string& guidText, int* level);
bool SetMicrophoneLevel(const std::string& guidText, int level);
// The sound server's mute flag of that microphone.
bool GetMicrophoneMute(const std::string& guidText, bool* muted);
bool SetMicrophoneMute(const std::string& guidText, bool muted);
// The sound server's source name for a GUID text ("" for the default source).
std::string MicrophoneSourceName(const std::string& guidText);
// Why a recording from that microphone would be silent although it exists: "" when it is
// usable (or unknown to the server), else a sentence for the teacher.
std::string MicrophoneSilenceWarning(const std::string& guidText);

// The camera to use: the one named cameraName when it is in the list (names survive a replug,
// places in the list do not), else storedIndex when it is a place in the list, else -1.
int ResolveCameraIndex(const std::vector<std::string>& cameras, const std::string& cameraName, int storedIndex);

namespace platform {
class PulseCapture;
}

// Captures PCM from one microphone and hands it, in whole blocks of BlockBytes, to a callback
// on its own thread, each block with the time its first sample was captured (milliseconds on
// the monotonic clock, see TAudioClock).
class TCaptureAudio {
 public:
  using AudioCallback = std::function<void(const uint8_t* data, size_t length, double captureMs)>;
  // Called once, on the capture thread, when the microphone is lost while capturing (the source
  // disappeared, the sound server died or stopped answering). Nothing is delivered after it.
  using LostCallback = std::function<void(const std::string& why)>;

  // A source that delivers nothing for this long counts as lost.
  static constexpr int kSilentLimitMs = 3000;

  TCaptureAudio();
  ~TCaptureAudio();
  TCaptureAudio(const TCaptureAudio&) = delete;
  TCaptureAudio& operator=(const TCaptureAudio&) = delete;

  int SampleRate = 44100;
  int BitsPerSample = 16;
  int Channels = 1;
  int BlockBytes = 0;  // set before Start()

  // Empty text: false. Already running: true.
  bool Open(const std::string& guidText);
  // Starts the capture thread; false when BlockBytes is not a whole number of samples or the
  // device is not open.
  bool Start(AudioCallback onAudioData, LostCallback onLost = nullptr);
  // Stops the thread, delivers the whole blocks still captured, and closes the device. Never
  // waits long, even on a sound server that hangs.
  void Release();
  bool Running() const { return running_.load(); }
  // Why the capture stopped on its own, if it did.
  std::string Error() const;

 private:
  void ThreadLoop();
  void Deliver();

  std::unique_ptr<platform::PulseCapture> pulse_;
  AudioCallback onAudioData_;
  LostCallback onLost_;
  std::atomic<bool> running_{false};
  std::atomic<bool> lost_{false};
  std::thread thread_;
  std::vector<uint8_t> block_;
  std::unique_ptr<TAudioClock> clock_;
  double openedMs_ = 0;      // when the source was opened (monotonic ms)
  int64_t samplesRead_ = 0;  // per channel, since then
  mutable std::mutex errorLock_;
  std::string error_;
};

}  // namespace trv
