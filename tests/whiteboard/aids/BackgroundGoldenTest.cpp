// Each ruled page style on a 1100 x 620 canvas in a red pen, compared (at half size) with its
// golden picture.
#include <gtest/gtest.h>

#include "GoldenImage.h"
#include "PageBackgrounds.h"
#include "WbTestApp.h"

namespace {

using namespace trv::wb;

// Paints each page style with a red pen onto a white canvas, halves the picture and compares it
// with the stored golden picture of that style. One parameterised test serves all styles.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new trv::test::OffscreenGuiEnvironment);

struct StyleCase {
  const char* name;
  int style;
};

class BackgroundGolden : public ::testing::TestWithParam<StyleCase> {};

TEST_P(BackgroundGolden, MatchesItsPicture) {
  QImage base(1100, 620, QImage::Format_ARGB32_Premultiplied);
  PaintBackground(base, GetParam().style, 0x0000FF, Qt::white);
  // Exactly half in both directions, so nothing is distorted. Smooth scaling blends the one-pixel
  // lines with their surroundings instead of dropping some.
  const QImage half = base.scaled(550, 310, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  EXPECT_TRUE(trv::test::MatchesGolden(half, std::string("bg-") + GetParam().name, 24, 0.0));
}

// The short name serves twice: after "bg-" it picks the golden picture, and it becomes the test's
// suffix. GoogleTest needs that suffix unique and without hyphens.
INSTANTIATE_TEST_SUITE_P(Styles, BackgroundGolden,
                         ::testing::Values(StyleCase{"notebook", BgNotebook}, StyleCase{"pinyin", BgPinyin},
                                           StyleCase{"fieldgrid", BgFieldGrid}, StyleCase{"ricegrid", BgRiceGrid},
                                           StyleCase{"composition", BgComposition},
                                           StyleCase{"musicstaff", BgMusicStaff}, StyleCase{"blank", BgBlank},
                                           StyleCase{"graphpaper", BgGraphPaper},
                                           StyleCase{"doubleline", BgDoubleLine}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
