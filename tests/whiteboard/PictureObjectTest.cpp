// Picture files, picture objects and the size and time texts of attachments and music clips,
// without widgets.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QtEndian>

#include <string>

#include "PageBackgrounds.h"
#include "PictureFiles.h"
#include "PictureLoader.h"
#include "TeachingAidUnit.h"
#include "TestServers.h"
#include "WbTestApp.h"

namespace trv::wb {
namespace {

// Runs the text formatters over value tables and feeds the picture loaders with files written at
// run time, so no stored samples are needed. WriteBytes and HalfTransparentPng put those files
// into the one folder behind Dir(), and the path they return goes on to LoadPicture, ReadPicture,
// LoadLogo, DrawPageImage or a TRulerLayer. Because the folder is shared by the whole program, a
// new test needs file names of its own. GoogleTest sets up the environment registered here before
// the first test runs.
testing::Environment* const g_app = testing::AddGlobalTestEnvironment(new test::OffscreenGuiEnvironment);

struct SizeCase {
  int64_t bytes;
  const char* text;
};
class FileSizeTextTest : public testing::TestWithParam<SizeCase> {};
TEST_P(FileSizeTextTest, ShowsTheUnitThatFits) { EXPECT_EQ(FileSizeText(GetParam().bytes), GetParam().text); }
// The values sit on both sides of each change of unit. The unit follows the byte count before
// rounding: 1048575 bytes are 1023.999 KB, which prints as 1024.00 KB and not as 1.00 MB.
INSTANTIATE_TEST_SUITE_P(Sizes, FileSizeTextTest,
                         testing::Values(SizeCase{0, "0 B"}, SizeCase{1023, "1023 B"}, SizeCase{1024, "1.00 KB"},
                                         SizeCase{1536, "1.50 KB"}, SizeCase{1048575, "1024.00 KB"},
                                         SizeCase{1048576, "1.00 MB"}, SizeCase{1073741823, "1024.00 MB"},
                                         SizeCase{1073741824, "1.00 GB"},
                                         SizeCase{int64_t{5} * 1024 * 1024 * 1024, "5.00 GB"}),
                         [](const auto& info) { return std::to_string(info.param.bytes) + "_bytes"; });

struct TimeCase {
  int64_t ms;
  const char* text;
};
class PlayTimeTextTest : public testing::TestWithParam<TimeCase> {};
TEST_P(PlayTimeTextTest, RoundsUpToWholeSecondsAndKeepsTheHours) {
  EXPECT_EQ(PlayTimeText(GetParam().ms), GetParam().text);
}
// 59 * 60 * 1000 + 59999 is 3599999 ms, one short of an hour: rounding up gives 3600 s, and the
// carry has to reach the hours. Hours are not wrapped at a day, so 30 of them stay 30:00:00.
INSTANTIATE_TEST_SUITE_P(Times, PlayTimeTextTest,
                         testing::Values(TimeCase{0, "00:00"}, TimeCase{1, "00:01"}, TimeCase{3000, "00:03"},
                                         TimeCase{3001, "00:04"}, TimeCase{59 * 60 * 1000 + 59999, "1:00:00"},
                                         TimeCase{65 * 60 * 1000, "1:05:00"},
                                         TimeCase{int64_t{30} * 3600 * 1000, "30:00:00"}),
                         [](const auto& info) { return std::to_string(info.param.ms) + "_ms"; });

std::string Dir() {
  // The static is initialised on the first call, so the folder is made once and later calls return
  // the same path.
  static const std::string d = test::MakeTempDir("pictures");
  return d;
}

QString WriteBytes(const char* name, const QByteArray& bytes) {
  const QString path = QString::fromStdString(Dir()) + "/" + name;
  // The file is closed when f leaves scope on return, so the caller finds the full content under
  // the path.
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
  return path;
}

using test::DeclaredPng;

QString HalfTransparentPng() {
  QImage img(40, 20, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  // The painter is a temporary that ends with this statement; painting is therefore over before
  // img is saved. Columns 0 to 19 become blue and 20 to 39 keep alpha 0.
  QPainter(&img).fillRect(0, 0, 20, 20, QColor(0, 0, 255));
  const QString path = QString::fromStdString(Dir()) + "/half.png";
  img.save(path, "PNG");
  return path;
}

// The name serves twice: as the file name on disk, whose extension is part of the case, and as the
// source of the test's name.
struct RefusedCase {
  const char* name;
  QByteArray bytes;
  const char* messagePart;
};
// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
class RefusedPictureTest : public testing::TestWithParam<RefusedCase> {};
TEST_P(RefusedPictureTest, GivesAMessageAndNoPicture) {
  const TPictureLoad r = LoadPicture(WriteBytes(GetParam().name, GetParam().bytes));
  EXPECT_TRUE(r.image.isNull());
  EXPECT_TRUE(r.error.contains(QString::fromUtf8(GetParam().messagePart))) << r.error.toStdString();
}
// The last row has the bytes of drawing.wmf under a .png name: the content decides the message,
// not the extension.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedPictureTest,
    testing::Values(RefusedCase{"corrupt.png", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray(50, 'x'), "无法读取"},
                    RefusedCase{"random.jpg", QByteArray(4096, '\x5a'), "无法读取"},
                    RefusedCase{"empty.png", QByteArray(), "无法读取"},
                    RefusedCase{"bomb.png", DeclaredPng(30000, 30000), "尺寸过大"},
                    // About 1 MB could fill it: 900 MB once decoded, which the PNG reader would
                    // hold whole before shrinking it.
                    RefusedCase{"huge.png", DeclaredPng(15000, 15000), "尺寸过大"},
                    RefusedCase{"drawing.wmf", QByteArray::fromHex("d7cdc69a0000") + QByteArray(60, 0), "EMF / WMF"},
                    RefusedCase{"drawing.emf", QByteArray::fromHex("01000000") + QByteArray(36, 0) + " EMF", "EMF / WMF"},
                    RefusedCase{"metafile-named.png", QByteArray::fromHex("d7cdc69a0000") + QByteArray(60, 0), "EMF / WMF"}),
    [](const auto& info) {
      // Parameter names may hold only letters, digits and underscores, so metafile-named.png
      // becomes metafile_named_png; names must still differ after that. The cast matters because
      // isalnum is undefined for negative char values.
      std::string n = info.param.name;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// Page pictures and the watermark meet the same limit as picture objects, before decoding.
TEST(PictureLimit, HoldsForPagePicturesAndTheWatermarkToo) {
  const QString huge = WriteBytes("huge-page.png", DeclaredPng(15000, 15000));
  QString error;
  EXPECT_TRUE(ReadPicture(huge, &error).isNull());
  EXPECT_TRUE(error.contains(QStringLiteral("15000 × 15000"))) << error.toStdString();
  // A valid target, so that the false result below points at the picture and not at the image
  // drawn on.
  QImage base(64, 64, QImage::Format_ARGB32_Premultiplied);
  base.fill(Qt::white);
  EXPECT_FALSE(DrawPageImage(base, huge.toStdString(), 0, 255, Qt::white));
  EXPECT_TRUE(LoadLogo(huge.toStdString(), 255).isNull());
  // The counter-check: a reader that refused everything would pass the lines above.
  EXPECT_FALSE(ReadPicture(HalfTransparentPng()).isNull()) << "a picture within the limit opens";
}

TEST(LoadPicture, KeepsTransparencyAndNaturalSize) {
  const TPictureLoad r = LoadPicture(HalfTransparentPng());
  ASSERT_FALSE(r.image.isNull()) << r.error.toStdString();
  EXPECT_EQ(r.image.size(), QSize(40, 20));
  EXPECT_EQ(qAlpha(r.image.pixel(5, 5)), 255);
  EXPECT_EQ(qAlpha(r.image.pixel(35, 5)), 0) << "the transparent half stays transparent";
  EXPECT_FALSE(r.scaled);
}

TEST(LoadPicture, ShrinksAPictureWiderThanTheLimit) {
  QImage wide(kMaxSide + 808, 500, QImage::Format_RGB32);
  wide.fill(Qt::darkGreen);
  const QString path = QString::fromStdString(Dir()) + "/wide.jpg";
  ASSERT_TRUE(wide.save(path, "JPEG", 50));
  const TPictureLoad r = LoadPicture(path);
  ASSERT_FALSE(r.image.isNull()) << r.error.toStdString();
  EXPECT_TRUE(r.scaled);
  EXPECT_LE(r.image.width(), kMaxSide);
  // The expected height is worked out from the width actually returned, so the check holds for any
  // width up to the limit; 2 pixels are left for rounding.
  EXPECT_NEAR(r.image.height(), 500.0 * r.image.width() / (kMaxSide + 808), 2.0);
}

TEST(PictureObject, ArrivesAtTenTenInNaturalSizeAndStretchesByItsCorner) {
  TRulerLayer layer(400, 300, Dir() + "/");
  TRulerBase* o = layer.AddPictureObject(HalfTransparentPng().toStdString());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->Kind, KindPicture);
  EXPECT_EQ(o->P1, (TPointI{10, 10}));
  // P2 is P1 plus the natural size: 10 + 40 and 10 + 20.
  EXPECT_EQ(o->P2, (TPointI{50, 30}));
  EXPECT_EQ(o->MainColor, 0xFFFF0000u);
  EXPECT_EQ(o->PenWidth, 2);
  EXPECT_EQ(layer.Current, o);
  // The transparent half leaves the layer transparent; the blue half is blue.
  EXPECT_EQ(qAlpha(layer.Bitmap().pixel(40, 20)), 0);
  // Picture columns 0 to 19 land on x = 10 to 29, so x = 20 is blue while x = 40 falls in the
  // clear half.
  EXPECT_EQ(QColor(layer.Bitmap().pixel(20, 20)), QColor(0, 0, 255));

  // Drag the bottom-right handle (handle 2) from (50, 30) to (90, 70): the picture doubles.
  layer.SetObjectMode(true);
  // The drag takes two steps of 20, so an offset counted twice on the way would leave P2 somewhere
  // other than (90, 70).
  layer.HandleMouseMove(ShiftNone, 50, 30);
  layer.HandleMouseDown(ButtonLeft, ShiftNone, 50, 30);
  layer.HandleMouseMove(ShiftNone, 70, 50);
  layer.HandleMouseMove(ShiftNone, 90, 70);
  layer.HandleMouseUp(ButtonLeft, ShiftNone, 90, 70);
  EXPECT_EQ(o->P2, (TPointI{90, 70}));
  // The box is now 80 wide and 60 high, and blue fills x = 10 to 49. Both points probed here lay
  // outside the old box, which ended at (50, 30).
  EXPECT_EQ(QColor(layer.Bitmap().pixel(40, 60)), QColor(0, 0, 255)) << "the blue half now reaches x = 50";
  EXPECT_EQ(qAlpha(layer.Bitmap().pixel(70, 40)), 0);
}

TEST(PictureObject, AFileThatIsNoPictureAddsNothing) {
  TRulerLayer layer(200, 200, Dir() + "/");
  // A refused file is reported by a null pointer, which callers have to test before they use the
  // object.
  EXPECT_EQ(layer.AddPictureObject(WriteBytes("nothing.png", QByteArray(100, 'q')).toStdString()), nullptr);
  EXPECT_TRUE(layer.Objects().empty());
}

}  // namespace
}  // namespace trv::wb
