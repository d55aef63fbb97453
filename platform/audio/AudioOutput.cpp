#include "AudioOutput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <vector>

namespace trv::platform {

struct AudioOutput::Decoder {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  pa_simple* sink = nullptr;
  std::vector<int16_t> pcm;

  ~Decoder() {
    if (sink) pa_simple_free(sink);
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&fmt);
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

  void SeekMs(int64_t ms) {
    const int64_t ts = av_rescale_q(ms, AVRational{1, 1000}, fmt->streams[stream]->time_base);
    av_seek_frame(fmt, stream, ts, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(codec);
    swr_init(swr);
  }

  // The current frame as interleaved 16-bit stereo in pcm; the number of frames.
  int Convert(int volume) {
    const int out = swr_get_out_samples(swr, frame->nb_samples);
    pcm.resize(static_cast<size_t>(std::max(out, 0)) * kChannels);
    uint8_t* dst = reinterpret_cast<uint8_t*>(pcm.data());
    const int n = swr_convert(swr, &dst, out, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (n <= 0) return 0;
    if (volume < 100) {
      for (int i = 0; i < n * kChannels; ++i) pcm[i] = static_cast<int16_t>(pcm[i] * volume / 100);
    }
    return n;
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
  if (avformat_find_stream_info(d->fmt, nullptr) < 0) {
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
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  if (d->codec->ch_layout.nb_channels <= 0) av_channel_layout_default(&d->codec->ch_layout, 1);
  if (swr_alloc_set_opts2(&d->swr, &stereo, AV_SAMPLE_FMT_S16, kRate, &d->codec->ch_layout, d->codec->sample_fmt,
                          d->codec->sample_rate, 0, nullptr) < 0 ||
      swr_init(d->swr) < 0) {
    error_ = "the sound cannot be converted";
    return false;
  }
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  // A file that only looks like sound (random bytes named .mp3) decodes nothing.
  if (d->NextFrame() != 1 || d->frame->nb_samples <= 0) {
    error_ = "no decodable sound";
    return false;
  }
  av_frame_unref(d->frame);
  d->SeekMs(0);

  const AVStream* st = d->fmt->streams[d->stream];
  if (d->fmt->duration != AV_NOPTS_VALUE && d->fmt->duration > 0)
    lengthMs_ = d->fmt->duration / (AV_TIME_BASE / 1000);
  else if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    lengthMs_ = av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
  else
    lengthMs_ = 0;
  dec_ = std::move(d);
  framesPlayed_ = 0;
  finished_ = false;
  error_.clear();
  return true;
}

bool AudioOutput::OpenSink() {
  if (dec_->sink) return true;
  pa_sample_spec format{PA_SAMPLE_S16LE, kRate, kChannels};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(kRate * kChannels * 2 / 10);  // 100 ms: pause and seek answer fast
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  int err = 0;
  dec_->sink = pa_simple_new(nullptr, "trvRecorder", PA_STREAM_PLAYBACK, nullptr, "music", &format, nullptr, &attr, &err);
  if (!dec_->sink) {
    error_ = pa_strerror(err);
    return false;
  }
  return true;
}

bool AudioOutput::Play() {
  if (!dec_) return false;
  if (finished_) {
    finished_ = false;
    seekTo_ = 0;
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
}

void AudioOutput::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    wake_.notify_all();
    thread_.join();
    thread_ = std::jthread();
  }
  {
    std::lock_guard lock(stateLock_);
    paused_ = true;
  }
  playing_ = false;
  if (dec_) {
    if (dec_->sink) {
      pa_simple_free(dec_->sink);
      dec_->sink = nullptr;
    }
    dec_->SeekMs(0);
  }
  framesPlayed_ = 0;
  latencyFrames_ = 0;
  seekTo_ = -1;
}

void AudioOutput::Close() {
  Stop();
  dec_.reset();
  lengthMs_ = 0;
  finished_ = false;
}

int64_t AudioOutput::PositionMs() const {
  const int64_t frames = std::max<int64_t>(0, framesPlayed_.load() - latencyFrames_.load());
  return frames * 1000 / kRate;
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
  seekTo_ = std::max<int64_t>(0, ms);
  framesPlayed_ = seekTo_.load() * kRate / 1000;
  latencyFrames_ = 0;
  finished_ = false;
}

void AudioOutput::Run(std::stop_token stop) {
  Decoder& d = *dec_;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(stateLock_);
      if (paused_) {
        // What the server still holds is dropped so the pause is heard at once; the position
        // stays where the sound stopped.
        if (d.sink) {
          framesPlayed_ = std::max<int64_t>(0, framesPlayed_.load() - latencyFrames_.load());
          latencyFrames_ = 0;
          pa_simple_flush(d.sink, nullptr);
        }
        wake_.wait(lock, stop, [this] { return !paused_; });
        if (stop.stop_requested()) break;
      }
    }
    if (const int64_t to = seekTo_.exchange(-1); to >= 0) {
      d.SeekMs(to);
      if (d.sink) pa_simple_flush(d.sink, nullptr);
      framesPlayed_ = to * kRate / 1000;
      latencyFrames_ = 0;
    }
    if (!OpenSink()) {
      playing_ = false;
      std::lock_guard lock(stateLock_);
      paused_ = true;
      continue;
    }
    const int got = d.NextFrame();
    if (got != 1) {
      // The end (or an undecodable rest): let the server play out what it holds.
      pa_simple_drain(d.sink, nullptr);
      latencyFrames_ = 0;
      finished_ = true;
      playing_ = false;
      std::lock_guard lock(stateLock_);
      paused_ = true;
      d.SeekMs(0);
      continue;
    }
    const int n = d.Convert(volume_.load());
    av_frame_unref(d.frame);
    if (n <= 0) continue;
    int err = 0;
    if (pa_simple_write(d.sink, d.pcm.data(), static_cast<size_t>(n) * kChannels * 2, &err) < 0) {
      error_ = pa_strerror(err);
      playing_ = false;
      std::lock_guard lock(stateLock_);
      paused_ = true;
      continue;
    }
    framesPlayed_ += n;
    {
      std::lock_guard lock(recentLock_);
      for (int i = 0; i < n; ++i) {
        recent_[recentAt_] = static_cast<int16_t>((d.pcm[2 * i] + d.pcm[2 * i + 1]) / 2);
        recentAt_ = (recentAt_ + 1) % recent_.size();
      }
    }
    const pa_usec_t lat = pa_simple_get_latency(d.sink, &err);
    if (lat != static_cast<pa_usec_t>(-1)) latencyFrames_ = static_cast<int64_t>(lat) * kRate / 1000000;
  }
}

}  // namespace trv::platform
