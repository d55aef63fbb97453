#pragma once
// A QApplication on its own Xvfb for the desktop tools' windows, with xdotool for the mouse and
// keyboard and the platform grab for screenshots. Optionally a compositing manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <functional>
#include <string>

#include "DesktopPicture.h"
#include "TestServers.h"
#include "XDesktopWindows.h"

namespace trv::test {

// Mouse button releases that reached the application's windows: a drag waits for its own.
inline int& MouseReleases() {
  static int n = 0;
  return n;
}
class ReleaseCounter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease) ++MouseReleases();
    return false;
  }
};

class DesktopScreen : public ::testing::Environment {
 public:
  static constexpr int kWidth = 1024, kHeight = 768;
  void SetUp() override {
    ASSERT_TRUE(xvfb().Start(kWidth, kHeight)) << "Xvfb did not start";
    setenv("DISPLAY", xvfb().Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "desktoptest";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    qApp->installEventFilter(new ReleaseCounter(qApp));
  }
  void TearDown() override {
    delete qApp;
    xvfb().Stop();
  }
  static XvfbServer& xvfb() {
    static XvfbServer server;
    return server;
  }
};

// Runs the event loop; windows closed by the test itself (outside any event loop) are freed too.
inline void Pump(int ms) {
  trv::WaitPumping(ms);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline bool PumpUntil(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() >= ms) return done();
    Pump(10);
  }
  return true;
}

// xdotool on the test's display; the events are handled by the next Pump().
inline void Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const CommandResult r = RunCommand(argv, 20);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// A drag with the left button from a to b, in small steps; the pointer stops at the screen's
// edge as a real one does.
inline void Drag(QPoint a, QPoint b) {
  b.setX(std::clamp(b.x(), 0, DesktopScreen::kWidth - 1));
  b.setY(std::clamp(b.y(), 0, DesktopScreen::kHeight - 1));
  std::vector<std::string> args{"mousemove", std::to_string(a.x()), std::to_string(a.y()), "mousedown", "1"};
  for (int i = 1; i <= 8; ++i) {
    const QPoint p = a + (b - a) * i / 8;
    args.insert(args.end(), {"mousemove", std::to_string(p.x()), std::to_string(p.y())});
  }
  args.insert(args.end(), {"mouseup", "1"});
  const int released = MouseReleases();
  Xdo(args);
  // On a busy machine the events wait in the queue: the drag is over once its release is handled.
  PumpUntil([&] { return MouseReleases() > released; }, 10000);
  Pump(50);
}

// What the screen shows now.
inline QImage Screenshot() {
  static desktop::TDesktopPicture picture;
  Pump(120);
  return picture.Grab(QRect(0, 0, DesktopScreen::kWidth, DesktopScreen::kHeight));
}

// Pixels that differ between two pictures inside `area`, except in `except`.
inline int DifferentPixels(const QImage& a, const QImage& b, const QRect& area, const QRect& except = QRect()) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (!except.contains(x, y) && a.pixel(x, y) != b.pixel(x, y)) ++n;
  return n;
}

// A window that stands for whatever is on the desktop: a picture the test chose.
class PictureWindow : public QWidget {
 public:
  explicit PictureWindow(QImage picture, QRect where = QRect(0, 0, DesktopScreen::kWidth, DesktopScreen::kHeight))
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), picture_(std::move(picture)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(where);
  }
  void SetPicture(QImage picture) {
    picture_ = std::move(picture);
    repaint();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(0, 0, picture_);
  }

 private:
  QImage picture_;
};

// A picture where every pixel tells where it is, so that a shift or a copy error shows.
inline QImage Pattern(QSize size) {
  QImage img(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) img.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255));
  return img;
}

inline QImage Checkerboard(QSize size, int square) {
  QImage img(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      img.setPixel(x, y, ((x / square + y / square) % 2) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  return img;
}

}  // namespace trv::test
