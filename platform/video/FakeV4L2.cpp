/*
 * Simulates V4L2 capture cameras inside the process, behind the V4L2Io calls, from a description
 * in the file that TRV_FAKE_V4L2 names. Open takes a real timer descriptor and ties a copy of one
 * camera to it; Ioctl then answers the usual sequence of format, interval, buffers, queueing and
 * STREAMON. From there the timer sets the pace: a tick lets one Dequeue fill a queued buffer
 * through Produce, with replayed recordings or drawn colour bars. Settings belong to a descriptor,
 * while buffer ownership, the frame count and unplugging belong to the camera and outlast it. One
 * mutex covers both.
 */
#include "FakeV4L2.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <time.h>

namespace trv::platform {
namespace {

constexpr const char* kPathPrefix = "/dev/fake-video";

struct Size {
  uint32_t w = 0, h = 0;
};

// One pixel format with its sizes, either a discrete list or a min/max/step range. ReadConfig
// keeps a format only when it is stepwise or has at least one size, which is why Snap and Open may
// call sizes.front() unchecked.
struct FakeFormat {
  uint32_t fourcc = 0;
  bool stepwise = false;
  std::vector<Size> sizes;  // discrete
  Size min, max, step;      // stepwise
};

// One [section] of the configuration. Open copies it into the device, so a later edit of the file
// does not change a camera that is already open.
struct FakeCamera {
  std::string name;
  std::vector<FakeFormat> formats;
  std::vector<v4l2_fract> intervals;
  // Extra bytes at the end of each YUYV row, to exercise readers that must honour bytesperline.
  uint32_t pad = 0;
  // Makes S_FMT, S_PARM, STREAMON and a REQBUFS for buffers fail with EBUSY, as if another program
  // held the camera; opening and enumerating still work.
  bool busy = false;
  // Number of frames delivered before the camera disappears; 0 means it stays.
  int unplugAfter = 0;
  // Every n-th frame arrives damaged and flagged; 0 means none does.
  int errorEvery = 0;
  // Motion-JPEG file played in place of the bars when MJPG is negotiated at exactly its picture
  // size.
  std::string replay;
  // Raw YUYV file without row padding, played when its length is a whole number of frames of the
  // negotiated size.
  std::string replayYuyv;
};

struct FakeConfig {
  std::string log;
  std::vector<FakeCamera> cameras;
};

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Reads "640x480". Zero and anything above 8192 are refused, which also catches a negative number,
// since it wraps to a huge unsigned one. *out is left alone on failure.
bool ParseSize(const std::string& s, Size* out) {
  unsigned w = 0, h = 0;
  char x = 0;
  std::istringstream in(s);
  if (!(in >> w >> x >> h) || (x != 'x' && x != 'X') || w == 0 || h == 0 || w > 8192 || h > 8192) return false;
  *out = {w, h};
  return true;
}

// 0 stands for a name this fake does not produce; ReadConfig then drops the whole format line.
uint32_t FourccOf(const std::string& s) {
  if (s == "YUYV") return V4L2_PIX_FMT_YUYV;
  if (s == "MJPG") return V4L2_PIX_FMT_MJPEG;
  return 0;
}

FakeCamera DefaultCamera(const std::string& name) {
  FakeCamera c;
  c.name = name;
  c.formats.push_back({V4L2_PIX_FMT_YUYV, false, {{640, 480}, {320, 240}, {160, 120}, {1280, 720}}, {}, {}, {}});
  c.formats.push_back({V4L2_PIX_FMT_MJPEG, false, {{1280, 720}, {640, 480}, {320, 240}}, {}, {}, {}});
  c.intervals = {{1, 30}, {1, 15}};
  return c;
}

// Reads an INI-like file: "log" may stand before the first [section], and each section adds a
// camera numbered by its position. An unset variable or a file that cannot be opened gives one
// default camera, whereas a file that opens but has no section gives no cameras at all.
FakeConfig ReadConfig() {
  FakeConfig cfg;
  const char* value = std::getenv("TRV_FAKE_V4L2");
  std::ifstream in(value ? value : "");
  if (!in) {
    cfg.cameras.push_back(DefaultCamera("Fake Camera"));
    return cfg;
  }
  std::string line;
  FakeCamera* cam = nullptr;
  while (std::getline(in, line)) {
    const size_t hash = line.find('#');
    // Cuts at the first '#' wherever it stands, so a path in a value cannot contain one.
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      cfg.cameras.push_back({});
      // Taken again after each push_back, because growing the vector moves the cameras and would
      // leave an older pointer dangling.
      cam = &cfg.cameras.back();
      cam->name = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq)), val = Trim(line.substr(eq + 1));
    if (!cam) {
      if (key == "log") cfg.log = val;
      continue;
    }
    if (key == "format") {
      std::istringstream words(val);
      std::string fcc, word;
      words >> fcc;
      FakeFormat f;
      f.fourcc = FourccOf(fcc);
      if (!f.fourcc) continue;
      while (words >> word) {
        // A word with both '-' and '/' is a range: 160x120-1920x1080/16x8 gives the smallest size,
        // the largest and the step. Other words are discrete sizes, and those that do not parse
        // are ignored.
        const size_t dash = word.find('-'), slash = word.find('/');
        if (dash != std::string::npos && slash != std::string::npos) {
          f.stepwise = ParseSize(word.substr(0, dash), &f.min) &&
                       ParseSize(word.substr(dash + 1, slash - dash - 1), &f.max) &&
                       ParseSize(word.substr(slash + 1), &f.step);
        } else if (Size s; ParseSize(word, &s)) {
          f.sizes.push_back(s);
        }
      }
      if (f.stepwise || !f.sizes.empty()) cam->formats.push_back(f);
    } else if (key == "intervals") {
      std::istringstream words(val);
      std::string word;
      while (words >> word) {
        unsigned n = 0, d = 0;
        if (std::sscanf(word.c_str(), "%u/%u", &n, &d) == 2 && n > 0 && d > 0) cam->intervals.push_back({n, d});
      }
    } else if (key == "pad") {
      // atoi gives 0 for text that is no number, so a bad value here and in the counters below
      // simply switches the feature off.
      cam->pad = static_cast<uint32_t>(std::clamp(std::atoi(val.c_str()), 0, 4096));
    } else if (key == "busy") {
      cam->busy = val == "1";
    } else if (key == "unplug_after") {
      cam->unplugAfter = std::max(0, std::atoi(val.c_str()));
    } else if (key == "error_every") {
      cam->errorEvery = std::max(0, std::atoi(val.c_str()));
    } else if (key == "replay") {
      cam->replay = val;
    } else if (key == "replay_yuyv") {
      cam->replayYuyv = val;
    }
  }
  // Guarantees at least one interval per camera; Open takes intervals.front() without a check.
  for (auto& c : cfg.cameras)
    if (c.intervals.empty()) c.intervals = {{1, 30}};
  return cfg;
}

// The first character sits in the lowest byte: 0x56595559 reads 59 55 59 56 from the bottom, which
// is "YUYV".
std::string FourccText(uint32_t f) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((f >> (8 * i)) & 0xFF);
  return s;
}

// The size a driver would pick for a request: the offered size nearest in area and shape.
Size Snap(const FakeFormat& f, Size want) {
  if (f.stepwise) {
    // Rounds down onto the grid that starts at lo, not at 0. With lo 160, hi 1920 and step 16, a
    // request for 650 gives 160 + 490 / 16 * 16 = 640.
    auto snap1 = [](uint32_t v, uint32_t lo, uint32_t hi, uint32_t step) {
      v = std::clamp(v, lo, hi);
      const uint32_t s = std::max<uint32_t>(step, 1);
      return lo + (v - lo) / s * s;
    };
    return {snap1(want.w, f.min.w, f.max.w, f.step.w), snap1(want.h, f.min.h, f.max.h, f.step.h)};
  }
  Size best = f.sizes.front();
  long long bestScore = -1;
  // The score is the difference in width plus that in height, and the earlier size wins a tie. A
  // request for 800x600 scores 160 + 120 = 280 against 640x480 and 480 + 120 = 600 against
  // 1280x720, so 640x480 is picked.
  for (const Size& s : f.sizes) {
    const long long score = std::llabs(static_cast<long long>(s.w) - want.w) + std::llabs(static_cast<long long>(s.h) - want.h);
    if (bestScore < 0 || score < bestScore) best = s, bestScore = score;
  }
  return best;
}

// Exact membership, without the rounding Snap does: on a grid from 160 in steps of 16 a width of
// 650 is refused, since 490 leaves a remainder of 10. Frame intervals are listed only for sizes
// that pass.
bool Offers(const FakeFormat& f, Size s) {
  if (f.stepwise)
    return s.w >= f.min.w && s.w <= f.max.w && s.h >= f.min.h && s.h <= f.max.h &&
           (s.w - f.min.w) % std::max<uint32_t>(f.step.w, 1) == 0 && (s.h - f.min.h) % std::max<uint32_t>(f.step.h, 1) == 0;
  return std::any_of(f.sizes.begin(), f.sizes.end(), [&](const Size& o) { return o.w == s.w && o.h == s.h; });
}

// JPEG encoding of the colour bars; libjpeg's own error handler would end the program.
struct JpegError {
  // Must stay the first member: libjpeg hands back a pointer to mgr, and JpegErrorExit casts it to
  // the whole struct to reach jump.
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so control jumps back to the setjmp in
// EncodeJpeg.
[[noreturn]] void JpegErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// Compresses tightly packed RGB rows (w * 3 bytes each) into one complete JPEG. An error inside
// libjpeg gives an empty vector.
std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h) {
  jpeg_compress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  std::vector<uint8_t> out;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(mem);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &memSize);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // Needs in_color_space to be set already, and overwrites quality and sampling factors, so both
  // are chosen after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  // 4:2:2 as USB cameras send it: luma 2x1, chroma 1x1.
  c.comp_info[0].h_samp_factor = 2;
  c.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // libjpeg declares its input rows as writable but only reads them when compressing, hence the
    // const_cast.
    JSAMPROW row = const_cast<uint8_t*>(&rgb[static_cast<size_t>(c.next_scanline) * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // mem and memSize hold their final values only after jpeg_finish_compress. The memory comes from
  // libjpeg's malloc and jpeg_destroy_compress does not release it, so it is copied here and freed
  // below.
  out.assign(mem, mem + memSize);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

constexpr int kPhases = 32;  // positions of the moving block

// Colour bars in RGB with the moving block at phase.
void BarsRgb(uint32_t w, uint32_t h, int phase, std::vector<uint8_t>* rgb) {
  rgb->resize(static_cast<size_t>(w) * h * 3);
  // The lowest eighth of the picture is a dark strip in which the block moves: at 640x480 it
  // starts at row 420 and the block is 20 pixels wide.
  const uint32_t band = h - h / 8;
  const uint32_t block = std::max<uint32_t>(w / kPhases, 2);
  // Spreads the phases so that the last one touches the right edge: at width 640, phase 0 gives x
  // = 0 and phase 31 gives 31 * 620 / 31 = 620.
  const uint32_t blockX = static_cast<uint32_t>(phase) * (w - block) / (kPhases - 1);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = &(*rgb)[static_cast<size_t>(y) * w * 3];
    for (uint32_t x = 0; x < w; ++x) {
      // Maps x to one of eight equal bars; at width 640 each is 80 pixels wide, so x = 639 gives
      // index 7.
      unsigned c = kFakeBarColours[x * 8 / w];
      if (y >= band) c = (x >= blockX && x < blockX + block) ? 0xFFFFFF : 0x202020;
      row[x * 3] = static_cast<uint8_t>(c >> 16);
      row[x * 3 + 1] = static_cast<uint8_t>(c >> 8);
      row[x * 3 + 2] = static_cast<uint8_t>(c);
    }
  }
}

// Writes rows that lie stride bytes apart and leaves the padding between them untouched. Two
// neighbouring pixels share one U and one V, taken from the average of their colours.
void RgbToYuyv(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, uint32_t stride, uint8_t* out) {
  // Integer form of limited-range BT.601: white gives (220 * 255 + 128) / 256 + 16 = 235 and black
  // gives 16, while any grey has both chroma values at 128.
  auto yOf = [](int r, int g, int b) { return std::clamp((66 * r + 129 * g + 25 * b + 128) / 256 + 16, 0, 255); };
  auto uOf = [](int r, int g, int b) { return std::clamp((-38 * r - 74 * g + 112 * b + 128) / 256 + 128, 0, 255); };
  auto vOf = [](int r, int g, int b) { return std::clamp((112 * r - 94 * g - 18 * b + 128) / 256 + 128, 0, 255); };
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = &rgb[static_cast<size_t>(y) * w * 3];
    uint8_t* d = out + static_cast<size_t>(y) * stride;
    for (uint32_t x = 0; x < w; x += 2) {
      const int r0 = s[x * 3], g0 = s[x * 3 + 1], b0 = s[x * 3 + 2];
      const uint32_t x1 = std::min(x + 1, w - 1);
      const int r1 = s[x1 * 3], g1 = s[x1 * 3 + 1], b1 = s[x1 * 3 + 2];
      d[x * 2] = static_cast<uint8_t>(yOf(r0, g0, b0));
      d[x * 2 + 1] = static_cast<uint8_t>(uOf((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2));
      d[x * 2 + 2] = static_cast<uint8_t>(yOf(r1, g1, b1));
      d[x * 2 + 3] = static_cast<uint8_t>(vOf((r0 + r1) / 2, (g0 + g1) / 2, (b0 + b1) / 2));
    }
  }
}

// JPEG frames of a file written by ffmpeg -f mjpeg, split at their start and end markers.
std::vector<std::vector<uint8_t>> SplitJpegs(const std::string& path, Size* size) {
  std::vector<std::vector<uint8_t>> frames;
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = std::string::npos;
  // Within compressed data JPEG follows a 0xFF byte with a zero, so picture content cannot pass
  // for a marker. Bytes between pictures are skipped, and a last picture without its end marker is
  // dropped.
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    if (all[i] != 0xFF) continue;
    if (all[i + 1] == 0xD8 && start == std::string::npos) start = i;
    if (all[i + 1] == 0xD9 && start != std::string::npos) {
      frames.emplace_back(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(i + 2));
      start = std::string::npos;
    }
  }
  *size = {};
  if (!frames.empty()) {
    const auto& f = frames.front();
    // Walks the header segments of the first picture, starting after its two-byte start marker.
    // Each segment is FF, marker, then a big-endian length that counts its own two bytes but not
    // the marker, hence the step of 2 + len. Without a frame header *size stays 0x0, which matches
    // no format.
    for (size_t i = 2; i + 9 < f.size();) {
      if (f[i] != 0xFF) break;
      const uint8_t m = f[i + 1];
      const size_t len = (static_cast<size_t>(f[i + 2]) << 8) | f[i + 3];
      // A start-of-frame segment holds precision at i + 4, height at i + 5 and width at i + 7, so
      // the height comes before the width.
      if (m >= 0xC0 && m <= 0xC3) {
        *size = {static_cast<uint32_t>((f[i + 7] << 8) | f[i + 8]), static_cast<uint32_t>((f[i + 5] << 8) | f[i + 6])};
        break;
      }
      i += 2 + len;
    }
  }
  return frames;
}

// Mmap hands out the address of data's contents, so resizing or replacing the vector invalidates
// what the caller has mapped.
struct Buffer {
  std::vector<uint8_t> data;
  // True while the buffer belongs to the fake: set by QBUF, cleared when Dequeue returns it or by
  // STREAMOFF.
  bool queued = false;
  uint32_t bytesused = 0;
  v4l2_buffer last{};
};

// State of a camera shared by all descriptors open on it. It is kept in states_ after they close,
// so frames goes on counting from one session to the next and an unplugged camera stays unplugged.
struct CameraState {
  int ownerFd = -1;  // the descriptor holding buffers
  bool unplugged = false;
  uint64_t frames = 0;
};

// What one descriptor has negotiated, with its buffers and the pictures prepared for that format.
struct OpenDevice {
  std::string cfgKey;
  int index = 0;
  FakeCamera cam;
  std::string log;
  uint32_t fourcc = 0;
  Size size;
  uint32_t bytesperline = 0, sizeimage = 0;
  v4l2_fract interval{1, 30};
  std::vector<Buffer> buffers;
  bool streaming = false;
  // 1 when a timer tick has been read but its frame not yet handed out, otherwise 0.
  int due = 0;
  // Built once per negotiated format: MJPG bars per phase, replayed frames.
  std::map<int, std::vector<uint8_t>> jpegBars;
  std::vector<std::vector<uint8_t>> replayFrames;
  std::vector<uint8_t> replayYuyv;
  // Scratch picture for BarsRgb, kept to avoid an allocation per frame.
  std::vector<uint8_t> rgb;
};

class FakeIo final : public V4L2Io {
 public:
  int Open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    // Read again at each Open and DevicePaths, so a test can switch TRV_FAKE_V4L2 or edit the file
    // between cameras.
    const FakeConfig cfg = ReadConfig();
    if (path.rfind(kPathPrefix, 0) != 0) return Fail(ENOENT);
    const int index = std::atoi(path.c_str() + std::strlen(kPathPrefix));
    if (index < 0 || index >= static_cast<int>(cfg.cameras.size())) return Fail(ENOENT);
    const std::string key = ConfigKey() + "#" + std::to_string(index);
    if (states_[key].unplugged) return Fail(ENODEV);
    // A real kernel descriptor, which the caller can poll: it turns readable when a frame is due.
    // Being non-blocking matters, because Dequeue reads it while holding the mutex.
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return -1;
    auto dev = std::make_unique<OpenDevice>();
    dev->cfgKey = key;
    dev->index = index;
    dev->cam = cfg.cameras[static_cast<size_t>(index)];
    dev->log = cfg.log;
    if (!dev->cam.formats.empty()) {
      const FakeFormat& f = dev->cam.formats.front();
      // Like a driver, the device has a valid format from the start, so G_FMT has an answer before
      // any S_FMT.
      SetFormat(*dev, f.fourcc, f.stepwise ? f.min : f.sizes.front());
    }
    dev->interval = dev->cam.intervals.front();
    Log(*dev, "OPEN");
    devices_[fd] = std::move(dev);
    return fd;
  }

  // Works on an unplugged camera too, so the caller can still give its descriptor back. Erasing
  // the device frees its buffers, and pointers from Mmap must not be used afterwards.
  int Close(int fd) override {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(fd);
    if (it == devices_.end()) return Fail(EBADF);
    OpenDevice& d = *it->second;
    CameraState& st = states_[d.cfgKey];
    if (st.ownerFd == fd) st.ownerFd = -1;
    Log(d, "CLOSE");
    devices_.erase(it);
    return ::close(fd);
  }

  // Returns 0, or -1 with errno set, as ioctl does. Requests that are logged are logged before
  // they are checked, so the log also shows refused attempts.
  int Ioctl(int fd, unsigned long request, void* arg) override {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(fd);
    if (it == devices_.end()) return Fail(EBADF);
    OpenDevice& d = *it->second;
    CameraState& st = states_[d.cfgKey];
    // The flag is per camera: once one descriptor has seen the unplugging, every request on the
    // others fails as well.
    if (st.unplugged) return Fail(ENODEV);
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        *cap = {};
        std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "trv-fake");
        std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "%s", d.cam.name.c_str());
        std::snprintf(reinterpret_cast<char*>(cap->bus_info), sizeof cap->bus_info, "usb-fake-%d", d.index);
        cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || f->index >= d.cam.formats.size()) return Fail(EINVAL);
        const uint32_t fcc = d.cam.formats[f->index].fourcc;
        // Saved because clearing the struct also wipes the index the caller passed in.
        const uint32_t index = f->index;
        *f = {};
        f->index = index;
        f->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f->pixelformat = fcc;
        f->flags = fcc == V4L2_PIX_FMT_MJPEG ? V4L2_FMT_FLAG_COMPRESSED : 0;
        std::snprintf(reinterpret_cast<char*>(f->description), sizeof f->description, "%s",
                      fcc == V4L2_PIX_FMT_MJPEG ? "Motion-JPEG" : "YUYV 4:2:2");
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        const FakeFormat* f = Find(d, s->pixel_format);
        if (!f) return Fail(EINVAL);
        if (f->stepwise) {
          // A range is a single answer at index 0; EINVAL at index 1 ends the caller's
          // enumeration.
          if (s->index != 0) return Fail(EINVAL);
          s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          s->stepwise = {f->min.w, f->max.w, f->step.w, f->min.h, f->max.h, f->step.h};
          return 0;
        }
        if (s->index >= f->sizes.size()) return Fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {f->sizes[s->index].w, f->sizes[s->index].h};
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* iv = static_cast<v4l2_frmivalenum*>(arg);
        const FakeFormat* f = Find(d, iv->pixel_format);
        if (!f || !Offers(*f, {iv->width, iv->height}) || iv->index >= d.cam.intervals.size()) return Fail(EINVAL);
        iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        iv->discrete = d.cam.intervals[iv->index];
        return 0;
      }
      case VIDIOC_G_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
        FillFormat(d, &f->fmt.pix);
        return 0;
      }
      case VIDIOC_TRY_FMT:
      case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d.cam.formats.empty()) return Fail(EINVAL);
        const bool set = request == VIDIOC_S_FMT;
        if (set) {
          Log(d, "S_FMT " + FourccText(f->fmt.pix.pixelformat) + " " + std::to_string(f->fmt.pix.width) + "x" +
                     std::to_string(f->fmt.pix.height));
          // Only the descriptor that holds the buffers may change the format, and not while it
          // streams.
          if (d.cam.busy || d.streaming || (st.ownerFd >= 0 && st.ownerFd != fd)) return Fail(EBUSY);
        }
        const FakeFormat* ff = Find(d, f->fmt.pix.pixelformat);
        // An unknown pixel format is not an error: the first one is used instead and the size
        // snapped to it, so the caller has to read back what it was given.
        if (!ff) ff = &d.cam.formats.front();
        const Size s = Snap(*ff, {f->fmt.pix.width, f->fmt.pix.height});
        if (set) {
          SetFormat(d, ff->fourcc, s);
          FillFormat(d, &f->fmt.pix);
        } else {
          // TRY_FMT must not disturb the device, so the answer is worked out on a throwaway one.
          // It needs the camera copy because the row padding enters bytesperline and sizeimage.
          OpenDevice probe;
          probe.cam = d.cam;
          SetFormat(probe, ff->fourcc, s);
          FillFormat(probe, &f->fmt.pix);
        }
        return 0;
      }
      case VIDIOC_G_PARM:
      case VIDIOC_S_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(arg);
        if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return Fail(EINVAL);
        if (request == VIDIOC_S_PARM) {
          const v4l2_fract want = p->parm.capture.timeperframe;
          Log(d, "S_PARM " + std::to_string(want.numerator) + "/" + std::to_string(want.denominator));
          if (d.cam.busy) return Fail(EBUSY);
          // A zero in either part leaves the interval as it is and only reports it. Otherwise the
          // nearest frame rate wins: a request for 1/25 is 5 fps from 1/30 and 10 fps from 1/15,
          // so 1/30 is set.
          if (want.numerator && want.denominator) {
            const double wantFps = static_cast<double>(want.denominator) / want.numerator;
            double best = -1;
            for (const v4l2_fract& iv : d.cam.intervals) {
              const double diff = std::fabs(static_cast<double>(iv.denominator) / iv.numerator - wantFps);
              if (best < 0 || diff < best) best = diff, d.interval = iv;
            }
          }
        }
        p->parm.capture = {};
        p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe = d.interval;
        return 0;
      }
      case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) return Fail(EINVAL);
        Log(d, "REQBUFS " + std::to_string(r->count));
        if (d.streaming) return Fail(EBUSY);
        // A count of 0 frees the buffers and gives up ownership, after which another descriptor
        // may set the format.
        if (r->count == 0) {
          d.buffers.clear();
          if (st.ownerFd == fd) st.ownerFd = -1;
          return 0;
        }
        if (d.cam.busy || (st.ownerFd >= 0 && st.ownerFd != fd)) return Fail(EBUSY);
        // The granted count goes back to the caller through r: asking for 1 gives 2, asking for 20
        // gives 8.
        r->count = std::clamp<uint32_t>(r->count, 2, 8);
        d.buffers.assign(r->count, Buffer{});
        // Sized by the format in force now, so the format has to be settled before the buffers are
        // requested.
        for (auto& b : d.buffers) b.data.assign(d.sizeimage, 0);
        st.ownerFd = fd;
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= d.buffers.size()) return Fail(EINVAL);
        const uint32_t index = b->index;
        *b = {};
        b->index = index;
        b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b->memory = V4L2_MEMORY_MMAP;
        b->length = d.sizeimage;
        b->m.offset = OffsetOf(index);
        if (d.buffers[index].queued) b->flags |= V4L2_BUF_FLAG_QUEUED;
        return 0;
      }
      case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= d.buffers.size() || d.buffers[b->index].queued) return Fail(EINVAL);
        d.buffers[b->index].queued = true;
        return 0;
      }
      case VIDIOC_DQBUF:
        return Dequeue(fd, d, st, static_cast<v4l2_buffer*>(arg));
      case VIDIOC_STREAMON: {
        Log(d, "STREAMON");
        if (d.cam.busy) return Fail(EBUSY);
        if (d.buffers.empty()) return Fail(EINVAL);
        if (d.streaming) return 0;
        d.streaming = true;
        // Forgets a tick left from an earlier run, so the first frame comes one full interval
        // after STREAMON.
        d.due = 0;
        // In nanoseconds: 1/30 gives 33333333. The LL constant keeps the product out of 32-bit
        // arithmetic.
        const long long ns = 1000000000LL * d.interval.numerator / d.interval.denominator;
        itimerspec t{};
        t.it_interval = {static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
        t.it_value = t.it_interval;
        timerfd_settime(fd, 0, &t, nullptr);
        return 0;
      }
      case VIDIOC_STREAMOFF: {
        Log(d, "STREAMOFF");
        d.streaming = false;
        // All buffers return to the caller, which must queue them again before the next run can
        // deliver frames.
        for (auto& b : d.buffers) b.queued = false;
        // A zero it_value disarms the timer, so a poll on the descriptor no longer wakes up.
        itimerspec t{};
        timerfd_settime(fd, 0, &t, nullptr);
        return 0;
      }
      default:
        return Fail(ENOTTY);
    }
  }

  // Maps nothing: it returns the buffer's own memory, found by the offset QUERYBUF gave. That
  // memory lasts until the buffers are freed or requested anew, or the descriptor is closed.
  void* Mmap(size_t length, int fd, off_t offset) override {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(fd);
    if (it == devices_.end()) {
      errno = EBADF;
      return MAP_FAILED;
    }
    OpenDevice& d = *it->second;
    for (size_t i = 0; i < d.buffers.size(); ++i)
      if (OffsetOf(static_cast<uint32_t>(i)) == static_cast<uint32_t>(offset) && length <= d.buffers[i].data.size())
        return d.buffers[i].data.data();
    errno = EINVAL;
    return MAP_FAILED;
  }

  // Nothing to undo, since the memory belongs to the device's buffers.
  int Munmap(void*, size_t) override { return 0; }

  // Unplugged cameras drop out and the others keep their numbers: with camera 0 gone, the list
  // starts at /dev/fake-video1.
  std::vector<std::string> DevicePaths() override {
    std::lock_guard lock(mutex_);
    const FakeConfig cfg = ReadConfig();
    std::vector<std::string> out;
    for (size_t i = 0; i < cfg.cameras.size(); ++i)
      if (!states_[ConfigKey() + "#" + std::to_string(i)].unplugged) out.push_back(kPathPrefix + std::to_string(i));
    return out;
  }

 private:
  static int Fail(int e) {
    errno = e;
    return -1;
  }
  // Part of the key into states_, so cameras of different configuration files do not share an
  // unplugged flag or a frame count.
  static std::string ConfigKey() {
    const char* v = std::getenv("TRV_FAKE_V4L2");
    return v ? v : "";
  }
  // A label for Mmap to recognise, not a position in memory. With at most 8 buffers the largest is
  // 0x7000000.
  static uint32_t OffsetOf(uint32_t index) { return index * 0x1000000u; }
  static const FakeFormat* Find(const OpenDevice& d, uint32_t fourcc) {
    for (const auto& f : d.cam.formats)
      if (f.fourcc == fourcc) return &f;
    return nullptr;
  }

  // Opens, appends and closes for each line, so a test can read the log while the device is in
  // use. Failure to write is ignored and never affects the camera.
  static void Log(const OpenDevice& d, const std::string& line) {
    if (d.log.empty()) return;
    const int fd = ::open(d.log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
  }

  static void SetFormat(OpenDevice& d, uint32_t fourcc, Size s) {
    // The prepared pictures fit only one format and size. Setting the same format again keeps
    // them, which saves encoding and loading them anew.
    if (d.fourcc != fourcc || d.size.w != s.w || d.size.h != s.h) {
      d.jpegBars.clear();
      d.replayFrames.clear();
      d.replayYuyv.clear();
    }
    d.fourcc = fourcc;
    d.size = s;
    if (fourcc == V4L2_PIX_FMT_YUYV) {
      // With width 640 and a pad of 64 a row takes 1344 bytes, and 480 rows take 645120.
      d.bytesperline = s.w * 2 + d.cam.pad;
      d.sizeimage = d.bytesperline * s.h;
    } else {
      d.bytesperline = 0;
      d.sizeimage = s.w * s.h * 2;  // as UVC drivers report for MJPG
    }
  }

  static void FillFormat(const OpenDevice& d, v4l2_pix_format* p) {
    *p = {};
    p->width = d.size.w;
    p->height = d.size.h;
    p->pixelformat = d.fourcc;
    p->field = V4L2_FIELD_NONE;
    p->bytesperline = d.bytesperline;
    p->sizeimage = d.sizeimage;
    p->colorspace = V4L2_COLORSPACE_SRGB;
  }

  // Hands out at most one frame per tick, and EAGAIN when no tick has come or no buffer is queued.
  int Dequeue(int fd, OpenDevice& d, CameraState& st, v4l2_buffer* out) {
    if (!d.streaming) return Fail(EINVAL);
    uint64_t expirations = 0;
    // The read returns how many ticks have passed and resets that count. Several missed ticks
    // become a single due frame, so a slow reader skips frames and gets no burst.
    if (::read(fd, &expirations, sizeof expirations) == sizeof expirations && expirations > 0) d.due = 1;
    if (d.due == 0) return Fail(EAGAIN);
    auto q = std::find_if(d.buffers.begin(), d.buffers.end(), [](const Buffer& b) { return b.queued; });
    // due stays 1 here: the tick is already consumed, and the next call that finds a queued buffer
    // delivers its frame.
    if (q == d.buffers.end()) return Fail(EAGAIN);
    d.due = 0;
    ++st.frames;
    // With unplugAfter 5, frames 1 to 5 are delivered and the sixth attempt fails with ENODEV.
    // Frames of earlier sessions count too.
    if (d.cam.unplugAfter > 0 && st.frames > static_cast<uint64_t>(d.cam.unplugAfter)) {
      st.unplugged = true;
      Log(d, "UNPLUG");
      return Fail(ENODEV);
    }
    Buffer& b = *q;
    b.queued = false;
    // Sends the block back and forth with a period of 62 frames: frame 31 is at position 31, frame
    // 32 at 30, frame 61 at 1 and frame 62 at 0 again.
    const int phase = static_cast<int>(st.frames % (2 * kPhases - 2));
    const int pos = phase < kPhases ? phase : 2 * kPhases - 2 - phase;
    b.bytesused = Produce(d, st.frames, pos, b.data);
    const bool error = d.cam.errorEvery > 0 && st.frames % static_cast<uint64_t>(d.cam.errorEvery) == 0;
    if (error) {
      // A frame the USB transfer lost part of: cut short, the rest left as it was.
      b.bytesused /= 3;
      // Spoils the second half of what is reported: of 614400 bytes 204800 are reported, and the
      // last 102400 of those become 0x5A. This hits the buffer's copy, so the cached picture stays
      // whole.
      std::fill(b.data.begin() + b.bytesused / 2, b.data.begin() + b.bytesused, 0x5A);
    }
    *out = {};
    out->index = static_cast<uint32_t>(q - d.buffers.begin());
    out->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    out->memory = V4L2_MEMORY_MMAP;
    out->bytesused = b.bytesused;
    out->length = d.sizeimage;
    out->m.offset = OffsetOf(out->index);
    out->field = V4L2_FIELD_NONE;
    // Counts from 0 for the camera's first frame and does not restart with a new stream.
    out->sequence = static_cast<uint32_t>(st.frames - 1);
    out->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | (error ? V4L2_BUF_FLAG_ERROR : 0);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    out->timestamp = {now.tv_sec, now.tv_nsec / 1000};
    return 0;
  }

  // Fills data with the picture for this frame and returns the number of bytes used. A replay file
  // is loaded when first needed; one that does not fit the negotiated size leaves the bars in
  // place.
  static uint32_t Produce(OpenDevice& d, uint64_t frame, int pos, std::vector<uint8_t>& data) {
    const uint32_t w = d.size.w, h = d.size.h;
    if (d.fourcc == V4L2_PIX_FMT_MJPEG) {
      if (!d.cam.replay.empty() && d.replayFrames.empty()) {
        Size s;
        auto frames = SplitJpegs(d.cam.replay, &s);
        if (s.w == w && s.h == h) d.replayFrames = std::move(frames);
      }
      const std::vector<uint8_t>* jpeg = nullptr;
      if (!d.replayFrames.empty()) {
        jpeg = &d.replayFrames[frame % d.replayFrames.size()];
      } else {
        // Each block position is encoded once per format, so at most 32 pictures are kept.
        auto& cached = d.jpegBars[pos];
        if (cached.empty()) {
          BarsRgb(w, h, pos, &d.rgb);
          cached = EncodeJpeg(d.rgb, w, h);
        }
        jpeg = &cached;
      }
      // A picture larger than the buffer is cut to fit. The result is the JPEG's own length,
      // usually well below sizeimage.
      const size_t n = std::min(jpeg->size(), data.size());
      std::copy_n(jpeg->begin(), n, data.begin());
      return static_cast<uint32_t>(n);
    }
    const size_t frameBytes = static_cast<size_t>(w) * 2 * h;
    if (!d.cam.replayYuyv.empty() && d.replayYuyv.empty()) {
      std::ifstream in(d.cam.replayYuyv, std::ios::binary);
      std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!all.empty() && all.size() % frameBytes == 0) d.replayYuyv = std::move(all);
    }
    if (!d.replayYuyv.empty()) {
      const size_t count = d.replayYuyv.size() / frameBytes;
      // Loops over the recording: with 10 frames in the file, frame 10 takes entry 0 and frame 11
      // entry 1.
      const uint8_t* src = &d.replayYuyv[(frame % count) * frameBytes];
      // Copied row by row because the file has no padding while the buffer's rows lie bytesperline
      // apart.
      for (uint32_t y = 0; y < h; ++y)
        std::copy_n(src + static_cast<size_t>(y) * w * 2, w * 2, &data[static_cast<size_t>(y) * d.bytesperline]);
    } else {
      BarsRgb(w, h, pos, &d.rgb);
      RgbToYuyv(d.rgb, w, h, d.bytesperline, data.data());
    }
    return d.sizeimage;
  }

  std::mutex mutex_;  // guards every fake device and the per-camera states
  std::map<int, std::unique_ptr<OpenDevice>> devices_;
  std::map<std::string, CameraState> states_;
};

}  // namespace

// One instance for the whole process, created on first use, so every caller sees the same cameras
// and the same state.
V4L2Io& FakeV4L2() {
  static FakeIo fake;
  return fake;
}

}  // namespace trv::platform
