#include "u_LiveHooks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "SettingsUnit.h"
#include "u_RTMP.h"

namespace trv {
namespace {

// About ten seconds of a screen recording; beyond that the network is not keeping up.
constexpr size_t kMaxQueuedFrames = 600;
constexpr size_t kMaxQueuedBytes = 8u << 20;
constexpr auto kDrainWait = std::chrono::milliseconds(1000);
// Sound frames do not wake the sender: waking it from the audio thread lets the sender take the
// CPU in the middle of the hook. The sender picks them up with the next picture, or at this pace.
constexpr auto kSoundPickup = std::chrono::milliseconds(10);
// A time stamp this far behind the track's last one is a restart of the recording's clock
// (resume after a pause), not jitter.
constexpr int32_t kClockRestartMs = 500;
// A connection lost mid-lesson is tried again after these pauses, doubling up to the longest.
constexpr auto kFirstRetry = std::chrono::milliseconds(1000);
constexpr auto kLongestRetry = std::chrono::milliseconds(5000);

struct TLiveFrame {
  bool video = false;
  bool keyFrame = false;
  uint32_t time = 0;
  std::vector<uint8_t> bytes;
};

// Keeps one track's wire time stamps rising even when the recording's clock steps back.
struct TTrackClock {
  bool started = false;
  uint32_t last = 0;
  uint32_t shift = 0;

  uint32_t Map(uint32_t origin, uint32_t timeMs) {
    uint32_t t = origin + timeMs + shift;
    if (started) {
      int32_t step = static_cast<int32_t>(t - last);
      if (step < -kClockRestartMs) shift += last - t + 1;
      if (step <= 0) t = last + 1;
    }
    started = true;
    last = t;
    return t;
  }
};

// Pictures are taken one per timer tick, but handed over after encoding, a few milliseconds
// late and unevenly. Put each on the tick grid it was taken on, so that receivers see the
// steady frame rate the recording has (a jittery one makes them merge or drop pictures).
struct TVideoClock {
  int framesPerSecond = 0;
  int64_t lastSlot = -1;
  TTrackClock given;

  uint32_t Map(uint32_t origin, uint32_t timeMs) {
    uint32_t handedOver = given.Map(origin, timeMs);
    if (framesPerSecond <= 0) return handedOver;
    int64_t slot = static_cast<int64_t>(handedOver - origin) * framesPerSecond / 1000;
    if (slot <= lastSlot) slot = lastSlot + 1;
    lastSlot = slot;
    return origin + static_cast<uint32_t>(slot * 1000 / framesPerSecond);
  }
};

// Sound frames leave the encoder in bursts, so the time they are handed over says little about
// where they belong. Each AAC frame holds 1024 samples: counting samples gives the sound's own
// clock, anchored at the first frame. Hand-over times only ever lag behind that clock by the
// capture latency; when they run ahead of it by a second, samples were lost (an overrun) and
// the clock is anchored again there.
struct TAudioClock {
  static constexpr int32_t kLostSoundMs = 1000;
  static constexpr uint64_t kSamplesPerFrame = 1024;
  int sampleRate = 0;
  bool started = false;
  uint32_t anchor = 0;
  uint64_t samples = 0;
  TTrackClock given;

  uint32_t Map(uint32_t origin, uint32_t timeMs) {
    uint32_t handedOver = given.Map(origin, timeMs);
    if (sampleRate <= 0) return handedOver;
    uint32_t t = anchor + static_cast<uint32_t>(samples * 1000 / static_cast<uint64_t>(sampleRate));
    if (!started || static_cast<int32_t>(handedOver - t) > kLostSoundMs) {
      anchor = t = handedOver;
      samples = 0;
      started = true;
    }
    samples += kSamplesPerFrame;
    return t;
  }
};

// Call times of the audio hook in 10 us steps, the last step holding everything longer. Written
// by the audio thread only; read at any time.
class THookHistogram {
 public:
  static constexpr double kStepUs = 10;
  void Clear() {
    for (auto& b : buckets_) b.store(0, std::memory_order_relaxed);
  }
  void Add(std::chrono::steady_clock::duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    const size_t i = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(us, 0) / kStepUs), buckets_.size() - 1);
    buckets_[i].fetch_add(1, std::memory_order_relaxed);
  }
  TLiveState::THookTimes Summary() const {
    TLiveState::THookTimes t;
    std::array<uint64_t, kBuckets> counts;
    for (size_t i = 0; i < kBuckets; ++i) t.calls += counts[i] = buckets_[i].load(std::memory_order_relaxed);
    if (t.calls == 0) return t;
    const uint64_t rank = (t.calls * 99 + 99) / 100;  // the call at the 99th percentile, from 1
    uint64_t seen = 0;
    for (size_t i = 0; i < kBuckets; ++i) {
      if (counts[i] == 0) continue;
      seen += counts[i];
      if (t.p99Us == 0 && seen >= rank) t.p99Us = (i + 1) * kStepUs;
      t.maxUs = (i + 1) * kStepUs;
    }
    return t;
  }

 private:
  static constexpr size_t kBuckets = 1000;  // up to 10 ms
  std::array<std::atomic<uint32_t>, kBuckets> buckets_{};
};

}  // namespace

struct TLiveState::Impl {
  RtmpContext LiveConnection;
  // Guards the queue, the free buffers, the track clocks and LiveTick. Held only for a copy.
  std::mutex LiveLock;
  std::condition_variable wake;     // the sender: work or stop
  std::condition_variable drained;  // LiveDisconnect: the queue ran empty
  std::deque<TLiveFrame> queue;
  std::vector<std::vector<uint8_t>> freeBuffers;
  size_t queuedBytes = 0;
  size_t copying = 0;  // frames whose room is taken but whose bytes are still being copied
  bool busy = false;
  bool stop = false;
  bool waitForKeyFrame = false;
  uint32_t LiveTick = 0;  // origin of the live clock
  TVideoClock videoClock;
  TAudioClock audioClock;
  bool awaitingFirstPicture = false;  // a late joiner starts with a key frame; sound waits for it
  std::atomic<bool> sending{false};
  std::atomic<uint64_t> dropped{0};
  std::atomic<TLivePhase> phase{TLivePhase::Off};
  std::atomic<bool> keyFrameWanted{false};
  std::atomic<bool> quiet{true};  // LiveDisconnect began: no more events
  std::function<void(const std::string&)> onEvent;
  THookHistogram audioHookTimes;
  // Sends the queued frames; for a background start it first makes the connection.
  std::thread sender;
  // A background start connects again when the connection is lost (the server restarted): the
  // file recording goes on regardless, so the live stream may come back late.
  bool reconnect = false;
  std::string address;
  TLiveMediaInfo info;

  // A fresh start of a stream: no cancel pending, the connection's page and sound settings,
  // events reported again.
  void PrepareStart(const TLiveMediaInfo& info) {
    LiveConnection.Cancel = false;
    LiveConnection.PageUrl = ReadSetting(keys::ProductWebSite);
    LiveConnection.AudioConfig = info.audioSpecificConfig;
    quiet = false;
  }
  // Connect, publish, metadata. On the calling thread; gives up when LiveConnection.Cancel rises.
  bool Connect(const std::string& address, const TLiveMediaInfo& info);
  // Opens the hooks once connected. False when a stop came first.
  bool BeginSending(const TLiveMediaInfo& info, bool lateJoiner);
  void ConnectThenSend(const std::string& address, const TLiveMediaInfo& info);
  void Report(const std::string& message) {
    if (!quiet && onEvent) onEvent(message);
  }
  void Enqueue(bool video, const uint8_t* data, size_t size, bool key, uint32_t timeMs);
  void SenderLoop();
  // After a lost connection: tries to connect and publish again, with growing pauses, until it
  // works (true) or the stream stops (false).
  bool Reconnect();
  // Keeps a few buffers for the next frames, so the hooks seldom allocate; not the unusually big.
  void Recycle(std::vector<uint8_t>&& bytes) {
    if (freeBuffers.size() >= 64 || bytes.capacity() > (2u << 20)) return;
    bytes.clear();
    freeBuffers.push_back(std::move(bytes));
  }
};

void TLiveState::Impl::Enqueue(bool video, const uint8_t* data, size_t size, bool key, uint32_t timeMs) {
  TLiveFrame f;
  {
    std::lock_guard lock(LiveLock);
    if (!sending || stop) return;
    if (awaitingFirstPicture) {
      // Joined mid-recording: nothing goes out before a key frame a receiver can start from.
      if (!video || !key) return;
      awaitingFirstPicture = false;
    }
    f.time = video ? videoClock.Map(LiveTick, timeMs) : audioClock.Map(LiveTick, timeMs);
    if (video && waitForKeyFrame && !key) {
      ++dropped;
      return;
    }
    if (queue.size() + copying >= kMaxQueuedFrames || queuedBytes + size > kMaxQueuedBytes) {
      ++dropped;
      // Pictures after a lost one cannot be decoded until the next key frame.
      if (video) waitForKeyFrame = true;
      return;
    }
    if (video && key) waitForKeyFrame = false;
    // The room is taken now; the copy is made outside the lock so that a large picture never
    // holds up the sound.
    queuedBytes += size;
    ++copying;
    if (!freeBuffers.empty()) {
      f.bytes = std::move(freeBuffers.back());
      freeBuffers.pop_back();
    }
  }
  f.video = video;
  f.keyFrame = key;
  f.bytes.assign(data, data + size);
  {
    std::lock_guard lock(LiveLock);
    --copying;
    if (!sending) {
      Recycle(std::move(f.bytes));
      drained.notify_all();
      return;
    }
    queue.push_back(std::move(f));
  }
  if (video) wake.notify_one();
}

void TLiveState::Impl::SenderLoop() {
  std::unique_lock lock(LiveLock);
  for (;;) {
    wake.wait_for(lock, kSoundPickup, [&] { return !queue.empty() || stop; });
    if (queue.empty()) {
      if (stop) break;
      continue;
    }
    TLiveFrame f = std::move(queue.front());
    queue.pop_front();
    queuedBytes -= f.bytes.size();
    busy = true;
    lock.unlock();
    bool sent = f.video ? RtmpSendAvcPicture(LiveConnection, f.bytes.data(), f.bytes.size(), f.keyFrame, f.time)
                        : RtmpSendAacFrame(LiveConnection, f.bytes.data(), f.bytes.size(), f.time);
    bool lost = !sent && !RtmpIsConnected(LiveConnection);
    lock.lock();
    busy = false;
    Recycle(std::move(f.bytes));
    if (lost) {
      // The server went away or stopped taking data: live sending ends, the recording goes on.
      sending = false;
      for (auto& q : queue) Recycle(std::move(q.bytes));
      queue.clear();
      queuedBytes = 0;
    }
    if (queue.empty()) drained.notify_all();
    if (lost) {
      // Connecting keeps other threads away from the context while it is made again.
      phase = reconnect ? TLivePhase::Connecting : TLivePhase::Failed;
      drained.notify_all();
      lock.unlock();
      if (!reconnect) {
        Report("直播连接已断开(" + LiveConnection.Address.Host + ")，录课只保存到文件。");
        return;
      }
      Report("直播连接已断开，正在重连…");
      if (!Reconnect()) return;
      Report("直播连接已恢复。");
      lock.lock();
    }
  }
  drained.notify_all();
}

bool TLiveState::Impl::Reconnect() {
  auto pause = kFirstRetry;
  for (;;) {
    {
      std::unique_lock lock(LiveLock);
      if (wake.wait_for(lock, pause, [&] { return stop; })) return false;
    }
    if (Connect(address, info)) return BeginSending(info, true);
    RtmpDisconnect(LiveConnection);
    if (LiveConnection.Cancel) return false;
    pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestRetry);
  }
}

bool TLiveState::Impl::Connect(const std::string& address, const TLiveMediaInfo& info) {
  RtmpContext& ctx = LiveConnection;
  if (!RtmpConnect(ctx, address) || !RtmpPublish(ctx, "live")) return false;
  auto meta = RtmpMetadataNew();
  RtmpMetadataAddNumber(meta.get(), "width", info.width);
  RtmpMetadataAddNumber(meta.get(), "height", info.height);
  RtmpMetadataAddText(meta.get(), "Createor", "RevavErurodeDIR");
  if (info.framesPerSecond > 0) RtmpMetadataAddNumber(meta.get(), "framerate", info.framesPerSecond);
  RtmpMetadataAddNumber(meta.get(), "videocodecid", 7);
  if (!info.audioSpecificConfig.empty()) {
    RtmpMetadataAddNumber(meta.get(), "audiocodecid", 10);
    RtmpMetadataAddNumber(meta.get(), "audiosamplerate", info.audioSampleRate);
    RtmpMetadataAddNumber(meta.get(), "audiochannels", info.audioChannels);
  }
  return RtmpMetadataSend(ctx, std::move(meta));
}

bool TLiveState::Impl::BeginSending(const TLiveMediaInfo& info, bool lateJoiner) {
  {
    std::lock_guard lock(LiveLock);
    if (stop) return false;
    videoClock = {};
    videoClock.framesPerSecond = info.framesPerSecond;
    audioClock = {};
    audioClock.sampleRate = info.audioSampleRate;
    waitForKeyFrame = false;
    awaitingFirstPicture = lateJoiner;
    dropped = 0;
    audioHookTimes.Clear();
    sending = true;
  }
  phase = TLivePhase::Live;
  if (lateJoiner) keyFrameWanted = true;
  return true;
}

void TLiveState::Impl::ConnectThenSend(const std::string& address, const TLiveMediaInfo& info) {
  if (Connect(address, info)) {
    if (BeginSending(info, true)) SenderLoop();
    return;
  }
  // A connection whose publish was refused is of no use; until the join this thread owns it.
  RtmpDisconnect(LiveConnection);
  if (LiveConnection.Cancel) {
    phase = TLivePhase::Off;
    return;
  }
  phase = TLivePhase::Failed;
  // The stream name is often the key to the channel: the message names the server only.
  const std::string& host = LiveConnection.Address.Host;
  const std::string& status = LiveConnection.LastStatus;
  if (host.empty())
    Report("直播地址无效，录课只保存到文件。");
  else
    Report("直播连接失败(" + host + (status.empty() ? "" : "，" + status) + ")，录课只保存到文件。");
}

TLiveState::TLiveState() : impl_(std::make_unique<Impl>()) {}

TLiveState::~TLiveState() { LiveDisconnect(); }

bool TLiveState::LiveStart(const std::string& address, const TLiveMediaInfo& info) {
  LiveDisconnect();
  if (address.empty()) return false;
  Impl& s = *impl_;
  s.PrepareStart(info);
  s.reconnect = false;
  if (!s.Connect(address, info) || !s.BeginSending(info, false)) {
    RtmpDisconnect(s.LiveConnection);
    s.phase = TLivePhase::Failed;
    return false;
  }
  s.sender = std::thread([&s] { s.SenderLoop(); });
  return true;
}

bool TLiveState::LiveStartInBackground(const std::string& address, const TLiveMediaInfo& info) {
  LiveDisconnect();
  if (address.empty()) return false;
  Impl& s = *impl_;
  s.PrepareStart(info);
  s.reconnect = true;
  s.address = address;
  s.info = info;
  s.phase = TLivePhase::Connecting;
  s.sender = std::thread([&s, address, info] { s.ConnectThenSend(address, info); });
  return true;
}

void TLiveState::SetEventHandler(std::function<void(const std::string& message)> handler) {
  impl_->onEvent = std::move(handler);
}

TLivePhase TLiveState::LivePhase() const { return impl_->phase; }

bool TLiveState::LiveTakeKeyFrameRequest() {
  return impl_->keyFrameWanted.load(std::memory_order_relaxed) && impl_->keyFrameWanted.exchange(false);
}

void TLiveState::LiveVideo(const uint8_t* data, size_t size, bool keyFrame, uint32_t timeMs) {
  if (!impl_->sending || !data || size == 0) return;
  impl_->Enqueue(true, data, size, keyFrame, timeMs);
}

void TLiveState::LiveAudio(const uint8_t* data, size_t size, uint32_t timeMs) {
  if (!impl_->sending || !data || size == 0) return;
  const auto t0 = std::chrono::steady_clock::now();
  impl_->Enqueue(false, data, size, false, timeMs);
  impl_->audioHookTimes.Add(std::chrono::steady_clock::now() - t0);
}

TLiveState::THookTimes TLiveState::LiveAudioHookTimes() const { return impl_->audioHookTimes.Summary(); }

void TLiveState::LiveDisconnect() {
  Impl& s = *impl_;
  s.quiet = true;
  if (!s.sender.joinable() && !s.LiveConnection.Connection) return;
  {
    std::unique_lock lock(s.LiveLock);
    s.stop = true;
    s.wake.notify_all();
    s.drained.wait_for(lock, kDrainWait, [&] { return s.queue.empty() && !s.busy && s.copying == 0; });
    s.sending = false;
  }
  // Whatever is still in flight, a connect under way included, gives up now instead of waiting
  // for its time-out. Only the flag is touched: the sender may still be setting up the context.
  RtmpCancel(s.LiveConnection);
  if (s.sender.joinable()) s.sender.join();
  RtmpDisconnect(s.LiveConnection);
  s.phase = TLivePhase::Off;
  s.keyFrameWanted = false;
  std::lock_guard lock(s.LiveLock);
  for (auto& q : s.queue) s.Recycle(std::move(q.bytes));
  s.queue.clear();
  s.queuedBytes = 0;
  s.stop = false;
}

bool TLiveState::LiveConnected() const {
  // The context belongs to the sender thread until the phase says the connection is made.
  return impl_->phase == TLivePhase::Live && impl_->sending && RtmpIsConnected(impl_->LiveConnection);
}

uint64_t TLiveState::LiveDropped() const { return impl_->dropped; }

std::string TLiveState::LiveLastStatus() const {
  if (impl_->phase == TLivePhase::Connecting) return {};
  return impl_->LiveConnection.LastStatus;
}

void TLiveState::SetLiveClockOrigin(uint32_t ms) {
  std::lock_guard lock(impl_->LiveLock);
  impl_->LiveTick = ms;
}

}  // namespace trv
