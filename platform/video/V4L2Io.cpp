/*
 * Opens and drives video devices through libv4l2 and lists the numbered video nodes in /dev.
 * V4L2() picks the implementation at each call, while a V4L2Fd remembers the one that opened its
 * descriptor, so its later ioctls and its close go to the same place. Failures are reported
 * through errno, which the clean-up paths take care to preserve.
 */
#include "V4L2Io.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "FakeV4L2.h"

namespace trv::platform {
namespace {

class RealV4L2Io final : public V4L2Io {
 public:
  int Open(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // Without conversion libv4l2 hands us the camera's own YUYV and MJPG buffers.
    if (v4l2_fd_open(fd, V4L2_DISABLE_CONVERSION) < 0) {
      // close may change errno, and the caller is to see why v4l2_fd_open failed.
      const int e = errno;
      ::close(fd);
      errno = e;
      return -1;
    }
    return fd;
  }
  int Close(int fd) override { return v4l2_close(fd); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    int r;
    do r = v4l2_ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
  }
  void* Mmap(size_t length, int fd, off_t offset) override {
    return v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  }
  int Munmap(void* address, size_t length) override { return v4l2_munmap(address, length); }
  std::vector<std::string> DevicePaths() override {
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    // With ec passed, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator("/dev", ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("video", 0) != 0) continue;
      const std::string num = name.substr(5);
      // At most six digits keeps stoi within int. Sorting by number rather than by name puts
      // video2 before video10.
      if (num.empty() || num.size() > 6 || !std::all_of(num.begin(), num.end(), ::isdigit)) continue;
      found.push_back({std::stoi(num), e.path().string()});
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
  }
};

}  // namespace

V4L2Io& V4L2() {
  static RealV4L2Io real;
  const char* fake = std::getenv("TRV_FAKE_V4L2");
  if (fake && *fake) return FakeV4L2();
  return real;
}

// io_ is declared before fd_, so it is already set when Open runs through it.
V4L2Fd::V4L2Fd(const std::string& path) : io_(&V4L2()), fd_(io_->Open(path)) {}

V4L2Fd& V4L2Fd::operator=(V4L2Fd&& o) noexcept {
  if (this != &o) {
    Reset();
    io_ = o.io_;
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void V4L2Fd::Reset() {
  if (fd_ >= 0) {
    const int e = errno;
    io_->Close(fd_);
    errno = e;
  }
  fd_ = -1;
}

}  // namespace trv::platform
