/*
 * Runs a live camera preview across two threads. The capture thread decodes each frame, scales it
 * down if the view is smaller, and swaps it into a one-picture slot under a lock; a queued signal
 * then makes the view repaint, and painting swaps the picture out. Pictures not taken in time are
 * overwritten, so a slow interface drops frames instead of falling behind. Opening closes the
 * previous device first, and a device that stops on its own is closed from the object's own
 * thread.
 */
#include "u_CaptureVideo.h"

#include <QPainter>
#include <QResizeEvent>

#include <linux/videodev2.h>

#include <cerrno>
#include <cmath>

#include "CameraFrames.h"
#include "V4L2Devices.h"

namespace trv {

// For example, "200150" on a 640 x 480 camera gives a height of 150, lowered to 148, so 200 x 148;
// "320240" on 1280 x 720 gives 320 x 180.
CameraScaledSize CameraPresetSize(const std::string& preset, int cameraWidth, int cameraHeight) {
  int target = 0;
  if (preset == "160120") target = 160;
  else if (preset == "200150") target = 200;
  else if (preset == "240180") target = 240;
  else if (preset == "320240") target = 320;
  if (target == 0 || cameraWidth <= 0 || cameraHeight <= 0 || target >= cameraWidth) return {};
  const int height = static_cast<int>(std::nearbyint(static_cast<double>(target) * cameraHeight / cameraWidth));
  CameraScaledSize s{target / 4 * 4, height / 4 * 4};
  // On an extremely wide picture the height can fall to 0 here; returning {0, 0} avoids a size
  // with only one side set.
  return s.scaled() ? s : CameraScaledSize{};
}

TCaptureVideoView::TCaptureVideoView(TCaptureVideo& capture, QWidget* parent) : QWidget(parent), capture_(capture) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Qt no longer clears the background, so paintEvent must cover the whole area, black when there
  // is no picture.
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&capture_, &TCaptureVideo::pictureReady, this, [this] { update(); });
}

void TCaptureVideoView::paintEvent(QPaintEvent*) {
  // Needed on every paint: it also clears notifyPending_, without which OnFrame would post no
  // further pictureReady. With nothing new, shown_ keeps the last picture.
  capture_.TakeLatest(&shown_);
  QPainter p(this);
  if (shown_.isNull()) {
    p.fillRect(rect(), Qt::black);
    return;
  }
  if (shown_.size() == size()) p.drawImage(0, 0, shown_);
  else p.drawImage(rect(), shown_);
}

void TCaptureVideoView::resizeEvent(QResizeEvent* e) {
  capture_.SetTargetSize(e->size().width(), e->size().height());
  QWidget::resizeEvent(e);
}

TCaptureVideo::TCaptureVideo(QObject* parent) : QObject(parent) {}

TCaptureVideo::~TCaptureVideo() {
  Close();
  delete view_;
}

int TCaptureVideo::Open(int deviceIndex, int width, int height, double fps) {
  Close();
  const std::vector<platform::V4L2Camera> cameras = platform::ListV4L2Cameras();
  if (deviceIndex < 0 || deviceIndex >= static_cast<int>(cameras.size())) return kCaptureNoSuchCamera;
  auto capture = std::make_unique<platform::V4L2Capture>();
  int r = capture->Open(cameras[static_cast<size_t>(deviceIndex)].device, width, height, fps);
  if (r != 0) return r;
  format_ = capture->Format();
  {
    // Drops an untaken picture of the previous stream, so it is not shown as the new camera's.
    std::lock_guard lock(pictureLock_);
    fresh_ = false;
  }
  notifyPending_ = false;
  made_ = 0;
  undecodable_ = 0;
  if (OwnerWindow && !view_) view_ = new TCaptureVideoView(*this, OwnerWindow);
  if (view_) {
    Fit();
    view_->show();
    // Set before Start(), so the first frame is already made at the view's size.
    SetTargetSize(view_->width(), view_->height());
  }
  r = capture->Start([this](const uint8_t* d, size_t n, const platform::V4L2StreamFormat& f) { OnFrame(d, n, f); },
                     [this](int error) {
                       // The device is closed from this object's own thread, never from the capture thread.
                       QMetaObject::invokeMethod(
                           this,
                           [this, error] {
                             // Closing before the signal lets a slot see IsOpen() as false and
                             // open a camera again.
                             Close();
                             emit stopped(error);
                           },
                           Qt::QueuedConnection);
                     });
  if (r != 0) return r;
  capture_ = std::move(capture);
  return 0;
}

void TCaptureVideo::Fit() {
  if (view_ && OwnerWindow) view_->setGeometry(OwnerWindow->rect());
}

void TCaptureVideo::Close() {
  if (capture_) {
    capture_->Stop();
    skippedBefore_ += capture_->FramesSkipped();
    capture_.reset();
  }
}

uint64_t TCaptureVideo::FramesSkipped() const {
  return skippedBefore_ + (capture_ ? capture_->FramesSkipped() : 0) + undecodable_.load();
}

void TCaptureVideo::SetTargetSize(int width, int height) {
  targetWidth_ = std::max(0, width);
  targetHeight_ = std::max(0, height);
}

bool TCaptureVideo::TakeLatest(QImage* picture) {
  bool taken = false;
  {
    std::lock_guard lock(pictureLock_);
    if (fresh_) {
      // The caller's old picture goes back into ready_, so buffers circulate without copying
      // pixels.
      std::swap(*picture, ready_);
      fresh_ = false;
      taken = true;
    }
  }
  notifyPending_ = false;
  return taken;
}

void TCaptureVideo::OnFrame(const uint8_t* data, size_t bytes, const platform::V4L2StreamFormat& f) {
  const int w = f.width, h = f.height;
  int tw = targetWidth_.load(), th = targetHeight_.load();
  // Scaling only happens when the view is smaller in at least one direction. A 640 x 480 frame for
  // an 800 x 600 view stays 640 x 480 and is stretched while painting.
  if (tw <= 0 || th <= 0 || (tw >= w && th >= h)) tw = w, th = h;
  const bool scale = tw != w || th != h;
  // Decode straight into the picture when no scaling is needed.
  if (spare_.width() != tw || spare_.height() != th || spare_.isDetached() == false)
    spare_ = QImage(tw, th, QImage::Format_ARGB32);
  // bits() would deep-copy a shared image, which is why a spare_ that is not detached was replaced
  // above.
  uint8_t* target = spare_.bits();
  int stride = static_cast<int>(spare_.bytesPerLine());
  if (scale) {
    decoded_.resize(static_cast<size_t>(w) * h * 4);
    target = decoded_.data();
    stride = w * 4;
  }
  const bool ok = f.fourcc == V4L2_PIX_FMT_MJPEG
                      ? platform::DecodeMjpgFrame(data, bytes, w, h, target, stride)
                      : platform::DecodeYuyvFrame(data, bytes, w, h, f.bytesPerLine, target, stride);
  if (!ok) {
    ++undecodable_;  // a damaged frame: skip it and keep streaming
    return;
  }
  if (scale)
    platform::ScaleArgbFrame(decoded_.data(), stride, w, h, spare_.bits(), static_cast<int>(spare_.bytesPerLine()), tw, th);
  {
    std::lock_guard lock(pictureLock_);
    std::swap(spare_, ready_);
    fresh_ = true;
  }
  ++made_;
  // At most one notification is queued until TakeLatest, however fast frames arrive.
  if (!notifyPending_.exchange(true)) QMetaObject::invokeMethod(this, &TCaptureVideo::pictureReady, Qt::QueuedConnection);
}

}  // namespace trv
