// Page backgrounds: the line positions of the ruled styles, the dotted grid, background pictures
// and the logo's place, on real bitmaps and real picture files.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <set>

#include "PageBackgrounds.h"
#include "SettingsUnit.h"
#include "TestServers.h"
#include "WbColor.h"
#include "WbTestApp.h"

namespace {

using namespace trv::wb;

// Checks page backgrounds at two levels: the list of lines computed for a style and canvas size,
// and the pixels that come out when they are painted. Further tests cover the dotted grid, called
// directly and through the settings, then page pictures and the logo read from files written for
// the test. Colours given as plain numbers have red in the lowest byte, so 0x0000FF is red. The
// expected positions follow from the canvas size, mostly 1100 x 620.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new trv::test::OffscreenGuiEnvironment);

// Gathers the rows of horizontal lines that have exactly the given alpha. The set sorts them and
// merges pieces that share a row, so callers may compare with an ascending list or take front() as
// the topmost row.
std::vector<int> HorizontalRows(const std::vector<TBgLine>& lines, int alpha = 255) {
  std::set<int> rows;
  for (const auto& l : lines)
    if (l.y1 == l.y2 && l.alpha == alpha) rows.insert(l.y1);
  return {rows.begin(), rows.end()};
}

TEST(RuledStyles, NotebookLinesOn1100x620LieAt50To562From30To1049) {
  const auto lines = BackgroundLines(BgNotebook, 1100, 620);
  ASSERT_EQ(lines.size(), 17u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].y1, 50 + 32 * static_cast<int>(i));
  EXPECT_EQ(lines.back().y1, 562);
  // A new QImage holds undefined pixels, so the white checks also show that the whole canvas is
  // filled.
  QImage img(1100, 620, QImage::Format_ARGB32_Premultiplied);
  PaintBackground(img, BgNotebook, 0x000000, Qt::white);
  EXPECT_NE(img.pixel(30, 50), qRgb(255, 255, 255));
  EXPECT_NE(img.pixel(1049, 50), qRgb(255, 255, 255));
  EXPECT_EQ(img.pixel(1050, 50), qRgb(255, 255, 255)) << "the last pixel is left out";
  EXPECT_EQ(img.pixel(29, 50), qRgb(255, 255, 255));
  // Lines are one pixel thick, so the row just below is still white.
  EXPECT_EQ(img.pixel(500, 51), qRgb(255, 255, 255));
  // Black at opacity 130 over white.
  EXPECT_EQ(qRed(img.pixel(500, 50)), 125);
}

// From the left margin at 30, 25 boxes of 40 pixels take 1000 and end at 1030.
TEST(RuledStyles, FieldGridOn1100PixelsHolds25BoxesEndingAt1030) {
  EXPECT_EQ(FieldGridBoxes(1100), 25);
  const auto lines = BackgroundLines(BgFieldGrid, 1100, 620);
  int maxX = 0;
  std::set<int> columns;
  for (const auto& l : lines) {
    maxX = std::max({maxX, l.x1, l.x2});
    // Counts distinct full-strength columns. The fainter helper lines inside the boxes are left
    // out, otherwise there would be more than 26.
    if (l.x1 == l.x2 && l.alpha == 255) columns.insert(l.x1);
  }
  EXPECT_EQ(maxX, 1030);
  EXPECT_EQ(columns.size(), 26u) << "25 box edges and the closing line";
  EXPECT_EQ(HorizontalRows(lines, 100).front(), 70) << "the faint middle line of the first row";
}

TEST(RuledStyles, EveryStyleStaysInsideTheMarginsAndBlankDrawsNothing) {
  struct Case {
    int style, w, h;
  };
  // The odd sizes probe the limits. At width 10 the right limit is -20 and the left limit 30,
  // which no line can satisfy, so the list must be empty there. Only the 1100-wide cases are
  // required to have lines.
  for (const Case& c : {Case{BgNotebook, 1100, 620}, Case{BgPinyin, 1100, 620}, Case{BgFieldGrid, 1100, 620},
                        Case{BgRiceGrid, 1100, 620}, Case{BgComposition, 1100, 620}, Case{BgMusicStaff, 1100, 620},
                        Case{BgGraphPaper, 1100, 620}, Case{BgDoubleLine, 1100, 620}, Case{BgRiceGrid, 333, 777},
                        Case{BgComposition, 1366, 705}, Case{BgGraphPaper, 61, 61}, Case{BgFieldGrid, 10, 10}}) {
    const auto lines = BackgroundLines(c.style, c.w, c.h);
    for (const auto& l : lines) {
      EXPECT_GE(std::min(l.x1, l.x2), 30) << "style " << c.style;
      EXPECT_LE(std::max(l.x1, l.x2), c.w - 30) << "style " << c.style << " on " << c.w;
      EXPECT_GE(std::min(l.y1, l.y2), 50) << "style " << c.style;
    }
    if (c.w == 1100) {
      EXPECT_FALSE(lines.empty()) << "style " << c.style;
    }
  }
  EXPECT_TRUE(BackgroundLines(BgBlank, 1100, 620).empty());
  QImage img(200, 200, QImage::Format_ARGB32_Premultiplied);
  // The blank style has no lines, yet it still fills the page with the canvas colour.
  EXPECT_EQ(PaintBackground(img, BgBlank, 0x0000FF, QColor(10, 20, 30)), 255);
  EXPECT_EQ(img.pixel(100, 100), qRgb(10, 20, 30));
}

TEST(RuledStyles, MusicStaffIsDrawnInThePenColourOfTheMoment) {
  const auto lines = BackgroundLines(BgMusicStaff, 1100, 620);
  EXPECT_EQ(HorizontalRows(lines), (std::vector<int>{50, 60, 70, 80, 90, 124, 134, 144, 154, 164, 198, 208, 218,
                                                     228, 238, 272, 282, 292, 302, 312, 346, 356, 366, 376, 386,
                                                     420, 430, 440, 450, 460, 494, 504, 514, 524, 534}));
  QImage img(1100, 620, QImage::Format_ARGB32_Premultiplied);
  PaintBackground(img, BgMusicStaff, 0x0000FF /* red */, Qt::white);
  // Red at opacity 130 over white: red stays 255, while green and blue drop to 255 - 130 = 125.
  EXPECT_EQ(img.pixel(500, 60), qRgb(255, 125, 125));
  EXPECT_EQ(img.pixel(1069, 60), qRgb(255, 125, 125));
  // Staff lines reach the right margin, 1100 - 30 = 1070, which is itself left out. Notebook lines
  // already stop at 1050.
  EXPECT_EQ(img.pixel(1070, 60), qRgb(255, 255, 255));
}

TEST(GridOverlay, DotsEveryTenPixelsAlongLinesOfTheSpacingInTheOppositeColour) {
  QImage grid(400, 300, QImage::Format_ARGB32_Premultiplied);
  // With a spacing of 100, dots sit on rows and columns that are multiples of 100, at every tenth
  // pixel. (30, 100) is a dot, (35, 100) lies between two dots, and (50, 50) is on no line.
  PaintGridOverlay(grid, 0xFFFFFF, 100, 100);
  EXPECT_EQ(grid.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(grid.pixel(30, 100), qRgb(0, 0, 0));
  EXPECT_EQ(grid.pixel(100, 70), qRgb(0, 0, 0));
  EXPECT_EQ(qAlpha(grid.pixel(35, 100)), 0);
  EXPECT_EQ(qAlpha(grid.pixel(50, 50)), 0);
  // Painted on the same image: the black dot at (200, 200) must give way to magenta, the opposite
  // of green.
  PaintGridOverlay(grid, 0x00FF00 /* green */, 100, 100);
  EXPECT_EQ(grid.pixel(200, 200), qRgb(255, 0, 255));
}

TEST(GridOverlay, SpacingOfZeroOrLessDrawsNothingInThatDirection) {
  QImage grid(300, 200, QImage::Format_ARGB32_Premultiplied);
  // A step of zero or less would never advance a drawing loop. From the second round on, the image
  // still holds the columns of the round before, so the first check also proves that the overlay
  // is cleared.
  for (int bad : {0, -1, -50}) {
    PaintGridOverlay(grid, 0xFFFFFF, bad, bad);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x) ASSERT_EQ(qAlpha(grid.pixel(x, y)), 0) << bad;
    PaintGridOverlay(grid, 0xFFFFFF, 50, bad);
    EXPECT_EQ(qAlpha(grid.pixel(50, 10)), 255) << "columns still drawn";
    // (10, 0) would be a dot of the top row if rows were drawn.
    EXPECT_EQ(qAlpha(grid.pixel(10, 0)), 0) << "no rows";
  }
}

TEST(GridOverlay, SettingsSwitchItAndANonNumberFallsBackTo50) {
  QImage grid(300, 200, QImage::Format_ARGB32_Premultiplied);
  ASSERT_TRUE(trv::WriteSetting(trv::keys::BGGridDisplay, "0"));
  PaintGridOverlayFromSettings(grid, 0xFFFFFF);
  EXPECT_EQ(qAlpha(grid.pixel(0, 0)), 0);
  ASSERT_TRUE(trv::WriteSetting(trv::keys::BGGridDisplay, "1"));
  // Text that is no number gives a spacing of 50, so column 50 gets dots. The height "0" is a
  // valid number and is not replaced: it switches the rows off.
  ASSERT_TRUE(trv::WriteSetting(trv::keys::BGGridWidth, "abc"));
  ASSERT_TRUE(trv::WriteSetting(trv::keys::BGGridHeight, "0"));
  PaintGridOverlayFromSettings(grid, 0xFFFFFF);
  EXPECT_EQ(qAlpha(grid.pixel(50, 20)), 255);
  EXPECT_EQ(qAlpha(grid.pixel(20, 0)), 0) << "height 0: no rows";
}

class PictureFiles : public ::testing::Test {
 protected:
  // Saves a one-colour picture and returns its full path. The extension of the name chooses the
  // file format.
  std::string Write(const std::string& name, int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(img.save(QString::fromStdString(path)));
    return path;
  }
  std::string dir_ = trv::test::MakeTempDir("bg");
};

TEST_F(PictureFiles, WidePictureIsScaledTo1100AndAWordPageDrawn50PixelsUpAndLeft) {
  QImage base(1200, 700, QImage::Format_ARGB32_Premultiplied);
  base.fill(Qt::white);
  // The factor is 1100 / 2000 = 0.55, so the height becomes 400 * 0.55 = 220. Rows 219 and 221 lie
  // on either side of that edge.
  ASSERT_TRUE(DrawPageImage(base, Write("wide.png", 2000, 400, Qt::blue), kPageImageFitMode, 255, Qt::white));
  EXPECT_EQ(base.pixel(1099, 10), qRgb(0, 0, 255));
  EXPECT_EQ(base.pixel(1100, 10), qRgb(255, 255, 255)) << "2000 pixels scaled to 1100";
  EXPECT_EQ(base.pixel(10, 219), qRgb(0, 0, 255));
  EXPECT_EQ(base.pixel(10, 221), qRgb(255, 255, 255)) << "height scaled with it";

  base.fill(Qt::white);
  // At (-50, -50) a 300 x 200 picture covers columns up to 249 and rows up to 149. JPEG is lossy,
  // hence a limit for green instead of an exact value.
  ASSERT_TRUE(DrawPageImage(base, Write("page1.jpg", 300, 200, Qt::green), 0, 255, Qt::white));
  EXPECT_GT(qGreen(base.pixel(0, 0)), 240);
  EXPECT_EQ(base.pixel(251, 10), qRgb(255, 255, 255)) << "drawn at (-50, -50)";
  EXPECT_EQ(base.pixel(10, 151), qRgb(255, 255, 255));

  base.fill(Qt::white);
  // Same size and mode as the page before; the file name makes the difference. Drawn without the
  // shift, its last pixel is (299, 199).
  ASSERT_TRUE(DrawPageImage(base, Write("lessonPPT1.png", 300, 200, Qt::red), 0, 255, Qt::white));
  EXPECT_EQ(base.pixel(299, 199), qRgb(255, 0, 0)) << "presentation pages at (0, 0)";
  EXPECT_FALSE(DrawPageImage(base, dir_ + "/missing.png", 100, 255, Qt::white));
  EXPECT_FALSE(DrawPageImage(base, "", 100, 255, Qt::white));
}

TEST_F(PictureFiles, LogoTakesItsPlaceAndOpacity) {
  struct Case {
    const char* location;
    int x, y;
  };
  // With a 100 x 50 logo the centre is at ((1100 - 100) / 2, (620 - 50) / 2) = (500, 285), and the
  // far corner at (1000, 570). Names outside the nine known places, the empty one included, fall
  // back to the top left.
  for (const Case& c : {Case{"左上", 0, 0}, Case{"上居中", 500, 0}, Case{"右上", 1000, 0}, Case{"左居中", 0, 285},
                        Case{"正中", 500, 285}, Case{"右居中", 1000, 285}, Case{"左下", 0, 570},
                        Case{"下居中", 500, 570}, Case{"右下", 1000, 570}, Case{"中间", 0, 0}, Case{"", 0, 0}})
    EXPECT_EQ(LogoPosition(QString::fromUtf8(c.location), 1100, 620, 100, 50), QPoint(c.x, c.y)) << c.location;
  const QImage logo = LoadLogo(Write("logo.png", 100, 50, Qt::black), 128);
  ASSERT_FALSE(logo.isNull());
  EXPECT_EQ(logo.size(), QSize(100, 50));
  // The opacity is built into the loaded image's own alpha; the tolerance of 1 allows for
  // rounding.
  EXPECT_NEAR(qAlpha(logo.pixel(10, 10)), 128, 1);
  EXPECT_TRUE(LoadLogo(dir_ + "/none.png", 255).isNull());
}

}  // namespace
