#include "u_H264Encoder.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <stdint.h>
extern "C" {
#include <x264.h>
}
#include <libyuv/convert.h>

namespace trv {
namespace {

struct Encoder {
  x264_t* x264 = nullptr;
  x264_picture_t in;
  std::vector<uint8_t> input;   // BGR24 bottom-up
  std::vector<uint8_t> i420;
  std::vector<uint8_t> output;  // Annex B
  bool loaded = false;          // i420 already holds the next picture
};

void LoadPicture(Encoder* e, H264Params* p, const uint8_t* bgr) {
  const int w = p->Width, h = p->Height;
  const auto t0 = std::chrono::steady_clock::now();
  // A negative height makes libyuv read the rows bottom-up.
  libyuv::RGB24ToI420(bgr, w * 3, e->in.img.plane[0], w, e->in.img.plane[1], w / 2, e->in.img.plane[2], w / 2, w,
                      -h);
  p->ConvertMicros += std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - t0).count();
  e->loaded = true;
}

void CopyNals(Encoder* e, H264Params* p, const x264_nal_t* nals, int count) {
  p->OutputBytes = 0;
  p->NalCount = 0;
  size_t total = 0;
  for (int i = 0; i < count && i < kMaxNalUnits; ++i) total += static_cast<size_t>(nals[i].i_payload);
  // Copied so that OutputBuffer stays valid until the next call; each 4-byte length (b_annexb
  // off) becomes a 4-byte start code.
  e->output.resize(total);
  size_t at = 0;
  for (int i = 0; i < count && i < kMaxNalUnits; ++i) {
    const size_t n = static_cast<size_t>(nals[i].i_payload);
    std::memcpy(e->output.data() + at, nals[i].p_payload, n);
    e->output[at] = 0;
    e->output[at + 1] = 0;
    e->output[at + 2] = 0;
    e->output[at + 3] = 1;
    p->NalSizes[i] = static_cast<int32_t>(n);
    at += n;
    p->NalCount = i + 1;
  }
  p->OutputBuffer = e->output.data();
  p->OutputBytes = static_cast<int32_t>(at);
}

}  // namespace

int H264EncoderOpen(H264Params* p) {
  if (!p || p->Handle) return -1;
  if (p->Width <= 0 || p->Height <= 0 || (p->Width & 1) || (p->Height & 1) ||
      p->ColourSpace != kColourSpaceBGR24BottomUp || p->FrameRate <= 0)
    return -1;
  x264_param_t prm;
  // Screen lessons are mostly still text and strokes: "veryfast" keeps enough of x264's analysis
  // for sharp text at 800 kbit/s while leaving CPU for the grab and the sound. "zerolatency"
  // turns off B-frames and look-ahead, so every picture comes out at once, in display order,
  // with composition time 0, as the FLV tags and the live stream expect.
  if (x264_param_default_preset(&prm, "veryfast", "zerolatency") < 0) return -1;
  prm.i_width = p->Width;
  prm.i_height = p->Height;
  prm.i_csp = X264_CSP_I420;
  prm.i_fps_num = static_cast<uint32_t>(p->FrameRate);
  prm.i_fps_den = 1;
  prm.i_timebase_num = 1;
  prm.i_timebase_den = static_cast<uint32_t>(p->FrameRate);
  prm.b_vfr_input = 0;
  prm.i_keyint_max = p->KeyFrameInterval > 0 ? p->KeyFrameInterval : 250;
  prm.i_bframe = 0;
  prm.b_annexb = 0;  // 4-byte lengths, turned into start codes below
  prm.b_repeat_headers = 1;
  prm.i_log_level = X264_LOG_NONE;
  // Slices are encoded in parallel, on one core fewer than the machine has: while a lesson
  // records, the pen and the window always find a core free (a two-core machine encodes on one
  // thread, about 10 ms for a 1920 x 1080 lesson picture, well inside the 50 ms of 20 fps).
  const unsigned cores = std::thread::hardware_concurrency();
  prm.i_threads = cores > 2 ? static_cast<int>(cores) - 1 : 1;
  if (p->RateControl == kRateControlAverageBitrate && p->Bitrate > 0) {
    prm.rc.i_rc_method = X264_RC_ABR;
    prm.rc.i_bitrate = p->Bitrate;
  } else {
    prm.rc.i_rc_method = X264_RC_CQP;
    prm.rc.i_qp_constant = p->QP > 0 ? p->QP : 26;
  }
  if (x264_param_apply_profile(&prm, "high") < 0) return -1;
  auto* e = new Encoder;
  e->x264 = x264_encoder_open(&prm);
  if (!e->x264) {
    delete e;
    return -1;
  }
  const size_t w = static_cast<size_t>(p->Width), h = static_cast<size_t>(p->Height);
  e->input.assign(w * h * 3, 0);
  e->i420.assign(w * h * 3 / 2, 0);
  x264_picture_init(&e->in);
  e->in.img.i_csp = X264_CSP_I420;
  e->in.img.i_plane = 3;
  e->in.img.plane[0] = e->i420.data();
  e->in.img.plane[1] = e->i420.data() + w * h;
  e->in.img.plane[2] = e->i420.data() + w * h + w * h / 4;
  e->in.img.i_stride[0] = static_cast<int>(w);
  e->in.img.i_stride[1] = e->in.img.i_stride[2] = static_cast<int>(w / 2);
  p->Handle = e;
  p->InputBytes = static_cast<int32_t>(e->input.size());
  p->InputBuffer = e->input.data();
  p->OutputBuffer = nullptr;
  p->OutputBytes = 0;
  return 0;
}

int H264EncoderEncode(H264Params* p) {
  auto* e = p ? static_cast<Encoder*>(p->Handle) : nullptr;
  if (!e) return -1;
  if (!e->loaded) LoadPicture(e, p, e->input.data());
  e->loaded = false;
  e->in.i_type = p->ForceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
  e->in.i_pts++;
  x264_nal_t* nals = nullptr;
  int count = 0;
  x264_picture_t out;
  int bytes = x264_encoder_encode(e->x264, &nals, &count, &e->in, &out);
  if (bytes < 0) {
    p->OutputBytes = 0;
    p->NalCount = 0;
    return -1;
  }
  CopyNals(e, p, nals, count);
  p->FrameKind = out.b_keyframe ? 0 : 1;
  return 0;
}

int H264EncoderLoadPicture(H264Params* p, const uint8_t* picture) {
  auto* e = p ? static_cast<Encoder*>(p->Handle) : nullptr;
  if (!e || !picture) return -1;
  LoadPicture(e, p, picture);
  return 0;
}

int H264EncoderHeaders(H264Params* p) {
  auto* e = p ? static_cast<Encoder*>(p->Handle) : nullptr;
  if (!e) return -1;
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(e->x264, &nals, &count) < 0) return -1;
  CopyNals(e, p, nals, count);
  return 0;
}

void H264EncoderClose(H264Params* p) {
  auto* e = p ? static_cast<Encoder*>(p->Handle) : nullptr;
  if (!e) return;
  x264_encoder_close(e->x264);
  delete e;
  p->Handle = nullptr;
  p->InputBuffer = nullptr;
  p->OutputBuffer = nullptr;
  p->InputBytes = 0;
  p->OutputBytes = 0;
}

}  // namespace trv
