#pragma once
// The one seam between our camera code and the device: open, close, ioctl, mmap and munmap.
// Real devices go through libv4l2 with its format conversion switched off, so we see the
// camera's own formats. When TRV_FAKE_V4L2 is set, a fake USB camera answers the same calls
// (see FakeV4L2.h); everything above the seam runs unchanged.
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace trv::platform {

class V4L2Io {
 public:
  virtual ~V4L2Io() = default;
  // A non-blocking descriptor, or -1 with errno set.
  virtual int Open(const std::string& path) = 0;
  virtual int Close(int fd) = 0;
  // Retries EINTR; -1 with errno set on failure.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // MAP_FAILED with errno set on failure.
  virtual void* Mmap(size_t length, int fd, off_t offset) = 0;
  virtual int Munmap(void* address, size_t length) = 0;
  // The device paths worth probing, in device order.
  virtual std::vector<std::string> DevicePaths() = 0;
};

// The fake when TRV_FAKE_V4L2 is set (read at every call), the real devices otherwise.
V4L2Io& V4L2();

// Owns one open descriptor of the seam.
class V4L2Fd {
 public:
  V4L2Fd() = default;
  explicit V4L2Fd(const std::string& path);
  ~V4L2Fd() { Reset(); }
  V4L2Fd(V4L2Fd&& o) noexcept : io_(o.io_), fd_(o.fd_) { o.fd_ = -1; }
  V4L2Fd& operator=(V4L2Fd&& o) noexcept;
  V4L2Fd(const V4L2Fd&) = delete;
  V4L2Fd& operator=(const V4L2Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  V4L2Io& io() const { return *io_; }
  int Ioctl(unsigned long request, void* arg) const { return io_->Ioctl(fd_, request, arg); }
  void Reset();

 private:
  V4L2Io* io_ = nullptr;
  int fd_ = -1;
};

}  // namespace trv::platform
