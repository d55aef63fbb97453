/*
 * Answers one-off questions about PulseAudio sources, meters their peaks and captures their sound,
 * all on plain main loops that the calling thread itself turns. The free functions build a
 * PulseQuery for one request and drop the connection when they return, while the meter and the
 * capture hold loop, context and stream from Open to Close. Replies, state changes and sound
 * arrive only while a loop is being iterated, so nothing moves between calls. The objects hold no
 * locks, so one object must not be used from two threads at once.
 */
#include "PulseAudio.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace trv::platform {
namespace {

// A short-lived connection on a plain main loop, iterated until an operation is done. Every
// wait is bounded so that a hung server cannot freeze the caller.
class PulseQuery {
 public:
  // ready_ stays false on every failure, so callers check Ready() before asking for anything.
  // PA_CONTEXT_NOAUTOSPAWN makes the connection fail when no server runs, instead of starting one.
  PulseQuery() {
    loop_ = pa_mainloop_new();
    if (!loop_) return;
    ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "trvRecorder");
    if (!ctx_ || pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    // The wait also ends when the context fails, so a refused connection does not use up the time
    // limit; the second state check tells that end from READY.
    ready_ = IterateUntil([this] {
      auto s = pa_context_get_state(ctx_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    }) && pa_context_get_state(ctx_) == PA_CONTEXT_READY;
  }
  // The context uses the loop's API, so it is released before the loop is freed.
  ~PulseQuery() {
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  bool Ready() const { return ready_; }
  pa_context* Context() { return ctx_; }

  // Each call has its own 3 seconds: SetPulseSourceLevel waits four times (connect, lookup,
  // unmute, volume), so it can take about 12 seconds at worst. done() is tested before the clock,
  // so a condition that already holds succeeds without a wait.
  bool IterateUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // The poll sleeps at most 20000 microseconds (20 ms), so the time limit is looked at again
      // even when the server sends nothing.
      if (pa_mainloop_prepare(loop_, 20000) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  }
  // Runs an operation to its end; false on failure or time-out.
  bool Wait(pa_operation* op) {
    // The library returns no operation when a request could not be made, so callers can pass its
    // result straight in.
    if (!op) return false;
    bool ok = IterateUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // Cancelling keeps the callback from running later with a pointer to the caller's local
    // result.
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool ready_ = false;
};

// Filled by OnSourceVolume; found tells a real answer from a lookup that ended without a source.
struct SourceVolume {
  bool found = false;
  uint32_t index = 0;
  pa_cvolume volume{};
  bool muted = false;
};

// The library calls this for a source and once more with eol set to close the list (negative on an
// error). Only the first source is kept.
void OnSourceVolume(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* v = static_cast<SourceVolume*>(user);
  if (eol || !info || v->found) return;
  v->found = true;
  v->index = info->index;
  v->volume = info->volume;
  v->muted = info->mute != 0;
}

// An operation also counts as done when the server knows no such source, so found is checked as
// well as Wait().
bool QuerySource(PulseQuery& q, const std::string& source, SourceVolume* v) {
  const char* name = source.empty() ? "@DEFAULT_SOURCE@" : source.c_str();
  return q.Wait(pa_context_get_source_info_by_name(q.Context(), name, OnSourceVolume, v)) && v->found;
}

// Ends a record stream and its connection, in that order; each handle is left null.
void DisconnectAndFree(pa_stream*& stream, pa_context*& context, pa_mainloop*& loop) {
  // The stream belongs to the context and the context uses the loop, hence the order. The null
  // checks let this clean up after an Open that got only part way, and make a second call do
  // nothing.
  if (stream) {
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }
  if (context) {
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }
  if (loop) {
    pa_mainloop_free(loop);
    loop = nullptr;
  }
}

}  // namespace

std::vector<PulseSource> ListPulseSources() {
  std::vector<PulseSource> out;
  PulseQuery q;
  if (!q.Ready()) return out;
  // The result of Wait() is not looked at, so a time-out part way leaves the sources received
  // until then.
  q.Wait(pa_context_get_source_info_list(
      q.Context(),
      [](pa_context*, const pa_source_info* info, int eol, void* user) {
        if (eol || !info) return;
        // A std::string cannot be built from a null pointer, so missing texts become empty.
        static_cast<std::vector<PulseSource>*>(user)->push_back(
            {info->name ? info->name : "", info->description ? info->description : ""});
      },
      &out));
  return out;
}

std::string DefaultPulseSource() {
  std::string name;
  PulseQuery q;
  if (!q.Ready()) return name;
  q.Wait(pa_context_get_server_info(
      q.Context(),
      [](pa_context*, const pa_server_info* info, void* user) {
        // The server info lives only as long as this callback, so the name is copied out.
        if (info && info->default_source_name)
          *static_cast<std::string*>(user) = info->default_source_name;
      },
      &name));
  return name;
}

// The level is the average over the channels: 32768 and 65536 average 49152, which is 75 percent
// of PA_VOLUME_NORM (65536). A source amplified above normal gives more than 100. On failure
// *level is left alone.
bool GetPulseSourceLevel(const std::string& source, int* level) {
  PulseQuery q;
  SourceVolume v;
  if (!q.Ready() || !QuerySource(q, source, &v)) return false;
  *level = static_cast<int>(std::nearbyint(100.0 * pa_cvolume_avg(&v.volume) / PA_VOLUME_NORM));
  return true;
}

bool SetPulseSourceLevel(const std::string& source, int level) {
  if (level < 0) level = 0;
  if (level > 100) level = 100;
  PulseQuery q;
  SourceVolume v;
  if (!q.Ready() || !QuerySource(q, source, &v)) return false;
  pa_cvolume vol = v.volume;
  // Every channel gets the same value, so a difference between left and right is lost. Level 40
  // becomes 0.4 * 65536 = 26214.4, rounded to 26214, which reads back as 40.
  pa_cvolume_set(&vol, vol.channels, static_cast<pa_volume_t>(std::lround(level / 100.0 * PA_VOLUME_NORM)));
  bool ok = q.Wait(pa_context_set_source_mute_by_index(q.Context(), v.index, 0, nullptr, nullptr));
  // Wait() stands before && ok so that the volume is sent even when unmuting failed.
  ok = q.Wait(pa_context_set_source_volume_by_index(q.Context(), v.index, &vol, nullptr, nullptr)) && ok;
  return ok;
}

bool GetPulseSourceMute(const std::string& source, bool* muted) {
  PulseQuery q;
  SourceVolume v;
  if (!q.Ready() || !QuerySource(q, source, &v)) return false;
  *muted = v.muted;
  return true;
}

// The lookup comes first because the change is made by index; it also turns an empty name into the
// actual default source.
bool SetPulseSourceMute(const std::string& source, bool muted) {
  PulseQuery q;
  SourceVolume v;
  if (!q.Ready() || !QuerySource(q, source, &v)) return false;
  return q.Wait(pa_context_set_source_mute_by_index(q.Context(), v.index, muted ? 1 : 0, nullptr, nullptr));
}

// A second Open drops the first connection. Every failure after that goes through Close() or
// leaves the handles null, so IsOpen() is false after a failed call.
bool PulsePeakMeter::Open(const std::string& source, int channels) {
  Close();
  pa_sample_spec peakFormat{};
  peakFormat.format = PA_SAMPLE_FLOAT32NE;
  // With PA_STREAM_PEAK_DETECT each value is the peak of its 1/25 second (40 ms), not a plain
  // sample.
  peakFormat.rate = 25;
  peakFormat.channels = static_cast<uint8_t>(channels == 1 ? 1 : 2);
  loop_ = pa_mainloop_new();
  if (!loop_) return false;
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "trvRecorder");
  if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    Close();
    return false;
  }
  // One deadline serves both waits below, for the connection and for the stream.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  auto waitFor = [&](const std::function<bool()>& done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (pa_mainloop_prepare(loop_, 50000) < 0 || pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  };
  if (!waitFor([this] {
        auto st = pa_context_get_state(context_);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
      }) ||
      pa_context_get_state(context_) != PA_CONTEXT_READY) {
    Close();
    return false;
  }
  stream_ = pa_stream_new(context_, "level meter", &peakFormat, nullptr);
  if (!stream_) {
    Close();
    return false;
  }
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  // One frame per fragment (8 bytes for two channels), so peaks are not gathered into larger
  // blocks before they are sent.
  attr.fragsize = static_cast<uint32_t>(sizeof(float) * peakFormat.channels);
  // The last flag lets the server suspend an otherwise idle source although the meter is
  // connected.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                                    PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
  if (pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attr, flags) < 0 ||
      !waitFor([this] {
        auto st = pa_stream_get_state(stream_);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
      }) ||
      pa_stream_get_state(stream_) != PA_STREAM_READY) {
    Close();
    return false;
  }
  channels_ = peakFormat.channels;
  return true;
}

bool PulsePeakMeter::Poll(float* peaks, int count) {
  if (!stream_) return false;
  // Dispatch whatever the server sent; never wait.
  for (int i = 0; i < 64; ++i) {
    // The limit of 64 rounds keeps a steady flow of events from holding up the caller's timer;
    // what is left waits for the next call.
    const int dispatched = pa_mainloop_iterate(loop_, 0, nullptr);
    if (dispatched < 0) return false;
    if (dispatched == 0) break;
  }
  if (pa_context_get_state(context_) != PA_CONTEXT_READY || pa_stream_get_state(stream_) != PA_STREAM_READY)
    return false;
  bool any = false;
  float newest[2] = {0, 0};
  for (;;) {
    const void* data = nullptr;
    size_t bytes = 0;
    // An empty buffer gives 0 bytes, a hole gives bytes with a null pointer. A hole must still be
    // dropped to reach the fragment behind it, but an empty buffer must not be dropped.
    if (pa_stream_peek(stream_, &data, &bytes) < 0) return false;
    if (bytes == 0) break;
    if (data) {
      // Fragments need not be whole frames in theory; only whole frames are read.
      const size_t frames = bytes / (sizeof(float) * static_cast<size_t>(channels_));
      const auto* values = static_cast<const float*>(data);
      for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels_; ++c) {
          float v = values[f * static_cast<size_t>(channels_) + static_cast<size_t>(c)];
          if (!(v >= 0)) v = 0;  // NaN too
          if (v > 1) v = 1;
          // The largest value since the last call wins: 0.2, 0.9, 0.4 gives 0.9, so a short peak
          // between two timer ticks still shows.
          newest[c] = std::max(newest[c], v);
        }
      any = any || frames > 0;
    }
    pa_stream_drop(stream_);
  }
  if (any) {
    if (channels_ == 1) newest[1] = newest[0];
    // Entries of peaks[] past the second are not written.
    for (int c = 0; c < count && c < 2; ++c) peaks[c] = newest[c];
  }
  return true;
}

void PulsePeakMeter::Close() {
  DisconnectAndFree(stream_, context_, loop_);
  channels_ = 0;
}

bool PulseCapture::Open(const std::string& source, int sampleRate, int channels, size_t fragmentBytes) {
  Close();
  error_.clear();
  pa_sample_spec sampleFormat{};
  sampleFormat.format = PA_SAMPLE_S16LE;
  sampleFormat.rate = static_cast<uint32_t>(sampleRate);
  sampleFormat.channels = static_cast<uint8_t>(channels);
  if (!pa_sample_spec_valid(&sampleFormat)) {
    error_ = "invalid sample format";
    return false;
  }
  // Callers build the text while the context still exists; Close() then frees the context but
  // leaves error_ alone, so Error() explains the failure afterwards.
  auto fail = [this](const std::string& why) {
    error_ = why;
    Close();
    return false;
  };
  loop_ = pa_mainloop_new();
  if (!loop_) return fail("no main loop");
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "trvRecorder");
  if (!context_ || pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(context_ ? pa_strerror(pa_context_errno(context_)) : "no context");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  auto waitFor = [&](const std::function<bool()>& done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline || !Iterate(50)) return false;
    }
    return true;
  };
  if (!waitFor([this] {
        auto st = pa_context_get_state(context_);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
      }) ||
      pa_context_get_state(context_) != PA_CONTEXT_READY)
    return fail(pa_strerror(pa_context_errno(context_)));

  stream_ = pa_stream_new(context_, "microphone", &sampleFormat, nullptr);
  if (!stream_) return fail(pa_strerror(pa_context_errno(context_)));
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  // With 0 the server chooses the fragment size.
  attr.fragsize = fragmentBytes ? static_cast<uint32_t>(fragmentBytes) : static_cast<uint32_t>(-1);
  // The timing flags keep the timing info that LatencyMs() reads up to date.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_ADJUST_LATENCY);
  if (pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attr, flags) < 0)
    return fail(pa_strerror(pa_context_errno(context_)));
  if (!waitFor([this] {
        auto st = pa_stream_get_state(stream_);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
      }) ||
      pa_stream_get_state(stream_) != PA_STREAM_READY)
    return fail(pa_strerror(pa_context_errno(context_)));
  // Two bytes per sample: 48000 Hz in stereo gives 192000 bytes a second.
  bytesPerSecond_ = sampleRate * channels * 2;
  received_.clear();
  received_.reserve(static_cast<size_t>(bytesPerSecond_));
  receivedAt_ = 0;
  return true;
}

bool PulseCapture::Iterate(int timeoutMs) {
  if (pa_mainloop_prepare(loop_, timeoutMs * 1000) < 0 || pa_mainloop_poll(loop_) < 0 ||
      pa_mainloop_dispatch(loop_) < 0) {
    error_ = "sound server main loop failed";
    return false;
  }
  return true;
}

// The context is checked first because a lost connection ends the stream too, and the message
// should name the cause. Both handles must be open.
bool PulseCapture::Broken() {
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
    error_ = std::string("sound server connection lost: ") + pa_strerror(pa_context_errno(context_));
    return true;
  }
  if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
    error_ = "the sound source is gone";
    return true;
  }
  return false;
}

// Serves from received_ first, so bytes already taken over are handed out even after the
// connection broke. With 5000 bytes held and n = 3840, receivedAt_ moves to 3840 and 1160 bytes
// remain for the next call.
PulseCapture::ReadResult PulseCapture::Read(void* buffer, size_t n, int timeoutMs) {
  if (!stream_) return ReadResult::Failed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (received_.size() - receivedAt_ >= n) {
      std::memcpy(buffer, received_.data() + receivedAt_, n);
      receivedAt_ += n;
      if (receivedAt_ == received_.size()) received_.clear(), receivedAt_ = 0;
      return ReadResult::Ok;
    }
    if (Broken()) return ReadResult::Failed;
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0) {
      error_ = pa_strerror(pa_context_errno(context_));
      return ReadResult::Failed;
    }
    if (bytes > 0) {
      if (receivedAt_ > 0) {
        // Bytes already read are removed before new ones are added, so the buffer does not grow
        // with the length of the recording.
        received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(receivedAt_));
        receivedAt_ = 0;
      }
      // A hole (sound the server lost) reads as silence, so the time line stays whole.
      if (data)
        received_.insert(received_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
      else
        received_.insert(received_.end(), bytes, 0);
      // The peeked pointer is valid only until the drop, so the bytes are copied before it.
      pa_stream_drop(stream_);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return ReadResult::TimedOut;
    // Sleeps 50 ms at most in one go, so Broken() and the deadline are checked again while the
    // server is silent.
    if (!Iterate(static_cast<int>(std::min<long long>(left, 50)))) return ReadResult::Failed;
  }
}

double PulseCapture::LatencyMs() {
  if (!stream_ || bytesPerSecond_ <= 0) return -1;
  // The source's own latency plus what waits for the reader, counted rather than interpolated:
  // the interpolated stream latency reads hundreds of milliseconds too high for the first
  // second of a fresh stream.
  double ms = 0;
  if (const pa_timing_info* ti = pa_stream_get_timing_info(stream_)) ms = static_cast<double>(ti->source_usec) / 1000.0;
  size_t waiting = received_.size() - receivedAt_;
  const size_t readable = pa_stream_readable_size(stream_);
  if (readable != static_cast<size_t>(-1)) waiting += readable;
  // With a source latency of 20 ms and 19200 bytes waiting at 192000 bytes a second, this gives 20
  // + 100 = 120 ms.
  return ms + 1000.0 * static_cast<double>(waiting) / bytesPerSecond_;
}

// Converts the latency back to bytes: 120 ms at 192000 bytes a second is 23040. An unknown latency
// (-1) counts as nothing pending, and the result is not rounded to whole frames.
size_t PulseCapture::PendingBytes() {
  const double ms = LatencyMs();
  if (ms <= 0) return 0;
  return static_cast<size_t>(ms * bytesPerSecond_ / 1000.0);
}

void PulseCapture::Close() {
  DisconnectAndFree(stream_, context_, loop_);
  received_.clear();
  receivedAt_ = 0;
}

}  // namespace trv::platform
