/*
 * Takes still pictures of the X11 screen and hides windows that must not appear in them. Grab()
 * goes through ScreenSize(), which opens the grabber on first use and keeps it.
 */
#include "DesktopPicture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include "XDesktopWindows.h"
#include "XScreenGrab.h"

namespace trv::desktop {
namespace {
bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }
// Enough for the windows under a closed one to repaint what it covered.
constexpr int kRedrawPauseMs = 80;
}  // namespace

TDesktopPicture::TDesktopPicture() = default;
// Defined here because the header only forward-declares XScreenGrab, and unique_ptr needs the full
// type to delete it.
TDesktopPicture::~TDesktopPicture() = default;

QSize TDesktopPicture::ScreenSize() {
  if (!grab_ && !failed_ && OnX11()) {
    grab_ = std::make_unique<platform::XScreenGrab>();
    if (!grab_->Open(std::string()) ||
        !grab_->Reserve(grab_->ScreenWidth(), grab_->ScreenHeight())) {
      grab_.reset();
      // A failure is remembered, so later calls return empty at once instead of trying to connect
      // again.
      failed_ = true;
    }
  }
  return grab_ ? QSize(grab_->ScreenWidth(), grab_->ScreenHeight()) : QSize();
}

QImage TDesktopPicture::Grab(const QRect& area) {
  const QSize screen = ScreenSize();
  if (screen.isEmpty() || area.isEmpty()) return {};
  const uint8_t* px = grab_->Grab(area.x(), area.y(), area.width(), area.height());
  if (!px) return {};
  // The inner QImage only wraps the grabber's memory, four bytes per pixel; copy() gives the
  // caller pixels of its own.
  return QImage(px, area.width(), area.height(), area.width() * 4, QImage::Format_RGB32).copy();
}

void HideAndWaitUntilGone(QWidget* window) {
  if (!window || !window->isVisible()) return;
  const auto id = static_cast<uint32_t>(window->winId());
  window->hide();
  if (!OnX11()) return;
  // Gives up after a second and carries on, so a window that stays viewable cannot block the
  // caller forever.
  WaitPumpingUntil([id] { return !platform::WindowViewable(id); }, 1000);
  WaitPumping(kRedrawPauseMs);
}

bool CanBeSeeThrough() { return OnX11() && platform::CompositorPresent(); }

}  // namespace trv::desktop
