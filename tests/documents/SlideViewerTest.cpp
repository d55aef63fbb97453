// The slide viewer of a section, driven through the real main window under Xvfb with the real
// LibreOffice and Poppler: a three-slide deck chosen through " 从本机导入PowerPoint" shows on the
// canvas, steps with "上步" / "下步", Return and the arrow keys, keeps ink per slide and is resized
// through its size panel; a deck that LibreOffice cannot read is reported and leaves no viewer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QScreen>
#include <QSpinBox>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "DisplayEnvironment.h"
#include "DocumentFixtures.h"
#include "DocumentPages.h"
#include "DocumentUi.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "NewFlashControlUnit.h"
#include "NewPPTControlUnit.h"
#include "ProcessGroup.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"
#include "pptBrowerSizeUnit.h"
#include "pptBrowerUnit.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

// Wide enough for the whole 1100-pixel canvas beside the tool bars.
test::DisplayEnvironment* g_env = test::AddDisplayEnvironment(1600, 1000, "slide_viewer_test");

using test::Near;
using test::Press;
using test::PumpUntil;

// Drives the real main window through its buttons, actions, key events and mouse handlers, then
// reads pixels of the section's canvas and ink layer to tell which slide shows. The fixture opens
// the window, collects the text of message boxes in one string and offers small helpers; each test
// chooses a file first and then waits, because slides arrive after the button press has returned.
// Every slide of the test deck has its own colour, red, blue and green in order, so one pixel
// identifies it. OfficeGroups() looks into /proc to show whether LibreOffice was started and
// whether it ended.
constexpr uint32_t kRed = 0xff0000, kBlue = 0x0000ff, kGreen = 0x00ff00;

// Process groups of the LibreOffice processes that this test program started, through any
// number of generations (other programs on the machine may run LibreOffice too).
std::set<int> OfficeGroups() {
  struct Proc {
    int ppid = 0, pgid = 0;
    std::string name;
  };
  std::map<int, Proc> procs;
  for (const auto& e : fs::directory_iterator("/proc")) {
    // atoi gives 0 for entries that are not numbers, such as "self", so the check below keeps
    // process folders only.
    const int pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // The name stands in parentheses and may itself hold spaces or parentheses, so it runs from
    // the first "(" to the last ")". The fields after it start two characters on: state, parent,
    // process group.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    Proc p;
    rest >> state >> p.ppid >> p.pgid;
    // A zombie has already ended and only waits to be reaped, so it does not count as running
    // LibreOffice.
    if (state == 'Z') continue;
    p.name = line.substr(open + 1, close - open - 1);
    procs[pid] = p;
  }
  std::set<int> groups;
  for (const auto& [pid, p] : procs) {
    if (p.name.find("soffice") == std::string::npos) continue;
    // Climbs from parent to parent until it meets this test program. Process 1 ends the climb, and
    // the limit of 64 steps ends it too if the entries, read one after another while processes
    // come and go, should form a ring.
    for (int up = p.ppid, hops = 0; up > 1 && hops < 64; ++hops) {
      if (up == getpid()) {
        groups.insert(p.pgid);
        break;
      }
      auto it = procs.find(up);
      // A parent that ended during the scan, or was left out as a zombie, breaks the chain; the
      // process is then not counted.
      if (it == procs.end()) break;
      up = it->second.ppid;
    }
  }
  return groups;
}

// Shared ground of the tests. form_ owns the window, wiring_ gives access to the board behind it,
// and shown_ holds the text of a reported message. Tests wait for shown_ to fill when they expect
// a failure, and check that it stayed empty when they do not.
class SlideViewerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Fills both form_ and wiring_. A failed assertion in SetUp keeps the test body from running,
    // so the bodies use both without checking them.
    ASSERT_TRUE(test::OpenLessonWindow(form_, wiring_));
    test::AcceptMessageBoxes(form_.get(), &shown_);
  }
  void TearDown() override {
    // The window goes first, by hand: members are destroyed in reverse order, so otherwise shown_
    // would be gone before the window whose message boxes were set up to write into it.
    form_.reset();
    QCoreApplication::processEvents();
  }
  wb::TWhiteboard& Board() { return wiring_->Board(); }
  // Looks up the current section at each call, so after SelectSection the same expression means
  // another section. It requires that a section is selected.
  wb::TDrawForm& Section() { return *Board().CurrentSection(); }
  // Null both when the section has no viewer and when its viewer is of another class, so tests can
  // poll it while a deck is loading.
  docs::TpptBrowerForm* Viewer() { return qobject_cast<docs::TpptBrowerForm*>(Section().DocViewer.data()); }
  // The import action doubles as the resize action: it reads "导入文档" on a section without a
  // document and "调整大小" on one with slides. UpdateCommands() runs first so that the caption
  // matches the present state.
  QString ImportCaption() {
    form_->UpdateCommands();
    return form_->Action(QStringLiteral("actInsertPointView"))->text();
  }
  // "导入文档" → " 从本机导入PowerPoint" with path.
  bool ChoosePresentation(const std::string& path) {
    if (!Press(QStringLiteral("导入文档"))) return false;
    // The answer to the file dialog is arranged before the press that brings the dialog up;
    // afterwards the test would have no turn to give it.
    test::ChooseFileWhenAsked(path);
    return Press(QStringLiteral(" 从本机导入PowerPoint"));
  }
  // The colour in the middle of the slide's place on the canvas.
  QRgb SlideColour() { return Section().BaseBitmap.pixel(400, 225); }
  // Polls instead of comparing once, since a step may be drawn only after further events have run.
  // The result is false if the colour has not appeared when the limit of 3000 ms passes.
  bool Shows(uint32_t rgb) {
    return PumpUntil([&] { return Near(SlideColour(), rgb); }, 3000);
  }
  // Ink lies in a layer of its own above the slide, so any alpha over 0 is ink, whatever its
  // colour or the slide's.
  bool InkAt(int x, int y) { return qAlpha(Section().InkLayer.Bitmap.pixel(x, y)) > 0; }
  void Stroke(QPoint a, QPoint b) {
    wb::TDrawForm& f = Section();
    f.CanvasMouseDown(Qt::LeftButton, Qt::NoModifier, a.x(), a.y(), 0);
    // Ten moves in equal parts, the last one at b. From (100, 100) to (300, 300) each step is 20
    // pixels, and the fifth lands on (200, 200), the point that the tests look at for ink.
    for (int i = 1; i <= 10; ++i) {
      const QPoint p = a + (b - a) * i / 10;
      f.CanvasMouseMove(Qt::NoModifier, p.x(), p.y(), 0);
    }
    f.CanvasMouseUp(Qt::LeftButton, Qt::NoModifier, b.x(), b.y());
  }
  // A key pressed and released where the teacher's keyboard goes: the focused control.
  void Key(int key) {
    // With no focused control the key goes to the main window, so a test does not depend on the
    // focus having settled.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form_.get();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    // sendEvent delivers at once; this runs what the key handlers have queued.
    QCoreApplication::processEvents();
  }

  std::unique_ptr<shell::TmainForm> form_;
  // Not owned: set by OpenLessonWindow and not deleted here.
  shell::TLessonWiring* wiring_ = nullptr;
  // Empty means no message since the last clear(). A test that provokes a second message has to
  // clear it first, or its wait would end at once on the old text.
  QString shown_;
};

TEST_F(SlideViewerTest, ADeckStepsByButtonsAndKeysKeepsInkPerSlideAndResizes) {
  // The helper returns an empty path when it could not make the deck, which the next line tells
  // apart from a fault of the viewer.
  const std::string deck = test::MakeOfficeDocument(test::MakeTempDir("deck"), "deck.pptx");
  ASSERT_FALSE(deck.empty()) << "LibreOffice made no deck";
  const auto chosen = std::chrono::steady_clock::now();
  ASSERT_TRUE(ChoosePresentation(deck));
  // LibreOffice converts the deck once; the first slide follows as soon as it is rendered.
  ASSERT_TRUE(PumpUntil([&] { return Viewer() && Viewer()->Showing(); }, 60000))
      << "no slide on the canvas; message: " << shown_.toStdString();
  // Written to the test report as a measurement only; no limit is checked against it.
  RecordProperty("first_slide_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - chosen)
                                                        .count()));
  // Kept for the whole test: stepping, resizing and resetting the canvas are expected to leave the
  // same viewer object on the section.
  docs::TpptBrowerForm* viewer = Viewer();
  EXPECT_TRUE(Shows(kRed));
  EXPECT_EQ(Section().BaseBitmap.size(), QSize(1100, 620)) << "a presentation gets the 1100 x 620 canvas";
  EXPECT_EQ(viewer->ViewerSize(), QSize(800, 450)) << "800 wide in the slides' 16:9";
  EXPECT_EQ(viewer->ViewerSlideCount(), 3);
  EXPECT_EQ(ImportCaption(), QStringLiteral("调整大小"));
  EXPECT_TRUE(viewer->Show().PdfPath().startsWith(shell::TmainForm::TempFolder()))
      << "the converted deck lies in the program's private temporary folder: " << viewer->Show().PdfPath().toStdString();

  // Ink on slide 1 is that slide's own.
  Stroke({100, 100}, {300, 300});
  // Must hold before going on: without ink on slide 1, the check that none shows on slide 2 would
  // pass without proving anything.
  ASSERT_TRUE(InkAt(200, 200));
  ASSERT_TRUE(Press(QStringLiteral("下步")));
  EXPECT_TRUE(Shows(kBlue));
  EXPECT_FALSE(InkAt(200, 200)) << "slide 1's ink shows on slide 2";
  ASSERT_TRUE(Press(QStringLiteral("上步")));
  EXPECT_TRUE(Shows(kRed));
  EXPECT_TRUE(InkAt(200, 200)) << "slide 1's ink did not come back with slide 1";

  // Return, Right and Down step forward, Left and Up step back. From slide 1 the keys below
  // alternate between slides 1 and 2 and end on slide 2.
  Key(Qt::Key_Return);
  EXPECT_TRUE(Shows(kBlue)) << "Return";
  Key(Qt::Key_Left);
  EXPECT_TRUE(Shows(kRed)) << "Left";
  EXPECT_TRUE(InkAt(200, 200));
  Key(Qt::Key_Right);
  EXPECT_TRUE(Shows(kBlue)) << "Right";
  Key(Qt::Key_Up);
  EXPECT_TRUE(Shows(kRed)) << "Up";
  Key(Qt::Key_Down);
  EXPECT_TRUE(Shows(kBlue)) << "Down";

  // Past the last slide the show stays on it.
  ASSERT_TRUE(Press(QStringLiteral("下步")));
  EXPECT_TRUE(Shows(kGreen));
  ASSERT_TRUE(Press(QStringLiteral("下步")));
  // The number is checked besides the colour, because a counter that ran on to 4 could still leave
  // the green slide on the canvas.
  EXPECT_EQ(viewer->ViewerCurrentSlide(), 3);
  EXPECT_TRUE(Shows(kGreen));
  // A single step back must already reach slide 2. If the extra press at the end had been counted,
  // this one would only return to slide 3.
  ASSERT_TRUE(Press(QStringLiteral("上步")));
  EXPECT_TRUE(Shows(kBlue));
  Key(Qt::Key_Left);
  EXPECT_TRUE(Shows(kRed));
  Key(Qt::Key_Up);
  EXPECT_EQ(viewer->ViewerCurrentSlide(), 1) << "before the first slide the show stays on it";
  EXPECT_TRUE(Shows(kRed));
  EXPECT_TRUE(InkAt(200, 200));

  // The page menu lists the slides.
  QMenu menu;
  Section().FillPageMenu(&menu);
  ASSERT_EQ(menu.actions().size(), 3);
  EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("1 幻灯片 1"));
  EXPECT_EQ(menu.actions()[2]->text(), QStringLiteral("3 幻灯片 3"));
  // The show stands on slide 1 here, so the first entry carries the check mark.
  EXPECT_TRUE(menu.actions()[0]->isChecked());
  // Jumps from slide 1 straight to slide 3, which the step buttons and keys cannot do in one go.
  menu.actions()[2]->trigger();
  EXPECT_TRUE(Shows(kGreen));
  EXPECT_FALSE(InkAt(200, 200));

  // "调整大小": the size panel keeps the slide's ratio.
  ASSERT_TRUE(Press(QStringLiteral("调整大小")));
  docs::TpptBrowerSizeForm* panel = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (panel = test::VisibleTopLevel<docs::TpptBrowerSizeForm>()) != nullptr; }));
  // Both conditions are needed: a blinking panel is visible part of the time, and controls can be
  // pressed reliably only once it stays.
  ASSERT_TRUE(PumpUntil([&] { return !panel->Blinking() && panel->isVisible(); })) << "the panel kept blinking";
  EXPECT_EQ(panel->SizeText(), QStringLiteral("800 x 450"));
  EXPECT_FALSE(panel->buttonResizeHeight->isEnabled()) << "a presentation is sized by its width";
  ASSERT_TRUE(Press(QStringLiteral("适应画布宽度")));
  // 1100 x 9 / 16 = 618.75, shown as 619.
  EXPECT_EQ(panel->SizeText(), QStringLiteral("1100 x 619"));
  EXPECT_EQ(panel->LabelSize->text(), QStringLiteral("1100 x 619"));
  EXPECT_TRUE(PumpUntil([&] { return Near(Section().BaseBitmap.pixel(1050, 600), kGreen); }))
      << "the slide fills the canvas width at once";
  panel->EditWidth->setValue(900);
  // 900 x 9 / 16 = 506.25 and the panel gives 507, so a height that follows from the width is
  // rounded up, not to the nearest pixel.
  EXPECT_EQ(panel->SizeText(), QStringLiteral("900 x 507"));
  panel->EditHeight->setValue(500);
  // The other way round: 500 x 16 / 9 = 888.9, shown as 889. The height stays at the value that
  // was entered.
  EXPECT_EQ(panel->SizeText(), QStringLiteral("889 x 500"));
  // The handles: the right one changes the width, the bottom one the height; the ratio follows.
  auto drag = [&](QPoint from, QPoint by) {
    test::SendMouse(panel, QEvent::MouseButtonPress, from, Qt::LeftButton);
    test::SendMouse(panel, QEvent::MouseMove, from + by, Qt::LeftButton);
    test::SendMouse(panel, QEvent::MouseButtonRelease, from + by, Qt::NoButton);
  };
  // The grab point lies 4 pixels inside the right edge, on the handle. The width goes from 889 to
  // 900, and the height follows to 507 as it did when 900 was typed.
  drag(QPoint(panel->width() - 4, panel->height() / 2), QPoint(11, 0));
  EXPECT_EQ(panel->SizeText(), QStringLiteral("900 x 507")) << "right handle dragged 11 pixels";
  // The height goes from 507 to 500, and the width follows back to 889.
  drag(QPoint(panel->width() / 2, panel->height() - 4), QPoint(0, -7));
  EXPECT_EQ(panel->SizeText(), QStringLiteral("889 x 500")) << "bottom handle dragged 7 pixels up";
  ASSERT_TRUE(Press(QStringLiteral("确 定")));
  EXPECT_TRUE(PumpUntil([&] { return test::VisibleTopLevel<docs::TpptBrowerSizeForm>() == nullptr; }));
  EXPECT_TRUE(PumpUntil([&] {
    // (880, 490) lies just inside 889 x 500 and must be green; (1050, 600) lay inside the slide at
    // 1100 x 619 and must have lost its green. The second half shows that the larger picture was
    // erased.
    return Near(Section().BaseBitmap.pixel(880, 490), kGreen) && !Near(Section().BaseBitmap.pixel(1050, 600), kGreen);
  })) << "the canvas shows the slide at 889 pixels wide";
  EXPECT_EQ(viewer->ViewerSize().width(), 889);

  // A canvas reset (the size grip, the section's properties) clears the base; the slide returns.
  Section().ResetCanvas(1100, 620, Section().CanvasColor);
  EXPECT_TRUE(PumpUntil([&] { return Near(Section().BaseBitmap.pixel(880, 490), kGreen); }))
      << "the slide did not come back after a canvas reset";

  // Saves a picture of the screen only when the variable names a file; otherwise the test leaves
  // none.
  if (const char* shot = getenv("SLIDE_VIEWER_SCREENSHOT"))
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(shot));
  EXPECT_TRUE(shown_.isEmpty()) << "unexpected message: " << shown_.toStdString();
}

TEST_F(SlideViewerTest, ASecondDocumentIsRefusedAndTheSizePanelBlinksAndCentresTheSlide) {
  // Slides that need no conversion, under a presentation's name.
  const std::string deck = test::MakeTempDir("one") + "/deck.pptx";
  // The file holds PDF pages although its name ends in .pptx. Pages of 720 x 405 are 16:9, the
  // same shape as the slides of the real deck.
  ASSERT_TRUE(test::WriteColourPdf(deck, test::kSlideColours, 720, 405));
  ASSERT_TRUE(ChoosePresentation(deck));
  ASSERT_TRUE(PumpUntil([&] { return Viewer() && Viewer()->Showing(); })) << shown_.toStdString();
  docs::TpptBrowerForm* viewer = Viewer();
  // The kind follows from the way the file was chosen, not from its content, which is a PDF.
  ASSERT_EQ(viewer->Kind(), docs::TpptBrowerForm::TKind::PowerPoint);
  EXPECT_TRUE(Shows(kRed));

  // The chooser, opened on an empty section, stays open while the teacher turns back to the
  // section that shows the slides; a document chosen there is refused aloud.
  Board().SelectSection(1);
  // Sections count from 0: the chooser is opened on the second one, which has no document, and
  // answered after the first has been selected again.
  ASSERT_TRUE(Press(QStringLiteral("导入文档")));
  Board().SelectSection(0);
  ASSERT_EQ(Viewer(), viewer);
  test::ChooseFileWhenAsked(deck);
  ASSERT_TRUE(Press(QStringLiteral(" 从本机导入PowerPoint")));
  ASSERT_TRUE(PumpUntil([&] { return !shown_.isEmpty(); })) << "the second document was dropped without a word";
  EXPECT_EQ(shown_, QStringLiteral("本小节已有文档存在，插入失败。"));
  EXPECT_EQ(Viewer(), viewer) << "the section's slides were replaced";
  // The refused document must not land on the section where the chooser was opened either.
  EXPECT_EQ(Board().Section(1)->DocViewer, nullptr);
  // From here on shown_ has to stay empty again, as the last line of the test checks.
  shown_.clear();

  // The size panel blinks as it opens, then stays.
  ASSERT_TRUE(Press(QStringLiteral("调整大小")));
  docs::TpptBrowerSizeForm* panel = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (panel = test::VisibleTopLevel<docs::TpptBrowerSizeForm>()) != nullptr; }));
  // Waits for a hidden moment after the panel was seen, then for its lasting return; only this
  // order proves a blink.
  EXPECT_TRUE(PumpUntil([&] { return !panel->isVisible(); })) << "the panel did not blink";
  EXPECT_TRUE(PumpUntil([&] { return !panel->Blinking() && panel->isVisible(); })) << "the panel did not come back";

  // "文档居中": the slide takes the whole canvas area, its ratio given up ("自定义").
  ASSERT_TRUE(panel->buttonResizeCenter->isEnabled());
  // The box must start unticked, or finding it ticked below would not show that the button did it.
  ASSERT_FALSE(panel->CheckBox1->isChecked());
  ASSERT_TRUE(Press(QStringLiteral("文档居中")));
  EXPECT_TRUE(panel->CheckBox1->isChecked());
  // With the ratio kept, a width of 1100 would give a height of 619; 620 shows that the slide was
  // stretched to the canvas.
  EXPECT_EQ(panel->EditedSize(), QSize(1100, 620)) << panel->SizeText().toStdString();
  EXPECT_TRUE(PumpUntil([&] { return Near(Section().BaseBitmap.pixel(1090, 610), kRed); }))
      << "the slide does not reach the canvas's bottom-right corner";
  if (const char* shot = getenv("SLIDE_VIEWER_SCREENSHOT"))
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(shot) + ".centre.png");
  ASSERT_TRUE(Press(QStringLiteral("确 定")));
  EXPECT_TRUE(PumpUntil([&] { return test::VisibleTopLevel<docs::TpptBrowerSizeForm>() == nullptr; }));
  EXPECT_EQ(viewer->ViewerSize(), QSize(1100, 620));
  EXPECT_TRUE(Near(Section().BaseBitmap.pixel(1090, 610), kRed));
  EXPECT_TRUE(shown_.isEmpty()) << shown_.toStdString();
}

TEST_F(SlideViewerTest, ADeckLibreOfficeCannotReadIsReportedAndLeavesNoViewer) {
  const std::string dir = test::MakeTempDir("bad");
  const std::string bad = dir + "/broken.pptx";
  {
    // The fixed seed gives the same 64 KB of noise in each run, so a failure can be repeated. The
    // block around it closes the file, and so writes it out, before it is chosen.
    std::mt19937 random(13);
    std::ofstream out(bad, std::ios::binary);
    for (int i = 0; i < 64 * 1024; ++i) out.put(static_cast<char>(random() & 0xff));
  }
  ASSERT_TRUE(ChoosePresentation(bad));
  // The long limit leaves LibreOffice time to start and give up. The text added on failure tells a
  // viewer that still waits from one that went without a word.
  ASSERT_TRUE(PumpUntil([&] { return !shown_.isEmpty(); }, 90000))
      << "the failure was not reported; viewer " << (Viewer() ? "still there" : "gone") << ", LibreOffice groups "
      << OfficeGroups().size();
  EXPECT_EQ(shown_, QStringLiteral("导入PowerPoint发生异常，请重试。"));
  // A viewer left behind would keep the section occupied, and the teacher could not import another
  // document.
  EXPECT_EQ(Section().DocViewer, nullptr);
  EXPECT_EQ(ImportCaption(), QStringLiteral("导入文档")) << "the import button did not return to its caption";
  EXPECT_TRUE(OfficeGroups().empty()) << "LibreOffice was left running";

  // A file of the old movie format, named like a presentation, gets its own message.
  shown_.clear();
  const std::string movie = dir + "/intro.pptx";
  // The length 4 is given because the bytes include zeros, at which a plain C string would end.
  // The unnamed stream closes the file at the end of the statement.
  std::ofstream(movie, std::ios::binary) << "CWS" << std::string("\x0a\x10\x00\x00", 4);
  ASSERT_TRUE(ChoosePresentation(movie));
  ASSERT_TRUE(PumpUntil([&] { return !shown_.isEmpty(); })) << "the movie file was not refused";
  EXPECT_EQ(shown_, QString::fromStdString(docs::MovieFileMessage(movie)));
  EXPECT_EQ(Section().DocViewer, nullptr);
  EXPECT_EQ(ImportCaption(), QStringLiteral("导入文档"));
}

// Deletes the section while its deck is still being converted; the LibreOffice processes must end
// with the viewer and no error may be reported.
TEST_F(SlideViewerTest, DeletingTheSectionDuringTheConversionEndsLibreOffice) {
  const std::string deck = test::MakeOfficeDocument(test::MakeTempDir("gone"), "deck.pptx");
  ASSERT_FALSE(deck.empty());
  ASSERT_TRUE(ChoosePresentation(deck));
  std::set<int> groups;
  // The condition also stores the groups it found. Deleting before a process was seen would leave
  // nothing to check.
  ASSERT_TRUE(PumpUntil([&] { return Viewer() != nullptr && !(groups = OfficeGroups()).empty(); }, 20000))
      << "no conversion started";
  // Answers yes in place of the confirmation dialog, which would otherwise wait for the teacher.
  Board().Confirm = [](const QString&, bool, wb::TConfirmIcon) { return true; };
  Board().actDeleteExecute();
  // The groups noted earlier are asked one by one, because a process whose parent has ended may no
  // longer lead back to this program, and OfficeGroups() would then not find it.
  for (int g : groups)
    EXPECT_TRUE(PumpUntil([g] { return !platform::ProcessGroupAlive(g); }, 10000)) << "LibreOffice outlived its section";
  EXPECT_TRUE(OfficeGroups().empty());
  EXPECT_TRUE(shown_.isEmpty()) << shown_.toStdString();
}

TEST_F(SlideViewerTest, AShowThatDoesNotStartInTimeIsReportedAndEndsLibreOffice) {
  const std::string deck = test::MakeOfficeDocument(test::MakeTempDir("late"), "deck.pptx");
  ASSERT_FALSE(deck.empty());
  // The viewer is opened directly, not through the menu, so that a short time limit can be passed.
  // The host therefore gets its own callbacks, and the warning text reaches shown_ without a
  // message box.
  docs::TViewerHost host;
  host.showWarning = [this](const QString& text) { shown_ = text; };
  host.commandsChanged = [this] { form_->UpdateCommands(); };
  // LibreOffice needs seconds for a deck; a limit of 300 ms passes while it still runs.
  docs::TpptBrowerForm* viewer = docs::TpptBrowerForm::OpenViewer(
      docs::TpptBrowerForm::TKind::PowerPoint, 800, QString::fromStdString(deck), Section(), host, 300);
  ASSERT_NE(viewer, nullptr);
  std::set<int> groups;
  // Either event ends the wait, since the limit may pass before a LibreOffice process has been
  // seen.
  ASSERT_TRUE(PumpUntil([&] { return !(groups = OfficeGroups()).empty() || !shown_.isEmpty(); }, 5000));
  ASSERT_TRUE(PumpUntil([&] { return !shown_.isEmpty(); }, 10000)) << "the late show was not reported";
  EXPECT_EQ(shown_, QStringLiteral("导入PowerPoint发生异常，请重试。"));
  EXPECT_EQ(Section().DocViewer, nullptr) << "the viewer stays on the section";
  EXPECT_EQ(ImportCaption(), QStringLiteral("导入文档"));
  for (int g : groups)
    EXPECT_TRUE(PumpUntil([g] { return !platform::ProcessGroupAlive(g); }, 10000)) << "LibreOffice still runs";
}

// Opens the deck in floating windows inside the section instead of on its canvas; they have their
// own page buttons and pen, and keep the ink per slide number.
TEST_F(SlideViewerTest, TheFloatingPptWindowStepsAndKeepsItsPenInkPerSlide) {
  const std::string deck = test::MakeOfficeDocument(test::MakeTempDir("float"), "deck.pptx");
  ASSERT_FALSE(deck.empty());
  test::ChooseFileWhenAsked(deck);
  QAction* ppt = form_->Action(QStringLiteral("actInsertPPT"));
  ASSERT_TRUE(PumpUntil([&] { return ppt->isEnabled(); }));
  ppt->trigger();
  docs::TNewPPTControlForm* w = nullptr;
  // The window exists before its first slide has been rendered, so the wait also asks for a
  // picture. w is set by the condition itself.
  ASSERT_TRUE(PumpUntil([&] { return (w = Section().findChild<docs::TNewPPTControlForm*>()) && !w->Picture().isNull(); },
                        60000))
      << "no slide in the floating window; message: " << shown_.toStdString();
  EXPECT_EQ(w->pos(), QPoint(1, 1));
  EXPECT_EQ(w->width(), docs::TNewPPTControlForm::kWidth);
  EXPECT_EQ(w->height(), 284 + docs::TFloatingSlideForm::kTitleHeight + 3) << "the window takes the slides' shape";
  // Fetches the picture at each call, because turning a page puts another one in its place.
  auto centre = [&] { return w->Picture().pixel(w->Picture().width() / 2, w->Picture().height() / 2); };
  EXPECT_TRUE(Near(centre(), kRed));
  ASSERT_TRUE(Press(QStringLiteral("下一页")));
  EXPECT_TRUE(PumpUntil([&] { return Near(centre(), kBlue); }));

  // The pen writes on slide 2 only.
  ASSERT_TRUE(Press(QStringLiteral("蓝")));
  EXPECT_EQ(w->PointerType(), docs::TNewPPTControlForm::TPointer::Pen);
  const QRect slide = w->SlideRect();
  // The stroke starts in the middle of the slide, so the middle pixel of slide 2's ink must be
  // covered.
  test::SendMouse(w, QEvent::MouseButtonPress, slide.center(), Qt::LeftButton);
  test::SendMouse(w, QEvent::MouseMove, slide.center() + QPoint(60, 30), Qt::LeftButton);
  test::SendMouse(w, QEvent::MouseButtonRelease, slide.center() + QPoint(60, 30), Qt::NoButton);
  ASSERT_FALSE(w->InkOf(2).isNull());
  EXPECT_GT(qAlpha(w->InkOf(2).pixel(w->InkOf(2).width() / 2, w->InkOf(2).height() / 2)), 0);
  ASSERT_TRUE(Press(QStringLiteral("上一页")));
  EXPECT_TRUE(PumpUntil([&] { return Near(centre(), kRed); }));
  // A null image stands for a slide that was never written on.
  EXPECT_TRUE(w->InkOf(1).isNull()) << "slide 2's ink landed on slide 1";
  if (const char* shot = getenv("SLIDE_VIEWER_SCREENSHOT"))
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(shot) + ".ppt.png");
  ASSERT_TRUE(Press(QStringLiteral("箭头")));
  EXPECT_EQ(w->PointerType(), docs::TNewPPTControlForm::TPointer::Arrow);

  // A second window opens beside the first.
  test::ChooseFileWhenAsked(deck);
  ppt->trigger();
  ASSERT_TRUE(PumpUntil([&] { return Section().findChildren<docs::TNewPPTControlForm*>().size() == 2; }));
  // 50 pixels right of and below the first window at (1, 1), so both title bars can be reached.
  EXPECT_EQ(Section().findChildren<docs::TNewPPTControlForm*>().last()->pos(), QPoint(51, 51));
  // Turns null when the window is destroyed; w itself must not be used after the click.
  QPointer<docs::TNewPPTControlForm> closed(w);
  w->ButtonClose->click();
  // Deletion requested with deleteLater() waits for the event loop; this carries it out now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed.isNull()) << "a closed window stays";
  EXPECT_TRUE(shown_.isEmpty()) << shown_.toStdString();
}

// The content decides, not the name: a PDF called .swf plays in the window, while a file that
// starts like a movie is refused with a message.
TEST_F(SlideViewerTest, TheFlashWindowPlaysASlideFileAndRefusesAMovie) {
  const std::string dir = test::MakeTempDir("flash");
  const std::string slides = dir + "/lesson.swf";  // a PDF under a movie's name
  ASSERT_TRUE(test::WriteColourPdf(slides, test::kSlideColours, 720, 405));
  test::ChooseFileWhenAsked(slides);
  QAction* flash = form_->Action(QStringLiteral("actInsertFlash"));
  ASSERT_TRUE(PumpUntil([&] { return flash->isEnabled(); }));
  flash->trigger();
  docs::TNewFlashControlForm* w = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (w = Section().findChild<docs::TNewFlashControlForm*>()) && !w->Picture().isNull(); }))
      << shown_.toStdString();
  EXPECT_EQ(w->size(), QSize(docs::TNewFlashControlForm::kWidth, docs::TNewFlashControlForm::kHeight));
  // The place is not fixed: any x from 20 to 119 is accepted.
  EXPECT_GE(w->x(), 20);
  EXPECT_LT(w->x(), 120);
  EXPECT_FALSE(w->Playing()) << "the window opens stopped";
  ASSERT_TRUE(Press(QStringLiteral("播 放")));
  EXPECT_TRUE(w->Playing());
  EXPECT_EQ(w->SpeedButton1->text(), QStringLiteral("暂 停"));
  // Allows four slide intervals for the first change, so a slow machine does not fail the test.
  EXPECT_TRUE(PumpUntil([&] { return w->Show().Current() == 2; }, 4 * docs::TNewFlashControlForm::kSlideMs));
  w->SpeedButton1->click();  // the recording's pause button shares the caption "暂 停"
  EXPECT_FALSE(w->Playing());
  EXPECT_EQ(w->SpeedButton1->text(), QStringLiteral("播 放"));
  EXPECT_TRUE(Section().PageImages.empty()) << "the slide file stays in its window";

  const std::string movie = dir + "/intro.swf";
  std::ofstream(movie, std::ios::binary) << "FWS" << std::string("\x0a\x10\x00\x00", 4);
  test::ChooseFileWhenAsked(movie);
  flash->trigger();
  ASSERT_TRUE(PumpUntil([&] { return !shown_.isEmpty(); })) << "the movie file was not refused";
  EXPECT_EQ(shown_, QString::fromStdString(docs::MovieFileMessage(movie)));
  // The one window is that of the slide file; the refused movie must not leave an empty one.
  EXPECT_EQ(Section().findChildren<docs::TNewFlashControlForm*>().size(), 1);

  // The same slide file chosen through the import opens in the section's viewer, A4 canvas.
  shown_.clear();
  ASSERT_TRUE(Press(QStringLiteral("导入文档")));
  test::ChooseFileWhenAsked(slides);
  ASSERT_TRUE(Press(QStringLiteral(" 从本机导入文档      ")));
  ASSERT_TRUE(PumpUntil([&] { return Viewer() && Viewer()->Showing(); }, 10000)) << shown_.toStdString();
  EXPECT_EQ(Viewer()->Kind(), docs::TpptBrowerForm::TKind::Flash);
  EXPECT_EQ(Section().BaseBitmap.size(), QSize(1100, 1556));
  // 1100 x 405 / 720 = 618.75, shown as 619.
  EXPECT_EQ(Viewer()->ViewerSize(), QSize(1100, 619)) << "the width kept, the frame's ratio taken";
  // Read at about the middle of this larger slide, not at the point that Shows() uses.
  EXPECT_TRUE(Near(Section().BaseBitmap.pixel(550, 300), kRed));
  EXPECT_EQ(Viewer()->ViewerPageCaption(2), QStringLiteral("  第 2 页"));
  ASSERT_TRUE(Press(QStringLiteral("下步")));
  EXPECT_TRUE(PumpUntil([&] { return Near(Section().BaseBitmap.pixel(550, 300), kBlue); }));
}

}  // namespace
}  // namespace trv
