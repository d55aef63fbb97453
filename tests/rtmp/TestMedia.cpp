/*
 * Encodes a short synthetic clip in memory: a diagonal brightness ramp that shifts from picture to
 * picture, and a 440 Hz mono tone. MakeTestMedia sets the sizes and rates first, because both
 * encoders take them from the TTestMedia they share and append to. Pictures go in first, then
 * sound, and a final sort by time interleaves the two. An encoder that cannot be opened adds no
 * frames and reports nothing, so a caller has to check what it got.
 */
#include "TestMedia.h"

#include <stdint.h>

#include <algorithm>
#include <cmath>

extern "C" {
#include <x264.h>
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace trv::test {
namespace {

void AddPictures(TTestMedia& m, int seconds, int slices) {
  x264_param_t p;
  x264_param_default_preset(&p, "ultrafast", "zerolatency");
  p.i_width = m.width;
  p.i_height = m.height;
  p.i_fps_num = static_cast<uint32_t>(m.fps);
  p.i_fps_den = 1;
  p.i_keyint_max = m.fps;
  p.i_threads = 1;
  p.i_slice_count = slices;
  // Without B-frames, and with the zerolatency tuning, each call returns the picture just handed
  // in, so the loop index can stamp the output.
  p.i_bframe = 0;
  p.b_annexb = 0;  // 4-byte lengths, turned into 4-byte start codes below
  // Parameter sets are repeated before every key frame, so decoding can begin at any of them.
  p.b_repeat_headers = 1;
  p.i_log_level = X264_LOG_NONE;
  x264_t* enc = x264_encoder_open(&p);
  if (!enc) return;
  x264_picture_t pic, out;
  x264_picture_alloc(&pic, X264_CSP_I420, m.width, m.height);
  for (int i = 0; i < seconds * m.fps; ++i) {
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x) pic.img.plane[0][y * pic.img.i_stride[0] + x] = static_cast<uint8_t>(x + y + i * 4);
    for (int pl = 1; pl < 3; ++pl)
      for (int y = 0; y < m.height / 2; ++y)
        for (int x = 0; x < m.width / 2; ++x) pic.img.plane[pl][y * pic.img.i_stride[pl] + x] = static_cast<uint8_t>(128 + pl * 20);
    pic.i_pts = i;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int bytes = x264_encoder_encode(enc, &nals, &count, &pic, &out);
    if (bytes <= 0) continue;
    TTestFrame f;
    f.video = true;
    f.keyFrame = out.b_keyframe;
    f.timeMs = static_cast<uint32_t>(i * 1000 / m.fps);
    for (int n = 0; n < count; ++n) {
      f.bytes.insert(f.bytes.end(), nals[n].p_payload, nals[n].p_payload + nals[n].i_payload);
      // The payload size includes the 4 length bytes, so this is where the NAL begins in the
      // joined picture: after NALs of 30 and 50 bytes, 80 - 50 = 30.
      size_t at = f.bytes.size() - static_cast<size_t>(nals[n].i_payload);
      f.bytes[at] = f.bytes[at + 1] = f.bytes[at + 2] = 0;
      f.bytes[at + 3] = 1;
    }
    m.frames.push_back(std::move(f));
  }
  x264_picture_clean(&pic);
  x264_encoder_close(enc);
}

void AddSound(TTestMedia& m, int seconds) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!c) return;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  av_channel_layout_copy(&c->ch_layout, &mono);
  c->sample_rate = m.sampleRate;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->bit_rate = 64000;
  // Puts the AudioSpecificConfig into extradata and leaves the packets as raw AAC without ADTS
  // headers.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  if (avcodec_open2(c, codec, nullptr) == 0 && c->extradata_size >= 2) {
    m.audioConfig.assign(c->extradata, c->extradata + 2);
    frame->nb_samples = c->frame_size;
    frame->format = c->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &c->ch_layout);
    frame->sample_rate = c->sample_rate;
    av_frame_get_buffer(frame, 0);
    const int64_t total = static_cast<int64_t>(seconds) * m.sampleRate;
    // One frame sent may yield no packet or several. With 1024 samples of padding, packets at
    // -1024, 0 and 1024 get 0, 23 and 46 ms.
    auto drain = [&] {
      while (avcodec_receive_packet(c, pkt) == 0) {
        TTestFrame f;
        // The first packet is stamped minus the encoder delay; the sound itself starts at 0.
        f.timeMs = static_cast<uint32_t>((pkt->pts + c->initial_padding) * 1000 / m.sampleRate);
        f.bytes.assign(pkt->data, pkt->data + pkt->size);
        m.frames.push_back(std::move(f));
        av_packet_unref(pkt);
      }
    };
    for (int64_t s = 0; s < total; s += c->frame_size) {
      // The encoder may still hold a reference to the previous samples, which must not be
      // overwritten.
      av_frame_make_writable(frame);
      float* d = reinterpret_cast<float*>(frame->data[0]);
      for (int i = 0; i < c->frame_size; ++i) d[i] = 0.4f * std::sin(2 * M_PI * 440.0 * static_cast<double>(s + i) / m.sampleRate);
      frame->pts = s;
      avcodec_send_frame(c, frame);
      drain();
    }
    // A null frame flushes the packets the encoder still holds back.
    avcodec_send_frame(c, nullptr);
    drain();
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&c);
}

}  // namespace

TTestMedia MakeTestMedia(int seconds, int width, int height, int fps, int slices) {
  TTestMedia m;
  m.width = width;
  m.height = height;
  m.fps = fps;
  m.sampleRate = 44100;
  AddPictures(m, seconds, slices);
  AddSound(m, seconds);
  // Stable, so at equal times a picture stays ahead of the sound.
  std::stable_sort(m.frames.begin(), m.frames.end(),
                   [](const TTestFrame& a, const TTestFrame& b) { return a.timeMs < b.timeMs; });
  return m;
}

}  // namespace trv::test
