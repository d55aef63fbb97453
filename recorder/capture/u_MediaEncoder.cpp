#include "u_MediaEncoder.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "ThreadPriority.h"

namespace trv {

// ---------------------------------------------------------------------------------------------
// Timer

TMMTimers::~TMMTimers() { Stop(); }

bool TMMTimers::Start(int delayMs, bool oneShot) {
  Stop();
  if (delayMs <= 0) return false;
  Delay = delayMs;
  PendingTicks = 0;
  timerStop_ = false;
  timerThread_ = std::thread([this, oneShot] {
    // The beat stays at the program's normal priority: it is woken 20 times a second and works
    // for microseconds, and a late tick is a late picture.
    platform::NameThisThread("trv-tick");
    using clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC
    const auto period = std::chrono::milliseconds(Delay);
    auto next = clock::now() + period;
    firstDeadlineMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(next.time_since_epoch()).count();
    std::unique_lock lk(timerLock_);
    while (!timerWake_.wait_until(lk, next, [this] { return timerStop_; })) {
      lk.unlock();
      OnTimer(std::chrono::duration_cast<std::chrono::milliseconds>(next.time_since_epoch()).count());
      lk.lock();
      if (oneShot) break;
      next += period;
      // After a long stall (suspend, debugger) start a fresh beat instead of a burst of ticks.
      const auto now = clock::now();
      if (now - next > std::chrono::seconds(1)) {
        next = now + period;
        firstDeadlineMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(next.time_since_epoch()).count();
      }
    }
  });
  return true;
}

int64_t TMMTimers::NextTickAfter(int64_t atMs) const {
  const int64_t first = firstDeadlineMs_.load();
  if (first < 0 || Delay <= 0) return -1;
  if (atMs <= first) return first;
  return first + (atMs - first + Delay - 1) / Delay * Delay;
}

void TMMTimers::Stop() {
  firstDeadlineMs_ = -1;
  {
    std::lock_guard lk(timerLock_);
    timerStop_ = true;
  }
  timerWake_.notify_all();
  if (timerThread_.joinable()) timerThread_.join();
}

// ---------------------------------------------------------------------------------------------
// Helpers

std::vector<std::pair<const uint8_t*, size_t>> SplitAnnexB(const uint8_t* data, size_t size) {
  std::vector<std::pair<const uint8_t*, size_t>> units;
  size_t start = SIZE_MAX;
  size_t i = 0;
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        if (end > start && data[end - 1] == 0) --end;  // the zero of a 4-byte start code
        units.emplace_back(data + start, end - start);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX && start <= size) units.emplace_back(data + start, size - start);
  return units;
}

namespace {

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

int64_t TMediaEncoder::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------------------------------------
// Encoder

TMediaEncoder::TMediaEncoder(const EncoderSettings& settings) : settings_(settings) {}

TMediaEncoder::~TMediaEncoder() {
  Stop();
  TMMTimers::Stop();
}

std::string TMediaEncoder::Error() const {
  std::lock_guard lk(errorLock_);
  return error_;
}

bool TMediaEncoder::Start() {
  if (state_.load() != 0) return false;
  {
    std::lock_guard lk(errorLock_);
    error_.clear();
  }
  auto fail = [this](const std::string& why) {
    std::lock_guard lk(errorLock_);
    error_ = why;
    return false;
  };
  // The timer period is 1000 / FrameRate: a rate of 0 or less cannot be paced.
  if (settings_.FrameRate <= 0 || settings_.FrameRate > 1000)
    return fail("帧率无效：" + std::to_string(settings_.FrameRate));
  state_ = 1;
  liveStartTick_ = NowMs();

  if (settings_.Width > 0 && settings_.Height > 0) {
    h264_ = H264Params{};
    h264_.Width = settings_.Width;
    h264_.Height = settings_.Height;
    h264_.ColourSpace = settings_.ColourSpace;
    h264_.FrameRate = settings_.FrameRate;
    h264_.KeyFrameInterval = settings_.KeyFrameInterval;
    h264_.RateControl = settings_.Bitrate > 0 ? kRateControlAverageBitrate : kRateControlConstantQP;
    h264_.QP = settings_.QP;
    h264_.Bitrate = settings_.Bitrate;
    // The encoder's own worker threads are born at the priority of the thread that opens it:
    // background, below the user-interface thread.
    int opened = -1;
    platform::RunWithLowerPriority([this, &opened] {
      platform::NameThisThread("trv-x264");
      opened = H264EncoderOpen(&h264_);
    });
    if (opened != 0) {
      state_ = 0;
      return fail("视频编码器无法打开（" + std::to_string(settings_.Width) + " x " +
                  std::to_string(settings_.Height) + "）");
    }
    h264Open_ = true;
    std::lock_guard lk(frameLock_);
    pictureBuffer_.assign(static_cast<size_t>(h264_.InputBytes), 0);
    previousPicture_.assign(static_cast<size_t>(h264_.InputBytes), 0);
    lastPutMs_ = previousPutMs_ = -1;
  }

  if (settings_.AudioSampleRate > 0 && settings_.AudioBitsPerSample == 16 &&
      settings_.AudioChannels > 0) {
    if (aac_.Open(settings_.AudioSampleRate, settings_.AudioChannels))
      samples_.assign(static_cast<size_t>(aac_.InputSamples() * settings_.AudioChannels), 0);
  }

  TLiveMediaInfo info;
  info.width = settings_.Width;
  info.height = settings_.Height;
  info.framesPerSecond = settings_.FrameRate;
  info.audioSampleRate = aac_.IsOpen() ? settings_.AudioSampleRate : 0;
  info.audioChannels = settings_.AudioChannels;
  info.audioSpecificConfig = aac_.AudioSpecificConfig();
  // With a file to write the recording starts at once and the live stream joins it when its
  // connection is made; without one the live stream is the recording, so it must be there first.
  bool result = settings_.SaveToFile ? live_.LiveStartInBackground(settings_.LiveAddress, info)
                                     : live_.LiveStart(settings_.LiveAddress, info);

  if (settings_.SaveToFile) {
    auto writer = std::make_unique<TFLVWritter>();
    sequenceHeaderWritten_ = false;
    bool opened = writer->Open(settings_.FileName, TFLVWritter::AudioAndVideo);
    TFlvMetaData meta{settings_.Width, settings_.Height, static_cast<double>(settings_.FrameRate),
                      aac_.IsOpen() ? settings_.AudioSampleRate : 0, settings_.AudioChannels};
    if (opened) opened = writer->WriteMetaData(meta);
    // The parameter sets are known as soon as the encoder is open: writing them now lets the
    // sound that arrives before the first picture is encoded go into the file too.
    if (opened && h264Open_ && H264EncoderHeaders(&h264_) == 0) {
      KeepParameterSets(h264_.OutputBuffer, static_cast<size_t>(h264_.OutputBytes));
      if (!sps_.empty() && !pps_.empty()) {
        opened = WriteSequenceHeaders(*writer);
        sequenceHeaderWritten_ = opened;
      }
    }
    if (!opened) {
      fail("无法创建文件 " + settings_.FileName + "：" + writer->Error());
      writer.reset();
    }
    {
      std::lock_guard lk(fileLock_);
      writer_ = std::move(writer);
    }
    {
      std::lock_guard lk(frameLock_);
      startTick_ = fileStartMs_ = NowMs();
      pauses_.clear();
    }
    result = opened;
  } else if (!result) {
    fail("无法连接直播地址");
  }

  if (!result) {
    live_.LiveDisconnect();
    if (h264Open_) H264EncoderClose(&h264_);
    h264Open_ = false;
    aac_.Close();
    state_ = 0;
    return false;
  }
  if (!settings_.SaveToFile) {
    std::lock_guard lk(frameLock_);
    startTick_ = fileStartMs_ = NowMs();
  }
  // Two seconds of pictures failing in a row end the recording.
  h264Errors_ = std::make_unique<TEncodeErrorCount>(2 * settings_.FrameRate);
  {
    std::lock_guard lk(audioLock_);
    ownClock_ = std::make_unique<TAudioClock>(settings_.AudioSampleRate > 0 ? settings_.AudioSampleRate : 1);
    blockTimes_.clear();
    blocksIn_ = 0;
    audioNextMs_ = -1;
    silence_ = false;
  }
  state_ = 2;
  encoderThread_ = std::thread([this] { EncoderLoop(); });
  TMMTimers::Start(1000 / settings_.FrameRate);
  return true;
}

void TMediaEncoder::OnTimer(int64_t deadlineMs) {
  {
    std::lock_guard lk(tickLock_);
    ++PendingTicks;
    lastTickMs_ = deadlineMs;
  }
  ++ticks_;
  tickWake_.notify_one();
}

void TMediaEncoder::EncoderLoop() {
  platform::NameThisThread("trv-encoder");
  platform::LowerThisThreadPriority();
  bool wasWriting = true;
  double lastVideoFileMs = -1e18;
  int64_t lastAt = INT64_MIN;
  for (bool stopping = false; !stopping;) {
    int64_t n, lastTick;
    {
      std::unique_lock lk(tickLock_);
      tickWake_.wait(lk, [this] { return PendingTicks > 0 || state_.load() == 3; });
      stopping = state_.load() == 3;
      n = PendingTicks;
      PendingTicks = 0;
      lastTick = lastTickMs_;
    }
    {
      std::lock_guard lk(audioLock_);
      FillSilenceUntil(static_cast<double>(NowMs()));
    }
    // The ticks that came before the stop still get their pictures, so the file runs to the
    // moment the teacher stopped; a backlog of more than a second is not worth the wait.
    if (stopping && n > settings_.FrameRate) {
      dropped_ += n - settings_.FrameRate;
      n = settings_.FrameRate;
    }
    for (int64_t i = 0; i < n; ++i) {
      const int64_t due = lastTick - (n - 1 - i) * Delay;
      // Behind by more than two periods (a loaded machine): the picture at hand shows the screen
      // of now, not of that old tick, so the tick is dropped rather than stamped in the past;
      // the newest tick always gets its picture.
      if (i < n - 1 && due < NowMs() - 2 * Delay) {
        ++dropped_;
        continue;
      }
      if (!h264Open_ || writeFailed_.load()) continue;
      double fileMs;
      int64_t at = due;
      {
        // Converted straight out of the shared picture: the lock is held about as long as a copy.
        std::unique_lock lk(frameLock_);
        // A picture's time is the grid point nearest to when it was grabbed, so pictures stay on
        // the grid of periods however late the grab or the encoder runs, and a picture never
        // claims to show an instant a period after the screen it holds.
        const auto slotOf = [&](int64_t grabbedMs) {
          const int64_t d = grabbedMs - due + Delay / 2;
          return due + (d >= 0 ? d / Delay : -((-d + Delay - 1) / Delay)) * Delay;
        };
        // The grab for this tick is still on its way (its thread woke late on a busy machine):
        // it is worth half a period's wait, where the screen before it would be repeated here and
        // the new one would come a period after the instant it shows.
        if (i == n - 1 && !stopping && lastPutMs_ >= 0 && slotOf(lastPutMs_) <= lastAt) {
          const auto limit = std::chrono::steady_clock::time_point(std::chrono::milliseconds(due + Delay / 2));
          pictureWake_.wait_until(lk, limit, [&] { return slotOf(lastPutMs_) > lastAt || state_.load() == 3; });
        }
        const uint8_t* picture = pictureBuffer_.data();
        int64_t grabbed = lastPutMs_;
        if (lastPutMs_ >= 0 && slotOf(lastPutMs_) > due && previousPutMs_ >= 0) {
          // Grabbed for a later tick: this one takes the picture before it.
          picture = previousPicture_.data();
          grabbed = previousPutMs_;
        }
        // A new picture takes its own grid point; the picture already shown is repeated at the
        // tick, one picture per tick.
        if (grabbed >= 0 && slotOf(grabbed) > lastAt) at = slotOf(grabbed);
        fileMs = FileTimeLocked(static_cast<double>(at));
        // A screen grabbed just before the file began opens it.
        if (fileMs > -1e17) fileMs = std::max(0.0, fileMs);
        // That grid point may already be taken: nothing new to show.
        if (at <= lastAt || (fileMs > -1e17 && fileMs <= lastVideoFileMs)) {
          ++dropped_;
          continue;
        }
        H264EncoderLoadPicture(&h264_, picture);
        lastAt = at;
      }
      const bool writing = fileMs > -1e17;
      if (writing) lastVideoFileMs = fileMs;
      // Pictures encoded during a pause are not in the file, so the first one after it must
      // not refer to them.
      EncodeOne(writing, writing && !wasWriting, static_cast<int64_t>(std::max(0.0, fileMs)),
                std::max<int64_t>(0, at - liveStartTick_));
      wasWriting = writing;
    }
  }
}

double TMediaEncoder::FileTimeLocked(double t) const {
  double base = static_cast<double>(fileStartMs_);
  for (const auto& p : pauses_) {
    if (t < static_cast<double>(p.from)) break;
    if (t < static_cast<double>(p.until)) return -1e18;
    base += static_cast<double>(p.shift);
  }
  return t - base;
}

void TMediaEncoder::Fail(const std::string& why) {
  if (writeFailed_.exchange(true)) return;
  {
    std::lock_guard lk(errorLock_);
    error_ = why;
  }
  if (onWriteError_) onWriteError_(why);
}

bool TMediaEncoder::FileWrite(const std::function<bool(TFLVWritter&)>& write) {
  std::string failure;
  {
    std::lock_guard lk(fileLock_);
    if (!writer_ || writeFailed_.load()) return false;
    if (write(*writer_)) return true;
    failure = "写入视频文件失败（" + writer_->Error() + "）：" + settings_.FileName;
  }
  Fail(failure);
  return false;
}

void TMediaEncoder::EncodeOne(bool writing, bool forceKey, int64_t fileMs, int64_t liveMs) {
  h264_.ForceKeyFrame = forceKey || live_.LiveTakeKeyFrameRequest() ? 1 : 0;
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = H264EncoderEncode(&h264_);
  encodeUs_ += std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - t0)
                   .count();
  convertUs_ = h264_.ConvertMicros;
  if (rc != 0) {
    ++encodeErrors_;
    if (h264Errors_->Failed())
      Fail("视频编码失败（连续 " + std::to_string(2 * settings_.FrameRate) + " 帧无法编码）");
    return;
  }
  h264Errors_->Succeeded();
  if (h264_.OutputBytes <= 0) return;
  ++encoded_;
  const uint8_t* out = h264_.OutputBuffer;
  const size_t outBytes = static_cast<size_t>(h264_.OutputBytes);
  const bool key = h264_.FrameKind != 1;

  bool haveWriter;
  bool needHeader;
  {
    std::lock_guard lk(fileLock_);
    haveWriter = writer_ != nullptr && !writeFailed_.load();
    needHeader = !sequenceHeaderWritten_;
  }
  if (haveWriter && needHeader) {
    KeepParameterSets(out, outBytes);
    if (!sps_.empty() && !pps_.empty()) {
      const bool ok = FileWrite([this](TFLVWritter& w) {
        return sequenceHeaderWritten_ = WriteSequenceHeaders(w);
      });
      if (!ok) haveWriter = false;
    }
  }

  if (haveWriter && writing) {
    videoBody_.resize(5 + outBytes);
    videoBody_[0] = key ? 0x17 : 0x27;
    videoBody_[1] = 0x01;
    videoBody_[2] = videoBody_[3] = videoBody_[4] = 0;
    std::memcpy(videoBody_.data() + 5, out, outBytes);
    size_t at = 5;
    for (int i = 0; i < h264_.NalCount; ++i) {
      const size_t n = static_cast<size_t>(h264_.NalSizes[i]);
      PutBE32(videoBody_.data() + at, static_cast<uint32_t>(n - 4));
      at += n;
    }
    FileWrite([&](TFLVWritter& w) {
      if (!sequenceHeaderWritten_) return true;
      auto ts = static_cast<uint32_t>(fileMs);
      if (videoWritten_ && ts <= lastVideoMs_) ts = lastVideoMs_ + static_cast<uint32_t>(Delay);
      lastVideoMs_ = ts;
      videoWritten_ = true;
      return w.WriteVideoTag(videoBody_.data(), videoBody_.size(), ts);
    });
  }
  // The live stream is not paused; its clock runs from the start of the recording, on the same
  // times as the file (the grab's grid point for a picture, the capture's for sound), so the two
  // stay in step.
  live_.LiveVideo(out, outBytes, key, static_cast<uint32_t>(liveMs));
}

void TMediaEncoder::KeepParameterSets(const uint8_t* annexB, size_t size) {
  for (auto [p, n] : SplitAnnexB(annexB, size)) {
    if (n == 0) continue;
    const int type = p[0] & 0x1F;
    if (type == 7 && sps_.empty()) sps_.assign(p, p + n);
    if (type == 8 && pps_.empty()) pps_.assign(p, p + n);
  }
}

bool TMediaEncoder::WriteSequenceHeaders(TFLVWritter& w) {
  if (!w.WriteAVCSequenceHeader(sps_.data(), sps_.size(), pps_.data(), pps_.size())) return false;
  const auto& asc = aac_.AudioSpecificConfig();
  return asc.empty() || w.WriteAACSequenceHeader(asc.data(), asc.size());
}

int TMediaEncoder::AudioBlockBytes() const {
  if (!aac_.IsOpen()) return 0;
  return settings_.AudioBitsPerSample / 8 * aac_.InputSamples() * settings_.AudioChannels;
}

void TMediaEncoder::WriteAudioFrame(const uint8_t* data, size_t n) {
  const double frameMs = 1000.0 * aac_.InputSamples() / settings_.AudioSampleRate;
  // The frame's sound was captured with the block its time stamp names; the first frame is the
  // encoder's priming delay, just before block 0.
  const int64_t block = aac_.LastPts() >= 0 ? aac_.LastPts() / aac_.InputSamples() : -1;
  while (blockTimes_.size() > 1 && blockTimes_.front().first < block) blockTimes_.pop_front();
  if (blockTimes_.empty()) return;
  const double captured =
      blockTimes_.front().second + static_cast<double>(block - blockTimes_.front().first) * frameMs;
  double fileMs;
  {
    // Cut by the time the sound was captured: speech just before a pause stays in the file even
    // though its frame comes out of the encoder after the pause began, and sound captured
    // during the pause is left out.
    std::lock_guard lk(frameLock_);
    fileMs = FileTimeLocked(captured);
  }
  // Sound from before the file began, or from a pause, is not written.
  if (fileMs >= -frameMs / 2) {
    audioBody_.resize(2 + n);
    audioBody_[0] = 0xAF;
    audioBody_[1] = 0x01;
    std::memcpy(audioBody_.data() + 2, data, n);
    FileWrite([&](TFLVWritter& w) {
      // No sound before the sequence headers: a decoder could not configure itself.
      if (!sequenceHeaderWritten_) return true;
      auto ts = static_cast<uint32_t>(std::max<long>(0, std::lround(fileMs)));
      // A pause is cut on the picture grid, so sound after it could overlap the sound before.
      const auto minTs = static_cast<uint32_t>(frameMs);
      if (audioWritten_ && ts < lastAudioMs_ + minTs) ts = lastAudioMs_ + minTs;
      audioWritten_ = true;
      lastAudioMs_ = ts;
      return w.WriteAudioTag(audioBody_.data(), audioBody_.size(), ts);
    });
  }
  live_.LiveAudio(data, n, static_cast<uint32_t>(std::max(0.0, captured - static_cast<double>(liveStartTick_))));
}

void TMediaEncoder::EncodeAudioBlock(const int16_t* samples, double captureMs) {
  blockTimes_.emplace_back(blocksIn_++, captureMs);
  audioNextMs_ = captureMs + 1000.0 * aac_.InputSamples() / settings_.AudioSampleRate;
  aac_.Encode(samples, [this](const uint8_t* d, size_t n) { WriteAudioFrame(d, n); });
}

void TMediaEncoder::FillSilenceUntil(double untilMs) {
  if (!silence_ || !aac_.IsOpen()) return;
  const double blockMs = 1000.0 * aac_.InputSamples() / settings_.AudioSampleRate;
  std::fill(samples_.begin(), samples_.end(), 0);
  while (silenceNextMs_ + blockMs <= untilMs) {
    EncodeAudioBlock(samples_.data(), silenceNextMs_);
    silenceNextMs_ += blockMs;
    ++silentBlocks_;
  }
}

void TMediaEncoder::StartSilence() {
  if (state_.load() != 2) return;
  std::lock_guard lk(audioLock_);
  if (silence_ || !aac_.IsOpen()) return;
  silence_ = true;
  if (audioNextMs_ >= 0) {
    silenceNextMs_ = audioNextMs_;
  } else {
    std::lock_guard fl(frameLock_);
    silenceNextMs_ = static_cast<double>(fileStartMs_);
  }
  FillSilenceUntil(static_cast<double>(NowMs()));
}

bool TMediaEncoder::PutAudio(const uint8_t* data, size_t length, double captureMs) {
  if (state_.load() != 2) return false;
  std::lock_guard lk(audioLock_);
  if (!aac_.IsOpen() || silence_ || state_.load() != 2) return true;
  const size_t block = static_cast<size_t>(AudioBlockBytes());
  const size_t blocks = length / block;  // a partial block is dropped
  if (blocks == 0) return true;
  const double blockMs = 1000.0 * aac_.InputSamples() / settings_.AudioSampleRate;
  if (captureMs < 0) {
    // Blocks without a time have just been captured: the encoder's own clock stamps them.
    captureMs = ownClock_->Stamp(static_cast<int64_t>(blocks) * aac_.InputSamples(),
                                 static_cast<double>(NowMs()), 0);
  }
  if (blocksIn_ == 0) {
    // The microphone starts a moment after the file: silence before its first block keeps the
    // sound track as long as the picture track, on the same grid as the sound that follows.
    double fileStart;
    {
      std::lock_guard fl(frameLock_);
      fileStart = static_cast<double>(fileStartMs_);
    }
    const auto lead = static_cast<int64_t>((captureMs - fileStart) / blockMs);
    if (lead > 0) {
      std::fill(samples_.begin(), samples_.end(), 0);
      for (int64_t j = lead; j > 0; --j) {
        EncodeAudioBlock(samples_.data(), captureMs - static_cast<double>(j) * blockMs);
        ++silentBlocks_;
      }
    }
  }
  for (size_t b = 0; b < blocks; ++b) {
    std::memcpy(samples_.data(), data + b * block, block);
    EncodeAudioBlock(samples_.data(), captureMs + static_cast<double>(b) * blockMs);
    ++audioBlocks_;
  }
  return true;
}

bool TMediaEncoder::PutVideo(const uint8_t* picture, size_t length, int64_t grabbedMs) {
  if (state_.load() != 2) return false;
  std::lock_guard lk(frameLock_);
  if (length != pictureBuffer_.size() || pictureBuffer_.empty()) return false;
  // The buffers swap, so the copy stays one copy per picture.
  pictureBuffer_.swap(previousPicture_);
  previousPutMs_ = lastPutMs_;
  std::memcpy(pictureBuffer_.data(), picture, length);
  lastPutMs_ = grabbedMs >= 0 ? std::min(grabbedMs, NowMs()) : NowMs();
  pictureWake_.notify_one();
  return true;
}

int64_t TMediaEncoder::Pause() {
  std::lock_guard lk(frameLock_);
  if (writing_) {
    writing_ = false;
    pauseTick_ = NowMs();
    pauses_.push_back({pauseTick_, INT64_MAX, 0});
  }
  return startTick_;
}

int64_t TMediaEncoder::Resume(int64_t pausedMs) {
  std::lock_guard lk(frameLock_);
  if (!writing_) {
    // A whole number of frame periods keeps the pictures after the pause on the same time grid.
    const int64_t period = Delay > 0 ? Delay : 1;
    const int64_t shift = (pausedMs + period / 2) / period * period;
    startTick_ += shift;
    if (!pauses_.empty()) {
      pauses_.back().until = NowMs();
      pauses_.back().shift = shift;
    }
    writing_ = true;
  }
  return startTick_;
}

int64_t TMediaEncoder::ElapsedMs() const {
  if (state_.load() < 2) return 0;
  // After the stop the clock stands where the stop left it.
  std::lock_guard lk(frameLock_);
  const int64_t end = state_.load() == 3 ? stopTick_ : writing_ ? NowMs() : pauseTick_;
  return std::max<int64_t>(0, end - startTick_);
}

void TMediaEncoder::Stop() {
  if (state_.load() == 3) return;
  // No tick comes after the stop; the encoder thread encodes those already pending, then ends.
  TMMTimers::Stop();
  {
    std::lock_guard lk(frameLock_);
    stopTick_ = writing_ ? NowMs() : pauseTick_;
  }
  const int old = state_.exchange(3);
  if (old == 3) return;
  {
    std::lock_guard lk(tickLock_);
  }
  tickWake_.notify_all();
  if (encoderThread_.joinable()) encoderThread_.join();
  if (h264Open_) H264EncoderClose(&h264_);
  h264Open_ = false;
  {
    // Waits for a sound block in progress; then the frames held in the AAC encoder's delay
    // are written, so the sound runs to the end.
    std::lock_guard lk(audioLock_);
    int64_t stopTick;
    {
      std::lock_guard fl(frameLock_);
      stopTick = stopTick_;
    }
    if (old == 2) FillSilenceUntil(static_cast<double>(stopTick));
    if (aac_.IsOpen() && old == 2)
      aac_.Flush([this](const uint8_t* d, size_t n) { WriteAudioFrame(d, n); });
    aac_.Close();
  }
  live_.LiveDisconnect();
  std::string failure;
  {
    std::lock_guard lk(fileLock_);
    if (writer_) {
      if (writeFailed_.load()) {
        writer_->Close();
      } else if (!writer_->Finish(std::max(lastVideoMs_, lastAudioMs_) / 1000.0)) {
        failure = "写入视频文件失败（" + writer_->Error() + "）：" + settings_.FileName;
      }
      writer_.reset();
    }
  }
  // A file that did not reach the disk whole is a failed recording, not a finished one.
  if (!failure.empty()) Fail(failure);
}

// ---------------------------------------------------------------------------------------------
// SDK operations

TMediaEncoder* MediaEncoderCreate(const EncoderSettings& settings) { return new TMediaEncoder(settings); }
bool MediaEncoderStart(TMediaEncoder* e) { return e && e->Start(); }
void MediaEncoderStop(TMediaEncoder* e) {
  if (e) e->Stop();
}
void MediaEncoderDestroy(TMediaEncoder* e) { delete e; }
int MediaEncoderAudioBlockBytes(TMediaEncoder* e) { return e ? e->AudioBlockBytes() : 0; }
bool MediaEncoderPutAudio(TMediaEncoder* e, const uint8_t* data, size_t length, double captureMs) {
  return e && e->PutAudio(data, length, captureMs);
}
bool MediaEncoderPutVideo(TMediaEncoder* e, const uint8_t* picture, size_t length, int64_t grabbedMs) {
  return e && e->PutVideo(picture, length, grabbedMs);
}
int64_t MediaEncoderPause(TMediaEncoder* e) { return e ? e->Pause() : 0; }
int64_t MediaEncoderResume(TMediaEncoder* e, int64_t pausedMs) { return e ? e->Resume(pausedMs) : 0; }

}  // namespace trv
