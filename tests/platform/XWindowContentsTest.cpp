// Windows that send their contents over the X socket (no shared memory) still show every update:
// many small overlapping ones, as a pen stroke makes, and a whole-window repaint.
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>

#include <cstdlib>
#include <vector>

#include "DisplayEnvironment.h"
#include "XScreenGrab.h"
#include "XWindowContents.h"

namespace trv::platform {
namespace {

class SocketContentsEnvironment : public test::DisplayEnvironment {
 public:
  SocketContentsEnvironment() : DisplayEnvironment(640, 480, "window_contents_test") {}

 protected:
  void BeforeApplication() override {
    // A choice the user made stays; here there is none yet.
    unsetenv("QT_XCB_NO_MITSHM");
    SendWindowContentsOverSocket();
  }
};

auto* const g_env = test::AddDisplayEnvironment<SocketContentsEnvironment>();

// Paints a white page with the squares drawn so far, like the canvas with its ink.
class Page : public QWidget {
 public:
  std::vector<QRect> squares;
  QColor ink = Qt::red;

 protected:
  void paintEvent(QPaintEvent* e) override {
    QPainter p(this);
    p.fillRect(e->rect(), Qt::white);
    for (const QRect& r : squares) p.fillRect(r, ink);
  }
};

uint32_t PixelAt(const uint8_t* bgra, int w, int x, int y) {
  const uint8_t* px = bgra + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
  return static_cast<uint32_t>(px[2]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[0];
}

TEST(WindowContentsOverSocket, KeepsAChoiceAlreadyMade) {
  setenv("QT_XCB_NO_MITSHM", "0", 1);
  SendWindowContentsOverSocket();
  EXPECT_STREQ(std::getenv("QT_XCB_NO_MITSHM"), "0");
  setenv("QT_XCB_NO_MITSHM", "1", 1);
}

TEST(WindowContentsOverSocket, OverlappingSmallUpdatesAndAWholeRepaintReachTheScreen) {
  Page page;
  page.setWindowFlag(Qt::FramelessWindowHint);
  page.setGeometry(0, 0, 400, 300);
  page.show();
  ASSERT_TRUE(test::PumpUntil([&] { return page.isVisible(); }));
  XScreenGrab grab;
  ASSERT_TRUE(grab.Open(g_env->xvfb.Display()) && grab.Reserve(400, 300)) << grab.Error();
  ASSERT_TRUE(test::PumpUntil([&] {
    const uint8_t* s = grab.Grab(0, 0, 400, 300);
    return s && PixelAt(s, 400, 200, 150) == 0xFFFFFF;
  })) << "the white page is on the screen";

  // A stroke: each square overlaps the one before and is updated on its own, right after the
  // last update was sent.
  for (int i = 0; i < 60; ++i) {
    const QRect r(20 + i * 5, 100 + (i % 7), 12, 12);
    page.squares.push_back(r);
    page.update(r);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  const auto strokeShown = [&] {
    const uint8_t* s = grab.Grab(0, 0, 400, 300);
    if (!s) return false;
    for (const QRect& r : page.squares)
      if (PixelAt(s, 400, r.center().x(), r.center().y()) != 0xFF0000) return false;
    return PixelAt(s, 400, 200, 250) == 0xFFFFFF;
  };
  EXPECT_TRUE(test::PumpUntil(strokeShown)) << "every square of the stroke is on the screen";

  page.ink = Qt::blue;
  page.repaint();
  EXPECT_TRUE(test::PumpUntil([&] {
    const uint8_t* s = grab.Grab(0, 0, 400, 300);
    return s && PixelAt(s, 400, page.squares.front().center().x(), page.squares.front().center().y()) == 0x0000FF &&
           PixelAt(s, 400, page.squares.back().center().x(), page.squares.back().center().y()) == 0x0000FF;
  })) << "the whole repaint is on the screen";
}

}  // namespace
}  // namespace trv::platform
