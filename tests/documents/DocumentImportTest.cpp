// Document import driven through the real main window under Xvfb, with the real pagepress,
// LibreOffice and Poppler: the chooser, the page list with its ticks, "开始导入", pages with
// their own ink, "上步" / "下步", two sections with two documents, "清空文档", closing the window
// during an import, and a machine without LibreOffice.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "DisplayEnvironment.h"
#include "DocumentFixtures.h"
#include "DocumentPages.h"
#include "DocumentUi.h"
#include "ImportExUnit.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "Paths.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

namespace trv {
namespace {

namespace fs = std::filesystem;

// One X server and one QApplication per test program.
test::DisplayEnvironment* g_env = test::AddDisplayEnvironment(1280, 800, "document_import_test");

using test::ButtonNamed;
using test::ChooseFileWhenAsked;
using test::Near;
using test::Press;
using test::PumpUntil;

// Copies of /bin/sleep under the names of programs that the import must never end.
class Decoys {
 public:
  Decoys() {
    const std::string dir = test::MakeTempDir("decoys");
    // A started program's process name is its file name, so these would be found by anything that
    // looks for processes by name.
    for (const char* name : {"pagepress", "soffice.bin", "WINWORD.EXE"}) {
      fs::copy_file("/bin/sleep", dir + "/" + name);
      procs_.emplace_back(std::make_unique<test::ChildProcess>());
      procs_.back()->Start({dir + "/" + name, "600"});
    }
  }
  bool AllRunning() {
    for (auto& p : procs_)
      if (!p->Running()) return false;
    return true;
  }

 private:
  std::vector<std::unique_ptr<test::ChildProcess>> procs_;
};

// Our own children running the real pagepress (the decoy of that name does not count).
int PagepressChildren() {
  // Goes through /proc and counts entries that pass three checks: parent, state and name. The link
  // to the executable then has the last word.
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    // Entries that are no processes, and processes that end between the listing and the reading,
    // yield no line and are passed over.
    if (!std::getline(stat, line)) continue;
    // The name stands in parentheses and may itself hold spaces or parentheses, so it runs from
    // the first "(" to the last ")". The state and the parent's id follow two characters after
    // that.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    // A zombie has ended and only waits to be reaped, so it does not count as running.
    if (ppid != getpid() || state == 'Z' || line.substr(open + 1, close - open - 1) != "pagepress") continue;
    std::error_code ec;
    // The decoy passes the name check too; only the file behind the process tells the two apart.
    if (fs::read_symlink(e.path() / "exe", ec) == fs::path(test::BinDir() + "/pagepress")) ++n;
  }
  return n;
}

class DocumentImportTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::OpenLessonWindow(form_, wiring_));
  }
  void TearDown() override {
    // Import windows are top-level widgets, found by object name, and are closed before the main
    // form they were opened from is destroyed.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QLatin1String("ImportExForm")) w->close();
    form_.reset();
    QCoreApplication::processEvents();
  }
  wb::TWhiteboard& Board() { return wiring_->Board(); }
  wb::TDrawForm& Section() { return *Board().CurrentSection(); }
  // Looks the window up afresh on each call, so null means that no import window is there. The
  // tests poll this to learn that an import has ended or a window has gone.
  docs::TImportExForm* ImportWindow() {
    auto* import = form_->findChild<docs::TDocumentImport*>(QStringLiteral("DocumentImport"));
    return import ? import->ImportWindow() : nullptr;
  }
  // " 从本机导入文档      " with the given file; waits for the page list.
  docs::TImportExForm* OpenDocument(const std::string& path, int pages) {
    if (!Press(QStringLiteral("导入文档"))) return nullptr;
    // Arranged before the press that brings up the chooser, so that the answer is ready when it
    // appears.
    ChooseFileWhenAsked(path);
    if (!Press(QStringLiteral(" 从本机导入文档      "))) return nullptr;
    docs::TImportExForm* w = nullptr;
    // The row count alone is not enough, as rows can be there while the import still runs; both
    // must hold. The lookup is part of the condition because the window appears only after the
    // press.
    PumpUntil([&] { return (w = ImportWindow()) && w->ViewFiles->topLevelItemCount() == pages && !w->Importing(); },
              90000);
    // The wait's own result is not used, so a timeout shows here, and the failure lists the
    // visible windows to tell what stood in the way.
    if (!w || w->ViewFiles->topLevelItemCount() != pages) {
      std::string names;
      for (QWidget* x : QApplication::topLevelWidgets())
        if (x->isVisible()) names += x->metaObject()->className() + std::string(" ");
      ADD_FAILURE() << "import window " << (w ? "shows \"" + w->ProgressBarLabel->text().toStdString() + "\", " +
                                                  std::to_string(w->ViewFiles->topLevelItemCount()) + " rows"
                                            : std::string("missing"))
                    << "; windows: " << names;
      return nullptr;
    }
    return w;
  }
  QRgb BaseAt(int x, int y) { return Section().BaseBitmap.pixel(x, y); }
  // Ink lies on a transparent layer of its own, so any alpha above zero means that something was
  // drawn there.
  bool InkAt(int x, int y) { return qAlpha(Section().InkLayer.Bitmap.pixel(x, y)) > 0; }
  // Drives the canvas handlers directly with a press, ten even moves and a release. From (100,
  // 100) to (300, 300) the fifth move lands on (200, 200), the point the tests look at.
  void Stroke(QPoint a, QPoint b) {
    wb::TDrawForm& f = Section();
    f.CanvasMouseDown(Qt::LeftButton, Qt::NoModifier, a.x(), a.y(), 0);
    for (int i = 1; i <= 10; ++i) {
      const QPoint p = a + (b - a) * i / 10;
      f.CanvasMouseMove(Qt::NoModifier, p.x(), p.y(), 0);
    }
    f.CanvasMouseUp(Qt::LeftButton, Qt::NoModifier, b.x(), b.y());
  }

  std::unique_ptr<shell::TmainForm> form_;
  // Filled in by OpenLessonWindow together with form_; the fixture does not delete it.
  shell::TLessonWiring* wiring_ = nullptr;
};

TEST_F(DocumentImportTest, TickedPagesBecomeTheSectionsPagesEachWithItsOwnInk) {
  Decoys decoys;
  const std::string deck = test::MakeOfficeDocument(test::MakeTempDir("deck"), "deck.pptx");
  ASSERT_FALSE(deck.empty());
  docs::TImportExForm* w = OpenDocument(deck, 3);
  ASSERT_NE(w, nullptr) << "the page list did not fill";
  EXPECT_EQ(w->LabelViewFile->text(), QStringLiteral("文档页面（3）"));
  EXPECT_EQ(w->ViewFiles->topLevelItem(1)->text(0), QStringLiteral(" 第 2 页"));
  // Leaves out the blue slide, so the section should get red and green, and a mix-up of pages
  // shows in the colour.
  w->ViewFiles->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  ASSERT_TRUE(Press(QStringLiteral("开始导入")));
  // The import window goes away when the import is done, so its absence is the sign to go on.
  ASSERT_TRUE(PumpUntil([&] { return ImportWindow() == nullptr; }));

  wb::TDrawForm& f = Section();
  ASSERT_EQ(f.PageImages.size(), 2u);
  EXPECT_EQ(f.PageNumber, 1);
  // The slide is scaled to a width of 1100: 1100 * 405 / 720 = 618.75, rounded to 619.
  EXPECT_EQ(f.BaseBitmap.size(), QSize(1100, 619)) << "the canvas takes the slide's shape";
  for (const std::string& p : f.PageImages) {
    // rfind from position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(p.rfind(f.PagesFolder, 0), 0u) << p << " lies in the section's own folder";
    EXPECT_TRUE(docs::IsSlidePageFile(p));
  }
  EXPECT_TRUE(Near(BaseAt(550, 300), 0xff0000));
  // The command's text depends on whether the section has pages, so it is refreshed before it is
  // read.
  form_->UpdateCommands();
  EXPECT_EQ(form_->Action(QStringLiteral("actInsertPointView"))->text(), QStringLiteral("清空文档"));

  Stroke({100, 100}, {300, 300});
  ASSERT_TRUE(InkAt(200, 200));
  ASSERT_TRUE(Press(QStringLiteral("下步")));
  EXPECT_TRUE(Near(BaseAt(550, 300), 0x00ff00)) << "the second page is the document's third";
  EXPECT_FALSE(InkAt(200, 200)) << "ink of page 1 stays on page 1";
  // The midpoint of this stroke is (800, 450), well away from the first stroke, so each check can
  // belong to one page only.
  Stroke({700, 400}, {900, 500});
  ASSERT_TRUE(Press(QStringLiteral("上步")));
  EXPECT_TRUE(Near(BaseAt(550, 300), 0xff0000));
  EXPECT_TRUE(InkAt(200, 200));
  EXPECT_FALSE(InkAt(800, 450));
  // Going forward again shows that the second page's ink was kept as well, not just the first
  // page's.
  ASSERT_TRUE(Press(QStringLiteral("下步")));
  EXPECT_TRUE(InkAt(800, 450));

  // "新建" ends no process of any name; the decoys keep running through all of it.
  test::AcceptMessageBoxes(qApp, nullptr, /*firstOnly=*/true);
  // Asks a question first, which the line above arranges to have accepted.
  Board().actNewExecute();
  EXPECT_TRUE(decoys.AllRunning()) << "a process this program did not start was ended";
}

TEST_F(DocumentImportTest, TwoDocumentsInTwoSectionsBothKeepWorking) {
  const std::string dir = test::MakeTempDir("two");
  const std::string deck = test::MakeOfficeDocument(dir, "deck.pptx");
  ASSERT_FALSE(deck.empty());
  // These colours differ from those of the slides, so a page from the wrong document would be
  // noticed.
  ASSERT_TRUE(test::WriteColourPdf(dir + "/report.pdf", {0xffff00, 0x00ffff, 0xff00ff}));
  ASSERT_NE(OpenDocument(deck, 3), nullptr);
  ASSERT_TRUE(Press(QStringLiteral("开始导入")));
  ASSERT_TRUE(PumpUntil([&] { return ImportWindow() == nullptr; }));
  // Kept as a pointer because Section() follows the current section and will soon mean the other
  // one.
  wb::TDrawForm* first = &Section();

  Board().ListClick(1);
  ASSERT_NE(&Section(), first);
  ASSERT_NE(OpenDocument(dir + "/report.pdf", 3), nullptr);
  ASSERT_TRUE(Press(QStringLiteral("开始导入")));
  ASSERT_TRUE(PumpUntil([&] { return ImportWindow() == nullptr; }));
  wb::TDrawForm* second = &Section();
  // 1100 * 841.89 / 595.28 is about 1555.7, which rounds to 1556.
  EXPECT_EQ(second->BaseBitmap.size(), QSize(1100, 1556)) << "an A4 page gives an A4 canvas";
  EXPECT_TRUE(Near(BaseAt(550, 700), 0xffff00));

  // Both imports use the same program-wide import machinery, so the first section's files must not
  // be touched by the second run.
  for (const std::string& p : first->PageImages) EXPECT_TRUE(fs::exists(p)) << p << " was removed by the second import";
  Board().ListClick(0);
  // One step on from the first page of the full deck is the blue slide, read from a file written
  // before the second import.
  ASSERT_TRUE(Press(QStringLiteral("下步")));
  EXPECT_TRUE(Near(BaseAt(550, 300), 0x0000ff));

  // "清空文档" removes this section's pages and folder only.
  const std::string folder = first->PagesFolder;
  ASSERT_TRUE(Press(QStringLiteral("清空文档")));
  EXPECT_TRUE(first->PageImages.empty());
  EXPECT_FALSE(fs::exists(folder));
  for (const std::string& p : second->PageImages) EXPECT_TRUE(fs::exists(p));
  form_->UpdateCommands();
  EXPECT_EQ(form_->Action(QStringLiteral("actInsertPointView"))->text(), QStringLiteral("导入文档"));
}

TEST_F(DocumentImportTest, ClosingTheWindowDuringAnImportEndsOurChildAndKeepsTheSection) {
  Decoys decoys;
  const std::string report = test::MakeOfficeDocument(test::MakeTempDir("close"), "report.docx");
  ASSERT_FALSE(report.empty());
  ASSERT_TRUE(Press(QStringLiteral("导入文档")));
  ChooseFileWhenAsked(report);
  ASSERT_TRUE(Press(QStringLiteral(" 从本机导入文档      ")));
  docs::TImportExForm* w = nullptr;
  // OpenDocument is not used here because it waits for the import to end; this test needs the
  // moment while it is still running.
  ASSERT_TRUE(PumpUntil([&] { return (w = ImportWindow()) && w->Importing(); }));
  // Shows that there is a child to end; without this, the later wait for zero would also pass if
  // none had ever started.
  EXPECT_EQ(PagepressChildren(), 1);
  w->close();
  ASSERT_TRUE(PumpUntil([&] { return ImportWindow() == nullptr; }));
  // Closing does not wait for pagepress; it ends soon after, by itself.
  EXPECT_TRUE(PumpUntil([&] { return PagepressChildren() == 0; }, 30000)) << "our pagepress still runs";
  EXPECT_TRUE(Section().PageImages.empty());
  EXPECT_TRUE(decoys.AllRunning()) << "a process this program did not start was ended";
}

// Entries of the program's temporary folder (pagepress works in pagepress-* folders there).
std::set<std::string> TempEntries() {
  // Names only, in a set, so two listings can be compared whatever order the folder gives them in.
  // A folder that cannot be read gives an empty set.
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(trv::platform::TempRoot(), ec)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(DocumentImportTest, ClosingTheWindowInAPageThatTakesLongToDrawEndsTheImportAndLeavesNothing) {
  const std::string dir = test::MakeTempDir("slow");
  ASSERT_TRUE(test::WriteSlowPagePdf(dir + "/slow.pdf"));
  // Taken after the fixture's own folder and file are made, so that only what the import adds can
  // make a difference.
  const std::set<std::string> before = TempEntries();
  ASSERT_TRUE(Press(QStringLiteral("导入文档")));
  ChooseFileWhenAsked(dir + "/slow.pdf");
  ASSERT_TRUE(Press(QStringLiteral(" 从本机导入文档      ")));
  docs::TImportExForm* w = nullptr;
  // The gauge knows the two pages once pagepress starts drawing the first.
  ASSERT_TRUE(PumpUntil([&] { return (w = ImportWindow()) && w->Importing() && w->sGauge1->maximum() == 2; }, 60000));
  w->close();
  ASSERT_TRUE(PumpUntil([&] { return ImportWindow() == nullptr; }));
  // The limit is far below the minutes that drawing the page takes, so a child that merely
  // finished its work would come too late.
  ASSERT_TRUE(PumpUntil([&] { return PagepressChildren() == 0; }, 30000)) << "pagepress went on drawing";
  // Compared only after the child has gone, since until then its working folder may rightly still
  // exist.
  EXPECT_EQ(TempEntries(), before) << "the import left something in the temporary folder";
  EXPECT_TRUE(Section().PageImages.empty());
}

TEST_F(DocumentImportTest, ADocumentOfManyPagesBringsTheFirstPagesAndTheTeacherIsTold) {
  const std::string dir = test::MakeTempDir("many");
  ASSERT_TRUE(test::WriteBlankPagesPdf(dir + "/many.pdf", 100000));
  QString shown;
  // Set up before the document is opened, because the message may come while OpenDocument is still
  // waiting for the list.
  test::AcceptMessageBoxes(form_.get(), &shown, /*firstOnly=*/true);
  // The list is expected to stop at kMaxImportPages rows, though the file holds 100000 pages.
  docs::TImportExForm* w = OpenDocument(dir + "/many.pdf", docs::kMaxImportPages);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return !shown.isEmpty(); }, 30000)) << "the teacher was not told";
  EXPECT_EQ(shown, QString::fromStdString(docs::PageLimitMessage(100000, docs::kMaxImportPages)));
  EXPECT_EQ(w->LabelViewFile->text(), QStringLiteral("文档页面（%1）").arg(docs::kMaxImportPages));
  int jpgs = 0;
  // The comparison adds 1 for each .jpg, so this counts the page pictures on disk and shows that
  // no pages beyond the limit were drawn.
  for (const auto& e : fs::directory_iterator(docs::ImportFolder())) jpgs += e.path().extension() == ".jpg";
  EXPECT_EQ(jpgs, docs::kMaxImportPages);
}

TEST_F(DocumentImportTest, WithoutLibreOfficeOfficeFilesShowTheDriverNoticeAndPdfsStillImport) {
  const std::string dir = test::MakeTempDir("nooffice");
  // Made first, because this fixture itself needs soffice, which the changed PATH hides.
  const std::string report = test::MakeOfficeDocument(dir, "report.docx");
  ASSERT_FALSE(report.empty());
  ASSERT_TRUE(test::WriteColourPdf(dir + "/plain.pdf", test::kSlideColours));
  const std::string path = getenv("PATH");
  // An empty folder as the whole PATH makes the search for LibreOffice fail without touching the
  // installation.
  setenv("PATH", test::MakeTempDir("emptypath").c_str(), 1);
  ASSERT_TRUE(Press(QStringLiteral("导入文档")));
  ChooseFileWhenAsked(report);
  ASSERT_TRUE(Press(QStringLiteral(" 从本机导入文档      ")));
  docs::TImportExForm* w = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (w = ImportWindow()) && w->PanelNoImagePrinter->isVisible(); }));
  EXPECT_EQ(w->ProgressBarLabel->text(), QStringLiteral("文档导入驱动不存在，请安装。"));
  EXPECT_TRUE(w->InstallCommand->text().contains(QStringLiteral("libreoffice-writer")));
  EXPECT_FALSE(w->Importing());
  // With no pages listed there is nothing to import, so the button has to stay off.
  EXPECT_FALSE(w->ButtonNewInport->isEnabled());
  w->close();
  ASSERT_TRUE(PumpUntil([&] { return ImportWindow() == nullptr; }));
  EXPECT_NE(OpenDocument(dir + "/plain.pdf", 3), nullptr) << "a PDF needs no LibreOffice";
  // The environment belongs to the whole process, and later tests need LibreOffice again.
  setenv("PATH", path.c_str(), 1);
}

TEST_F(DocumentImportTest, SavingPicturesAsksBeforeReplacingAFile) {
  const std::string dir = test::MakeTempDir("save");
  ASSERT_TRUE(test::WriteColourPdf(dir + "/plain.pdf", test::kSlideColours));
  docs::TImportExForm* w = OpenDocument(dir + "/plain.pdf", 3);
  ASSERT_NE(w, nullptr);
  const std::string out = test::MakeTempDir("pictures");
  // Stands in the way of the second page's picture; its seven bytes are checked after the save.
  std::ofstream(out + "/2.jpg") << "keep me";
  // "否": the file that was there stays; the others are written.
  QTimer::singleShot(300, [] {
    // The box runs its own event loop inside SaveAsPictures, so the click has to be scheduled
    // before that call. With no message box open the timer does nothing.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(QMessageBox::No)->click();
  });
  w->SaveAsPictures(QString::fromStdString(out));
  EXPECT_TRUE(fs::exists(out + "/1.jpg"));
  EXPECT_TRUE(fs::exists(out + "/3.jpg"));
  EXPECT_EQ(fs::file_size(out + "/2.jpg"), 7u) << "replaced without asking";

  // A row dropped on another swaps caption and picture with it.
  const QString first = w->ViewFiles->PathAt(0), third = w->ViewFiles->PathAt(2);
  w->ViewFiles->SwapRows(0, 2);
  EXPECT_EQ(w->ViewFiles->PathAt(0), third);
  EXPECT_EQ(w->ViewFiles->PathAt(2), first);
  // The caption still says page 3 in the first row: it names the page in the document, not the
  // place in the list.
  EXPECT_EQ(w->ViewFiles->topLevelItem(0)->text(0), QStringLiteral(" 第 3 页"));
}

TEST_F(DocumentImportTest, ALockedPdfIsReportedWithItsCodeAndChangesNothing) {
  const std::string locked = test::MakeOfficeDocument(test::MakeTempDir("locked"), "locked.pdf", "secret");
  ASSERT_FALSE(locked.empty());
  QString shown;
  test::AcceptMessageBoxes(form_.get(), &shown, /*firstOnly=*/true);
  ASSERT_TRUE(Press(QStringLiteral("导入文档")));
  ChooseFileWhenAsked(locked);
  ASSERT_TRUE(Press(QStringLiteral(" 从本机导入文档      ")));
  ASSERT_TRUE(PumpUntil([&] { return !shown.isEmpty(); }, 60000)) << "the failure was not reported";
  // The message carries the full path and the error code; 7 is the one expected for a PDF that
  // needs a password.
  EXPECT_EQ(shown, QStringLiteral("文件名%1\n导入失败,错误代码(7)。").arg(QString::fromStdString(locked)));
  docs::TImportExForm* w = ImportWindow();
  // Unlike after a successful import, the window stays open, but with an empty list and nothing to
  // start.
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->ViewFiles->topLevelItemCount(), 0);
  EXPECT_FALSE(w->ButtonNewInport->isEnabled());
  EXPECT_TRUE(Section().PageImages.empty());
}

TEST_F(DocumentImportTest, AMovieFileIsToldApartByItsBytesAndImportsNothing) {
  const std::string dir = test::MakeTempDir("movie");
  const std::string movie = dir + "/lesson.pdf";  // named like a document, a movie inside
  // "CWS" opens a compressed Flash movie. The length 4 is needed because the text holds zero
  // bytes, at which a plain C string would end.
  std::ofstream(movie, std::ios::binary) << "CWS" << std::string("\x0a\x10\x00\x00", 4);
  QString shown;
  test::AcceptMessageBoxes(form_.get(), &shown, /*firstOnly=*/true);
  ASSERT_TRUE(Press(QStringLiteral("导入文档")));
  ChooseFileWhenAsked(movie);
  ASSERT_TRUE(Press(QStringLiteral(" 从本机导入文档      ")));
  ASSERT_TRUE(PumpUntil([&] { return !shown.isEmpty(); })) << "the movie file was not refused";
  EXPECT_EQ(shown, QString::fromStdString(docs::MovieFileMessage(movie)));
  // The file is refused before any import window is made, so there is no window to wait for or
  // close.
  EXPECT_EQ(ImportWindow(), nullptr) << "no conversion was started";
  EXPECT_TRUE(Section().PageImages.empty());
}

TEST_F(DocumentImportTest, TheFlashButtonRefusesAMovieFileWithAMessage) {
  const std::string movie = test::MakeTempDir("flash") + "/intro.swf";
  // "FWS" marks an uncompressed movie, the other common form beside the one in the test above.
  std::ofstream(movie, std::ios::binary) << "FWS" << std::string("\x0a\x10\x00\x00", 4);
  QString shown;
  test::AcceptMessageBoxes(form_.get(), &shown, /*firstOnly=*/true);
  ChooseFileWhenAsked(movie);
  QAction* flash = form_->Action(QStringLiteral("actInsertFlash"));
  ASSERT_NE(flash, nullptr);
  // A disabled action ignores trigger(), so the test waits until it is enabled; otherwise the
  // later wait would fail for the wrong reason.
  ASSERT_TRUE(PumpUntil([&] { return flash->isEnabled(); })) << "\"动画\" stays disabled with a section shown";
  flash->trigger();
  ASSERT_TRUE(PumpUntil([&] { return !shown.isEmpty(); })) << "the movie file was not refused";
  // The same message as for a movie chosen through the document import, so both ways in must give
  // the same answer.
  EXPECT_EQ(shown, QString::fromStdString(docs::MovieFileMessage(movie)));
  EXPECT_EQ(ImportWindow(), nullptr);
  EXPECT_TRUE(Section().PageImages.empty());
}

}  // namespace
}  // namespace trv
