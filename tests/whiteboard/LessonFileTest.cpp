// Lesson files written and read with the real libzip: what goes in comes back exactly, a failed
// save leaves the last good file as it was, and damaged, newer or hostile packages are refused
// without anything being written outside the folder the reader was given.
#include <gtest/gtest.h>
#include <zip.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <fstream>
#include <random>

#include "InkBitmapFile.h"
#include "LessonFile.h"
#include "LessonManifest.h"
#include "PngCodec.h"
#include "TestServers.h"
#include "WbTestApp.h"

namespace trv::wb {
namespace {

namespace fs = std::filesystem;

// Writes a rich sample lesson to a package, reads it back and compares the two field by field,
// then gives the reader hand-built packages that it must refuse. The fixture supplies two paths to
// the tests: dir_ holds source files and packages, and files_ below it is the folder given to the
// reader for unpacking. Refused packages come from MakeZip, Manifest and Png, or from damaging a
// finished file, and the parameterised test checks that the caller's lesson and the disk stay
// untouched. The last test leaves packages aside and compares DecodePng with Qt's own PNG reader
// over several pixel layouts.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new trv::test::OffscreenGuiEnvironment);

// The temporary stream is closed at the end of the statement, so the file can be read back
// straight away. Binary mode keeps the bytes unchanged.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Ink with every alpha level, premultiplied as the canvas keeps it.
QImage NoisyInk(int w, int h, unsigned seed) {
  QImage ink(w, h, kInkFormat);
  // A fixed seed repeats the same picture within one build. The order in which the colour draws
  // below are evaluated is up to the compiler, so exact pixel values must not be written into a
  // test.
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int a = static_cast<int>(rng() % 256);
      // setPixel stores the value as given in a premultiplied format, so the colour is scaled by
      // alpha first: red 200 at alpha 128 is stored as about 100.
      ink.setPixel(x, y, qPremultiply(qRgba(rng() % 256, rng() % 256, rng() % 256, a)));
    }
  return ink;
}

// Gives the fields telling values, so that one lost on the way shows up as a difference. The kind
// also goes into the contrast colour: kind 5 gives 0xB4000005, which exposes objects that were
// swapped.
TRulerBase Object(uint8_t kind, int style, TPointI p1, TPointI p2) {
  TRulerBase o;
  o.Kind = kind;
  o.Style = style;
  o.MainColor = 0xF5FF0000;
  o.ContrastColor = 0xB4000000 | static_cast<uint32_t>(kind);
  o.PenColor = 0xFF0000FF;
  o.PenWidth = 3;
  o.Alpha = 120;
  o.Filled = true;
  o.Finished = true;
  o.SetP1(p1);
  o.SetP2(p2);
  // P3 and P4 are the two remaining corners of the rectangle: from 1,2 and 30,40 they become 30,2
  // and 1,40.
  o.P3 = {p2.x, p1.y};
  o.P4 = {p1.x, p2.y};
  o.Angle = 0.75;
  return o;
}

class LessonFileTest : public testing::Test {
 protected:
  // Both paths end in a slash because names are simply appended to them. files_ is not created
  // here, so the reader has to cope with a folder that does not exist yet.
  void SetUp() override {
    dir_ = test::MakeTempDir("lesson") + "/";
    files_ = dir_ + "files/";
  }

  // Two sections: ruled background, logo, noisy ink, every object kind, document pages with ink
  // and objects of their own, an attachment and a music clip.
  TLesson Sample() {
    TLesson lesson;
    // The second section is current, so a reader that forgot this value and left 0 would be
    // noticed.
    lesson.current = 1;
    for (int i = 0; i < 2; ++i) {
      TLessonSection s;
      s.caption = QStringLiteral("第 %1 节").arg(i + 1);
      s.width = 120 + i * 10;
      s.height = 90;
      s.color = i == 0 ? 0xFFFFFF : 0x336699;
      s.backgroundStyle = 2;
      s.baseOpacity = 130;
      s.base = QImage(s.width, s.height, QImage::Format_ARGB32_Premultiplied);
      s.base.fill(QColor(200, 220, 240));
      QPainter(&s.base).drawLine(0, 45, s.width, 45);
      s.logo = NoisyInk(16, 8, 7 + i);
      s.logoAt = QPoint(s.width - 16, 0);
      s.logoVisible = true;
      s.canvas.ink = NoisyInk(s.width, s.height, 11 + i);
      // Pushes one object for each kind from 0 to 13 in order, so an object's index equals its
      // kind; the lookups by KindText and KindPicture below depend on that.
      for (uint8_t kind = 0; kind <= 13; ++kind) s.canvas.objects.push_back(Object(kind, kind % 7, {kind, 5}, {60, 70}));
      TRulerBase& text = s.canvas.objects[KindText];
      text.Text = "两行\n文字";
      text.TextFont = QFont(QStringLiteral("Noto Sans CJK SC"), 17);
      TRulerBase& picture = s.canvas.objects[KindPicture];
      picture.Picture = NoisyInk(31, 17, 3);
      // A formula is a picture object that also carries its source and colour. Adding it may move
      // the vector's elements, so the references text and picture must not be used after the
      // push_back.
      TRulerBase formula = Object(KindPicture, 0, {5, 5}, {40, 20});
      formula.Picture = NoisyInk(35, 15, 4);
      formula.Formula = "\\frac{a}{b}";
      formula.FormulaColour = "#0000FF";
      s.canvas.objects.push_back(formula);
      if (i == 1) {
        for (int p = 0; p < 3; ++p) {
          TLessonPage page;
          page.image = dir_ + "page" + std::to_string(p) + ".jpg";
          // The bytes are no real JPEG; the round trip compares page files byte for byte and needs
          // no decodable picture.
          WriteText(page.image, "jpeg bytes " + std::to_string(p));
          // The three pages cover three cases: page 0 has a layer with ink and an object, page 1 a
          // layer with neither, and page 2 no layer.
          page.hasLayer = p != 2;
          if (p == 0) {
            page.layer.ink = NoisyInk(s.width, s.height, 21);
            page.layer.objects.push_back(Object(KindLine, 2, {1, 2}, {30, 40}));
          }
          s.pages.push_back(page);
        }
        // No file is created at this path; the round trip compares only its last part.
        s.documentPath = "/somewhere/讲义.pdf";
        s.pageNumber = 2;
        s.inkPageNumber = 2;
        s.pagesLayered = true;
        WriteText(dir_ + "notes.txt", std::string(5000, 'n'));
        WriteText(dir_ + "song.wav", "RIFF....WAVE");
        s.panels.push_back({false, QPoint(31, 31), dir_ + "notes.txt"});
        s.panels.push_back({true, QPoint(41, 51), dir_ + "song.wav"});
      }
      lesson.sections.push_back(std::move(s));
    }
    return lesson;
  }

  std::string dir_, files_;
};

// Uses EXPECT throughout, so one run reports all the differing fields of an object.
void ExpectSameObject(const TRulerBase& a, const TRulerBase& b) {
  EXPECT_EQ(a.Kind, b.Kind);
  EXPECT_EQ(a.Style, b.Style);
  EXPECT_EQ(a.MainColor, b.MainColor);
  EXPECT_EQ(a.ContrastColor, b.ContrastColor);
  EXPECT_EQ(a.PenColor, b.PenColor);
  EXPECT_EQ(a.PenWidth, b.PenWidth);
  EXPECT_EQ(a.Alpha, b.Alpha);
  EXPECT_EQ(a.Filled, b.Filled);
  EXPECT_TRUE(a.P1 == b.P1 && a.P2 == b.P2 && a.P3 == b.P3 && a.P4 == b.P4) << "kind " << int(a.Kind);
  EXPECT_EQ(a.P1Set, b.P1Set);
  // Exact comparison works because 0.75 has an exact binary form; an angle such as 0.1 would also
  // test how its digits are written.
  EXPECT_EQ(a.Angle, b.Angle);
  EXPECT_EQ(a.Text, b.Text);
  EXPECT_EQ(a.Formula, b.Formula);
  EXPECT_EQ(a.FormulaColour, b.FormulaColour);
  // The font is compared for text objects alone, the only kind for which Sample sets one.
  if (a.Kind == KindText) EXPECT_EQ(a.TextFont, b.TextFont);
  EXPECT_EQ(a.Picture, b.Picture) << "kind " << int(a.Kind);
}

TEST_F(LessonFileTest, WhatIsWrittenComesBackExactly) {
  const TLesson in = Sample();
  QString error;
  const std::string path = dir_ + "lesson.trvlesson";
  ASSERT_TRUE(WriteLessonFile(path, in, error)) << error.toStdString();
  TLesson out;
  ASSERT_TRUE(ReadLessonFile(path, files_, out, error)) << error.toStdString();

  // The sizes are asserted before the loops, because the loops index both lessons by the counts of
  // the original.
  ASSERT_EQ(out.sections.size(), in.sections.size());
  EXPECT_EQ(out.current, 1);
  for (size_t i = 0; i < in.sections.size(); ++i) {
    const TLessonSection& a = in.sections[i];
    const TLessonSection& b = out.sections[i];
    EXPECT_EQ(a.caption, b.caption);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.backgroundStyle, b.backgroundStyle);
    EXPECT_EQ(a.baseOpacity, b.baseOpacity);
    EXPECT_EQ(a.base, b.base);
    EXPECT_EQ(a.logo, b.logo) << "the logo's alpha is kept";
    EXPECT_EQ(a.logoAt, b.logoAt);
    EXPECT_EQ(b.canvas.ink.format(), kInkFormat);
    EXPECT_EQ(a.canvas.ink, b.canvas.ink) << "ink is lossless at every alpha level";
    ASSERT_EQ(a.canvas.objects.size(), b.canvas.objects.size());
    for (size_t k = 0; k < a.canvas.objects.size(); ++k) ExpectSameObject(a.canvas.objects[k], b.canvas.objects[k]);
    ASSERT_EQ(a.pages.size(), b.pages.size());
    for (size_t p = 0; p < a.pages.size(); ++p) {
      EXPECT_EQ(ReadText(b.pages[p].image), ReadText(a.pages[p].image));
      // rfind with start position 0 is a prefix test: the path has to begin with files_.
      EXPECT_EQ(b.pages[p].image.rfind(files_, 0), 0u) << "page pictures are unpacked below the files folder";
      EXPECT_EQ(a.pages[p].hasLayer, b.pages[p].hasLayer);
      EXPECT_EQ(a.pages[p].layer.ink, b.pages[p].layer.ink);
      EXPECT_EQ(a.pages[p].layer.objects.size(), b.pages[p].layer.objects.size());
    }
    EXPECT_EQ(a.pageNumber, b.pageNumber);
    EXPECT_EQ(a.pagesLayered, b.pagesLayered);
    ASSERT_EQ(a.panels.size(), b.panels.size());
    for (size_t p = 0; p < a.panels.size(); ++p) {
      EXPECT_EQ(a.panels[p].music, b.panels[p].music);
      EXPECT_EQ(a.panels[p].at, b.panels[p].at);
      // The reader unpacks into another folder, so names are compared by their last part and the
      // contents separately.
      EXPECT_EQ(fs::path(b.panels[p].file).filename(), fs::path(a.panels[p].file).filename());
      EXPECT_EQ(ReadText(b.panels[p].file), ReadText(a.panels[p].file));
    }
  }
  EXPECT_EQ(fs::path(out.sections[1].documentPath).filename().string(), "讲义.pdf");
}

// The ink of a document page that is not on the canvas lives in its ink file until saving.
TEST_F(LessonFileTest, InkOfPagesOffTheCanvasIsTakenFromTheirInkFiles) {
  TLesson in = Sample();
  TLessonPage& page = in.sections[1].pages[0];
  // Keeps its own handle on the pixels; QImage shares data implicitly, so clearing the page's ink
  // on the next line does not affect it.
  const QImage ink = page.layer.ink;
  page.layer.ink = QImage();
  // With a null image in ink, inkFile is the one place the writer can take this page's ink from.
  page.layer.inkFile = dir_ + "Ink7.bmp";
  ASSERT_TRUE(SaveInkFile(page.layer.inkFile, ink));
  QString error;
  ASSERT_TRUE(WriteLessonFile(dir_ + "a.trvlesson", in, error)) << error.toStdString();
  TLesson out;
  ASSERT_TRUE(ReadLessonFile(dir_ + "a.trvlesson", files_, out, error)) << error.toStdString();
  EXPECT_EQ(out.sections[1].pages[0].layer.ink, ink);
}

// Saves a good lesson first and then a broken one to the same path. The old package must survive
// byte for byte, so a writer may not replace it before the new one is complete.
TEST_F(LessonFileTest, FailedSaveLeavesTheLastGoodFileAndNoLeftovers) {
  const std::string path = dir_ + "keep.trvlesson";
  QString error;
  ASSERT_TRUE(WriteLessonFile(path, Sample(), error));
  const std::string good = ReadText(path);
  TLesson broken = Sample();
  // No file was ever made under this name, so the writer fails when it comes to pack the
  // attachment.
  broken.sections[1].panels[0].file = dir_ + "gone.txt";  // the attachment's file was removed
  EXPECT_FALSE(WriteLessonFile(path, broken, error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(ReadText(path), good);
  // The dot at the end of the searched text matters: it matches names that continue after
  // keep.trvlesson. but not the good file itself.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().string().find("keep.trvlesson."), std::string::npos) << "left behind: " << e.path();
}

// ---------------------------------------------------------------------------------------------
// Packages that must be refused.

struct Entry {
  std::string name;
  std::string data;
  // When set, data is the path the symbolic link points to and not file content.
  bool link = false;
};

// Returns void because the ASSERT macros need it; callers wrap the call in ASSERT_NO_FATAL_FAILURE
// to stop when the package could not be built.
void MakeZip(const std::string& path, const std::vector<Entry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const Entry& e : entries) {
    // libzip does not copy this buffer and reads it only in zip_close, so the entries must live
    // until then. The 0 tells it not to free the memory.
    zip_source_t* s = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    const zip_int64_t i = zip_file_add(z, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << e.name;
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 9);
    // Zip keeps the Unix mode in the upper 16 bits of the external attributes: S_IFLNK with 0777
    // is 0xA1FF, stored as 0xA1FF0000. This makes the entry a symbolic link.
    if (e.link)
      zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// A valid one-section manifest whose canvas names the given entry as its ink.
std::string Manifest(int version, const std::string& inkEntry) {
  // inkEntry is inserted without JSON escaping, so it must not hold quotes or backslashes. Two
  // callers search for the exact 11 characters of the empty panels list and replace them; if its
  // spelling changes here, their search finds nothing and replace throws. The canvas is 4 by 4, so
  // sound pictures need that size.
  return "{\"format\":\"trvlesson\",\"version\":" + std::to_string(version) +
         ",\"current\":0,\"sections\":[{\"caption\":\"第 1 节\",\"width\":4,\"height\":4,\"color\":16777215,"
         "\"background\":\"s001/background.png\",\"canvas\":{\"ink\":\"" +
         inkEntry + "\",\"objects\":[]},\"panels\":[]}]}";
}

std::string Png(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(Qt::white);
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  img.save(&b, "PNG");
  // The conversion goes by length, so zero bytes inside the PNG survive.
  return bytes.toStdString();
}

struct Hostile {
  const char* what;
  // Builds the package at path. It may use ASSERT macros, since it returns nothing and the test
  // checks for fatal failures after the call.
  std::function<void(const std::string& path, const std::string& dir)> make;
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.what; }

// Takes the parameter interface alone, because TestWithParam would bring in testing::Test a second
// time beside the fixture.
class RefusedPackage : public LessonFileTest, public testing::WithParamInterface<Hostile> {};

TEST_P(RefusedPackage, IsRefusedWithAMessageAndWritesNothing) {
  const std::string path = dir_ + "hostile.trvlesson";
  // Stops if the package could not be built; otherwise the reader would refuse a missing file and
  // the case would seem to pass.
  ASSERT_NO_FATAL_FAILURE(GetParam().make(path, dir_));
  TLesson out;
  // Fills the lesson beforehand to show that a refusal leaves the caller's data alone, so the
  // reader may hand over its result only after everything has been read.
  out.sections.resize(1);
  out.sections[0].caption = QStringLiteral("untouched");
  QString error;
  EXPECT_FALSE(ReadLessonFile(path, files_, out, error));
  EXPECT_FALSE(error.isEmpty());
  ASSERT_EQ(out.sections.size(), 1u);
  EXPECT_EQ(out.sections[0].caption, QStringLiteral("untouched")) << "the lesson given in stays as it was";
  // files_ may not exist after an early refusal. With an error code the iterator then becomes the
  // end iterator instead of throwing, and the loop does nothing. Empty folders may remain; other
  // entries may not.
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(files_, ec))
    EXPECT_TRUE(e.is_directory()) << "left behind: " << e.path();
  EXPECT_FALSE(fs::exists(dir_ + "evil")) << "written outside the files folder";
  EXPECT_FALSE(fs::exists("/tmp/trv-lesson-evil"));
}

// Has to be the same name that Manifest gives as the background, or the packages would be refused
// for a missing entry and not for what they are meant to show.
const std::string kBg = "s001/background.png";

INSTANTIATE_TEST_SUITE_P(
    Lessons, RefusedPackage,
    testing::Values(
        Hostile{"NotAZip", [](const std::string& p, const std::string&) { WriteText(p, "hello, not a package"); }},
        Hostile{"Truncated",
                [](const std::string& p, const std::string& d) {
                  TLesson l;
                  l.sections.resize(1);
                  l.sections[0].width = l.sections[0].height = 64;
                  l.sections[0].canvas.ink = NoisyInk(64, 64, 1);
                  QString e;
                  ASSERT_TRUE(WriteLessonFile(p, l, e));
                  // A zip keeps its central directory at the end, so the first half of the file
                  // has none.
                  const std::string all = ReadText(p);
                  WriteText(p, all.substr(0, all.size() / 2));
                }},
        Hostile{"DamagedBytes",
                [](const std::string& p, const std::string&) {
                  MakeZip(p, {{"manifest.json", Manifest(1, "s001/canvas-ink.png")},
                              {kBg, Png(4, 4)},
                              {"s001/canvas-ink.png", Png(4, 4)}});
                  // The fixed part of a local zip header takes 30 bytes and the name manifest.json
                  // 13 more, so the data starts at about byte 43 and most of the flipped bytes, 40
                  // to 59, fall into it.
                  std::string all = ReadText(p);
                  // Inside the compressed manifest: its check sum no longer matches.
                  for (size_t i = 40; i < 60; ++i) all[i] = static_cast<char>(all[i] ^ 0x5A);
                  WriteText(p, all);
                }},
        Hostile{"NewerVersion",
                [](const std::string& p, const std::string&) {
                  // One above the current constant, so the case stays newer when the format
                  // version is raised. The rest of the package is sound.
                  MakeZip(p, {{"manifest.json", Manifest(kLessonFormatVersion + 1, "s001/canvas-ink.png")},
                              {kBg, Png(4, 4)},
                              {"s001/canvas-ink.png", Png(4, 4)}});
                }},
        Hostile{"MissingEntry",
                [](const std::string& p, const std::string&) {
                  // The manifest names an ink entry that the package does not contain.
                  MakeZip(p, {{"manifest.json", Manifest(1, "s001/canvas-ink.png")}, {kBg, Png(4, 4)}});
                }},
        Hostile{"DamagedPicture",
                [](const std::string& p, const std::string&) {
                  // The damage is done before zipping, so the package's check sum matches the
                  // damaged bytes and the fault can be found only while decoding the PNG. Adding 4
                  // skips the letters IDAT to reach the chunk's data.
                  std::string ink = Png(4, 4);
                  // The picture's compressed rows; the package itself is sound.
                  const size_t rows = ink.find("IDAT") + 4;
                  for (size_t i = rows; i < rows + 6; ++i) ink[i] = static_cast<char>(ink[i] ^ 0x5A);
                  MakeZip(p, {{"manifest.json", Manifest(1, "s001/canvas-ink.png")},
                              {kBg, Png(4, 4)},
                              {"s001/canvas-ink.png", ink}});
                }},
        Hostile{"PictureCutShort",
                [](const std::string& p, const std::string&) {
                  const std::string ink = Png(4, 4);
                  // Adding 8 keeps the four letters IDAT and four bytes of data, so the picture
                  // still has its header with the right size but almost no rows.
                  MakeZip(p, {{"manifest.json", Manifest(1, "s001/canvas-ink.png")},
                              {kBg, Png(4, 4)},
                              {"s001/canvas-ink.png", ink.substr(0, ink.find("IDAT") + 8)}});
                }},
        Hostile{"InkOfTheWrongSize",
                [](const std::string& p, const std::string&) {
                  // The picture is valid in itself, but at 5000 by 4 it does not match the 4 by 4
                  // canvas in the manifest.
                  MakeZip(p, {{"manifest.json", Manifest(1, "s001/canvas-ink.png")},
                              {kBg, Png(4, 4)},
                              {"s001/canvas-ink.png", Png(5000, 4)}});
                }},
        Hostile{"ParentFolderInAName",
                [](const std::string& p, const std::string&) {
                  // The manifest does not mention the extra entry, so its name alone has to cause
                  // the refusal. Seen from files_, it would land at dir_ + "evil", where the test
                  // looks.
                  MakeZip(p, {{"manifest.json", Manifest(1, "s001/canvas-ink.png")},
                              {kBg, Png(4, 4)},
                              {"s001/canvas-ink.png", Png(4, 4)},
                              {"../evil", "x"}});
                }},
        Hostile{"ParentFolderInTheManifest",
                [](const std::string& p, const std::string&) {
                  // From files_ the name goes down into s001 and up twice, which again ends at
                  // dir_ + "evil".
                  MakeZip(p, {{"manifest.json", Manifest(1, "s001/../../evil")}, {kBg, Png(4, 4)}});
                }},
        Hostile{"AbsoluteName",
                [](const std::string& p, const std::string&) {
                  // The absolute path must stay the same as the one checked at the end of the test
                  // body, or a file written there would go unnoticed.
                  MakeZip(p, {{"manifest.json", Manifest(1, "s001/canvas-ink.png")},
                              {kBg, Png(4, 4)},
                              {"s001/canvas-ink.png", Png(4, 4)},
                              {"/tmp/trv-lesson-evil", "x"}});
                }},
        Hostile{"Link",
                [](const std::string& p, const std::string&) {
                  // The ink entry itself is the link, so a reader that followed it would open a
                  // file outside the package.
                  MakeZip(p, {{"manifest.json", Manifest(1, "s001/canvas-ink.png")},
                              {kBg, Png(4, 4)},
                              {"s001/canvas-ink.png", "/etc/passwd", true}});
                }},
        Hostile{"ZipBomb",
                [](const std::string& p, const std::string&) {
                  // 64 << 20 is 67,108,864 zero bytes, which deflate shrinks to some tens of
                  // kilobytes. A check of the package's own size would therefore not notice it.
                  MakeZip(p, {{"manifest.json", Manifest(1, "s001/canvas-ink.png")},
                              {kBg, Png(4, 4)},
                              {"s001/canvas-ink.png", Png(4, 4)},
                              {"s001/file001", std::string(64 << 20, '\0')}});
                }},
        Hostile{"HostileAttachmentName",
                [](const std::string& p, const std::string&) {
                  // The attachment's name ends in a slash, so no last part remains to name a file
                  // with. The test below uses ../../evil, which leaves "evil" and is accepted.
                  std::string m = Manifest(1, "s001/canvas-ink.png");
                  m.replace(m.find("\"panels\":[]"), 11,
                            "\"panels\":[{\"kind\":\"attachment\",\"x\":1,\"y\":1,\"name\":\"../../\",\"file\":\"s001/file001\"}]");
                  MakeZip(p, {{"manifest.json", m}, {kBg, Png(4, 4)}, {"s001/canvas-ink.png", Png(4, 4)},
                              {"s001/file001", "x"}});
                }}),
    [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.what); });

// An attachment whose name tries to climb out lands inside the files folder under its last part.
TEST_F(LessonFileTest, AttachmentNamesKeepOnlyTheirLastPart) {
  std::string m = Manifest(1, "s001/canvas-ink.png");
  m.replace(m.find("\"panels\":[]"), 11,
            "\"panels\":[{\"kind\":\"attachment\",\"x\":1,\"y\":1,\"name\":\"../../evil\",\"file\":\"s001/file001\"}]");
  const std::string path = dir_ + "named.trvlesson";
  // Apart from the panel this is the same base package as in many refused cases; that it reads
  // well here shows that their refusal comes from the one thing each changes.
  ASSERT_NO_FATAL_FAILURE(MakeZip(path, {{"manifest.json", m}, {kBg, Png(4, 4)}, {"s001/canvas-ink.png", Png(4, 4)},
                                         {"s001/file001", "content"}}));
  TLesson out;
  QString error;
  ASSERT_TRUE(ReadLessonFile(path, files_, out, error)) << error.toStdString();
  ASSERT_EQ(out.sections[0].panels.size(), 1u);
  const std::string file = out.sections[0].panels[0].file;
  EXPECT_EQ(fs::path(file).filename(), "evil");
  // Both paths are resolved before the prefix test; compared as plain text, a path such as
  // files/../evil would also begin with files_.
  EXPECT_EQ(fs::weakly_canonical(file).string().rfind(fs::weakly_canonical(files_).string(), 0), 0u) << file;
  EXPECT_EQ(ReadText(file), "content");
  EXPECT_FALSE(fs::exists(dir_ + "evil"));
}

// Pictures in packages written by earlier versions, or put there by hand, come in every PNG layout
// (palette, grey, 16 bits, interlaced, transparency by colour key): each reads as the toolkit's
// own reader has it; only 16-bit channels may differ by one, where the toolkit rounds and the
// reader keeps the high byte.
TEST(LessonPictures, EveryPngLayoutReadsAsTheToolkitReadsIt) {
  // The products stay within a byte (36 * 7 = 252 and 22 * 11 = 242), and alpha wraps at 256. The
  // odd size gives rows and interlace passes that do not divide evenly.
  QImage colours(37, 23, QImage::Format_ARGB32);
  for (int y = 0; y < colours.height(); ++y)
    for (int x = 0; x < colours.width(); ++x)
      colours.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) % 256, (x * 13 + y * 5) % 256));
  QImage indexed = colours.convertToFormat(QImage::Format_Indexed8);
  // Going through RGB32 drops the alpha first, so the palette is opaque; then its entry 0 alone is
  // made fully transparent.
  QImage keyed = colours.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8);
  keyed.setColor(0, qRgba(0, 0, 0, 0));
  const auto png = [](const QImage& image) {
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return bytes;
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString plain = dir.filePath(QStringLiteral("plain.png")), interlaced = dir.filePath(QStringLiteral("i.png"));
  ASSERT_TRUE(colours.save(plain));
  // The interlaced file is made by ImageMagick's convert, which must be installed where the tests
  // run. -strip removes the metadata.
  ASSERT_EQ(test::RunCommand({"convert", plain.toStdString(), "-strip", "-interlace", "PNG", interlaced.toStdString()}).exitCode, 0);
  QFile f(interlaced);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // tolerance is the largest difference allowed in one channel. The last row of the table reads f,
  // so the file has to be open by now.
  const struct {
    const char* what;
    QByteArray png;
    int tolerance;
  } cases[] = {
      {"straight alpha", png(colours), 0},
      {"opaque", png(colours.convertToFormat(QImage::Format_RGB32)), 0},
      {"palette", png(indexed), 0},
      {"palette with a transparent key", png(keyed), 0},
      {"grey", png(colours.convertToFormat(QImage::Format_Grayscale8)), 0},
      {"grey 16 bits", png(colours.convertToFormat(QImage::Format_Grayscale16)), 1},
      {"colour 16 bits with alpha", png(colours.convertToFormat(QImage::Format_RGBA64)), 1},
      {"interlaced", f.readAll(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QImage want = QImage::fromData(c.png).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_FALSE(want.isNull());
    ASSERT_EQ(PngSize(c.png), want.size());
    // The caller provides the pixel memory; DecodePng receives its start, bytes per line and size
    // and fills it with premultiplied pixels, the format want was converted to.
    QImage got(want.size(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_TRUE(DecodePng(c.png, got.bits(), got.bytesPerLine(), got.size()));
    // Holds the largest difference over the four bytes of all pixels, blue at shift 0 up to alpha
    // at 24. The bytes are cast to int before subtracting, as an unsigned difference would wrap: 9
    // against 10 must count as 1.
    int worst = 0;
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x) {
        const QRgb a = want.pixel(x, y), b = got.pixel(x, y);
        for (int shift : {0, 8, 16, 24})
          worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
      }
    // Judged before the calls below, which are given the same buffer and may overwrite it.
    EXPECT_LE(worst, c.tolerance);
    // Cut anywhere before its last row, it is refused; with only its end marker lost, it is whole.
    for (qsizetype cut : {qsizetype{0}, qsizetype{20}, c.png.indexOf("IDAT") + 6, c.png.size() - 30})
      EXPECT_FALSE(DecodePng(c.png.left(cut), got.bits(), got.bytesPerLine(), got.size())) << "cut at " << cut;
    // The closing IEND chunk is 12 bytes long: length, type and check sum of 4 bytes each, with no
    // data. Cutting it off loses no pixel, while the cut of 30 bytes above reaches into what comes
    // before it.
    EXPECT_TRUE(DecodePng(c.png.left(c.png.size() - 12), got.bits(), got.bytesPerLine(), got.size()));
    // The size passed in has to equal the picture's own. One column more is refused, although the
    // PNG is whole.
    EXPECT_FALSE(DecodePng(c.png, got.bits(), got.bytesPerLine(), QSize(want.width() + 1, want.height())));
  }
}

}  // namespace
}  // namespace trv::wb
