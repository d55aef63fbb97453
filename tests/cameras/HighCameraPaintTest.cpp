// Annotations of the document camera: the arrow head, ratios, the area eraser and annotations
// that stay on the picture when the view changes size.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "HighCameraPaintUnit.h"

namespace trv {
namespace {

// Checks the drawing and sizing rules of the document camera without a camera or a window. Free
// functions are compared with worked numbers, while the annotation tests send Down, Move and Up in
// view coordinates, together with the view's size, and then read pixels of the overlay, which is
// held in picture coordinates. The picture size is set before the first stroke, as the mapping
// depends on it.
struct ArrowCase {
  QPoint s, e, c1, c2;
};

class ArrowHead : public testing::TestWithParam<ArrowCase> {};

TEST_P(ArrowHead, Corners) {
  const ArrowCase& c = GetParam();
  const auto got = ArrowHeadCorners(c.s, c.e);
  EXPECT_EQ(got[0], c.c1);
  EXPECT_EQ(got[1], c.c2);
}

// Both corners lie 9 pixels behind the tip and 4 to either side, the first on the left hand of the
// direction of travel: going right to (200, 100) gives (191, 96), then (191, 104).
INSTANTIATE_TEST_SUITE_P(Directions, ArrowHead,
                         testing::Values(ArrowCase{{100, 100}, {200, 100}, {191, 96}, {191, 104}},   // right
                                         ArrowCase{{200, 100}, {100, 100}, {109, 104}, {109, 96}},   // left
                                         ArrowCase{{100, 200}, {100, 100}, {96, 109}, {104, 109}},   // up
                                         ArrowCase{{100, 100}, {100, 200}, {104, 191}, {96, 191}})); // down

// Needs alpha as well as colour, so untouched transparent overlay pixels don't count; the margins
// allow for softened edges.
bool Red(QRgb c) { return qRed(c) > 180 && qGreen(c) < 80 && qBlue(c) < 80 && qAlpha(c) > 128; }

TEST(DrawArrowTest, FilledHeadWithItsCornersAndNothingForAPoint) {
  QImage img(300, 200, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setPen(QPen(Qt::red, 1));
  p.setBrush(Qt::red);
  DrawArrow({100, 100}, {200, 100}, p);
  DrawArrow({50, 50}, {50, 50}, p);
  p.end();
  EXPECT_TRUE(Red(img.pixel(191, 96)));
  EXPECT_TRUE(Red(img.pixel(191, 104)));
  EXPECT_TRUE(Red(img.pixel(195, 100))) << "the head is filled";
  EXPECT_FALSE(Red(img.pixel(191, 93))) << "nothing beyond the corners";
  EXPECT_FALSE(Red(img.pixel(203, 100))) << "nothing past the tip";
  EXPECT_EQ(qAlpha(img.pixel(50, 50)), 0) << "an arrow of no length draws nothing";
}

TEST(HighCameraSizes, RatiosAndWindowHeights) {
  // The height is rounded before the strip's 29 is added: 1100 * 9 / 16 = 618.75 becomes 619.
  EXPECT_EQ(HighCameraRatioHeight(1100, 16, 9, 29), 619 + 29);
  EXPECT_EQ(HighCameraRatioHeight(1100, 4, 3, 29), 825 + 29);
  EXPECT_EQ(HighCameraRatioHeight(1100, 235, 100, 29), 468 + 29);
  EXPECT_EQ(HighCameraRatioHeight(0, 16, 9, 29), 29);
  EXPECT_EQ(HighCameraWindowHeight(800, 1280, 720), 450);
  EXPECT_EQ(HighCameraWindowHeight(800, 640, 480), 600);
  EXPECT_EQ(HighCameraWindowHeight(800, 0, 720), 450) << "no size: 16:9, not a division by zero";
}

TEST(HighCameraAnnotationsTest, PenLeavesRedAlongItsPath) {
  THighCameraAnnotations n;
  n.SetPictureSize({400, 300});
  const QSize view(400, 300);
  n.Down({50, 50}, view);
  for (int x = 60; x <= 250; x += 10) n.Move({x, 50 + (x - 50) / 2}, view);
  n.Up({250, 150}, view);
  // Points such as x = 55 and 85 fall between two moves, so this also proves that successive
  // positions are joined by lines.
  for (int x = 55; x < 250; x += 15) EXPECT_TRUE(Red(n.Overlay().pixel(x, 50 + (x - 50) / 2))) << x;
  EXPECT_EQ(qAlpha(n.Overlay().pixel(300, 50)), 0);
}

// Dragging from the top left or from the bottom right must give identical overlays, so the corners
// have to be put in order before erasing.
TEST(HighCameraAnnotationsTest, AreaEraseEitherDirectionErasesTheSameRectangle) {
  auto erased = [](QPoint from, QPoint to) {
    THighCameraAnnotations n;
    n.SetPictureSize({200, 200});
    const QSize view(200, 200);
    n.PenWidth = 6;
    for (int y = 20; y < 200; y += 20) {  // stripes to erase from
      n.Down({0, y}, view);
      n.Move({199, y}, view);
      n.Up({199, y}, view);
    }
    n.Tool = THighCameraTool::AreaEraser;
    n.Down(from, view);
    // The midpoint is the same for both directions and the final rectangle is set by Up.
    n.Move((from + to) / 2, view);
    n.Up(to, view);
    return n.Overlay();
  };
  const QImage a = erased({40, 50}, {150, 120}), b = erased({150, 120}, {40, 50});
  EXPECT_EQ(a, b);
  // Both samples sit on the stripe at y = 60: x = 100 is within the erased 40 to 150, x = 20 is
  // left of it.
  EXPECT_EQ(qAlpha(a.pixel(100, 60)), 0) << "inside is erased";
  EXPECT_TRUE(Red(a.pixel(20, 60))) << "outside stays";
}

TEST(HighCameraAnnotationsTest, StaysOnThePictureWhenTheViewIsResized) {
  THighCameraAnnotations n;
  n.SetPictureSize({1280, 720});
  n.Tool = THighCameraTool::Arrow;
  // Drawn in an 800 x 450 view, the arrow lands in picture pixels at 1.6 times the view's.
  n.Down({100, 100}, {800, 450});
  n.Move({150, 100}, {800, 450});
  n.Up({200, 100}, {800, 450});
  // The shaft runs from (160, 160) to (320, 160) in the picture, so 240 is its middle and 315 lies
  // inside the head.
  EXPECT_TRUE(Red(n.Overlay().pixel(240, 160)));
  EXPECT_TRUE(Red(n.Overlay().pixel(315, 160)));
  // A pen stroke drawn later in a view half the size lands on the same picture spot.
  n.Tool = THighCameraTool::Pen;
  // The scale is now 1280 / 400 = 3.2, so the stroke goes from (160, 320) to (320, 320), and x =
  // 240 is halfway.
  n.Down({50, 100}, {400, 225});
  n.Move({100, 100}, {400, 225});
  n.Up({100, 100}, {400, 225});
  EXPECT_TRUE(Red(n.Overlay().pixel(240, 320)));
  // Points outside the view are clamped to its edge.
  n.Down({-50, -50}, {400, 225});
  // Both points clamp to (0, 0), so a stroke without length must still leave a dot, unlike an
  // arrow.
  n.Up({-10, -10}, {400, 225});
  EXPECT_TRUE(Red(n.Overlay().pixel(1, 1)));
}

}  // namespace
}  // namespace trv
