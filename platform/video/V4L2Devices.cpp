/*
 * Asks cameras what they can deliver and picks the best match for a wanted size and rate.
 * ListV4L2Offers walks formats, sizes and frame intervals into one flat list, which MergeOffers
 * folds into one entry per size for display and ChooseOffer searches. Each listing opens the
 * device anew and caches nothing. The enumeration loops end at the first failed request and also
 * have an upper limit, so a driver that never reports an end cannot hang them.
 */
#include "V4L2Devices.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "V4L2Io.h"

namespace trv::platform {
namespace {

// V4L2Capture::Open accepts the same two formats, so both places must change together.
bool Usable(uint32_t fourcc) { return fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_MJPEG; }

// An interval is seconds per frame, so 1/30 gives 30.0; a zero numerator gives 0 instead of a
// division by zero.
double FpsOf(const v4l2_fract& interval) {
  return interval.numerator ? static_cast<double>(interval.denominator) / interval.numerator : 0.0;
}

// Gives 0 when the driver lists no intervals, which ChooseOffer then treats as too slow for
// ordinary rates.
double MaxFps(const V4L2Fd& fd, uint32_t fourcc, int w, int h) {
  v4l2_frmivalenum iv{};
  iv.pixel_format = fourcc;
  iv.width = static_cast<uint32_t>(w);
  iv.height = static_cast<uint32_t>(h);
  double best = 0;
  for (iv.index = 0; iv.index < 64 && fd.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index) {
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      best = std::max(best, FpsOf(iv.discrete));
    } else {
      best = std::max(best, FpsOf(iv.stepwise.min));  // the shortest interval of the range
      break;
    }
  }
  return best;
}

}  // namespace

const std::vector<std::pair<int, int>>& StandardCameraSizes() {
  static const std::vector<std::pair<int, int>> sizes = {
      {160, 120},  {176, 144},  {320, 180},  {320, 240},  {352, 288},   {424, 240},   {640, 360},
      {640, 480},  {800, 448},  {800, 600},  {848, 480},  {960, 540},   {1024, 576},  {1024, 768},
      {1280, 720}, {1280, 960}, {1280, 1024}, {1600, 1200}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
  return sizes;
}

std::vector<V4L2Camera> ListV4L2Cameras() {
  std::vector<V4L2Camera> out;
  for (const std::string& path : V4L2().DevicePaths()) {
    V4L2Fd d(path);
    if (!d.valid()) continue;
    v4l2_capability cap{};
    if (d.Ioctl(VIDIOC_QUERYCAP, &cap) < 0) continue;
    // The capabilities field covers the whole physical device, device_caps just this node. Without
    // the distinction, a camera's metadata node could be listed as a camera.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) continue;
    out.push_back({reinterpret_cast<const char*>(cap.card), path});
  }
  return out;
}

std::vector<V4L2FormatOffer> ListV4L2Offers(const std::string& device) {
  std::vector<V4L2FormatOffer> out;
  V4L2Fd d(device);
  // A device that cannot be opened gives the same empty list as one without usable formats.
  if (!d.valid()) return out;
  v4l2_fmtdesc fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (fmt.index = 0; fmt.index < 64 && d.Ioctl(VIDIOC_ENUM_FMT, &fmt) == 0; ++fmt.index) {
    const uint32_t pf = fmt.pixelformat;
    if (!Usable(pf)) continue;
    v4l2_frmsizeenum size{};
    size.pixel_format = pf;
    for (size.index = 0; size.index < 256 && d.Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        const int w = static_cast<int>(size.discrete.width), h = static_cast<int>(size.discrete.height);
        if (w > 0 && h > 0) out.push_back({pf, w, h, MaxFps(d, pf, w, h)});
        continue;
      }
      // A range (continuous or stepwise) comes as one entry: offer the standard sizes inside it.
      const auto& s = size.stepwise;
      // A step of 0 would divide by zero in the modulo below.
      const uint32_t sw = std::max<uint32_t>(s.step_width, 1), sh = std::max<uint32_t>(s.step_height, 1);
      for (const auto& [w, h] : StandardCameraSizes()) {
        const uint32_t uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);
        if (uw < s.min_width || uw > s.max_width || uh < s.min_height || uh > s.max_height) continue;
        // Steps count from the minimum. With 160x120-1280x720/16x8, 640x360 fits (480 % 16 and 240
        // % 8 are 0), but 424x240 is dropped since 264 % 16 is 8.
        if ((uw - s.min_width) % sw != 0 || (uh - s.min_height) % sh != 0) continue;
        out.push_back({pf, w, h, MaxFps(d, pf, w, h)});
      }
      break;
    }
  }
  return out;
}

// Sizes keep the order in which they first appear, and a format offered twice for a size is named
// once.
std::vector<V4L2Format> MergeOffers(const std::vector<V4L2FormatOffer>& offers) {
  std::vector<V4L2Format> out;
  for (const V4L2FormatOffer& o : offers) {
    auto same = std::find_if(out.begin(), out.end(), [&](const V4L2Format& f) {
      return f.width == o.width && f.height == o.height;
    });
    const std::string name = FourccName(o.fourcc);
    if (same == out.end()) {
      out.push_back({o.width, o.height, std::to_string(o.width) + " x " + std::to_string(o.height) + " (" + name + ")"});
    } else if (same->description.find(name) == std::string::npos) {
      // Inserts before the closing bracket, so "640 x 480 (YUYV)" becomes "640 x 480 (YUYV,
      // MJPG)".
      same->description.insert(same->description.size() - 1, ", " + name);
    }
  }
  return out;
}

std::vector<V4L2Format> ListV4L2Formats(const std::string& device) { return MergeOffers(ListV4L2Offers(device)); }

// Among offers of the exact size, one that reaches fps beats one that does not; if both do, YUYV
// wins, and if neither does, the faster one. With YUYV at 10 fps and MJPG at 30, asking for 30
// picks MJPG; with both at 30 it picks YUYV. Ties keep the earlier offer.
std::optional<V4L2FormatOffer> ChooseOffer(const std::vector<V4L2FormatOffer>& offers, int width, int height,
                                           double fps) {
  if (offers.empty()) return std::nullopt;
  std::optional<V4L2FormatOffer> best;
  for (const V4L2FormatOffer& o : offers) {
    if (o.width != width || o.height != height) continue;
    if (!best) {
      best = o;
      continue;
    }
    // The margin absorbs rounding in intervals: 29.995 passes for 30, but 29.97 does not.
    const bool oFast = o.maxFps + 0.01 >= fps, bestFast = best->maxFps + 0.01 >= fps;
    if (oFast != bestFast) {
      if (oFast) best = o;
    } else if (oFast) {
      if (o.fourcc == V4L2_PIX_FMT_YUYV && best->fourcc != V4L2_PIX_FMT_YUYV) best = o;
    } else if (o.maxFps > best->maxFps) {
      best = o;
    }
  }
  if (best) return best;
  // Nearest in size; among offers of that size the same rules pick the format.
  long long bestScore = -1;
  const V4L2FormatOffer* nearest = nullptr;
  for (const V4L2FormatOffer& o : offers) {
    // The sum of both differences: for 1000x700, 960x540 scores 200 and beats 1280x720 with 300.
    const long long score = std::llabs(static_cast<long long>(o.width) - width) + std::llabs(static_cast<long long>(o.height) - height);
    if (bestScore < 0 || score < bestScore) bestScore = score, nearest = &o;
  }
  // Recurses only once, because an offer of exactly this size exists.
  return ChooseOffer(offers, nearest->width, nearest->height, fps);
}

std::string FourccName(uint32_t fourcc) {
  if (fourcc == V4L2_PIX_FMT_MJPEG) return "MJPG";
  std::string s(4, ' ');
  // The first character sits in the lowest byte.
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
  return s;
}

}  // namespace trv::platform
