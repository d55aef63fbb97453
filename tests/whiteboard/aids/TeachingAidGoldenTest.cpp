// Each teaching aid painted at a fixed place, compared with its golden picture.
#include <gtest/gtest.h>

#include <QPainter>

#include "GoldenImage.h"
#include "TeachingAidsKinds.h"
#include "TestServers.h"
#include "WbTestApp.h"

namespace {

using namespace trv::wb;

// Creates each teaching aid through the mouse handlers of a TRulerLayer, paints it over white and
// compares the picture with a stored one. The test body runs once per AidCase, which gives the
// kind and the points of the drag. The case name serves both as the test's suffix and as part of
// the picture's file name.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new trv::test::OffscreenGuiEnvironment);

struct AidCase {
  const char* name;
  uint8_t kind;
  TPointI press, release, second;  // second: the angle gauge's second arm
};

class AidGolden : public ::testing::TestWithParam<AidCase> {};

TEST_P(AidGolden, MatchesItsPicture) {
  const AidCase& c = GetParam();
  InstallTeachingAids();
  TRulerLayer layer(400, 440, trv::test::MakeTempDir("golden") + "/");
  QImage ink(400, 440, QImage::Format_ARGB32_Premultiplied);
  ink.fill(Qt::transparent);
  layer.InkBitmap = &ink;
  // Blue pen on a white canvas.
  const TColor32 pen = OpaqueColor(0xFF0000);
  // The canvas colour enters through its inverse, so the white used here has to agree with the
  // white that fills shown below.
  layer.AddObject(c.kind, WithAlpha(pen, 245), WithAlpha(OpaqueColor(InverseWinColor(0xFFFFFF)), 180), pen, 2, 0, "");
  layer.HandleMouseDown(ButtonLeft, 0, c.press.x, c.press.y);
  layer.HandleMouseMove(0, (c.press.x + c.release.x) / 2, (c.press.y + c.release.y) / 2);
  layer.HandleMouseMove(0, c.release.x, c.release.y);
  layer.HandleMouseUp(ButtonLeft, 0, c.release.x, c.release.y);
  if (c.kind == KindAngleGauge) {
    // The second arm is set with the button up: the pointer moves there and the next release fixes
    // it, with no press before it.
    layer.HandleMouseMove(0, c.second.x, c.second.y);
    layer.HandleMouseUp(ButtonLeft, 0, c.second.x, c.second.y);
  }
  ASSERT_EQ(layer.Creating, nullptr) << "creation finished";
  layer.Repaint();
  QImage shown(layer.Width(), layer.Height(), QImage::Format_RGB32);
  shown.fill(Qt::white);
  QPainter(&shown).drawImage(0, 0, layer.Bitmap());
  EXPECT_TRUE(trv::test::MatchesGolden(shown, std::string("aid-") + c.name));
}

// The compass needs only a drag of one pixel, as its tips are placed 380 pixels below the press:
// 30 + 380 = 410, which fits the layer height of 440.
INSTANTIATE_TEST_SUITE_P(Aids, AidGolden,
                         ::testing::Values(AidCase{"ruler", KindRuler, {50, 60}, {350, 60}, {}},
                                           AidCase{"acute", KindAcuteSetSquare, {60, 40}, {360, 40}, {}},
                                           AidCase{"isosceles", KindIsoscelesSetSquare, {60, 40}, {300, 40}, {}},
                                           AidCase{"protractor", KindProtractor, {50, 220}, {350, 220}, {}},
                                           AidCase{"gauge", KindAngleGauge, {60, 300}, {260, 300}, {260, 100}},
                                           AidCase{"compass", KindCompass, {200, 30}, {200, 31}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
