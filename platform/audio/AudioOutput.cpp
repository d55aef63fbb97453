#include "AudioOutput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <vector>

namespace trv::platform {

namespace {
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};
// Gaps before the first sound after a seek are filled with silence up to this length; a longer
// one moves the position on instead.
constexpr int64_t kMaxSilenceUs = 5000000;
}  // namespace

struct AudioOutput::Decoder {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int64_t originUs = 0;       // the file's start: positions count from here
  int64_t trimToUs = -1;      // after a seek: sound before this time is dropped
  std::vector<int16_t> pcm;
  // What the converter is set up for. A stream may change its channels, sample format or rate
  // between frames (files joined end to end, broadcasts switching from 5.1 to stereo): every
  // frame is checked against this and the converter is set up afresh for a new shape.
  AVChannelLayout inLayout{};
  int inFormat = -1;
  int inRate = 0;

  ~Decoder() {
    av_channel_layout_uninit(&inLayout);
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
  }

  // Sets the converter up for sound of this shape; false when it cannot convert it.
  bool Configure(const AVChannelLayout& layout, int format, int rate) {
    AVChannelLayout in{};
    // Channels without a known order are taken in the usual order for their number.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&layout) == 0)
      av_channel_layout_default(&in, std::max(1, layout.nb_channels));
    else if (av_channel_layout_copy(&in, &layout) < 0)
      return false;
    if (format < 0 || rate <= 0) {
      av_channel_layout_uninit(&in);
      return false;
    }
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    swr_free(&swr);
    if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, kRate, &in, static_cast<AVSampleFormat>(format), rate, 0,
                            nullptr) < 0 ||
        swr_init(swr) < 0) {
      swr_free(&swr);
      av_channel_layout_uninit(&in);
      inFormat = -1;
      return false;
    }
    av_channel_layout_uninit(&inLayout);
    inLayout = in;
    inFormat = format;
    inRate = rate;
    return true;
  }

  bool FitsConverter(const AVFrame* f) const {
    if (!swr || f->format != inFormat || f->sample_rate != inRate) return false;
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&f->ch_layout) == 0)
      return f->ch_layout.nb_channels == inLayout.nb_channels;
    return av_channel_layout_compare(&f->ch_layout, &inLayout) == 0;
  }

  // Next decoded frame into `frame`: 1 got one, 0 end of the sound, -1 error.
  int NextFrame() {
    for (;;) {
      const int r = avcodec_receive_frame(codec, frame);
      if (r == 0) return 1;
      if (r == AVERROR_EOF) return 0;
      if (r != AVERROR(EAGAIN)) return -1;
      const int rd = av_read_frame(fmt, packet);
      if (rd < 0) {
        avcodec_send_packet(codec, nullptr);  // drain
        continue;
      }
      if (packet->stream_index == stream) {
        const int s = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (s < 0 && s != AVERROR(EAGAIN) && s != AVERROR_INVALIDDATA) return -1;
      } else {
        av_packet_unref(packet);
      }
    }
  }

  // Moves to the packet before us; the sound from there up to us is trimmed off when decoded.
  void SeekUs(int64_t us) {
    const AVStream* st = fmt->streams[stream];
    const int64_t ts = av_rescale_q(us + originUs, kMicroseconds, st->time_base);
    if (av_seek_frame(fmt, stream, ts, AVSEEK_FLAG_BACKWARD) < 0) av_seek_frame(fmt, stream, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    avcodec_flush_buffers(codec);
    if (swr) swr_init(swr);
    trimToUs = us;
  }

  // Start of the current frame from the file's start; AV_NOPTS_VALUE when it carries no time.
  int64_t FrameStartUs() const {
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame->pts;
    if (pts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(pts, fmt->streams[stream]->time_base, kMicroseconds) - originUs;
  }

  // The current frame as interleaved 16-bit stereo in pcm; the number of frames. A frame of
  // another shape than the one before first takes out what the converter still holds of the old
  // shape, then sets it up for the new one; a frame it cannot convert gives nothing.
  int Convert(int volume) {
    int n = 0;
    if (!FitsConverter(frame)) {
      if (frame->nb_samples <= 0 || frame->ch_layout.nb_channels <= 0) return 0;
      if (swr) {
        const int rest = swr_get_out_samples(swr, 0);
        if (rest > 0) {
          pcm.resize(static_cast<size_t>(rest) * kChannels);
          uint8_t* dst = reinterpret_cast<uint8_t*>(pcm.data());
          n = std::max(0, swr_convert(swr, &dst, rest, nullptr, 0));
        }
      }
      if (!Configure(frame->ch_layout, frame->format, frame->sample_rate)) return Scale(n, volume);
    }
    const int out = swr_get_out_samples(swr, frame->nb_samples);
    pcm.resize(static_cast<size_t>(n + std::max(out, 0)) * kChannels);
    uint8_t* dst = reinterpret_cast<uint8_t*>(pcm.data() + static_cast<ptrdiff_t>(n) * kChannels);
    const int got = swr_convert(swr, &dst, out, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    return Scale(n + std::max(got, 0), volume);
  }

  int Scale(int n, int volume) {
    if (n <= 0) return 0;
    if (volume < 100) {
      for (int i = 0; i < n * kChannels; ++i) pcm[i] = static_cast<int16_t>(pcm[i] * volume / 100);
    }
    return n;
  }
};

// The server connection: a threaded main loop (its thread is joined by Close), a context and one
// playback stream. Every call on the context or stream is made with the loop's lock held.
struct AudioOutput::Sink {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  AudioOutput* owner = nullptr;
  int64_t lastLatencyUs = 0;  // what the server held at its last timing report
  // Whether the server plays the stream: it starts once it holds enough after the stream is made
  // or flushed, and stops when it runs dry. Until then the position stands at waitingAtUs.
  bool serverPlaying = false;
  int64_t waitingAtUs = 0;

  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* l) : l_(l) { pa_threaded_mainloop_lock(l_); }
    ~Lock() { pa_threaded_mainloop_unlock(l_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* l_;
  };

  static void Wake(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
  static void ContextChanged(pa_context*, void* loop) { Wake(loop); }
  static void StreamChanged(pa_stream*, void* loop) { Wake(loop); }
  static void Writable(pa_stream*, size_t, void* loop) { Wake(loop); }
  static void Done(pa_stream*, int, void* loop) { Wake(loop); }
  static void RefreshTiming(pa_stream* s) {
    if (pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr)) pa_operation_unref(op);
  }
  // The stream holds nothing now: the server waits for enough sound again.
  void Emptied(int64_t atUs) {
    serverPlaying = false;
    waitingAtUs = atUs;
  }

  bool Usable() const {
    return context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && stream &&
           PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
  }

  // Waits (lock held) for an operation to end; false when the connection broke first.
  bool Finish(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && Usable()) pa_threaded_mainloop_wait(loop);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

  // Error text, or empty when the stream is ready.
  std::string Open() {
    loop = pa_threaded_mainloop_new();
    if (!loop) return "no PulseAudio main loop";
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "trvRecorder");
    if (!context) return "no PulseAudio context";
    pa_context_set_state_callback(context, ContextChanged, loop);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 || pa_threaded_mainloop_start(loop) < 0)
      return pa_strerror(pa_context_errno(context));
    Lock lock(loop);
    for (;;) {
      const pa_context_state_t s = pa_context_get_state(context);
      if (s == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(s)) return pa_strerror(pa_context_errno(context));
      pa_threaded_mainloop_wait(loop);
    }
    const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, kChannels};
    stream = pa_stream_new(context, "music", &format, nullptr);
    if (!stream) return pa_strerror(pa_context_errno(context));
    pa_stream_set_state_callback(stream, StreamChanged, loop);
    pa_stream_set_write_callback(stream, Writable, loop);
    pa_stream_set_latency_update_callback(stream, [](pa_stream*, void* l) { Wake(l); }, loop);
    // The server starts playing once it holds enough, and stops when it runs dry: the position
    // stands still meanwhile instead of running ahead of the sound, and fresh timing is asked for
    // at both moments.
    pa_stream_set_underflow_callback(stream, [](pa_stream* s, void* self) {
      auto* sink = static_cast<Sink*>(self);
      if (sink->serverPlaying) sink->waitingAtUs = sink->owner->LivePositionUs(*sink);
      sink->serverPlaying = false;
      RefreshTiming(s);
    }, this);
    pa_stream_set_started_callback(stream, [](pa_stream* s, void* self) {
      static_cast<Sink*>(self)->serverPlaying = true;
      RefreshTiming(s);
    }, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(kRate * kChannels * 2 / 10);  // 100 ms: pause and seek answer fast
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
      return pa_strerror(pa_context_errno(context));
    for (;;) {
      const pa_stream_state_t s = pa_stream_get_state(stream);
      if (s == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(s)) return pa_strerror(pa_context_errno(context));
      pa_threaded_mainloop_wait(loop);
    }
    return {};
  }

  ~Sink() {
    if (loop) {
      {
        Lock lock(loop);
        if (stream) {
          pa_stream_set_state_callback(stream, nullptr, nullptr);
          pa_stream_set_write_callback(stream, nullptr, nullptr);
          pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
          pa_stream_set_underflow_callback(stream, nullptr, nullptr);
          pa_stream_set_started_callback(stream, nullptr, nullptr);
          pa_stream_disconnect(stream);
          pa_stream_unref(stream);
        }
        if (context) {
          pa_context_set_state_callback(context, nullptr, nullptr);
          pa_context_disconnect(context);
          pa_context_unref(context);
        }
      }
      pa_threaded_mainloop_stop(loop);
      pa_threaded_mainloop_free(loop);
    }
  }
};

AudioOutput::AudioOutput() = default;
AudioOutput::~AudioOutput() { Close(); }

bool AudioOutput::IsOpen() const { return dec_ != nullptr; }

bool AudioOutput::Open(const std::string& file) {
  Close();
  // Files that are no media are an ordinary answer here, not something to print.
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)quiet;
  auto d = std::make_unique<Decoder>();
  if (avformat_open_input(&d->fmt, file.c_str(), nullptr, nullptr) < 0) {
    error_ = "not a media file";
    return false;
  }
  // Only the sound is decoded here: pictures in the file (a cover, the video) are looked at no
  // further than needed to tell them apart, so that a huge one costs nothing.
  std::vector<AVDictionary*> streamOptions(d->fmt->nb_streams, nullptr);
  for (AVDictionary*& o : streamOptions) av_dict_set_int(&o, "max_pixels", 4096, 0);
  const int found = avformat_find_stream_info(d->fmt, streamOptions.data());
  for (AVDictionary*& o : streamOptions) av_dict_free(&o);
  if (found < 0) {
    error_ = "no stream information";
    return false;
  }
  const AVCodec* codec = nullptr;
  d->stream = av_find_best_stream(d->fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (d->stream < 0 || !codec) {
    error_ = "no sound in the file";
    return false;
  }
  d->codec = avcodec_alloc_context3(codec);
  if (!d->codec || avcodec_parameters_to_context(d->codec, d->fmt->streams[d->stream]->codecpar) < 0 ||
      avcodec_open2(d->codec, codec, nullptr) < 0) {
    error_ = "the sound cannot be decoded";
    return false;
  }
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  // A file that only looks like sound (random bytes named .mp3) decodes nothing.
  if (d->NextFrame() != 1 || d->frame->nb_samples <= 0) {
    error_ = "no decodable sound";
    return false;
  }
  if (!d->Configure(d->frame->ch_layout, d->frame->format, d->frame->sample_rate)) {
    error_ = "the sound cannot be converted";
    return false;
  }
  av_frame_unref(d->frame);
  // Positions count from the file's start, which pictures of the same file share.
  if (d->fmt->start_time != AV_NOPTS_VALUE) d->originUs = d->fmt->start_time;
  d->SeekUs(0);

  const AVStream* st = d->fmt->streams[d->stream];
  if (d->fmt->duration != AV_NOPTS_VALUE && d->fmt->duration > 0)
    lengthMs_ = d->fmt->duration / (AV_TIME_BASE / 1000);
  else if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    lengthMs_ = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
  else
    lengthMs_ = 0;
  dec_ = std::move(d);
  framesPlayed_ = 0;
  Hold(0);
  finished_ = false;
  error_.clear();
  return true;
}

bool AudioOutput::OpenSink() {
  if (sink_) return true;
  auto s = std::make_unique<Sink>();
  s->owner = this;
  const std::string err = s->Open();
  if (!err.empty()) {
    error_ = err;
    return false;
  }
  sink_ = std::move(s);
  return true;
}

void AudioOutput::CloseSink() { sink_.reset(); }

void AudioOutput::Hold(int64_t us) {
  heldUs_ = std::max<int64_t>(0, us);
  holding_ = true;
}

bool AudioOutput::Play() {
  if (!dec_) return false;
  if (finished_) {
    finished_ = false;
    seekTo_ = 0;
    framesPlayed_ = 0;
    Hold(0);
  }
  if (!OpenSink()) {
    lost_ = true;
    return false;
  }
  lost_ = false;
  {
    Sink::Lock lock(sink_->loop);
    // From here the position runs from what was written, less what the server holds.
    sink_->Finish(pa_stream_cork(sink_->stream, 0, Sink::Done, sink_->loop));
    sink_->Finish(pa_stream_update_timing_info(sink_->stream, Sink::Done, sink_->loop));
    if (!sink_->serverPlaying) sink_->waitingAtUs = heldUs_.load();
    holding_ = false;
  }
  {
    std::lock_guard lock(stateLock_);
    paused_ = false;
  }
  playing_ = true;
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { Run(st); });
  wake_.notify_all();
  return true;
}

void AudioOutput::Pause() {
  {
    std::lock_guard lock(stateLock_);
    paused_ = true;
  }
  playing_ = false;
  wake_.notify_all();
  if (sink_) {
    Sink::Lock lock(sink_->loop);
    if (!holding_) {
      sink_->Finish(pa_stream_cork(sink_->stream, 1, Sink::Done, sink_->loop));
      // Corked, the server plays nothing more: the position stands where the sound stopped.
      Hold(sink_->serverPlaying ? LivePositionUs(*sink_) : sink_->waitingAtUs);
    }
  } else {
    Hold(PositionUs());
  }
}

void AudioOutput::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    wake_.notify_all();
    if (sink_) {
      Sink::Lock lock(sink_->loop);
      pa_threaded_mainloop_signal(sink_->loop, 0);
    }
    thread_.join();
    thread_ = std::jthread();
  }
  {
    std::lock_guard lock(stateLock_);
    paused_ = true;
  }
  playing_ = false;
  CloseSink();
  if (dec_) dec_->SeekUs(0);
  framesPlayed_ = 0;
  Hold(0);
  seekTo_ = -1;
}

void AudioOutput::Close() {
  Stop();
  dec_.reset();
  lengthMs_ = 0;
  finished_ = false;
}

int64_t AudioOutput::LivePositionUs(Sink& sink) const {
  const int64_t written = framesPlayed_.load() * 1000000 / kRate;
  pa_usec_t latency = 0;
  int negative = 0;
  // Right after a flush the server has not told its new timing yet: the last known holds.
  if (sink.stream && pa_stream_get_latency(sink.stream, &latency, &negative) == 0)
    sink.lastLatencyUs = negative ? -static_cast<int64_t>(latency) : static_cast<int64_t>(latency);
  return std::max<int64_t>(0, written - sink.lastLatencyUs);
}

int64_t AudioOutput::PositionUs() const {
  if (holding_ || !sink_) return heldUs_.load();
  Sink::Lock lock(sink_->loop);
  if (holding_) return heldUs_.load();
  // Waiting for the server to start: it plays at the latest once well over its buffer's worth
  // (100 ms) is written, so from then on the live position holds even if no word came.
  if (!sink_->serverPlaying && framesPlayed_.load() * 1000000 / kRate - sink_->waitingAtUs < 300000) return sink_->waitingAtUs;
  return LivePositionUs(*sink_);
}

std::vector<int16_t> AudioOutput::RecentSamples(size_t count) const {
  std::lock_guard lock(recentLock_);
  count = std::min(count, recent_.size());
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = recent_[(recentAt_ + recent_.size() - count + i) % recent_.size()];
  return out;
}

void AudioOutput::SetVolume(int percent) { volume_ = std::clamp(percent, 0, 100); }

void AudioOutput::Seek(int64_t ms) {
  ms = std::max<int64_t>(0, ms);
  finished_ = false;
  if (!sink_) {
    seekTo_ = ms;
    framesPlayed_ = ms * kRate / 1000;
    Hold(ms * 1000);
    return;
  }
  Sink::Lock lock(sink_->loop);
  // Under the loop's lock the writer either wrote before (and the flush drops it) or sees the
  // seek and drops its block. The count restarts before the flush is sent: the writer may take
  // the lock while this waits for the server, and what it writes then is sound from the target.
  seekTo_ = ms;
  framesPlayed_ = ms * kRate / 1000;
  // A flush leaves a running stream running (the server does not wait to fill up again); a
  // corked one starts afresh when it is uncorked.
  if (holding_) {
    Hold(ms * 1000);
    sink_->Emptied(ms * 1000);
  }
  sink_->Finish(pa_stream_flush(sink_->stream, Sink::Done, sink_->loop));
  sink_->Finish(pa_stream_update_timing_info(sink_->stream, Sink::Done, sink_->loop));
  pa_threaded_mainloop_signal(sink_->loop, 0);
}

bool AudioOutput::WriteFrames(const int16_t* data, int frames, std::stop_token& stop) {
  size_t bytes = static_cast<size_t>(frames) * kChannels * 2;
  const auto* at = reinterpret_cast<const uint8_t*>(data);
  Sink::Lock lock(sink_->loop);
  while (bytes > 0) {
    if (stop.stop_requested() || seekTo_.load() >= 0) return false;
    if (!sink_->Usable()) {
      lost_ = true;
      return false;
    }
    const size_t room = pa_stream_writable_size(sink_->stream);
    if (room == 0 || room == static_cast<size_t>(-1)) {
      pa_threaded_mainloop_wait(sink_->loop);
      continue;
    }
    const size_t n = std::min(room, bytes) / (kChannels * 2) * (kChannels * 2);
    if (n == 0) {
      pa_threaded_mainloop_wait(sink_->loop);
      continue;
    }
    if (pa_stream_write(sink_->stream, at, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      lost_ = true;
      return false;
    }
    framesPlayed_ += static_cast<int64_t>(n / (kChannels * 2));
    at += n;
    bytes -= n;
  }
  return true;
}

void AudioOutput::Run(std::stop_token stop) {
  Decoder& d = *dec_;
  std::vector<int16_t> silence;
  auto failed = [this] {
    playing_ = false;
    std::lock_guard lock(stateLock_);
    paused_ = true;
  };
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(stateLock_);
      if (paused_) {
        wake_.wait(lock, stop, [this] { return !paused_; });
        if (stop.stop_requested()) break;
      }
    }
    if (const int64_t to = seekTo_.exchange(-1); to >= 0) {
      // Seek flushed the stream and set the position; here the decoder moves. A newer seek
      // stops the next write and comes round again.
      d.SeekUs(to * 1000);
    }
    const int got = d.NextFrame();
    if (got != 1) {
      // The end (or an undecodable rest): let the server play out what it holds.
      bool drained = false;
      {
        Sink::Lock lock(sink_->loop);
        pa_operation* op = pa_stream_drain(sink_->stream, Sink::Done, sink_->loop);
        while (op && pa_operation_get_state(op) == PA_OPERATION_RUNNING && sink_->Usable() && !stop.stop_requested() &&
               seekTo_.load() < 0)
          pa_threaded_mainloop_wait(sink_->loop);
        drained = op && pa_operation_get_state(op) == PA_OPERATION_DONE;
        if (op) {
          if (!drained) pa_operation_cancel(op);
          pa_operation_unref(op);
        }
        if (!drained && !sink_->Usable()) lost_ = true;
        if (drained) {
          // Nothing more to hear: the stream rests corked at the end.
          Hold(framesPlayed_.load() * 1000000 / kRate);
          sink_->Emptied(heldUs_.load());
          sink_->Finish(pa_stream_cork(sink_->stream, 1, Sink::Done, sink_->loop));
        }
      }
      if (lost_) {
        failed();
        continue;
      }
      if (!drained) continue;  // a seek or the stop came first
      finished_ = true;
      failed();
      d.SeekUs(0);
      continue;
    }
    const int64_t startUs = d.FrameStartUs();
    int skip = 0;
    if (d.trimToUs >= 0 && startUs != AV_NOPTS_VALUE) {
      const int64_t endUs = startUs + static_cast<int64_t>(d.frame->nb_samples) * 1000000 / std::max(1, d.frame->sample_rate);
      if (endUs <= d.trimToUs) {
        av_frame_unref(d.frame);
        continue;  // wholly before the target
      }
      if (startUs < d.trimToUs) {
        skip = static_cast<int>((d.trimToUs - startUs) * kRate / 1000000);
      } else if (startUs > d.trimToUs) {
        // The sound begins later than the target: silence until it does, so pictures keep step.
        const int64_t gap = startUs - d.trimToUs;
        if (gap <= kMaxSilenceUs) {
          silence.assign(static_cast<size_t>(gap * kRate / 1000000) * kChannels, 0);
          if (!silence.empty() && !WriteFrames(silence.data(), static_cast<int>(silence.size() / kChannels), stop)) {
            av_frame_unref(d.frame);
            continue;
          }
        } else {
          framesPlayed_ += gap * kRate / 1000000;
        }
      }
    }
    d.trimToUs = -1;
    int n = d.Convert(volume_.load());
    av_frame_unref(d.frame);
    if (skip > 0) {
      skip = std::min(skip, n);
      std::copy(d.pcm.begin() + static_cast<ptrdiff_t>(skip) * kChannels, d.pcm.begin() + static_cast<ptrdiff_t>(n) * kChannels,
                d.pcm.begin());
      n -= skip;
    }
    if (n <= 0) continue;
    if (!WriteFrames(d.pcm.data(), n, stop)) {
      if (!stop.stop_requested() && seekTo_.load() < 0) failed();
      continue;
    }
    std::lock_guard lock(recentLock_);
    for (int i = 0; i < n; ++i) {
      recent_[recentAt_] = static_cast<int16_t>((d.pcm[2 * i] + d.pcm[2 * i + 1]) / 2);
      recentAt_ = (recentAt_ + 1) % recent_.size();
    }
  }
}

}  // namespace trv::platform
