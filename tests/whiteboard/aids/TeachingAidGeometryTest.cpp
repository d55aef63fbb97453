// The measuring geometry of the teaching aids, and the compass drawing into a real ink bitmap
// through a real object layer and its undo history.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <tuple>

#include "Paths.h"
#include "TeachingAidsKinds.h"
#include "TestServers.h"
#include "WbTestApp.h"

namespace {

using namespace trv::wb;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new trv::test::OffscreenGuiEnvironment);

TEST(RulerScale, TwoHundredPixelRulerHasFourNumberedMajorsHalfStepsAndReads200Pixels) {
  const TPointI p1{100, 100}, p2{300, 100};
  std::vector<int> majors, numbers, halves;
  for (const TScaleTick& t : ScaleTicks(p1, p2, +1, kRulerScaleMargin)) {
    if (t.major) {
      majors.push_back(t.edge.x - p1.x);
      numbers.push_back(t.number);
      EXPECT_EQ(t.length, 25);
    } else if (t.length == 20) {
      halves.push_back(t.edge.x - p1.x);
    }
    // A horizontal edge counts as a slope of 1/length, so far ticks may sit one pixel lower.
    EXPECT_NEAR(t.edge.y, 100, 1);
    EXPECT_NEAR(t.inner.x, t.edge.x, 1);
    EXPECT_EQ(t.inner.y - t.edge.y, t.length) << "ticks point into the body, below the edge";
  }
  EXPECT_EQ(majors, (std::vector<int>{5, 55, 105, 155}));
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(halves, (std::vector<int>{30, 80, 130, 180}));

  TPointI p3, p4;
  RulerCorners(p1, p2, kRulerWidth, p3, p4);
  EXPECT_EQ(p3, (TPointI{100, 170}));
  EXPECT_EQ(p4, (TPointI{300, 170}));
  EXPECT_EQ(LengthLabelText(p3, p4, 18), QStringLiteral("200 pixels"));
}

TEST(RulerScale, TicksAreFivePixelsApartOnTheMainAxis) {
  struct Case {
    TPointI a, b;
    bool yAxis;
  };
  for (const Case& c : {Case{{100, 100}, {300, 300}, false}, Case{{100, 100}, {120, 400}, true},
                        Case{{300, 300}, {100, 100}, false}, Case{{100, 400}, {100, 100}, true}}) {
    const auto ticks = ScaleTicks(c.a, c.b, +1, kRulerScaleMargin);
    ASSERT_GT(ticks.size(), 3u);
    for (size_t i = 1; i < ticks.size(); ++i) {
      const int step = c.yAxis ? ticks[i].edge.y - ticks[i - 1].edge.y : ticks[i].edge.x - ticks[i - 1].edge.x;
      EXPECT_EQ(std::abs(step), 5) << "from (" << c.a.x << "," << c.a.y << ") tick " << i;
    }
  }
  // At 45 degrees the ticks are about 7 pixels apart along the edge.
  const auto diag = ScaleTicks({100, 100}, {300, 300}, +1, kRulerScaleMargin);
  EXPECT_NEAR(std::hypot(diag[1].edge.x - diag[0].edge.x, diag[1].edge.y - diag[0].edge.y), 7.07, 0.01);
}

TEST(SetSquares, SecondLegOfAcuteIsFirstOver175AndIsoscelesLegsAreEqual) {
  const TPointI p1{100, 100}, p2{450, 100};
  const TPointI acute = SetSquareThirdPoint(KindAcuteSetSquare, p1, p2);
  EXPECT_NEAR(acute.x, 100, 1);
  EXPECT_EQ(acute.y, 300) << "350 / 1.75 = 200, below the right-angle vertex";
  const TPointI iso = SetSquareThirdPoint(KindIsoscelesSetSquare, p1, p2);
  EXPECT_NEAR(iso.x, 100, 1);
  EXPECT_EQ(iso.y, 450);
  // The second leg's ticks point into the triangle (to the right of the leg going down).
  for (const TScaleTick& t : ScaleTicks(p1, acute, -1, kSetSquareScaleMargin)) EXPECT_GT(t.inner.x, t.edge.x);
}

TEST(Protractor, LabelsRunFrom180DownTo0AndHalfDiscLiesAboveADiameterDrawnLeftToRight) {
  const TProtractorShape s = ProtractorShape({100, 300}, {400, 300});
  EXPECT_EQ(s.centre, (TPointI{250, 300}));
  EXPECT_EQ(s.radius, 150);
  ASSERT_EQ(s.ticks.size(), 180u);
  std::vector<int> labels;
  for (const auto& t : s.ticks)
    if (t.label >= 0) labels.push_back(t.label);
  std::vector<int> expected{180};
  for (int v = 170; v >= 0; v -= 10) expected.push_back(v);
  EXPECT_EQ(labels, expected);
  EXPECT_EQ(s.ticks[0].label, 180) << "1 degree";
  EXPECT_EQ(s.ticks[9].label, 170) << "10 degrees";
  EXPECT_EQ(s.ticks[179].label, 0) << "180 degrees";
  EXPECT_EQ(s.ticks[4].length, 20);
  EXPECT_EQ(s.ticks[2].length, 10);
  EXPECT_EQ(s.ticks[89].outer, (TPointI{250, 150})) << "90 degrees at the top";
  for (const TPointI& p : s.arc) EXPECT_LE(p.y, 300);
  EXPECT_EQ(s.arc.front(), (TPointI{400, 300}));
  EXPECT_EQ(s.arc.back(), (TPointI{100, 300}));
}

using GaugeCase = std::tuple<TPointI, TPointI, TPointI, int>;
class AngleGauge : public ::testing::TestWithParam<GaugeCase> {};

TEST_P(AngleGauge, ShowsTheAngleBetweenItsArms) {
  const auto [p1, p2, p3, degrees] = GetParam();
  const double a = AngleGaugeDegrees(p1, p2, p3);
  ASSERT_TRUE(std::isfinite(a));
  EXPECT_EQ(static_cast<int>(std::nearbyint(a)), degrees);
  EXPECT_GE(AngleGaugePie(p1, p2, p3).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AngleGauge,
    ::testing::Values(GaugeCase{{100, 300}, {300, 300}, {300, 100}, 90},   // right angle
                      GaugeCase{{300, 100}, {300, 300}, {500, 300}, 90},   // right angle, clockwise
                      GaugeCase{{100, 300}, {300, 300}, {100, 100}, 45},
                      GaugeCase{{100, 300}, {300, 300}, {500, 100}, 135},
                      GaugeCase{{100, 100}, {200, 200}, {300, 300}, 180},  // collinear: arccos at -1
                      GaugeCase{{137, 411}, {274, 822}, {411, 1233}, 180},
                      GaugeCase{{100, 100}, {300, 300}, {200, 200}, 0}),  // arms on top of each other
    [](const auto& info) { return "Degrees" + std::to_string(std::get<3>(info.param)) + "_" + std::to_string(info.index); });

TEST(Compass, SpreadStopsAt10And800AndTheHingeStaysBetween200And380AboveTheTips) {
  TRulerBase o;
  o.P1 = {500, 100};
  CompassPlaceTips(o);
  EXPECT_EQ(o.P3, (TPointI{485, 480}));
  EXPECT_EQ(o.P4, (TPointI{515, 480}));
  for (int step = 0; step < 100; ++step) {
    CompassSpreadStep(o, 40);
    EXPECT_LE(o.LegSpread, kCompassMaxSpread);
    EXPECT_LE(o.P4.y - o.P1.y, o.LegLength);
    EXPECT_GE(o.P4.y - o.P1.y, kCompassMinHinge);
  }
  EXPECT_EQ(o.LegSpread, 800);
  EXPECT_EQ(o.P4.x - o.P3.x, 800);
  EXPECT_EQ(o.P1.x, o.P3.x + 400) << "the hinge stays midway";
  EXPECT_EQ(o.P4.y - o.P1.y, 200);
  for (int step = 0; step < 100; ++step) {
    CompassSpreadStep(o, -40);
    EXPECT_GE(o.LegSpread, kCompassMinSpread);
  }
  EXPECT_EQ(o.LegSpread, 10);
  EXPECT_EQ(o.P4.y - o.P1.y, 380);
  EXPECT_EQ(o.P3, (TPointI{485, 480})) << "the needle does not move";
}

TEST(Compass, RadiusTextAndRotationAndTheGapRule) {
  EXPECT_EQ(CompassRadiusText(30, 96), QStringLiteral("r=7.9"));
  EXPECT_EQ(CompassRadiusText(800, 96), QStringLiteral("r=211.7"));
  // The hinge turns towards the drag point: dragged to the right of the needle, the hinge lies
  // to the right at the same height.
  const TPointI needle{400, 400};
  const double a = CompassAngle({780, 400}, needle);
  const TPointI hinge = RotateAbout({400, 20}, needle, a);
  EXPECT_NEAR(hinge.x, 780, 2);
  EXPECT_NEAR(hinge.y, 400, 2);
  const TPointI upright = RotateAbout({400, 20}, needle, CompassAngle({400, 20}, {400, 400}));
  EXPECT_NEAR(upright.x, 400, 1);
  EXPECT_EQ(upright.y, 20);
  EXPECT_TRUE(CompassDrawsStep({0, 0}, {10, 10}));
  EXPECT_FALSE(CompassDrawsStep({0, 0}, {15, 0}));
  EXPECT_FALSE(CompassDrawsStep({0, 0}, {11, 11}));
}

// A compass swung on a real layer draws its arc into the ink during the drag; the release
// records it, so undo takes the arc away again.
class CompassOnLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallTeachingAids();
    folder_ = trv::test::MakeTempDir("aids") + "/";
    ink_ = QImage(1100, 620, QImage::Format_ARGB32_Premultiplied);
    ink_.fill(Qt::transparent);
    layer_ = std::make_unique<TRulerLayer>(1100, 620, folder_);
    layer_->InkBitmap = &ink_;
  }
  TRulerBase* MakeCompass() {
    TRulerBase* o = layer_->AddObject(KindCompass, 0xF5FF0000, 0xB4000000, 0xFFFF0000, 2, 0, "");
    layer_->HandleMouseDown(ButtonLeft, 0, 500, 100);
    layer_->HandleMouseMove(0, 500, 101);
    layer_->HandleMouseUp(ButtonLeft, 0, 500, 101);
    return o;
  }
  // Swings the drag point about the needle in steps of the given angle (radians).
  void Swing(TRulerBase* o, double step, int steps) {
    const TPointI c = o->P3;
    const double r = std::hypot(o->P2.x - c.x, o->P2.y - c.y);
    double t = std::atan2(o->P2.x - c.x, c.y - o->P2.y);
    layer_->HandleMouseDown(ButtonLeft, 0, o->P2.x, o->P2.y);
    ASSERT_EQ(layer_->PressHit, HitBody);
    ASSERT_EQ(o->HitPart, 5) << "pressed on the drag circle";
    for (int i = 0; i < steps; ++i) {
      t += step;
      layer_->HandleMouseMove(0, c.x + static_cast<int>(std::lround(r * std::sin(t))),
                              c.y - static_cast<int>(std::lround(r * std::cos(t))));
    }
    layer_->HandleMouseUp(ButtonLeft, 0, 1, 1);
  }
  int InkPixels() const {
    int n = 0;
    for (int y = 0; y < ink_.height(); ++y)
      for (int x = 0; x < ink_.width(); ++x) n += qAlpha(ink_.pixel(x, y)) > 0 ? 1 : 0;
    return n;
  }

  std::string folder_;
  QImage ink_;
  std::unique_ptr<TRulerLayer> layer_;
};

TEST_F(CompassOnLayer, SwingDrawsAnArcThatUndoRemoves) {
  TRulerBase* o = MakeCompass();
  ASSERT_TRUE(o->Finished);
  EXPECT_EQ(layer_->Current, nullptr) << "a new compass is not made current";
  layer_->Repaint();
  EXPECT_EQ(InkPixels(), 0) << "painting never draws ink";
  // Steps of about 9 pixels: the first one passes over the hinge handle next to the drag circle.
  const TPointI needle = o->P3;
  Swing(o, 0.025, 48);
  EXPECT_EQ(o->P3, needle) << "the swing turns the compass about its needle and never moves it";
  const int arc = InkPixels();
  EXPECT_GT(arc, 40) << "an arc of radius 30 over about 70 degrees";
  // Every inked pixel lies on the circle of the compass's radius around the needle.
  for (int y = 0; y < ink_.height(); ++y)
    for (int x = 0; x < ink_.width(); ++x)
      if (qAlpha(ink_.pixel(x, y)) > 128) {
        EXPECT_NEAR(std::hypot(x - o->P3.x, y - o->P3.y), 30, 3);
      }
  layer_->Repaint();
  EXPECT_EQ(InkPixels(), arc) << "repainting draws nothing more";
  ASSERT_TRUE(layer_->CanUndo());
  layer_->History().WaitForWriters();
  layer_->StepHistory(ink_, "UNDO");
  EXPECT_EQ(InkPixels(), 0) << "undo takes the arc away";
}

TEST_F(CompassOnLayer, FastSwingLeavesGapsInsteadOfChords) {
  TRulerBase* o = MakeCompass();
  // Open the legs to a spread of 400 so that the pencil moves far per step.
  for (int i = 0; i < 37; ++i) CompassSpreadStep(*o, 10);
  layer_->MoveObject(o, 0, 0);
  const int radius = o->LegSpread;
  Swing(o, 0.08, 8);  // the pencil jumps about 30 pixels per step
  EXPECT_EQ(InkPixels(), 0) << "no chord across a jump of 15 pixels or more (radius " << radius << ")";
}

}  // namespace
