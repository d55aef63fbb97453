// The desktop tools' models without windows: the screen pen's strokes, the grips' arithmetic
// and the clocks' counters on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "DesktopToolGeometry.h"
#include "ScreenPenStrokes.h"
#include "TimeClockCounter.h"

namespace trv::desktop {
namespace {

// ---------------------------------------------------------------- strokes

TPenStroke Line(QPointF a, QPointF b, double width = 3) {
  // The colour keeps its default, which the test of the topmost stroke expects to be red.
  TPenStroke s;
  s.points = {a, b};
  s.width = width;
  return s;
}

// One touch point and whether it should remove the bar that the test draws from (100, 100) to
// (300, 100).
struct HitCase {
  const char* name;
  QPointF at;
  bool hits;
};

class StrokeHit : public testing::TestWithParam<HitCase> {};

TEST_P(StrokeHit, TouchRemovesTheWholeStrokeOrNothing) {
  TScreenPenStrokes strokes;
  strokes.Add(Line({100, 100}, {300, 100}, 6));  // a horizontal bar 6 px thick
  // The bar reaches 3 px to each side of its centre line and the touch adds 3 px, so the limit is
  // about 6 px: y = 105.5 is 5.5 px off and hits, y = 107 is 7 px off and misses. Past the end, x
  // = 305 is 5 px away and hits, x = 320 is 20 px away and misses.
  const QRect gone = strokes.HitDelete(GetParam().at, 3);
  EXPECT_EQ(strokes.Count(), GetParam().hits ? 0u : 1u) << GetParam().name;
  EXPECT_EQ(gone.isEmpty(), !GetParam().hits) << GetParam().name;
  // The bar without its end caps spans y 97 to 103. Testing with contains() leaves room for a
  // larger repaint area, for caps or smoothing.
  if (GetParam().hits) EXPECT_TRUE(gone.contains(QRect(100, 97, 200, 6))) << "the repainted area covers the stroke";
}

INSTANTIATE_TEST_SUITE_P(Strokes, StrokeHit,
                         testing::Values(HitCase{"on the line", {200, 100}, true},
                                         HitCase{"on the pen's edge", {200, 103}, true},
                                         HitCase{"within reach", {200, 105.5}, true},
                                         HitCase{"beyond reach", {200, 107}, false},
                                         HitCase{"past the end cap", {305, 100}, true},
                                         HitCase{"far past the end", {320, 100}, false},
                                         HitCase{"far away", {0, 0}, false}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, and names must be unique within the suite: "on the
                           // pen's edge" becomes on_the_pen_s_edge.
                           std::string n = info.param.name;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// The two strokes cross at (50, 50), so one touch reaches both. Their different colours tell which
// one is left.
TEST(Strokes, HitDeleteRemovesTheTopmostOnly) {
  TScreenPenStrokes strokes;
  strokes.Add(Line({0, 50}, {100, 50}));
  TPenStroke top = Line({50, 0}, {50, 100});
  top.color = Qt::blue;
  strokes.Add(top);
  ASSERT_FALSE(strokes.HitDelete({50, 50}).isEmpty());
  ASSERT_EQ(strokes.Count(), 1u);
  EXPECT_EQ(strokes.At(0).color, QColor(Qt::red)) << "the stroke drawn last goes first";
}

// (90, 10) lies about 57 px from the diagonal although its bounding box holds the point; (51, 50)
// is under 1 px away. The second check needs the first to have left the stroke in place.
TEST(Strokes, DiagonalStrokeIsHitAlongItsLengthNotInItsBox) {
  TScreenPenStrokes strokes;
  strokes.Add(Line({0, 0}, {100, 100}));
  EXPECT_TRUE(strokes.HitDelete({90, 10}).isEmpty()) << "inside the box, far from the line";
  EXPECT_FALSE(strokes.HitDelete({51, 50}).isEmpty());
}

TEST(Strokes, RenderDrawsTheColourWidthAndTransparency) {
  TScreenPenStrokes strokes;
  strokes.Begin({10, 20}, Qt::red, 3, 0);
  strokes.Extend({90, 20});
  // The last argument is transparency, not alpha: 0 is opaque and 220 leaves alpha 255 - 220 = 35.
  // A second Begin starts a new stroke, and Extend then adds to that one.
  strokes.Begin({10, 60}, Qt::blue, 10, 220);  // the highlighter
  strokes.Extend({90, 60});
  QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  QPainter p(&img);
  strokes.Render(p, img.rect());
  p.end();
  EXPECT_EQ(img.pixelColor(50, 20), QColor(255, 0, 0)) << "opaque red at the centre";
  EXPECT_EQ(img.pixelColor(50, 24), QColor(Qt::white)) << "3 px wide: nothing 4 px off";
  const QColor h = img.pixelColor(50, 60);
  // Blue at alpha 35 over white takes 35 from red, giving about 220, and leaves blue at 255. The
  // tolerances allow for rounding in premultiplied pixels.
  EXPECT_NEAR(h.red(), 255 - 35, 2) << "highlighter alpha 35 over white";
  EXPECT_NEAR(h.blue(), 255, 1);
  // Row 63 is 3 px from the centre, inside the half width of 5; row 67 below is 7 px off and stays
  // white.
  EXPECT_EQ(img.pixelColor(50, 60), img.pixelColor(10 + 40, 63)) << "even colour across the width";
  EXPECT_EQ(img.pixelColor(50, 67), QColor(Qt::white));
}

// The strokes lie far apart, so the returned area must unite both and not just cover the last one.
TEST(Strokes, ClearReturnsEverythingItCovered) {
  TScreenPenStrokes strokes;
  strokes.Add(Line({10, 10}, {20, 10}));
  strokes.Add(Line({500, 400}, {510, 400}));
  const QRect area = strokes.Clear();
  EXPECT_EQ(strokes.Count(), 0u);
  EXPECT_TRUE(area.contains(QPoint(15, 10)) && area.contains(QPoint(505, 400)));
  // On an empty collection, clearing, hitting and extending each return an empty rectangle, so
  // there is nothing to repaint.
  EXPECT_TRUE(strokes.Clear().isEmpty());
  EXPECT_TRUE(strokes.HitDelete({15, 10}).isEmpty());
  EXPECT_TRUE(strokes.Extend({1, 1}).isEmpty()) << "no stroke begun: nothing to extend";
}

// ---------------------------------------------------------------- grips

struct EdgeCase {
  const char* name;
  TGripEdge edge;
  // Pointer movement since the drag began. The cases show that the part along the edge is ignored:
  // 7 or 9 px of vertical movement on a side grip leaves the height at 200.
  QPoint delta;
  QRect expected;
};

class GripDrag : public testing::TestWithParam<EdgeCase> {};

TEST_P(GripDrag, KeepsTheOppositeEdgeAndTheMinimum) {
  // The edges are at x 100 and 400, y 100 and 300. The edge opposite the dragged one must stay
  // there, even when the drag goes past it.
  const QRect start(100, 100, 300, 200);
  EXPECT_EQ(DragEdge(start, GetParam().edge, GetParam().delta, kMinToolWindow), GetParam().expected)
      << GetParam().name;
}

// The minimum is 100 on each axis. Top dragged by 500 stops at 300 - 100 = 200, and left dragged
// by 900 stops at 400 - 100 = 300. A drag outwards by 30 moves the left edge to 70 and widens the
// window to 330.
INSTANTIATE_TEST_SUITE_P(
    Curtain, GripDrag,
    testing::Values(EdgeCase{"bottom down 40", TGripEdge::Bottom, {0, 40}, QRect(100, 100, 300, 240)},
                    EdgeCase{"top down 40", TGripEdge::Top, {0, 40}, QRect(100, 140, 300, 160)},
                    EdgeCase{"top past the bottom", TGripEdge::Top, {0, 500}, QRect(100, 200, 300, 100)},
                    EdgeCase{"bottom past the top", TGripEdge::Bottom, {0, -500}, QRect(100, 100, 300, 100)},
                    EdgeCase{"left past the right", TGripEdge::Left, {900, 0}, QRect(300, 100, 100, 200)},
                    EdgeCase{"right past the left", TGripEdge::Right, {-900, 7}, QRect(100, 100, 100, 200)},
                    EdgeCase{"left out 30", TGripEdge::Left, {-30, 9}, QRect(70, 100, 330, 200)},
                    EdgeCase{"sideways on the top grip", TGripEdge::Top, {50, 0}, QRect(100, 100, 300, 200)}));

TEST(Grips, LightKeepsItsMinimumAndStaysInTheWindow) {
  const QRect light(40, 40, 150, 150);
  EXPECT_EQ(DragEdge(light, TGripEdge::Right, {-400, 0}, kMinLight), QRect(40, 40, 20, 150));
  // The light's bottom edge is at 40 + 150 = 190, so with a minimum of 20 the top stops at 170.
  EXPECT_EQ(DragEdge(light, TGripEdge::Top, {0, 400}, kMinLight), QRect(40, 170, 150, 20));
  EXPECT_EQ(LightAt({5, 5}, {150, 150}, {400, 300}), QRect(0, 0, 150, 150)) << "pushed in at the corner";
  EXPECT_EQ(LightAt({200, 150}, {150, 150}, {400, 300}), QRect(125, 75, 150, 150)) << "centred on the cursor";
  // Centring would put the corner at (324, 224); it is pulled back to 400 - 150 = 250 and 300 -
  // 150 = 150 so that the light stays whole.
  EXPECT_EQ(LightAt({399, 299}, {150, 150}, {400, 300}), QRect(250, 150, 150, 150));
  // A rectangle wider than its bounds is cut to their width, 500 to 400, while the height of 50
  // fits and is kept.
  EXPECT_EQ(KeepInside(QRect(-10, -10, 500, 50), QRect(0, 0, 400, 300)), QRect(0, 0, 400, 50));
}

// Unlike an edge drag, a corner drag is refused and not clamped: if either side falls below 100,
// both keep their old values, so {99, 400} does not even change the height. Exactly 100 is
// accepted.
TEST(Grips, CornerBelowTheMinimumLeavesTheSize) {
  EXPECT_EQ(CornerDragSize({300, 200}, {99, 400}), QSize(300, 200));
  EXPECT_EQ(CornerDragSize({300, 200}, {400, 60}), QSize(300, 200));
  EXPECT_EQ(CornerDragSize({300, 200}, {100, 100}), QSize(100, 100));
}

struct TargetCase {
  const char* name;
  // The cases fill this by position, so they depend on its field order: corner and size of the
  // box, flags for the horizontal and vertical bar, bar thickness, then size and corner of the
  // canvas.
  TCanvasViewport v;
  QRect expected;
};
class ToolTarget : public testing::TestWithParam<TargetCase> {};
TEST_P(ToolTarget, CoversTheVisibleCanvas) {
  EXPECT_EQ(ToolTargetRect(GetParam().v, 0), GetParam().expected) << GetParam().name;
}
// A bar takes its 15 px from one axis and 2 px go from the other: a vertical bar gives 900 - 15 =
// 885 by 500 - 2 = 498. A canvas smaller than the box gives its own size plus one, 400 to 401, but
// the result never exceeds the visible box. When scrolled, a canvas corner outside the box is
// replaced by the box's: y = -200 becomes 34, while x = 214 is kept.
INSTANTIATE_TEST_SUITE_P(
    Canvas, ToolTarget,
    testing::Values(
        TargetCase{"canvas fills the box", {{64, 34}, {900, 500}, false, false, 15, {900, 500}, {64, 34}}, {64, 34, 900, 500}},
        TargetCase{"vertical bar", {{64, 34}, {900, 500}, false, true, 15, {900, 1400}, {64, 34}}, {64, 34, 885, 498}},
        TargetCase{"horizontal bar", {{64, 34}, {900, 500}, true, false, 15, {2000, 500}, {-300, 34}}, {64, 34, 898, 485}},
        TargetCase{"small canvas plus one", {{64, 34}, {900, 500}, false, false, 15, {400, 300}, {64, 34}}, {64, 34, 401, 301}},
        TargetCase{"small canvas centred", {{64, 34}, {900, 500}, false, false, 15, {400, 300}, {314, 134}}, {314, 134, 401, 301}},
        TargetCase{"narrow, scrolled down", {{64, 34}, {900, 500}, false, true, 15, {600, 1400}, {214, -200}}, {214, 34, 601, 498}}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// ---------------------------------------------------------------- counters

using Clock = TTimeClockCounter::Clock;
using std::chrono::milliseconds;

TEST(Counter, RunTimeIsSummedOverPausesAndNothingIsLost) {
  // Time is passed into each call, so the test needs no sleeping; only the distances from t0
  // matter.
  const Clock::time_point t0{};
  TTimeClockCounter c(TTimeClockMode::Stopwatch);
  EXPECT_EQ(c.Text(t0), "00:00:000");
  c.Start(t0);
  EXPECT_EQ(c.ElapsedMs(t0 + milliseconds(2000)), 2000);
  c.Pause(t0 + milliseconds(2000));
  EXPECT_EQ(c.ElapsedMs(t0 + milliseconds(9000)), 2000) << "paused time does not count";
  c.Start(t0 + milliseconds(9000));
  // 2000 ms before the pause plus 10500 - 9000 = 1500 ms after it.
  EXPECT_EQ(c.ElapsedMs(t0 + milliseconds(10500)), 3500);
  // The last field is hundredths padded to three digits, not milliseconds: 500 ms reads 050.
  EXPECT_EQ(c.Text(t0 + milliseconds(10500)), "00:03:050");
  c.Start(t0 + milliseconds(20000));  // a second start changes nothing
  // Asked again for the earlier moment: had the second start taken effect, the run would now begin
  // at 20000 and the sum would differ.
  EXPECT_EQ(c.ElapsedMs(t0 + milliseconds(10500)), 3500);
  c.Reset(t0 + milliseconds(11000));
  EXPECT_TRUE(c.IsRunning()) << "reset keeps it running";
  // The reset at 11000 starts the count from zero, so 1000 ms have passed at 12000.
  EXPECT_EQ(c.Text(t0 + milliseconds(12000)), "00:01:000");
}

TEST(Counter, CountDownEndsAtZeroAndStaysThere) {
  const Clock::time_point t0{};
  TTimeClockCounter c(TTimeClockMode::CountDown);
  c.SetCountDown(60, t0);
  EXPECT_EQ(c.Text(t0), "00:01:00");
  c.Start(t0);
  // 59999 ms are left and count as 60 whole seconds; at 1000 ms exactly 59 are left.
  EXPECT_EQ(c.Text(t0 + milliseconds(1)), "00:01:00") << "whole seconds left, rounded up";
  EXPECT_EQ(c.Text(t0 + milliseconds(1000)), "00:00:59");
  c.Pause(t0 + milliseconds(30000));
  c.Start(t0 + milliseconds(33000));  // a 3 s pause
  // The pause moves the end from 60000 to 63000, so 1 ms is left here and still shows as one
  // second.
  EXPECT_EQ(c.Text(t0 + milliseconds(62999)), "00:00:01");
  EXPECT_EQ(c.Text(t0 + milliseconds(63000)), "00:00:00");
  EXPECT_EQ(c.RemainingMs(t0 + milliseconds(999999)), 0);
  c.SetCountDown(-5, t0);
  // A negative length is stored as zero.
  EXPECT_EQ(c.CountDownSeconds(), 0);
}

// One duration and its text in both formats: minutes, seconds and hundredths for the stopwatch;
// hours, minutes and seconds for the countdown.
struct TextCase {
  int64_t ms;
  const char* stopwatch;
  const char* countDown;
};
class CounterText : public testing::TestWithParam<TextCase> {};
TEST_P(CounterText, Formats) {
  EXPECT_EQ(StopwatchText(GetParam().ms), GetParam().stopwatch);
  EXPECT_EQ(CountDownText(GetParam().ms), GetParam().countDown);
}
// 67420 ms is 67 s and 42 hundredths on the stopwatch, but rounds up to 68 s on the countdown.
// Stopwatch minutes do not roll over into hours, so 6000000 ms reads 100 minutes there and
// 01:40:00 on the countdown.
INSTANTIATE_TEST_SUITE_P(Counter, CounterText,
                         testing::Values(TextCase{0, "00:00:000", "00:00:00"}, TextCase{1000, "00:01:000", "00:00:01"},
                                         TextCase{67420, "01:07:042", "00:01:08"},
                                         TextCase{3600000, "60:00:000", "01:00:00"},
                                         TextCase{6000000, "100:00:000", "01:40:00"}));

}  // namespace
}  // namespace trv::desktop
