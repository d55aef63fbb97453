#pragma once
// Still pictures of the desktop for the tools that work over it, and the small waits they need
// while other windows redraw. The X connection and its shared segment are made on first use and
// reused.
#include <QImage>
#include <QRect>
#include <functional>
#include <memory>

#include "WaitPumping.h"

class QWidget;

namespace trv::platform {
class XScreenGrab;
}

namespace trv::desktop {

class TDesktopPicture {
 public:
  TDesktopPicture();
  ~TDesktopPicture();
  TDesktopPicture(const TDesktopPicture&) = delete;
  TDesktopPicture& operator=(const TDesktopPicture&) = delete;

  // The screen area (physical pixels) as an RGB32 picture; null when the X server cannot be
  // read (no X display, for example).
  QImage Grab(const QRect& area);
  // The physical size of the screen, or an empty size.
  QSize ScreenSize();

 private:
  std::unique_ptr<platform::XScreenGrab> grab_;
  bool failed_ = false;
};

// Hides a top-level window and waits until the X server has taken it off the screen and the
// windows under it had their turn to redraw, so that a grab shows no hole where it was.
void HideAndWaitUntilGone(QWidget* window);
// Whether windows can be see-through on this display (a compositing manager runs).
bool CanBeSeeThrough();

}  // namespace trv::desktop
