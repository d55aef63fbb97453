#pragma once
// Streams one camera: negotiates a format with the driver, maps its buffers and runs a capture
// thread that polls the device and hands every good frame to a callback. The owner stops and
// joins the thread; Stop() and the destructor also close the device.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "V4L2Io.h"

namespace trv::platform {

struct V4L2StreamFormat {
  uint32_t fourcc = 0;
  int width = 0;
  int height = 0;
  int bytesPerLine = 0;  // 0 for compressed formats
  double fps = 0;
};

class V4L2Capture {
 public:
  // Called on the capture thread for every frame not flagged as damaged. The data is only valid
  // during the call.
  using FrameCallback = std::function<void(const uint8_t* data, size_t bytes, const V4L2StreamFormat& format)>;
  // Called on the capture thread when streaming ends on its own (errno-style code, for example
  // ENODEV when the camera was unplugged, ETIMEDOUT when no frame came for 5 seconds).
  using StoppedCallback = std::function<void(int error)>;

  V4L2Capture() = default;
  ~V4L2Capture();
  V4L2Capture(const V4L2Capture&) = delete;
  V4L2Capture& operator=(const V4L2Capture&) = delete;

  // Opens the device and sets the offered format nearest to width x height at fps (0 x 0: the
  // device's first size). 0 on success, else an errno-style code; on failure nothing stays open.
  int Open(const std::string& device, int width, int height, double fps);
  // The format the driver returned, which may differ from the one asked for.
  const V4L2StreamFormat& Format() const { return format_; }
  // Maps the buffers and starts the capture thread. 0 or an errno-style code (device closed).
  int Start(FrameCallback onFrame, StoppedCallback onStopped = {});
  // Stops the thread, joins it, unmaps the buffers and closes the device. Safe to call twice and
  // from any thread but the capture thread.
  void Stop();
  bool Streaming() const { return thread_.joinable(); }
  // Frames handed out and frames skipped as damaged, since Start().
  uint64_t FramesDelivered() const { return delivered_.load(); }
  uint64_t FramesSkipped() const { return skipped_.load(); }

 private:
  struct Mapping {
    void* address = nullptr;
    size_t length = 0;
  };
  void Run();
  void Unmap();

  V4L2Fd fd_;
  V4L2StreamFormat format_;
  std::vector<Mapping> buffers_;
  FrameCallback onFrame_;
  StoppedCallback onStopped_;
  int wakeFd_ = -1;  // eventfd that wakes the poll loop for Stop()
  std::thread thread_;
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> skipped_{0};
};

}  // namespace trv::platform
