// Formulas typeset by the real pdflatex and drawn by Poppler: what a hostile formula can and
// cannot do, the time limit, the private folder, colours, and the settings escaping.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <chrono>
#include <future>
#include <latch>
#include <memory>

#include "FormulaTypesetter.h"
#include "Paths.h"
#include "ProcessGroup.h"
#include "TeachingAidUnit.h"
#include "TestServers.h"
#include "WbTestApp.h"

namespace trv::wb {
namespace {

// Runs formulas through TypesetFormula and judges the returned TFormulaResult by its picture,
// error text, time-out flag and process id. Many of the tests end by listing the shared temp root
// with LeftInTemp, so an entry left there by anything else fails them too. The worker test holds
// the worker inside its result callback with two latches while another thread destroys the owner.
// Later tests check the line-break escaping and the text boxes, which are drawn on a TRulerLayer
// by simulated mouse drags and then scanned pixel by pixel. kEnv is registered during static
// initialisation, before the tests run, and GoogleTest owns the environment afterwards.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new trv::test::OffscreenGuiEnvironment);

// Lists the direct entries of the temp root without entering subfolders, so a forgotten folder
// counts as one entry. Hidden makes dot files count; without NoDotAndDotDot the list would never
// be empty.
QStringList LeftInTemp() {
  QStringList out;
  QDirIterator it(QString::fromStdString(platform::TempRoot()), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  while (it.hasNext()) out << it.next();
  return out;
}

struct THostileCase {
  // Becomes the suffix of the generated test name, so it may hold only letters, digits and
  // underscores and must be unique in its suite.
  const char* name;
  const char* formula;  // %1 is a file the formula must not create
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const THostileCase& c, std::ostream* os) { *os << c.name; }

class HostileFormula : public testing::TestWithParam<THostileCase> {};

// Whether the formula yields a picture or an error is left open; only its side effects are judged.
// The target's folder has to lie outside the temp root, or the last check would list it.
TEST_P(HostileFormula, CreatesNoFileAndLeavesNothingBehind) {
  const QString target = QString::fromStdString(test::MakeTempDir("hostile")) + "/made-by-tex";
  const QString formula = QString::fromUtf8(GetParam().formula).arg(target);
  const TFormulaResult r = TypesetFormula(formula, Qt::black);
  EXPECT_FALSE(QFileInfo::exists(target)) << formula.toStdString() << " wrote " << target.toStdString();
  // TeX adds .tex to an \openout name that has no extension, so a successful write could land
  // under either name.
  EXPECT_FALSE(QFileInfo::exists(target + ".tex"));
  EXPECT_FALSE(platform::ProcessGroupAlive(r.texPid));
  EXPECT_TRUE(LeftInTemp().isEmpty()) << LeftInTemp().join(' ').toStdString();
}

// The third case closes gather* itself and opens it again, so its command stands between two
// displays instead of inside one. In the second, the space after %1 ends the file name for TeX.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileFormula,
    testing::Values(THostileCase{"ShellEscape", "\\immediate\\write18{touch %1}x"},
                    THostileCase{"OpenOutAbsolute", "\\immediate\\openout5=%1 \\immediate\\write5{hi}\\immediate\\closeout5 x"},
                    THostileCase{"EndDocumentEarly", "x\\end{gather*}\\immediate\\write18{touch %1}\\begin{gather*}y"}),
    [](const testing::TestParamInfo<THostileCase>& i) { return std::string(i.param.name); });

// The macro expands to itself without using up memory, so TeX never stops by its own limits and
// only the time limit can end the run.
TEST(Formula, EndlessMacroEndsWithAnErrorWithinTheLimitAndNoTexProcessRemains) {
  const auto start = std::chrono::steady_clock::now();
  const TFormulaResult r = TypesetFormula(QStringLiteral("\\def\\x{\\x}\\x"), Qt::black);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.error.isEmpty());
  EXPECT_TRUE(r.image.isNull());
  // Generous bound: the limit is 10 s; this only shows the run was ended, not how fast.
  EXPECT_LT(took, std::chrono::seconds(20));
  // A real process id is required first; with 0 the next check would say nothing about this run.
  EXPECT_GT(r.texPid, 0);
  EXPECT_FALSE(platform::ProcessGroupAlive(r.texPid)) << "pdflatex or a child of it is still running";
  EXPECT_TRUE(LeftInTemp().isEmpty()) << LeftInTemp().join(' ').toStdString();
}

// A formula may set its own page size; a page larger than the cap is refused before a pixel is
// drawn (the first case would be a 22416-pixel square, about 2 GB, at 180 dpi).
struct TPageCase {
  const char* name;
  const char* formula;
  bool refused;
};
void PrintTo(const TPageCase& c, std::ostream* os) { *os << c.name; }
class FormulaPage : public testing::TestWithParam<TPageCase> {};

// A refusal must come with a message and no picture, an accepted page with a picture and no
// message. Only the start of the message is compared, so what follows it may vary.
TEST_P(FormulaPage, LargerThanTheCapIsRefusedWithAMessage) {
  const TFormulaResult r = TypesetFormula(QString::fromLatin1(GetParam().formula), Qt::black);
  if (GetParam().refused) {
    EXPECT_TRUE(r.image.isNull());
    EXPECT_TRUE(r.error.startsWith(QStringLiteral("公式页面太大"))) << r.error.toStdString();
  } else {
    EXPECT_FALSE(r.image.isNull()) << r.error.toStdString();
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
  }
  EXPECT_TRUE(LeftInTemp().isEmpty()) << LeftInTemp().join(' ').toStdString();
}

// A formula is set inside a TeX group, so \global is needed for the size to last until the page is
// shipped out. At 180 dpi, 15000pt is about 37360 pixels (15000 / 72.27 * 180) and 1700pt about
// 4234, while the accepted page is about 1494 by 996. The middle cases set one side only, so that
// each side is tested alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormulaPage,
    testing::Values(TPageCase{"HugeSquare", "\\global\\pdfpagewidth=9000pt \\global\\pdfpageheight=9000pt x", true},
                    TPageCase{"OnlyVeryWide", "\\global\\pdfpagewidth=15000pt x", true},
                    TPageCase{"OnlyVeryHigh", "\\global\\pdfpageheight=1700pt x", true},
                    TPageCase{"SmallerPage", "\\global\\pdfpagewidth=600pt \\global\\pdfpageheight=400pt x", false}),
    [](const testing::TestParamInfo<TPageCase>& i) { return std::string(i.param.name); });

// The counter is raised before it is compared, so the loop makes 4000 passes of 2000 characters,
// 8,000,000 in all. That stays below the 16 MB limit of the next test, and TeX reaches the unknown
// macro.
TEST(Formula, ErrorAfterAFloodOfMessagesIsStillFound) {
  // About 8 MB of log before the error: only the head and the tail of it are read.
  const TFormulaResult r = TypesetFormula(
      QStringLiteral("\\count255=0 \\loop\\message{%1}\\advance\\count255 by 1 \\ifnum\\count255<4000 \\repeat "
                     "\\nosuchmacro")
          .arg(QString(2000, QLatin1Char('m'))),
      Qt::black);
  // Checked first, because a run ended by the time limit would carry another error and make the
  // comparison below misleading.
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.error, QStringLiteral("Undefined control sequence."));
  EXPECT_TRUE(LeftInTemp().isEmpty()) << LeftInTemp().join(' ').toStdString();
}

TEST(Formula, AFloodOfMessagesStopsAtTheFileLimitAndSaysSo) {
  // About 24 MB of log: pdflatex is stopped when a file it writes reaches the limit.
  const TFormulaResult r = TypesetFormula(
      QStringLiteral("\\count255=0 \\loop\\message{%1}\\advance\\count255 by 1 \\ifnum\\count255<12000 \\repeat x")
          .arg(QString(2000, QLatin1Char('m'))),
      Qt::black);
  // Reaching the file limit must be told apart from reaching the time limit, as the two have
  // different messages.
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.error, QStringLiteral("公式排版的输出超过 16 MB，已停止"));
  EXPECT_TRUE(r.image.isNull());
  EXPECT_TRUE(LeftInTemp().isEmpty()) << LeftInTemp().join(' ').toStdString();
}

// The log is 20,000 lines of 1001 bytes, about 20 MB, with the error as its very last line, so it
// can be found only through the tail.
TEST(Formula, LogReaderTakesOnlyTheHeadAndTheTail) {
  const QString log = QString::fromStdString(test::MakeTempDir("log")) + "/formula.log";
  {
    // The inner block closes the file, which flushes the last buffered bytes; the error line might
    // otherwise be missing when the log is read.
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray line = QByteArray(1000, 'm') + '\n';
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(f.write(line), line.size());
    f.write("! Missing $ inserted.\n");
  }
  const QString text = ReadTexLog(log);
  // Head and tail may have kFormulaLogPartBytes each, plus one character. The log is plain ASCII,
  // so characters and bytes count the same.
  EXPECT_LE(text.size(), 2 * kFormulaLogPartBytes + 1);
  EXPECT_EQ(FirstTexError(text), QStringLiteral("Missing $ inserted."));
}

// The owner of a worker (the editor window) goes while the worker is busy: the owner does not
// wait for it. Here the busy part is handing over a result, held until the owner has gone.
TEST(FormulaWorker, OwnerGoingNeverWaitsForTheRun) {
  // Shared with the worker's thread, which may still be leaving them when the test ends.
  auto delivering = std::make_shared<std::latch>(1), release = std::make_shared<std::latch>(1);
  // The lambda copies both shared pointers, which keeps the latches alive for as long as the
  // callback exists. It first signals that a result has arrived, then blocks, so the worker stays
  // busy until the test lets it go.
  auto worker = std::make_unique<TFormulaWorker>([delivering, release](uint64_t, const TFormulaResult&) {
    delivering->count_down();
    release->wait();
  });
  worker->Request(QStringLiteral("a+b"), Qt::black);
  // Makes sure the worker is inside the callback before its owner goes; destroying an idle worker
  // would prove nothing.
  ASSERT_TRUE(std::async(std::launch::async, [delivering] { delivering->wait(); }).wait_for(std::chrono::seconds(30)) ==
              std::future_status::ready);
  // The destruction runs on its own thread, so an owner that waits shows up as a time-out. Done on
  // this thread, it would block before release is counted down, and neither side could go on.
  auto gone = std::async(std::launch::async, [&] { worker.reset(); });
  const bool returned = gone.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Released whatever the outcome, so that the destroying thread can finish. That thread uses
  // worker by reference and must end before this function returns; the verdict is therefore given
  // last.
  release->count_down();
  gone.wait();
  EXPECT_TRUE(returned) << "the owner waited for the worker";
}

// The fraction before the unknown macro is valid, yet no partial picture may be returned. The
// expected text is TeX's message without its leading "! ".
TEST(Formula, TexErrorGivesItsFirstErrorLine) {
  const TFormulaResult r = TypesetFormula(QStringLiteral("\\frac{a}{b} \\nosuchmacro"), Qt::black);
  EXPECT_TRUE(r.image.isNull());
  EXPECT_EQ(r.error, QStringLiteral("Undefined control sequence."));
  EXPECT_TRUE(LeftInTemp().isEmpty());
}

struct TColourCase {
  const char* name;
  QRgb pen;
};
void PrintTo(const TColourCase& c, std::ostream* os) { *os << c.name; }
class FormulaColour : public testing::TestWithParam<TColourCase> {};

// Fully opaque pixels must have exactly the pen's colour. Pixels of partial alpha, the smoothed
// edges of the strokes, are neither compared nor counted.
TEST_P(FormulaColour, FractionIsDrawnInThePenColourOnATransparentGround) {
  const QColor pen = QColor::fromRgb(GetParam().pen);
  const TFormulaResult r = TypesetFormula(QStringLiteral("\\frac{a}{b}"), pen);
  ASSERT_FALSE(r.image.isNull()) << r.error.toStdString();
  EXPECT_TRUE(r.error.isEmpty());
  // Integer division: a picture 21 pixels wide has to be at least 11 high.
  EXPECT_GT(r.image.height(), r.image.width() / 2) << "a fraction is about as high as wide";
  int solid = 0, clear = 0;
  for (int y = 0; y < r.image.height(); ++y)
    for (int x = 0; x < r.image.width(); ++x) {
      const QRgb p = r.image.pixel(x, y);
      if (qAlpha(p) == 255) {
        ++solid;
        ASSERT_EQ(p, pen.rgba()) << "at " << x << "," << y;
      } else if (qAlpha(p) == 0) {
        ++clear;
      }
    }
  EXPECT_GT(solid, 50);
  EXPECT_GT(clear, solid) << "the ground is transparent";
  // The corner lies outside the strokes, so a filled background would show here at once.
  EXPECT_EQ(qAlpha(r.image.pixel(0, 0)), 0);
  EXPECT_TRUE(LeftInTemp().isEmpty());
}

// Black alone could not show that the pen is used, since TeX draws in black by default; red and
// blue can.
INSTANTIATE_TEST_SUITE_P(Cases, FormulaColour,
                         testing::Values(TColourCase{"Red", qRgb(255, 0, 0)}, TColourCase{"Blue", qRgb(0, 0, 255)},
                                         TColourCase{"Black", qRgb(0, 0, 0)}),
                         [](const testing::TestParamInfo<TColourCase>& i) { return std::string(i.param.name); });

// After C++ unescaping the second formula is a+b, two backslashes, three line ends and c+d. A
// blank line means a paragraph break to TeX, which amsmath displays reject, so it must not reach
// TeX as typed.
TEST(Formula, LinesBrokenByBackslashesAndBlankLinesStillTypeset) {
  const TFormulaResult one = TypesetFormula(QStringLiteral("a+b"), Qt::black);
  const TFormulaResult two = TypesetFormula(QStringLiteral("a+b \\\\\n\n\nc+d"), Qt::black);
  ASSERT_FALSE(two.image.isNull()) << two.error.toStdString();
  // If one line gives a picture 40 pixels high, two lines must give more than 60.
  EXPECT_GT(two.image.height(), one.image.height() * 3 / 2);
}

struct TEscapeCase {
  const char* name;
  const char* text;
};
void PrintTo(const TEscapeCase& c, std::ostream* os) { *os << c.name; }
class SettingsEscape : public testing::TestWithParam<TEscapeCase> {};

// The stored form may hold neither a line feed nor a carriage return, and unescaping must restore
// the text byte for byte.
TEST_P(SettingsEscape, RoundTripsOnOneLine) {
  const std::string text = GetParam().text;
  const std::string stored = EscapeLineBreaks(text);
  EXPECT_EQ(stored.find('\n'), std::string::npos);
  EXPECT_EQ(stored.find('\r'), std::string::npos);
  EXPECT_EQ(UnescapeLineBreaks(stored), text);
}

// PercentCodes already looks escaped and must come back as typed, not turned into a line break.
// TrailingPercent gives the decoder a percent sign with nothing after it.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsEscape,
                         testing::Values(TEscapeCase{"Plain", "\\frac{a}{b}"}, TEscapeCase{"TwoLines", "a \\\\\nb"},
                                         TEscapeCase{"Crlf", "a\r\nb\r\n"}, TEscapeCase{"PercentCodes", "50% %0A %25"},
                                         TEscapeCase{"TrailingPercent", "x%"}),
                         [](const testing::TestParamInfo<TEscapeCase>& i) { return std::string(i.param.name); });

TEST(Formula, BackslashesAreStoredAsTyped) { EXPECT_EQ(EscapeLineBreaks("\\frac{a}{b}"), "\\frac{a}{b}"); }

// Text boxes: wrapping at the box width and nothing drawn below the box.
TEST(TextBox, ThirtyLinesInASmallBoxDrawNothingBelowItAndTheTextIsInThePenColour) {
  TRulerLayer layer(400, 400, test::MakeTempDir("layer") + "/");
  const TColor32 pen = 0xFF0000C8;
  TRulerBase* o = layer.AddObject(KindText, pen, pen, pen, 2, 0, "");
  // The drag sets the box from 20,20 to 220,100. Thirty lines in 80 pixels would leave under 3
  // pixels a line, so the text cannot fit.
  layer.HandleMouseDown(ButtonLeft, ShiftNone, 20, 20);
  layer.HandleMouseMove(ShiftNone, 220, 100);
  layer.HandleMouseUp(ButtonLeft, ShiftNone, 220, 100);
  QStringList lines;
  for (int i = 0; i < 30; ++i) lines << QStringLiteral("line %1").arg(i);
  o->Text = lines.join('\n').toStdString();
  // The object is neither selected nor current when it is repainted, so the scan judges it as it
  // looks when nobody is editing it.
  layer.SelectNone();
  layer.Current = nullptr;
  layer.Repaint();
  const QImage& bm = layer.Bitmap();
  int inside = 0;
  for (int y = 0; y < bm.height(); ++y)
    for (int x = 0; x < bm.width(); ++x) {
      if (qAlpha(bm.pixel(x, y)) == 0) continue;
      ASSERT_LT(y, 100) << "ink below the box at " << x << "," << y;
      // Column 220 is the far edge of the drag and still belongs to the box, hence the bound of
      // 221.
      ASSERT_TRUE(x >= 20 && x < 221) << "ink beside the box at " << x << "," << y;
      // Smoothed edge pixels differ from the pen, so this counts solid ink; the check after the
      // loop fails if no text was drawn at all.
      if (bm.pixel(x, y) == pen) ++inside;
    }
  EXPECT_GT(inside, 20);
}

TEST(TextBox, LongWordsAndSpacesWrapAtTheBoxWidth) {
  TRulerLayer layer(400, 400, test::MakeTempDir("layer") + "/");
  const TColor32 pen = 0xFF000000;
  TRulerBase* o = layer.AddObject(KindText, pen, pen, pen, 2, 0, "");
  layer.HandleMouseDown(ButtonLeft, ShiftNone, 10, 10);
  layer.HandleMouseMove(ShiftNone, 110, 390);
  layer.HandleMouseUp(ButtonLeft, ShiftNone, 110, 390);
  // The 60 letters have no space to break at and cannot fit in 100 pixels, so the wrapping has to
  // split inside the word. The short words after it test breaking at spaces.
  o->Text = std::string(60, 'W') + " aa bb cc dd ee ff gg hh";
  layer.SelectNone();
  layer.Current = nullptr;
  layer.Repaint();
  const QImage& bm = layer.Bitmap();
  int lowest = 0;
  for (int y = 0; y < bm.height(); ++y)
    for (int x = 0; x < bm.width(); ++x)
      if (qAlpha(bm.pixel(x, y)) != 0) {
        // One pixel beyond the right edge at 110 is tolerated.
        ASSERT_LE(x, 111) << "a line runs past the box";
        lowest = std::max(lowest, y);
      }
  // The box starts at y = 10, so the ink must reach down more than 90 pixels. With nothing drawn,
  // lowest stays 0 and this fails as well.
  EXPECT_GT(lowest, 100) << "the text went on over several lines";
}

}  // namespace
}  // namespace trv::wb
