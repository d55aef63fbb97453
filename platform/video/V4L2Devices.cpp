#include "V4L2Devices.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace trv::platform {
namespace {

int Ioctl(int fd, unsigned long req, void* arg) {
  int r;
  do r = v4l2_ioctl(fd, req, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

class Device {
 public:
  explicit Device(const std::string& path) : fd_(v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
  ~Device() {
    if (fd_ >= 0) v4l2_close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::vector<V4L2Camera> ListV4L2Cameras() {
  std::vector<std::pair<int, V4L2Camera>> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("video", 0) != 0) continue;
    const std::string num = name.substr(5);
    if (num.empty() || !std::all_of(num.begin(), num.end(), ::isdigit)) continue;
    Device d(e.path().string());
    if (d.fd() < 0) continue;
    v4l2_capability cap{};
    if (Ioctl(d.fd(), VIDIOC_QUERYCAP, &cap) < 0) continue;
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) continue;
    found.push_back({std::stoi(num), {reinterpret_cast<const char*>(cap.card), e.path().string()}});
  }
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<V4L2Camera> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

std::vector<V4L2Format> ListV4L2Formats(const std::string& device) {
  std::vector<V4L2Format> out;
  Device d(device);
  if (d.fd() < 0) return out;
  v4l2_fmtdesc fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (fmt.index = 0; Ioctl(d.fd(), VIDIOC_ENUM_FMT, &fmt) == 0; ++fmt.index) {
    const uint32_t pf = fmt.pixelformat;
    if (pf != V4L2_PIX_FMT_YUYV && pf != V4L2_PIX_FMT_BGR24 && pf != V4L2_PIX_FMT_RGB24) continue;
    v4l2_frmsizeenum size{};
    size.pixel_format = pf;
    for (size.index = 0; Ioctl(d.fd(), VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
      const int w = static_cast<int>(size.discrete.width), h = static_cast<int>(size.discrete.height);
      out.push_back({w, h, std::string(reinterpret_cast<const char*>(fmt.description)) + " " +
                               std::to_string(w) + " x " + std::to_string(h)});
    }
  }
  return out;
}

}  // namespace trv::platform
