#include "rtmpPublishObjectUnit.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "SettingsUnit.h"
#include "ThreadPriority.h"
#include "XScreenGrab.h"
#include "DisplayScale.h"
#include "u_CaptureAudio.h"
#include "u_MediaEncoder.h"

namespace trv {

TScreenGeometry ComputeScreenGeometry(int x, int y, int width, int height, double scaleFactor) {
  TScreenGeometry g;
  g.ScaleFactor = scaleFactor > 0 ? scaleFactor : 1.0;
  // Linux desktops scale every program alike, so a factor other than 1 always means the logical
  // rectangle covers more physical pixels.
  g.Scaled = g.ScaleFactor != 1.0;
  g.X = x;
  g.Y = y;
  g.SourceWidth = g.Width = width;
  g.SourceHeight = g.Height = height;
  if (g.Scaled) {
    g.X = static_cast<int>(std::nearbyint(x * g.ScaleFactor));
    g.Y = static_cast<int>(std::nearbyint(y * g.ScaleFactor));
    g.SourceWidth = static_cast<int>(std::nearbyint(width * g.ScaleFactor));
    g.SourceHeight = static_cast<int>(std::nearbyint(height * g.ScaleFactor));
  }
  auto down4 = [](int v) { return v > 0 ? v - v % 4 : 0; };
  g.SourceWidth = down4(g.SourceWidth);
  g.SourceHeight = down4(g.SourceHeight);
  g.Width = down4(g.Width);
  g.Height = down4(g.Height);
  return g;
}

void UsePhysicalSource(TScreenGeometry& g, int x, int y, int width, int height) {
  g.X = x;
  g.Y = y;
  if (g.Scaled) {
    g.SourceWidth = std::max(0, width);
    g.SourceHeight = std::max(0, height);
  } else {
    g.SourceWidth = g.Width;
    g.SourceHeight = g.Height;
  }
}

TScreenStreamParams ScreenStreamParamsFromSettings(int x, int y, int width, int height,
                                                   const std::string& fileName) {
  TScreenStreamParams p;
  p.x = x;
  p.y = y;
  p.width = width;
  p.height = height;
  p.frameRate = ReadScreenFPS();
  p.keyFrameSeconds = ReadKeyFrameInterval();
  p.microphone = ReadSetting(keys::CaptureDirectSoundGUID, "");
  p.highQualityAudio = ReadSetting(keys::AutoUseHighQualityAudio, "1");
  p.fileName = fileName;
  return p;
}

struct TRTMPScreenStream::Impl {
  using clock = std::chrono::steady_clock;
  // Pictures between two grabs of the whole screen (see CapturePicture).
  static constexpr int64_t kWholePictureEvery = 40;

  TScreenStreamParams params;
  TScreenGeometry geo;
  EncoderSettings settings;
  platform::XScreenGrab grab;
  std::string grabError;

  std::vector<uint8_t> scaled;   // BGRA at the picture size (scaled displays only)
  std::vector<uint8_t> picture;  // BGR24 rows bottom-up, PictureBytes
  std::vector<platform::XScreenGrab::RowBand> changedRows;
  int64_t picturesSinceWhole = 0;

  std::unique_ptr<TMediaEncoder> encoder;
  std::unique_ptr<TCaptureAudio> audio;

  std::mutex lock;  // Lock: X, Y and the region's top-left
  int regionLeft = 0, regionTop = 0;

  std::mutex runLock;
  std::condition_variable runWake;
  bool run = false;        // RunEvent
  bool terminate = false;
  std::thread thread;
  clock::time_point pauseTick;

  mutable std::mutex stateLock;
  TStreamState state = TStreamState::Created;
  std::string error, notice;
  std::function<void(const TStreamEvent&)> handler;

  std::atomic<int64_t> pictures{0}, grabUs{0}, convertUs{0};
  // When the screen in the picture was grabbed (the grab thread's own).
  clock::time_point grabbedAt;

  void ThreadLoop();
  void CapturePicture();
  void Emit(TStreamEvent::Kind kind, const std::string& message) {
    if (handler) handler({kind, message});
  }
};

TRTMPScreenStream::TRTMPScreenStream(const TScreenStreamParams& params) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.params = params;
  // The grab needs the source size, which needs the scale, which the X server knows.
  double scale = params.scale > 0 ? params.scale : params.dpi > 0 ? platform::DpiScaleFactor(params.dpi) : 1.0;
  if (!d.grab.Open(params.display))
    d.grabError = d.grab.Error();
  else if (params.scale <= 0 && params.dpi <= 0)
    scale = platform::DpiScaleFactor(d.grab.Dpi());
  d.geo = ComputeScreenGeometry(params.x, params.y, params.width, params.height, scale);
  if (params.sourceWidth > 0 && params.sourceHeight > 0)
    UsePhysicalSource(d.geo, params.sourceX, params.sourceY, params.sourceWidth, params.sourceHeight);
  if (d.grab.IsOpen() && d.geo.SourceWidth > 0 && d.geo.SourceHeight > 0 &&
      !d.grab.Reserve(d.geo.SourceWidth, d.geo.SourceHeight)) {
    d.grabError = d.grab.Error();
    d.grab.Close();
  }
  d.regionLeft = params.x;
  d.regionTop = params.y;

  EncoderSettings& s = d.settings;
  s.Width = d.geo.Width;
  s.Height = d.geo.Height;
  s.ColourSpace = kColourSpaceBGR24BottomUp;
  s.FrameRate = params.frameRate;
  s.KeyFrameInterval = params.frameRate * params.keyFrameSeconds;
  s.QP = 26;
  s.Bitrate = 800;
  s.AudioSampleRate = params.highQualityAudio == "1" ? 44100 : 11025;
  s.AudioBitsPerSample = 16;
  s.AudioChannels = 1;
  s.LiveAddress = params.liveAddress;
  s.SaveToFile = params.saveToFile;
  s.FileName = params.fileName;

  const size_t w = static_cast<size_t>(d.geo.Width), h = static_cast<size_t>(d.geo.Height);
  d.picture.assign(w * h * 3, 0);
  if (d.geo.Scaled) d.scaled.assign(w * h * 4, 0);
  d.audio = std::make_unique<TCaptureAudio>();
  d.thread = std::thread([&d] { d.ThreadLoop(); });
}

TRTMPScreenStream::~TRTMPScreenStream() { Stop(); }

void TRTMPScreenStream::SetEventHandler(std::function<void(const TStreamEvent&)> handler) {
  impl_->handler = std::move(handler);
}

bool TRTMPScreenStream::Start() {
  Impl& d = *impl_;
  auto fail = [&d](const std::string& why) {
    std::lock_guard lk(d.stateLock);
    d.error = why;
    return false;
  };
  {
    std::lock_guard lk(d.stateLock);
    if (d.state != TStreamState::Created || d.encoder) return false;
  }
  if (d.params.frameRate <= 0) return fail("帧率无效：" + std::to_string(d.params.frameRate));
  if (d.geo.Width < 4 || d.geo.Height < 4) return fail("录制区域无效");
  if (!d.grab.IsOpen()) return fail("无法连接屏幕：" + d.grabError);

  d.encoder.reset(MediaEncoderCreate(d.settings));
  d.encoder->SetWriteErrorHandler([&d](const std::string& why) {
    {
      std::lock_guard lk(d.stateLock);
      d.state = TStreamState::Failed;
      d.error = why;
    }
    d.Emit(TStreamEvent::RecordingFailed, why);
  });
  d.encoder->SetLiveEventHandler([&d](const std::string& why) { d.Emit(TStreamEvent::LiveFailed, why); });
  if (!MediaEncoderStart(d.encoder.get())) {
    std::string why = d.encoder->Error();
    d.encoder.reset();
    return fail(why);
  }

  bool soundStarted = false;
  if (!d.params.microphone.empty()) {
    d.audio->SampleRate = d.settings.AudioSampleRate;
    d.audio->BitsPerSample = d.settings.AudioBitsPerSample;
    d.audio->Channels = d.settings.AudioChannels;
    bool ok = d.audio->Open(d.params.microphone);
    if (ok) {
      d.audio->BlockBytes = MediaEncoderAudioBlockBytes(d.encoder.get());
      TMediaEncoder* enc = d.encoder.get();
      ok = d.audio->Start(
          [enc](const uint8_t* p, size_t n, double captureMs) {
            if (n > 0) MediaEncoderPutAudio(enc, p, n, captureMs);
          },
          [&d, enc](const std::string& why) {
            // On the capture thread, which ends after this: the sound track goes on as silence.
            enc->StartSilence();
            const std::string message = std::string(kMicrophoneLostText) + "(" + why + ")";
            {
              std::lock_guard lk(d.stateLock);
              d.notice = message;
            }
            d.Emit(TStreamEvent::MicrophoneLost, message);
          });
    }
    soundStarted = ok;
    if (!ok) {
      {
        std::lock_guard lk(d.stateLock);
        d.notice = kMicrophoneFailedText;
      }
      d.Emit(TStreamEvent::MicrophoneFailed, kMicrophoneFailedText);
    }
  }
  // The file declares a sound track; without a microphone it holds silence, since some players
  // wait for ever on a declared track that never brings a frame.
  if (!soundStarted) d.encoder->StartSilence();
  {
    std::lock_guard lk(d.stateLock);
    if (d.state == TStreamState::Created) d.state = TStreamState::Running;
  }
  {
    std::lock_guard lk(d.runLock);
    d.run = true;
  }
  d.runWake.notify_all();
  return true;
}

void TRTMPScreenStream::Impl::CapturePicture() {
  int x, y, left, top;
  {
    std::lock_guard lk(lock);
    x = geo.X;
    y = geo.Y;
    left = regionLeft;
    top = regionTop;
  }
  const auto t0 = clock::now();
  uint8_t* bgra;
  if (geo.Scaled) {
    bgra = grab.Grab(x, y, geo.SourceWidth, geo.SourceHeight);
    if (!bgra) return;
    libyuv::ARGBScale(bgra, geo.SourceWidth * 4, geo.SourceWidth, geo.SourceHeight,
                      scaled.data(), geo.Width * 4, geo.Width, geo.Height, libyuv::kFilterBox);
    bgra = scaled.data();
    changedRows.assign(1, {0, geo.Height});
    grab.DrawPointer(bgra, geo.Width, geo.Height, left, top, geo.ScaleFactor);
  } else {
    // A lesson screen mostly stands still: only the rows that changed since the last picture are
    // fetched and converted, the rest of the picture stays as it was. Every few seconds the whole
    // picture is taken again, whatever the server reported.
    const bool whole = picturesSinceWhole <= 0;
    picturesSinceWhole = whole ? kWholePictureEvery : picturesSinceWhole - 1;
    bgra = grab.GrabChanged(x, y, geo.Width, geo.Height, whole, changedRows);
    if (!bgra) return;
    const auto pointer = grab.DrawPointer(bgra, geo.Width, geo.Height, left, top);
    if (pointer.first < pointer.end) changedRows.push_back(pointer);
  }
  const auto t1 = clock::now();
  grabbedAt = t0;
  for (const auto& rows : changedRows) {
    // A negative height stores the rows bottom-up: picture row H-1-r holds screen row r.
    const size_t stride = static_cast<size_t>(geo.Width);
    libyuv::ARGBToRGB24(bgra + static_cast<size_t>(rows.first) * stride * 4, geo.Width * 4,
                        picture.data() + static_cast<size_t>(geo.Height - rows.end) * stride * 3, geo.Width * 3,
                        geo.Width, -(rows.end - rows.first));
  }
  const auto t2 = clock::now();
  grabUs += std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count();
  convertUs += std::chrono::duration_cast<std::chrono::microseconds>(t2 - t1).count();
  ++pictures;
}

void TRTMPScreenStream::Impl::ThreadLoop() {
  // Grabbing and converting the screen runs below the user-interface thread, which draws what
  // is grabbed, but wakes on time for each tick: a late grab is a picture that shows the screen
  // of a moment before the sound it goes with.
  platform::NameThisThread("trv-grab");
  platform::LowerThisThreadPriorityOnTime();
  const int fps = params.frameRate > 0 ? params.frameRate : 1;
  const auto period = std::chrono::milliseconds(1000 / fps);
  std::unique_lock lk(runLock);
  for (;;) {
    runWake.wait(lk, [this] { return run || terminate; });
    if (terminate) break;
    lk.unlock();
    const auto t0 = clock::now();
    if (encoder && !encoder->WriteFailed()) {
      CapturePicture();
      MediaEncoderPutVideo(encoder.get(), picture.data(), picture.size(),
                           std::chrono::duration_cast<std::chrono::milliseconds>(grabbedAt.time_since_epoch()).count());
    }
    const auto t = clock::now() - t0;
    // Subtract the capture time from the period so that the picture rate stays at the frame rate.
    auto until = t < period ? t0 + period : clock::now() + period;
    if (encoder) {
      // Grab just before the encoder's tick, so that a picture's time stamp (its tick) is the
      // time it shows, not up to a period later: sound and picture stay in step.
      const auto lead = std::chrono::duration_cast<std::chrono::milliseconds>(t) + std::chrono::milliseconds(3);
      const auto nowMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(clock::now().time_since_epoch());
      const int64_t tick = encoder->NextTickAfter((nowMs + lead + std::chrono::milliseconds(1)).count());
      if (tick > 0) until = clock::time_point(std::chrono::milliseconds(tick) - lead);
    }
    lk.lock();
    runWake.wait_until(lk, until, [this] { return terminate; });
    if (terminate) break;
  }
}

void TRTMPScreenStream::Pause() {
  Impl& d = *impl_;
  {
    std::lock_guard lk(d.stateLock);
    if (d.state != TStreamState::Running) return;
    d.state = TStreamState::Paused;
  }
  {
    std::lock_guard lk(d.runLock);
    d.run = false;
  }
  d.pauseTick = Impl::clock::now();
  MediaEncoderPause(d.encoder.get());
}

void TRTMPScreenStream::Resume() {
  Impl& d = *impl_;
  {
    std::lock_guard lk(d.stateLock);
    if (d.state != TStreamState::Paused) return;
    d.state = TStreamState::Running;
  }
  const auto pausedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Impl::clock::now() - d.pauseTick).count();
  MediaEncoderResume(d.encoder.get(), pausedMs);
  {
    std::lock_guard lk(d.runLock);
    d.run = true;
  }
  d.runWake.notify_all();
}

void TRTMPScreenStream::Move(int x, int y) {
  const double f = impl_->geo.ScaleFactor;
  const bool scaled = impl_->geo.Scaled;
  Move(x, y, scaled ? static_cast<int>(std::nearbyint(x * f)) : x, scaled ? static_cast<int>(std::nearbyint(y * f)) : y);
}

void TRTMPScreenStream::Move(int x, int y, int physicalX, int physicalY) {
  Impl& d = *impl_;
  std::lock_guard lk(d.lock);
  d.regionLeft = x;
  d.regionTop = y;
  d.geo.X = physicalX;
  d.geo.Y = physicalY;
}

void TRTMPScreenStream::Stop() {
  Impl& d = *impl_;
  {
    std::lock_guard lk(d.runLock);
    d.terminate = true;
    d.run = true;
  }
  d.runWake.notify_all();
  if (d.thread.joinable()) d.thread.join();
  // The microphone first, so that its last blocks still reach the running encoder.
  if (d.audio) d.audio->Release();
  d.audio.reset();
  if (d.encoder) {
    MediaEncoderStop(d.encoder.get());
    std::lock_guard lk(d.stateLock);
    if (d.state != TStreamState::Failed) d.state = TStreamState::Finished;
  }
  d.grab.Close();
}

int64_t TRTMPScreenStream::ElapsedMs() const {
  return impl_->encoder ? impl_->encoder->ElapsedMs() : 0;
}

TStreamState TRTMPScreenStream::State() const {
  std::lock_guard lk(impl_->stateLock);
  return impl_->state;
}

std::string TRTMPScreenStream::ErrorText() const {
  std::lock_guard lk(impl_->stateLock);
  return impl_->error;
}

std::string TRTMPScreenStream::NoticeText() const {
  std::lock_guard lk(impl_->stateLock);
  return impl_->notice;
}

int TRTMPScreenStream::Width() const { return impl_->geo.Width; }
int TRTMPScreenStream::Height() const { return impl_->geo.Height; }
const std::string& TRTMPScreenStream::FileName() const { return impl_->params.fileName; }

TRTMPScreenStream::Stats TRTMPScreenStream::GetStats() const {
  const Impl& d = *impl_;
  Stats s;
  s.pictures = d.pictures.load();
  s.grabMs = d.grabUs.load() / 1000.0;
  s.convertMs = d.convertUs.load() / 1000.0;
  if (d.encoder) {
    s.ticks = d.encoder->Ticks();
    s.encoded = d.encoder->Encoded();
    s.encodeMs = d.encoder->EncodeMs();
    s.encoderConvertMs = d.encoder->ConvertMs();
    s.audioBlocks = d.encoder->AudioBlocks();
    s.silentBlocks = d.encoder->SilentBlocks();
    s.droppedTicks = d.encoder->DroppedTicks();
    s.encodeErrors = d.encoder->EncodeErrors();
    s.liveAudioHook = d.encoder->LiveAudioHookTimes();
  }
  return s;
}

}  // namespace trv
