/*
 * Turns interleaved 16-bit PCM into raw AAC-LC packets through libavcodec. Open builds the codec
 * context plus one frame and one packet that are reused for every block. Encode and Flush in the
 * header pair one Send with repeated Receive calls until the codec has nothing ready. A flush ends
 * the stream: Send then refuses blocks until Open runs again.
 */
#include "u_AacEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace trv {

TAacEncoder::~TAacEncoder() { Close(); }

bool TAacEncoder::Open(int sampleRate, int channels) {
  Close();
  if (sampleRate <= 0 || channels < 1 || channels > 2) return false;
  // The encoder's statistics at close ("Qavg: ...") are not for teachers' terminals.
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return false;
  ctx_ = avcodec_alloc_context3(codec);
  if (!ctx_) return false;
  ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx_->sample_rate = sampleRate;
  av_channel_layout_default(&ctx_->ch_layout, channels);
  ctx_->profile = FF_PROFILE_AAC_LOW;
  // Speech: 64 kbit/s per channel at 44.1 kHz is transparent enough; the low rate needs less.
  ctx_->bit_rate = (sampleRate >= 32000 ? 64000 : 24000) * channels;
  ctx_->time_base = AVRational{1, sampleRate};
  // Makes the codec put its configuration in extradata, which asc_ is copied from below.
  ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(ctx_, codec, nullptr) < 0 || ctx_->frame_size <= 0 ||
      ctx_->extradata_size < 2) {
    Close();
    return false;
  }
  // The extradata starts with the plain 2-byte AudioSpecificConfig of AAC-LC.
  asc_.assign(ctx_->extradata, ctx_->extradata + 2);
  inputSamples_ = ctx_->frame_size;
  channels_ = channels;
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!frame_ || !packet_) {
    Close();
    return false;
  }
  frame_->format = AV_SAMPLE_FMT_FLTP;
  frame_->nb_samples = inputSamples_;
  frame_->sample_rate = sampleRate;
  if (av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0 ||
      av_frame_get_buffer(frame_, 0) < 0) {
    Close();
    return false;
  }
  pts_ = 0;
  flushed_ = false;
  return true;
}

bool TAacEncoder::Send(const int16_t* samples) {
  if (!ctx_ || flushed_) return false;
  if (!samples) {
    flushed_ = true;
    return avcodec_send_frame(ctx_, nullptr) >= 0;
  }
  // The codec may still hold a reference to the last block's buffer; this gives the frame a fresh
  // one in that case.
  if (av_frame_make_writable(frame_) < 0) return false;
  for (int c = 0; c < channels_; ++c) {
    float* dst = reinterpret_cast<float*>(frame_->data[c]);
    // Splits the channels into float planes: in stereo, i = 2 and c = 1 reads samples[5], and
    // 16384 becomes 0.5.
    for (int i = 0; i < inputSamples_; ++i) dst[i] = samples[i * channels_ + c] * (1.0f / 32768.0f);
  }
  frame_->pts = pts_;
  pts_ += inputSamples_;
  return avcodec_send_frame(ctx_, frame_) >= 0;
}

int TAacEncoder::Receive(const uint8_t** d, size_t* n) {
  // Releases the previous packet, so the bytes a sink was given last are valid only until this
  // call.
  av_packet_unref(packet_);
  int r = avcodec_receive_packet(ctx_, packet_);
  if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
  if (r < 0) return -1;
  lastPts_ = packet_->pts;
  *d = packet_->data;
  *n = static_cast<size_t>(packet_->size);
  return 1;
}

void TAacEncoder::Close() {
  // Each pointer becomes null once freed, so Close can run twice or after a half-finished Open.
  if (packet_) av_packet_free(&packet_);
  if (frame_) av_frame_free(&frame_);
  if (ctx_) avcodec_free_context(&ctx_);
  asc_.clear();
  inputSamples_ = 0;
}

}  // namespace trv
