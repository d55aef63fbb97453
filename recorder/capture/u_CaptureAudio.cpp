#include "u_CaptureAudio.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "PulseAudio.h"
#include "ThreadPriority.h"
#include "V4L2Devices.h"

namespace trv {
namespace {

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::vector<std::string> EnumVideoInputDevices() {
  std::vector<std::string> names;
  for (const auto& c : platform::ListV4L2Cameras()) names.push_back(c.name);
  return names;
}

std::vector<TDirectSoundCaptureObject> EnumMicrophones() {
  std::vector<TDirectSoundCaptureObject> list;
  auto sources = platform::ListPulseSources();
  if (sources.empty()) return list;
  const std::string def = platform::DefaultPulseSource();
  std::string defDescription = "默认设备";
  for (const auto& s : sources)
    if (s.name == def && !s.description.empty()) defDescription = "默认设备 (" + s.description + ")";
  list.push_back({defDescription, kDefaultMicrophoneGuid});
  for (const auto& s : sources) list.push_back({s.description.empty() ? s.name : s.description, s.name});
  return list;
}

std::vector<TVideoMediaTypesObject> EnumCameraFormats(const std::string& cameraName, bool useDescriptions) {
  std::vector<TVideoMediaTypesObject> out;
  for (const auto& cam : platform::ListV4L2Cameras()) {
    if (Upper(cam.name) != Upper(cameraName)) continue;
    for (const auto& f : platform::ListV4L2Formats(cam.device))
      out.push_back({f.width, f.height,
                     useDescriptions ? f.description
                                     : std::to_string(f.width) + " x " + std::to_string(f.height)});
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.Width < b.Width; });
    break;
  }
  return out;
}

bool GetMicrophoneLevel(int* level) { return platform::GetPulseSourceLevel("", level); }
bool SetMicrophoneLevel(int level) { return platform::SetPulseSourceLevel("", level); }

std::string MicrophoneSourceName(const std::string& guidText) {
  return guidText == kDefaultMicrophoneGuid ? std::string() : guidText;
}

bool GetMicrophoneLevel(const std::string& guidText, int* level) {
  return platform::GetPulseSourceLevel(MicrophoneSourceName(guidText), level);
}

bool SetMicrophoneLevel(const std::string& guidText, int level) {
  return platform::SetPulseSourceLevel(MicrophoneSourceName(guidText), level);
}

bool GetMicrophoneMute(const std::string& guidText, bool* muted) {
  return platform::GetPulseSourceMute(MicrophoneSourceName(guidText), muted);
}

bool SetMicrophoneMute(const std::string& guidText, bool muted) {
  return platform::SetPulseSourceMute(MicrophoneSourceName(guidText), muted);
}

std::string MicrophoneSilenceWarning(const std::string& guidText) {
  if (guidText.empty()) return {};
  bool muted = false;
  if (GetMicrophoneMute(guidText, &muted) && muted) return "麦克风已静音，录制的视频将没有声音";
  int level = -1;
  if (GetMicrophoneLevel(guidText, &level) && level == 0) return "麦克风音量为0，录制的视频将没有声音";
  return {};
}

int ResolveCameraIndex(const std::vector<std::string>& cameras, const std::string& cameraName, int storedIndex) {
  if (!cameraName.empty())
    for (size_t i = 0; i < cameras.size(); ++i)
      if (cameras[i] == cameraName) return static_cast<int>(i);
  return storedIndex >= 0 && storedIndex < static_cast<int>(cameras.size()) ? storedIndex : -1;
}

TCaptureAudio::TCaptureAudio() : pulse_(std::make_unique<platform::PulseCapture>()) {}

TCaptureAudio::~TCaptureAudio() { Release(); }

bool TCaptureAudio::Open(const std::string& guidText) {
  if (guidText.empty()) return false;
  if (running_.load()) return true;
  BlockBytes = 0;
  const std::string source = guidText == kDefaultMicrophoneGuid ? std::string() : guidText;
  // 40 ms fragments. The fragment is the latency asked of the source, and a monitor of an output
  // passes that on to the output: the output then renders its sound up to that far ahead of
  // playing it, and the monitor hands it over that much before it is heard. With 100 ms the
  // sound came up to 100 ms (typically 50) before the picture of the same instant whenever the
  // player asked for a longer latency than ours. Much smaller fragments (20 ms and less) make a
  // monitor start late and drop its first second of sound.
  const size_t fragment = static_cast<size_t>(SampleRate / 25 * Channels * (BitsPerSample / 8));
  openedMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  samplesRead_ = 0;
  return BitsPerSample == 16 && pulse_->Open(source, SampleRate, Channels, fragment);
}

bool TCaptureAudio::Start(AudioCallback onAudioData, LostCallback onLost) {
  const int frameBytes = Channels * (BitsPerSample / 8);
  if (!pulse_->IsOpen() || running_.load() || thread_.joinable() || BlockBytes <= 0 || frameBytes <= 0 ||
      BlockBytes % frameBytes != 0)
    return false;
  onAudioData_ = std::move(onAudioData);
  onLost_ = std::move(onLost);
  block_.assign(static_cast<size_t>(BlockBytes), 0);
  clock_ = std::make_unique<TAudioClock>(SampleRate);
  lost_ = false;
  running_ = true;
  thread_ = std::thread([this] { ThreadLoop(); });
  return true;
}

void TCaptureAudio::Deliver() {
  const auto now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  double latency = pulse_->LatencyMs();
  const int64_t samples = BlockBytes / (Channels * (BitsPerSample / 8));
  samplesRead_ += samples;
  // Right after connecting, the server's figure can be far too high. No sound older than the
  // stream can be in it: what was read plus what waits fits in the time since it was opened.
  latency = std::min(latency, now - openedMs_ - 1000.0 * static_cast<double>(samplesRead_) / SampleRate);
  if (latency < 0) latency = 0;
  const double captureMs = clock_->Stamp(samples, now, latency);
  if (onAudioData_) onAudioData_(block_.data(), block_.size(), captureMs);
}

void TCaptureAudio::ThreadLoop() {
  // Left at the program's normal priority: it works about 1 % of a core (reading and AAC), and
  // the capture times of the sound are taken on it.
  platform::NameThisThread("trv-sound");
  using clock = std::chrono::steady_clock;
  auto lastSound = clock::now();
  while (running_.load()) {
    // Short waits, so that a release is never held up by a server that stopped answering.
    const auto r = pulse_->Read(block_.data(), block_.size(), 100);
    std::string why;
    if (r == platform::PulseCapture::ReadResult::Ok) {
      lastSound = clock::now();
      Deliver();
      continue;
    }
    if (r == platform::PulseCapture::ReadResult::Failed)
      why = pulse_->Error();
    else if (clock::now() - lastSound > std::chrono::milliseconds(kSilentLimitMs))
      why = "the sound server has sent nothing for " + std::to_string(kSilentLimitMs / 1000) + " s";
    if (why.empty()) continue;
    {
      std::lock_guard lk(errorLock_);
      error_ = why;
    }
    lost_ = true;
    running_ = false;
    if (onLost_) onLost_(why);
    break;
  }
}

void TCaptureAudio::Release() {
  const bool wasStarted = thread_.joinable();
  running_ = false;
  if (thread_.joinable()) thread_.join();
  if (wasStarted && pulse_->IsOpen() && !lost_.load()) {
    // The sound captured up to now still belongs to the recording.
    size_t pending = pulse_->PendingBytes() / block_.size();
    // Bounded as a whole: a server that stopped answering must not hold up the stop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (pending-- > 0 && std::chrono::steady_clock::now() < end &&
           pulse_->Read(block_.data(), block_.size(), 100) == platform::PulseCapture::ReadResult::Ok)
      Deliver();
  }
  pulse_->Close();
  onAudioData_ = nullptr;
  onLost_ = nullptr;
}

std::string TCaptureAudio::Error() const {
  std::lock_guard lk(errorLock_);
  return error_;
}

}  // namespace trv
