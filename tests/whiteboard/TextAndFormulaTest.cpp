// Text boxes and formulas through the real main window with its wiring, on a real X server:
// the teacher's buttons are pressed by name, the canvas is dragged and typed on with xdotool,
// and formulas are typeset by the real pdflatex.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "DisplayEnvironment.h"
#include "DrawUnit.h"
#include "EquationExUnit.h"
#include "FormulaTypesetter.h"
#include "InputTextUnit.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "Paths.h"
#include "SettingsUnit.h"
#include "StartupUnit.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

namespace trv::wb {
namespace {

// One X server and one QApplication per test program.
test::DisplayEnvironment* const g_env = test::AddDisplayEnvironment(1280, 900, "text_formula_test");

using test::Pump;
using test::PumpUntil;

// xdotool on the test's own X server.
void XDo(const QString& args) {
  // The line goes through the shell, so the arguments follow shell quoting. The call blocks until
  // xdotool exits, and the window handles the input only when the caller pumps events afterwards.
  // A failed assertion leaves this helper alone; the calling test goes on.
  const QString cmd = QStringLiteral("xdotool ") + args;
  ASSERT_EQ(std::system(cmd.toLocal8Bit().constData()), 0) << cmd.toStdString();
}

using test::VisibleTopLevel;

// Counts exact matches inside r with the alpha byte masked off, so blended pixels at the edges of
// letters are left out. The rectangle is clamped to the image to keep pixel() in range. QRect's
// right() and bottom() are inclusive, hence the <=: QRect(0, 121, 400, 279) covers rows 121 to
// 399.
int CountColour(const QImage& img, QRgb colour, const QRect& r) {
  int n = 0;
  for (int y = std::max(0, r.top()); y <= std::min(img.height() - 1, r.bottom()); ++y)
    for (int x = std::max(0, r.left()); x <= std::min(img.width() - 1, r.right()); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
  return n;
}

// Each test gets a window of its own. The accessors reach the board through wiring_, which lives
// and dies with form_, so they may be used only between SetUp and form_.reset(). A test that
// resets the window itself has to call SetUp again first.
class TextAndFormula : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on form_
    // and wiring_ without checking them.
    ASSERT_TRUE(test::OpenLessonWindow(form_, wiring_));
    // The real mouse reaches the canvas only once the window is on the screen and the splash
    // window the start-up tick closed is gone from it.
    ASSERT_TRUE(PumpUntil([&] {
      // topLevelWidgets() returns a list by value; it is kept in a variable so that begin() and
      // end() belong to the same list.
      const QWidgetList all = QApplication::topLevelWidgets();
      return form_->windowHandle() && form_->windowHandle()->isExposed() &&
             std::none_of(all.begin(), all.end(), [](QWidget* w) { return qobject_cast<shell::TStartupForm*>(w); });
    }));
  }
  void TearDown() override {
    form_.reset();
    QCoreApplication::processEvents();
  }
  TDrawForm* Section() const { return wiring_ ? wiring_->Board().CurrentSection() : nullptr; }
  TRulerLayer& Layer() const { return *Section()->ObjectLayer; }
  TWhiteboard& Board() const { return wiring_->Board(); }
  void Click(const char* action) {
    // Comes before isEnabled() is read, so the check sees the refreshed state. A missing or
    // disabled action returns from this helper without triggering, and the failure names it.
    form_->UpdateCommands();
    QAction* a = form_->Action(QLatin1String(action));
    ASSERT_TRUE(a && a->isEnabled()) << action;
    a->trigger();
    QCoreApplication::processEvents();
  }
  // A drag on the canvas with the real mouse, in canvas coordinates.
  void DragOnCanvas(QPoint from, QPoint to) {
    // xdotool works in screen coordinates, so both ends are mapped from the canvas first.
    const QPoint a = Section()->PaintBox->mapToGlobal(from), b = Section()->PaintBox->mapToGlobal(to);
    XDo(QStringLiteral("mousemove %1 %2 mousedown 1").arg(a.x()).arg(a.y()));
    Pump(50);
    // A stop halfway gives the canvas a move with the button held: from (100, 100) to (400, 200)
    // it passes (250, 150). The pumps in between let the window take in press, move and release
    // one after another.
    XDo(QStringLiteral("mousemove %1 %2").arg((a.x() + b.x()) / 2).arg((a.y() + b.y()) / 2));
    Pump(50);
    XDo(QStringLiteral("mousemove %1 %2 mouseup 1").arg(b.x()).arg(b.y()));
    Pump(150);
  }
  // The image begins at r's top-left corner, so positions in it count from there and not from the
  // canvas origin.
  QImage Canvas(const QRect& r) const { return Section()->PaintBox->Grab(r); }
  // The text-entry window once it shows (made with the first box); nullptr if it never does.
  TInputTextForm* ShownEditor() {
    TInputTextForm* editor = nullptr;
    PumpUntil([&] { return (editor = InputTextForm(Board())) && editor->isVisible(); });
    // The wait may run out with the editor made but hidden, so visibility is tested once more.
    // Callers must check for null.
    return editor && editor->isVisible() ? editor : nullptr;
  }

  std::unique_ptr<shell::TmainForm> form_;
  shell::TLessonWiring* wiring_ = nullptr;  // owned by the window
};

TEST_F(TextAndFormula, TextButtonAndDragOpenTheEditorOverTheBoxAndConfirmShowsTheTextInThePenColour) {
  Board().SetPenColor(TWhiteboard::kBlue);
  Click("actText");
  DragOnCanvas({100, 100}, {400, 200});
  TInputTextForm* editor = ShownEditor();
  ASSERT_TRUE(editor) << "the text-entry window opens on release";
  ASSERT_EQ(Layer().Objects().size(), 1u);
  TRulerBase& box = *Layer().Objects()[0];
  EXPECT_EQ(box.Kind, KindText);
  const QPoint topLeft = Section()->PaintBox->mapToGlobal(QPoint(100, 100));
  // The window starts 28 pixels left of the box and is 28 wider, so its right edge meets the
  // box's: the 300 by 100 drag gives a window of 328 by 100.
  EXPECT_EQ(editor->geometry(), QRect(topLeft.x() - 28, topLeft.y(), 300 + 28, 100));
  EXPECT_EQ(editor->FontButton->text(), QStringLiteral("字体"));
  EXPECT_EQ(editor->OkButton->text(), QStringLiteral("确定"));

  editor->activateWindow();
  // xdotool types into whatever has the keyboard focus, so the memo must hold it before the keys
  // are sent.
  editor->Memo->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return editor->Memo->hasFocus(); }));
  XDo(QStringLiteral("type --delay 30 abc"));
  ASSERT_TRUE(PumpUntil([&] { return editor->Memo->toPlainText() == QStringLiteral("abc"); }))
      << editor->Memo->toPlainText().toStdString();
  editor->OkButton->click();
  Pump(50);
  EXPECT_FALSE(editor->isVisible());
  EXPECT_EQ(box.Text, "abc");
  EXPECT_EQ(box.PenColor, OpaqueColor(TWhiteboard::kBlue));
  // With nothing selected and no current object, the repaint shows the box as finished, so that
  // the pixels counted come from the text and not from selection marks.
  Layer().SelectNone();
  Layer().Current = nullptr;
  Layer().Repaint();
  Pump(50);
  EXPECT_GT(CountColour(Canvas(QRect(100, 100, 300, 100)), qRgb(0, 0, 255), QRect(0, 0, 300, 100)), 20)
      << "abc is drawn in blue inside the box";
}

TEST_F(TextAndFormula, ThirtyLinesInASmallBoxDrawNothingBelowIt) {
  Board().SetPenColor(TWhiteboard::kRed);
  Click("actText");
  DragOnCanvas({60, 60}, {260, 120});
  TInputTextForm* editor = ShownEditor();
  ASSERT_TRUE(editor);
  QStringList lines;
  // Thirty lines in a box 60 pixels high would leave 2 pixels a line, so most of the text has to
  // be cut off.
  for (int i = 1; i <= 30; ++i) lines << QStringLiteral("line %1").arg(i);
  editor->Memo->setPlainText(lines.join('\n'));
  editor->OkButton->click();
  Layer().SelectNone();
  Layer().Current = nullptr;
  Layer().Repaint();
  Pump(50);
  const QImage shown = Canvas(QRect(0, 0, 400, 400));
  // Proves that text was drawn at all; otherwise the zero below would also hold for an empty
  // canvas. That second check starts at row 121, just past the box's lower edge at 120.
  EXPECT_GT(CountColour(shown, qRgb(255, 0, 0), QRect(60, 60, 200, 60)), 20);
  EXPECT_EQ(CountColour(shown, qRgb(255, 0, 0), QRect(0, 121, 400, 279)), 0) << "red below the box";
}

TEST_F(TextAndFormula, PastedTextBecomesABoxAtFiftyFiftyWithTheEditorShowingIt) {
  QApplication::clipboard()->setText(QStringLiteral("abc"));
  // The paste command is only triggered once the clipboard offers the text back.
  ASSERT_TRUE(PumpUntil([] { return QApplication::clipboard()->mimeData()->hasText(); }));
  Click("actPastePicture");
  ASSERT_EQ(Layer().Objects().size(), 1u);
  const TRulerBase& box = *Layer().Objects()[0];
  EXPECT_EQ(box.Kind, KindText);
  EXPECT_EQ(box.Text, "abc");
  EXPECT_EQ(box.P1, (TPointI{50, 50}));
  EXPECT_EQ(box.P2, (TPointI{550, 300}));
  EXPECT_EQ(Layer().Current, &box);
  // Fetched without a wait: the editor has to be up by the time Click returns.
  TInputTextForm* editor = InputTextForm(Board());
  ASSERT_TRUE(editor && editor->isVisible());
  EXPECT_EQ(editor->Memo->toPlainText(), QStringLiteral("abc"));
  // The box is 500 by 250, and the editor adds the same 28 pixels of width as after a drag.
  EXPECT_EQ(editor->size(), QSize(528, 250));
}

TEST_F(TextAndFormula, DeletingTheEditedBoxClosesTheEditorAndConfirmWritesNothing) {
  QApplication::clipboard()->setText(QStringLiteral("gone"));
  ASSERT_TRUE(PumpUntil([] { return QApplication::clipboard()->mimeData()->hasText(); }));
  Click("actPastePicture");
  TInputTextForm* editor = InputTextForm(Board());
  ASSERT_TRUE(editor && editor->isVisible());
  Layer().DeleteSelected(Layer().Current);
  // Checked before any events are pumped: the link to the box must be cut within the deletion
  // itself, while the window may close a little later.
  EXPECT_EQ(editor->EditedObject(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !editor->isVisible(); })) << "the editor closes with its box";
  // Differs from the box's text, so the memo holds something that a late Confirm could try to
  // write.
  editor->Memo->setPlainText(QStringLiteral("late"));
  editor->Confirm();  // must not touch the freed box (the sanitizer would report it)
  EXPECT_TRUE(Layer().Objects().empty());
}

TEST_F(TextAndFormula, DoublePressOnAFinishedBoxEditsItAgain) {
  Click("actText");
  DragOnCanvas({100, 100}, {400, 200});
  TInputTextForm* editor = ShownEditor();
  ASSERT_TRUE(editor) << Layer().Objects().size() << " objects on the section";
  editor->Memo->setPlainText(QStringLiteral("first"));
  editor->OkButton->click();
  // Fatal on purpose: were the editor still open, the wait for it after the double click would
  // succeed at once and prove nothing.
  ASSERT_FALSE(editor->isVisible());
  // The middle of the box dragged from (100, 100) to (400, 200).
  const QPoint at = Section()->PaintBox->mapToGlobal(QPoint(250, 150));
  XDo(QStringLiteral("mousemove %1 %2 click --repeat 2 --delay 60 1").arg(at.x()).arg(at.y()));
  ASSERT_TRUE(PumpUntil([&] { return editor->isVisible(); }));
  EXPECT_EQ(editor->Memo->toPlainText(), QStringLiteral("first"));
}

struct TGripCase {
  QSize start;
  QPoint delta;
  QSize expect;
};
void PrintTo(const TGripCase& c, std::ostream* os) {
  *os << c.start.width() << "x" << c.start.height() << " by " << c.delta.x() << "," << c.delta.y();
}
class GripRule : public testing::TestWithParam<TGripCase> {};
TEST_P(GripRule, KeepsAtLeastOneHundredByFifty) {
  // GripSize is static and works from its arguments alone, so the rule is tested without opening
  // an editor.
  EXPECT_EQ(TInputTextForm::GripSize(GetParam().start, GetParam().delta), GetParam().expect);
}
// The second case would come to -380 by -440 and is held at 100 by 50; the third starts at the
// minimum and must not go one pixel below it.
INSTANTIATE_TEST_SUITE_P(Cases, GripRule,
                         testing::Values(TGripCase{{300, 100}, {20, 10}, {320, 110}},
                                         TGripCase{{120, 60}, {-500, -500}, {100, 50}},
                                         TGripCase{{100, 50}, {-1, -1}, {100, 50}},
                                         TGripCase{{100, 50}, {0, 0}, {100, 50}}));

// --- formulas ---------------------------------------------------------------------------------

TEquationExForm* OpenedEquationEditor() {
  TEquationExForm* e = nullptr;
  // The predicate stores what it finds, so e holds the result of the last look: the editor, or
  // null after a timeout.
  PumpUntil([&] { return (e = VisibleTopLevel<TEquationExForm>()) != nullptr; });
  return e;
}

TEST_F(TextAndFormula, FormulaButtonOpensTheEditorAndConfirmPutsARedFractionOnTheSection) {
  Board().SetPenColor(TWhiteboard::kRed);
  Click("actEquation");
  TEquationExForm* editor = OpenedEquationEditor();
  ASSERT_TRUE(editor) << "公式编辑器 did not open";
  EXPECT_EQ(editor->size(), QSize(798, 655));
  EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("Caption"))->text(), QStringLiteral("公式编辑器"));
  EXPECT_EQ(editor->OkButton->text(), QStringLiteral("确 定(&O)"));
  EXPECT_EQ(editor->CloseButton->accessibleName(), QStringLiteral("关闭"));
  editor->Edit->setPlainText(QStringLiteral("\\frac{a}{b}"));
  // Both conditions count: an editor that is not busy may also have ended with an error and no
  // picture. The long limit allows for pdflatex, which runs as a separate program.
  ASSERT_TRUE(PumpUntil([&] { return !editor->Busy() && !editor->Picture().isNull(); }, 15000))
      << editor->ErrorText().toStdString();
  EXPECT_FALSE(editor->Preview->pixmap().isNull()) << "the preview shows the formula";
  editor->OkButton->click();
  ASSERT_TRUE(PumpUntil([&] { return Layer().Objects().size() == 1; }));
  const TRulerBase& pic = *Layer().Objects()[0];
  EXPECT_EQ(pic.Kind, KindPicture);
  int red = 0;
  for (int y = 0; y < pic.Picture.height(); ++y)
    for (int x = 0; x < pic.Picture.width(); ++x) {
      const QRgb p = pic.Picture.pixel(x, y);
      // Pixels that are partly transparent are the smoothed edges, where the stored colour may be
      // off by rounding; only opaque ones must match the pen exactly.
      if (qAlpha(p) < 255) continue;
      ASSERT_EQ(p & 0xFFFFFF, 0xFF0000u) << "a dark pixel that is not the pen colour at " << x << "," << y;
      ++red;
    }
  // Keeps the loop from passing on a picture without a single opaque pixel.
  EXPECT_GT(red, 50);
  // Reads the file itself and not through ReadSetting, to pin the stored form: the backslash is
  // written single and unescaped.
  QFile ini(QString::fromStdString(SettingsPath()));
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ini.readAll().contains("ItemSaveRecentlyLatexValue=\\frac{a}{b}"));
  QDir temp(QString::fromStdString(platform::TempRoot()));
  // Typesetting must leave nothing behind in the temp folder; the Hidden flag makes dot files
  // count too.
  EXPECT_TRUE(temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
      << temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ').toStdString();
  EXPECT_FALSE(ReadSetting(keys::EquationExFormLeft).empty()) << "the place is remembered";
}

TEST_F(TextAndFormula, RememberedMultiLineFormulaReopensWholeAndClosingWithoutOkForgetsIt) {
  WriteSetting(keys::ItemSaveRecentlyLatex, "1");
  // As text this is two lines, with a double backslash ending the first and percent signs in the
  // second: characters that a settings file of one line per value could easily lose or cut.
  const QString formula = QStringLiteral("a+b \\\\\nc+d % 50%");
  Click("actEquation");
  TEquationExForm* editor = OpenedEquationEditor();
  ASSERT_TRUE(editor);
  editor->Edit->setPlainText(formula);
  ASSERT_TRUE(PumpUntil([&] { return !editor->Busy() && !editor->Picture().isNull(); }, 15000))
      << editor->ErrorText().toStdString();
  editor->move(321, 123);
  Pump(50);
  // Read back after the move because the window system may not put the window exactly at (321,
  // 123); the settings are compared with where it really went.
  const QPoint placed = editor->pos();
  editor->OkButton->click();
  ASSERT_TRUE(PumpUntil([] { return VisibleTopLevel<TEquationExForm>() == nullptr; }));
  EXPECT_EQ(ReadSetting(keys::EquationExFormLeft), std::to_string(placed.x()));
  EXPECT_EQ(ReadSetting(keys::EquationExFormTop), std::to_string(placed.y()));

  // A restart: everything comes back from the settings file.
  form_.reset();
  QCoreApplication::processEvents();
  // Builds a second window in the same process and sets wiring_ anew. The old editor pointer is
  // stale from the reset on and is replaced before its next use.
  SetUp();
  Click("actEquation");
  editor = OpenedEquationEditor();
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->Formula(), formula);
  EXPECT_EQ(editor->pos(), placed);
  editor->CloseButton->click();
  ASSERT_TRUE(PumpUntil([] { return VisibleTopLevel<TEquationExForm>() == nullptr; }));
  EXPECT_EQ(ReadSetting(keys::ItemSaveRecentlyLatexValue, "x"), "");
  EXPECT_TRUE(Layer().Objects().empty()) << "closing without OK inserts nothing";
}

TEST_F(TextAndFormula, TexErrorShowsItsFirstLineAndTheWindowKeepsAnswering) {
  Click("actEquation");
  TEquationExForm* editor = OpenedEquationEditor();
  ASSERT_TRUE(editor);
  editor->Edit->setPlainText(QStringLiteral("\\frac{a}{b} \\nosuchmacro"));
  // ErrorText also carries the progress note while typesetting runs, so that text is ruled out;
  // otherwise the wait could end on it and not on TeX's answer.
  ASSERT_TRUE(PumpUntil(
      [&] { return !editor->Busy() && !editor->ErrorText().isEmpty() && editor->ErrorText() != QStringLiteral("排版中…"); },
      15000));
  // TeX prints this message after an exclamation mark; the editor shows it without the mark and
  // without the lines of context that follow.
  EXPECT_EQ(editor->ErrorText().toStdString(), "Undefined control sequence.");
  editor->OkButton->click();
  // Gives a wrongly accepted formula time to close the window before its visibility is checked.
  Pump(100);
  EXPECT_TRUE(editor->isVisible()) << "a formula with an error is not placed";
  editor->CloseButton->click();
}

}  // namespace
}  // namespace trv::wb
