#pragma once
// Camera preview: TCaptureVideo streams one camera (by its place in the camera list) on a
// capture thread that decodes each frame, scales it to the view and keeps only the newest
// picture; the user-interface thread takes that picture when it paints.
#include <QImage>
#include <QObject>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "V4L2Capture.h"

namespace trv {

struct CameraScaledSize {
  int width = 0;
  int height = 0;
  bool scaled() const { return width > 0 && height > 0; }
};

// The size presets "160120", "200150", "240180" and "320240": the target width, the height that
// keeps the camera's ratio (rounded), both lowered to multiples of 4. Not scaled ({0, 0}) for
// another preset, a preset not narrower than the camera, or a camera of no size.
CameraScaledSize CameraPresetSize(const std::string& preset, int cameraWidth, int cameraHeight);

// Error codes of TCaptureVideo::Open besides errno-style ones from the device.
inline constexpr int kCaptureNoSuchCamera = 1;

class TCaptureVideo;

// Paints the newest picture of a TCaptureVideo over its whole area. Mouse input goes to the
// window below it.
class TCaptureVideoView : public QWidget {
 public:
  TCaptureVideoView(TCaptureVideo& capture, QWidget* parent);
  const QImage& Picture() const { return shown_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  TCaptureVideo& capture_;
  QImage shown_;
};

class TCaptureVideo : public QObject {
  Q_OBJECT
 public:
  explicit TCaptureVideo(QObject* parent = nullptr);
  ~TCaptureVideo() override;

  // With an owner window, Open() puts a TCaptureVideoView over its client area.
  QWidget* OwnerWindow = nullptr;

  // 0 on success, kCaptureNoSuchCamera for an index outside the camera list, else an
  // errno-style code (EBUSY: another program or window holds the camera). width x height and fps
  // are wishes; the driver's answer is Format(). On failure the device is closed.
  int Open(int deviceIndex, int width = 0, int height = 0, double fps = 30);
  // Sets the view to the owner window's client size.
  void Fit();
  // Stops the capture thread, joins it and closes the device; the view keeps its last picture.
  void Close();
  bool IsOpen() const { return capture_ != nullptr; }
  const platform::V4L2StreamFormat& Format() const { return format_; }
  TCaptureVideoView* View() const { return view_; }

  // Pictures are scaled on the capture thread to this size (0 x 0: the camera's size).
  void SetTargetSize(int width, int height);
  // Swaps the newest picture into *picture when there is a new one since the last call.
  bool TakeLatest(QImage* picture);
  uint64_t PicturesMade() const { return made_.load(); }
  uint64_t FramesSkipped() const;

 signals:
  // On the user-interface thread: a new picture is ready (sent once until it is taken).
  void pictureReady();
  // On the user-interface thread: the camera stopped on its own (unplugged, no signal). The
  // device is already closed.
  void stopped(int error);

 private:
  void OnFrame(const uint8_t* data, size_t bytes, const platform::V4L2StreamFormat& format);

  std::unique_ptr<platform::V4L2Capture> capture_;
  platform::V4L2StreamFormat format_;
  TCaptureVideoView* view_ = nullptr;
  std::atomic<int> targetWidth_{0};
  std::atomic<int> targetHeight_{0};
  // Capture thread only.
  std::vector<uint8_t> decoded_;
  QImage spare_;
  // Guarded by pictureLock_.
  std::mutex pictureLock_;
  QImage ready_;
  bool fresh_ = false;
  std::atomic<bool> notifyPending_{false};
  std::atomic<uint64_t> made_{0};
  uint64_t skippedBefore_ = 0;
  std::atomic<uint64_t> undecodable_{0};
};

}  // namespace trv
