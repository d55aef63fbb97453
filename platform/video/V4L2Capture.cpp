/*
 * Open picks one of the listed offers and lets the driver have the last word on it, Start queues
 * mapped buffers and launches the thread, Run passes frames to the callback and buffers back to
 * the driver, and Stop undoes it all. Stop and a failing step in Start both close the device, so
 * streaming again begins with Open. The thread uses buffers_, format_ and the callbacks without a
 * lock: they are set before it starts and cleared only after it is joined.
 */
#include "V4L2Capture.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>

#include "V4L2Devices.h"

namespace trv::platform {
namespace {

// Only a request: the driver may grant another number, and Start goes on with two or more.
constexpr int kBufferCount = 4;
// Checked when poll returns, at least every 500 ms, so the timeout is noticed up to about half a
// second late.
constexpr int kNoSignalMs = 5000;

}  // namespace

// Destroying a std::thread that is still joinable ends the program, so it has to be joined first.
V4L2Capture::~V4L2Capture() { Stop(); }

int V4L2Capture::Open(const std::string& device, int width, int height, double fps) {
  Stop();
  format_ = {};
  const std::vector<V4L2FormatOffer> offers = ListV4L2Offers(device);
  // An empty list can mean a device that does not open or one without a usable format; opening it
  // again tells the two apart.
  if (offers.empty()) {
    V4L2Fd probe(device);
    return probe.valid() ? EINVAL : (errno ? errno : ENODEV);
  }
  if (width <= 0 || height <= 0) {
    width = offers.front().width;
    height = offers.front().height;
  }
  if (fps <= 0) fps = 30;
  // Never empty here, since offers has at least one entry.
  const std::optional<V4L2FormatOffer> offer = ChooseOffer(offers, width, height, fps);
  V4L2Fd fd(device);
  if (!fd.valid()) return errno ? errno : ENODEV;
  v4l2_format f{};
  f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  f.fmt.pix.pixelformat = offer->fourcc;
  f.fmt.pix.width = static_cast<uint32_t>(offer->width);
  f.fmt.pix.height = static_cast<uint32_t>(offer->height);
  f.fmt.pix.field = V4L2_FIELD_NONE;
  if (fd.Ioctl(VIDIOC_S_FMT, &f) < 0) return errno;
  // The driver may have snapped the size or changed the format; what it returns is what comes.
  const v4l2_pix_format& p = f.fmt.pix;
  // YUYV stores pixels in pairs, so an odd width is refused. fd moves into fd_ only at the end, so
  // an early return leaves fd_ closed.
  if ((p.pixelformat != V4L2_PIX_FMT_YUYV && p.pixelformat != V4L2_PIX_FMT_MJPEG) || p.width == 0 ||
      p.height == 0 || p.width > 16384 || p.height > 16384 || (p.pixelformat == V4L2_PIX_FMT_YUYV && p.width % 2))
    return EPROTO;
  format_.fourcc = p.pixelformat;
  format_.width = static_cast<int>(p.width);
  format_.height = static_cast<int>(p.height);
  // A row is never taken as shorter than its pixels: at width 640 a reported 0 becomes 1280, while
  // a padded 1344 is kept.
  format_.bytesPerLine =
      p.pixelformat == V4L2_PIX_FMT_YUYV ? std::max(static_cast<int>(p.bytesperline), format_.width * 2) : 0;
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The driver wants seconds per frame as a fraction, so 29.97 fps is sent as 1000/29970.
  parm.parm.capture.timeperframe = {1000, static_cast<uint32_t>(std::lround(fps * 1000))};
  if (fd.Ioctl(VIDIOC_S_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator > 0)
    format_.fps = static_cast<double>(parm.parm.capture.timeperframe.denominator) / parm.parm.capture.timeperframe.numerator;
  else if (errno == EBUSY)
    return EBUSY;
  fd_ = std::move(fd);
  return 0;
}

int V4L2Capture::Start(FrameCallback onFrame, StoppedCallback onStopped) {
  if (!fd_.valid() || thread_.joinable()) return EINVAL;
  // The code is passed by value, so the unmapping and closing cannot overwrite the errno being
  // reported.
  auto fail = [this](int e) {
    Unmap();
    fd_.Reset();
    return e ? e : EIO;
  };
  v4l2_requestbuffers req{};
  req.count = kBufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (fd_.Ioctl(VIDIOC_REQBUFS, &req) < 0) return fail(errno);
  if (req.count < 2) return fail(ENOMEM);
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (fd_.Ioctl(VIDIOC_QUERYBUF, &b) < 0) return fail(errno);
    void* address = fd_.io().Mmap(b.length, fd_.get(), static_cast<off_t>(b.m.offset));
    if (address == MAP_FAILED) return fail(errno);
    // Pushed in index order, so the driver's b.index finds the mapping in Run. Stored before
    // queuing, so that fail also unmaps this one.
    buffers_.push_back({address, b.length});
    if (fd_.Ioctl(VIDIOC_QBUF, &b) < 0) return fail(errno);
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (fd_.Ioctl(VIDIOC_STREAMON, &type) < 0) return fail(errno);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    // Saved first, because STREAMOFF may change errno.
    const int e = errno;
    fd_.Ioctl(VIDIOC_STREAMOFF, &type);
    return fail(e);
  }
  onFrame_ = std::move(onFrame);
  onStopped_ = std::move(onStopped);
  delivered_ = 0;
  skipped_ = 0;
  thread_ = std::thread([this] { Run(); });
  return 0;
}

void V4L2Capture::Run() {
  pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  auto lastFrame = std::chrono::steady_clock::now();
  int error = 0;
  while (error == 0) {
    fds[0].revents = fds[1].revents = 0;
    // The timeout lets the loop reach the no-signal check even when the device stays silent.
    const int r = poll(fds, 2, 500);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (fds[1].revents) return;  // Stop() asked; no callback
    if (r == 0 || !(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
      if (std::chrono::steady_clock::now() - lastFrame > std::chrono::milliseconds(kNoSignalMs)) error = ETIMEDOUT;
      continue;
    }
    // Take every frame that is ready; only the newest matters to the viewer, but each buffer must
    // go back to the driver.
    for (;;) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      // One wakeup drains the queue; EAGAIN means that it is empty.
      if (fd_.Ioctl(VIDIOC_DQBUF, &b) < 0) {
        if (errno == EAGAIN) break;
        if (errno == EIO) {  // a damaged transfer the driver could not recover; the buffer is lost
          ++skipped_;
          break;
        }
        error = errno ? errno : EIO;
        break;
      }
      if (b.index >= buffers_.size()) {
        error = EPROTO;
        break;
      }
      // Damaged frames count as a signal too, so a camera that sends only those does not run into
      // ETIMEDOUT.
      lastFrame = std::chrono::steady_clock::now();
      // A size beyond the mapping would make the callback read past its end.
      if ((b.flags & V4L2_BUF_FLAG_ERROR) || b.bytesused == 0 || b.bytesused > buffers_[b.index].length) {
        ++skipped_;
      } else if (onFrame_) {
        onFrame_(static_cast<const uint8_t*>(buffers_[b.index].address), b.bytesused, format_);
        ++delivered_;
      }
      // Requeued only after the callback returns, as the driver may then overwrite the data.
      if (fd_.Ioctl(VIDIOC_QBUF, &b) < 0) {
        error = errno ? errno : EIO;
        break;
      }
    }
    if (error == 0 && (fds[0].revents & POLLERR) && !(fds[0].revents & POLLIN)) error = ENODEV;
  }
  // Reached only with a nonzero error. The thread stays joinable afterwards, so Streaming()
  // remains true and Start gives EINVAL until Stop is called.
  if (onStopped_) onStopped_(error);
}

void V4L2Capture::Unmap() {
  for (const Mapping& m : buffers_) fd_.io().Munmap(m.address, m.length);
  buffers_.clear();
}

void V4L2Capture::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // Makes the eventfd readable, which ends the poll in Run at once. The join must come before
    // the closing and unmapping below, since the thread uses both.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  if (fd_.valid()) {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!buffers_.empty()) fd_.Ioctl(VIDIOC_STREAMOFF, &type);
    Unmap();
    // The count stays 0, which asks the driver to free its buffers; they are unmapped first
    // because a driver may refuse while mappings exist.
    v4l2_requestbuffers req{};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    fd_.Ioctl(VIDIOC_REQBUFS, &req);
    fd_.Reset();
  }
  onFrame_ = {};
  onStopped_ = {};
}

}  // namespace trv::platform
