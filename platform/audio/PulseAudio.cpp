#include "PulseAudio.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <functional>

namespace trv::platform {
namespace {

// A short-lived connection on a plain main loop, iterated until an operation is done. Every
// wait is bounded so that a hung server cannot freeze the caller.
class PulseQuery {
 public:
  PulseQuery() {
    loop_ = pa_mainloop_new();
    if (!loop_) return;
    ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "trvRecorder");
    if (!ctx_ || pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    ready_ = IterateUntil([this] {
      auto s = pa_context_get_state(ctx_);
      return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    }) && pa_context_get_state(ctx_) == PA_CONTEXT_READY;
  }
  ~PulseQuery() {
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_mainloop_free(loop_);
  }
  bool Ready() const { return ready_; }
  pa_context* Context() { return ctx_; }

  bool IterateUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (pa_mainloop_prepare(loop_, 20000) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0)
        return false;
    }
    return true;
  }
  // Runs an operation to its end; false on failure or time-out.
  bool Wait(pa_operation* op) {
    if (!op) return false;
    bool ok = IterateUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!ok) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool ready_ = false;
};

struct SourceVolume {
  bool found = false;
  uint32_t index = 0;
  pa_cvolume volume{};
};

void OnSourceVolume(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* v = static_cast<SourceVolume*>(user);
  if (eol || !info || v->found) return;
  v->found = true;
  v->index = info->index;
  v->volume = info->volume;
}

bool QuerySource(PulseQuery& q, const std::string& source, SourceVolume* v) {
  const char* name = source.empty() ? "@DEFAULT_SOURCE@" : source.c_str();
  return q.Wait(pa_context_get_source_info_by_name(q.Context(), name, OnSourceVolume, v)) && v->found;
}

}  // namespace

std::vector<PulseSource> ListPulseSources() {
  std::vector<PulseSource> out;
  PulseQuery q;
  if (!q.Ready()) return out;
  q.Wait(pa_context_get_source_info_list(
      q.Context(),
      [](pa_context*, const pa_source_info* info, int eol, void* user) {
        if (eol || !info) return;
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
        if (info && info->default_source_name)
          *static_cast<std::string*>(user) = info->default_source_name;
      },
      &name));
  return name;
}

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
  pa_cvolume_set(&vol, vol.channels, static_cast<pa_volume_t>(std::lround(level / 100.0 * PA_VOLUME_NORM)));
  bool ok = q.Wait(pa_context_set_source_mute_by_index(q.Context(), v.index, 0, nullptr, nullptr));
  ok = q.Wait(pa_context_set_source_volume_by_index(q.Context(), v.index, &vol, nullptr, nullptr)) && ok;
  return ok;
}

bool PulseCapture::Open(const std::string& source, int sampleRate, int channels, size_t fragmentBytes) {
  Close();
  pa_sample_spec sampleFormat{};
  sampleFormat.format = PA_SAMPLE_S16LE;
  sampleFormat.rate = static_cast<uint32_t>(sampleRate);
  sampleFormat.channels = static_cast<uint8_t>(channels);
  if (!pa_sample_spec_valid(&sampleFormat)) {
    error_ = "invalid sample format";
    return false;
  }
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = fragmentBytes ? static_cast<uint32_t>(fragmentBytes) : static_cast<uint32_t>(-1);
  int err = 0;
  pa_ = pa_simple_new(nullptr, "trvRecorder", PA_STREAM_RECORD, source.empty() ? nullptr : source.c_str(),
                      "microphone", &sampleFormat, nullptr, &attr, &err);
  if (!pa_) {
    error_ = pa_strerror(err);
    return false;
  }
  bytesPerSecond_ = sampleRate * channels * 2;
  return true;
}

bool PulseCapture::Flush() {
  int err = 0;
  return pa_ && pa_simple_flush(pa_, &err) >= 0;
}

bool PulseCapture::Read(void* buffer, size_t n) {
  int err = 0;
  if (!pa_) return false;
  if (pa_simple_read(pa_, buffer, n, &err) < 0) {
    error_ = pa_strerror(err);
    return false;
  }
  return true;
}

size_t PulseCapture::PendingBytes() {
  int err = 0;
  if (!pa_) return 0;
  pa_usec_t us = pa_simple_get_latency(pa_, &err);
  if (us == static_cast<pa_usec_t>(-1)) return 0;
  return static_cast<size_t>(us * static_cast<uint64_t>(bytesPerSecond_) / 1000000);
}

void PulseCapture::Close() {
  if (pa_) {
    pa_simple_free(pa_);
    pa_ = nullptr;
  }
}

}  // namespace trv::platform
