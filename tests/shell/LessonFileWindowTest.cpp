// Lesson files through the real main window with its real wiring, as a teacher uses them: the
// menu commands pressed by name, files chosen in the real dialogs, questions answered in the real
// message boxes. A lesson with every kind of object, ink, a ruled background, document pages and
// panels on three sections comes back pixel for pixel in a new window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>

#include "BackgroundUnit.h"
#include "DisplayEnvironment.h"
#include "DrawUnit.h"
#include "FileObjControlUnit.h"
#include "InputTextUnit.h"
#include "LessonFile.h"
#include "LessonFileWiring.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "MediaControlUnit.h"
#include "StartupUnit.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

namespace trv::shell {
namespace {

// Sound for the music clip's player.
[[maybe_unused]] auto* const g_env = test::AddDisplayEnvironment(1400, 900, "lesson_file_window_test", true);

using test::AnswerFileDialog;
using test::PumpUntil;
using test::SendMouse;
using test::VisibleTopLevel;

// Presses the button of the next message box whose caption is `button`, keeping its text.
void AnswerQuestion(const QString& button, QString* text = nullptr) {
  // The answer is armed before the action that raises the box. A timer polls for it because a
  // modal box runs its own event loop, where timers still fire. A given `text` must stay alive
  // until the click.
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, button, text] {
    auto* box = VisibleTopLevel<QMessageBox>();
    if (!box) return;
    for (QAbstractButton* b : box->buttons()) {
      // The caption has to match exactly. A box without such a button is left open and looked at
      // again on the next tick, so several armed answers can wait side by side.
      if (b->text() != button) continue;
      if (text) *text = box->text();
      // Deferred deletion, since this code runs inside the timer's own timeout signal. The text is
      // copied before the click, which may end the life of the box.
      timer->deleteLater();
      b->click();
      return;
    }
  });
  timer->start(20);
}

// Builds a PCM WAV file in memory: mono, 16 bits, 8000 samples a second. For 1500 ms that is 12000
// samples, so 24000 bytes of zeros follow the 44 header bytes.
QByteArray SilentWav(int ms) {
  const int samples = 8000 * ms / 1000;
  QByteArray d;
  auto u32 = [&](uint32_t v) { d.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { d.append(reinterpret_cast<const char*>(&v), 2); };
  d.append("RIFF");
  // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8 of
  // the data chunk's header, then the samples.
  u32(36 + samples * 2);
  d.append("WAVEfmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  d.append("data");
  u32(samples * 2);
  d.append(QByteArray(samples * 2, '\0'));
  return d;
}

// Each test gets its own folder and window. The helpers look up board, section and file wiring
// afresh on each call, so they follow both a change of section and a restart through Start().
class LessonFileWindow : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = QString::fromStdString(test::MakeTempDir("lessons"));
    Start();
  }
  void TearDown() override {
    // Destroying the window sends no close event, so a modified lesson raises no question here
    // that nobody would answer.
    form_.reset();
    QCoreApplication::processEvents();
  }
  // A new main window, as a new start of the program shows it.
  void Start() {
    // The old window goes first, so two never exist together. References taken earlier from
    // Board(), Section() or Files() are dead after this; wiring_ is filled in again by the next
    // call.
    form_.reset();
    ASSERT_TRUE(test::OpenLessonWindow(form_, wiring_));
  }
  wb::TWhiteboard& Board() { return wiring_->Board(); }
  wb::TDrawForm& Section() { return *Board().CurrentSection(); }
  TLessonFileWiring& Files() { return *form_->findChild<TLessonFileWiring*>(); }
  void Press(const char* action) {
    // The enabled state is brought up to date first, because the assertion below reads it. A
    // failed assertion leaves only this helper, not the test that called it.
    form_->UpdateCommands();
    QAction* a = form_->Action(QLatin1String(action));
    ASSERT_TRUE(a && a->isEnabled()) << action;
    a->trigger();
  }
  // Sends the stroke to the section shown at the time of the call. The eight moves are rounded to
  // whole pixels: from (60, 60) to (400, 90) the first lands on (103, 64), and the last falls
  // exactly on `to`.
  void Drag(QPoint from, QPoint to) {
    QWidget* view = Section().PaintBox;
    SendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 8; ++i) SendMouse(view, QEvent::MouseMove, from + (to - from) * i / 8, Qt::LeftButton);
    SendMouse(view, QEvent::MouseButtonRelease, to, Qt::NoButton);
    QCoreApplication::processEvents();
  }
  void Shape(const char* action, QPoint from, QPoint to) {
    Press(action);
    Drag(from, to);
  }
  QString Write(const QString& name, const QByteArray& bytes) {
    QFile f(dir_ + "/" + name);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return f.fileName();
  }
  // Only the left 40 of 64 columns are filled; the rest stays transparent, so a lost alpha channel
  // would change the screenshots.
  QString Picture(const QString& name, QColor colour) {
    QImage img(64, 48, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.fillRect(0, 0, 40, 48, colour);
    // The painter must let go of the image before it is saved.
    p.end();
    img.save(dir_ + "/" + name, "PNG");
    return dir_ + "/" + name;
  }
  void SaveAs(const QString& path) {
    // Armed before the press, as the dialog may hold up the trigger until it is answered.
    AnswerFileDialog({path});
    Press("actSaveLessonAs");
    // Both conditions count: the new path alone would not show that the lesson is unmodified
    // again.
    ASSERT_TRUE(PumpUntil([&] { return Files().LessonPath() == path && !Files().Modified(); }, 30000))
        << "not saved to " << path.toStdString();
  }
  // Does not wait for the result, since a refused file never becomes the lesson path. Callers wait
  // for the outcome they expect.
  void Open(const QString& path) {
    AnswerFileDialog({path});
    Press("actOpenLesson");
  }
  // Every section as the window shows it, guides of the current objects left out.
  std::vector<QImage> Screens() {
    // Has side effects: it clears the selection in each section and leaves the first one shown.
    // Both sides of a comparison must therefore be taken through it.
    std::vector<QImage> shots;
    for (int i = 0; i < Board().SectionCount(); ++i) {
      Board().ListClick(i);
      wb::TDrawForm& f = Section();
      f.ObjectLayer->SelectNone();
      f.ObjectLayer->Current = nullptr;
      f.ObjectLayer->Repaint();
      test::Pump(50);
      // The canvas as the view paints it (the window around it may differ in size).
      shots.push_back(f.PaintBox->grab().toImage());
    }
    Board().ListClick(0);
    return shots;
  }

  QString dir_;
  std::unique_ptr<TmainForm> form_;
  TLessonWiring* wiring_ = nullptr;  // owned by the window
};

TEST_F(LessonFileWindow, LessonWithEveryKindComesBackPixelForPixelInANewWindow) {
  // Section 1: ink of both pens, lines, shapes, polygons, teaching aids, a text box.
  Drag({60, 60}, {400, 90});
  Press("actHighlighter");
  Drag({60, 120}, {400, 150});
  Board().SetPenColor(wb::TWhiteboard::kBlue);
  Shape("actLineArrow", {80, 200}, {300, 240});
  Shape("actLineWave", {80, 260}, {300, 260});
  Shape("actRectangle", {420, 60}, {520, 140});
  Shape("actEllipse", {540, 60}, {640, 140});
  Shape("actTriangle", {420, 180}, {520, 260});
  Shape("actRuler", {80, 320}, {500, 330});
  Shape("actProtractor", {560, 300}, {760, 310});
  Shape("actCompass", {300, 420}, {420, 430});
  Press("actText");
  Drag({650, 180}, {850, 260});
  wb::TInputTextForm* editor = wb::InputTextForm(Board());
  // The editor opens in answer to the drag, so the test waits for it before filling it in; OK then
  // ends the editing.
  ASSERT_TRUE(editor && PumpUntil([&] { return editor->isVisible(); }));
  editor->Memo->setPlainText(QStringLiteral("课件 lesson\n第二行"));
  editor->OkButton->click();

  // Section 2: a ruled background, a picture, a formula, an attachment and a music clip.
  Press("actNextSection");
  wb::DrawBackground(Section(), 3, wb::TWhiteboard::kGreen);
  AnswerFileDialog({Picture("red.png", Qt::red)});
  Press("actPicture");
  ASSERT_TRUE(PumpUntil([&] { return Section().ObjectLayer->Objects().size() == 1; }));
  // Added directly, with its formula fields set by hand. It has to stay the last object of this
  // section, because the check after reopening reads Objects().back().
  wb::TRulerBase* formula = Section().ObjectLayer->AddPictureImage(QImage(Picture("formula.png", Qt::blue)));
  ASSERT_NE(formula, nullptr);
  formula->Formula = "\\sqrt{x}";
  formula->FormulaColour = "#0000FF";
  Section().ObjectLayer->MoveObject(formula, 200, 150);
  Press("actsbLine");
  Drag({300, 400}, {600, 420});
  AnswerFileDialog({Write("讲义.txt", "notes")});
  Press("actAttachment");
  // Attachments and clips are found as child forms of the section, not in the object layer's list.
  ASSERT_TRUE(PumpUntil([&] { return Section().findChildren<wb::TFileObjControlForm*>().size() == 1; }));
  AnswerFileDialog({Write("song.wav", SilentWav(1500))});
  Press("actMusic");
  ASSERT_TRUE(PumpUntil([&] { return Section().findChildren<wb::TMediaControlForm*>().size() == 1; }));
  Section().findChildren<wb::TMediaControlForm*>().first()->move(200, 31);

  // Section 3: document pages, each with its own ink and objects.
  Press("actNextSection");
  wb::TDrawForm& doc = Section();
  for (int p = 1; p <= 2; ++p) {
    QImage page(300, 200, QImage::Format_RGB32);
    // A different colour for each page makes a mix-up of pages visible in the screenshots.
    page.fill(p == 1 ? QColor(250, 240, 200) : QColor(200, 240, 250));
    page.save(dir_ + QStringLiteral("/page%1.jpg").arg(p), "JPG");
    doc.PageImages.push_back((dir_ + QStringLiteral("/page%1.jpg").arg(p)).toStdString());
  }
  // PageNumber counts from 1, PageImages from 0, so page 1 is PageImages[0].
  doc.PageNumber = 1;
  Board().LoadPageImage(doc, doc.PageImages[0]);
  Drag({100, 100}, {300, 150});
  Shape("actSquare", {400, 100}, {480, 180});
  Press("actPPTNext");
  Press("actsbLine");
  Drag({100, 300}, {300, 350});
  ASSERT_EQ(doc.PageNumber, 2);
  ASSERT_EQ(doc.InkPageNumber, 2) << "ink is kept per page";
  Board().ListClick(0);

  EXPECT_TRUE(Files().Modified());
  EXPECT_TRUE(form_->windowTitle().startsWith(QStringLiteral("*"))) << form_->windowTitle().toStdString();
  std::vector<size_t> objects;
  // Objects() holds those of the page shown, so the count for section 3 is that of page 2; the
  // square on page 1 is checked at the end.
  for (int i = 0; i < 3; ++i) objects.push_back(Board().Section(i)->ObjectLayer->Objects().size());
  // Taken before the restart, which destroys these sections.
  const std::vector<QImage> before = Screens();
  const QString path = dir_ + "/三节课.trvlesson";
  // Without the wrapper a failed save would end only SaveAs, and the test would go on to open a
  // file that may not exist.
  ASSERT_NO_FATAL_FAILURE(SaveAs(path));
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("三节课 - ") + ApplicationTitle());

  ASSERT_NO_FATAL_FAILURE(Start());
  Open(path);
  ASSERT_TRUE(PumpUntil([&] { return Files().LessonPath() == path; }, 30000)) << "the lesson did not open";
  EXPECT_FALSE(Files().Modified());
  ASSERT_EQ(Board().SectionCount(), 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Board().Section(i)->ObjectLayer->Objects().size(), objects[i]) << "section " << i + 1;
  EXPECT_EQ(Board().Section(1)->ObjectLayer->Objects().back()->Formula, "\\sqrt{x}");
  const std::vector<QImage> after = Screens();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    // Has to hold before the loops, which use the old picture's bounds to read the new one.
    ASSERT_EQ(after[i].size(), before[i].size());
    int differ = 0;
    for (int y = 0; y < before[i].height(); ++y)
      for (int x = 0; x < before[i].width(); ++x) differ += before[i].pixel(x, y) != after[i].pixel(x, y) ? 1 : 0;
    EXPECT_EQ(differ, 0) << "section " << i + 1 << " differs in " << differ << " pixels";
    // Leaves the pair in the test root for comparison by eye, before2.png and after2.png for
    // section 2. The check above is not fatal, so the remaining sections are still compared.
    if (differ) {
      before[i].save(QString::fromStdString(test::TestRoot()) + QStringLiteral("/before%1.png").arg(i + 1));
      after[i].save(QString::fromStdString(test::TestRoot()) + QStringLiteral("/after%1.png").arg(i + 1));
    }
  }

  // The other page of the document keeps its own ink.
  Board().ListClick(2);
  wb::TDrawForm& opened = Section();
  ASSERT_EQ(opened.PageImages.size(), 2u);
  // A QImage copy keeps its pixels when the layer's bitmap changes, so page 2 can still be
  // compared after paging back.
  const QImage page2 = opened.InkLayer.Bitmap;
  Press("actPPTPrevious");
  EXPECT_EQ(opened.InkPageNumber, 1);
  EXPECT_NE(opened.InkLayer.Bitmap, page2);
  EXPECT_EQ(opened.ObjectLayer->Objects().size(), 1u) << "the square of page 1";
}

TEST_F(LessonFileWindow, DamagedFileIsRefusedWithAMessageAndTheLessonStays) {
  // The stroke makes the lesson modified, so opening another file first raises the save question
  // and only then the warning.
  Drag({60, 60}, {300, 60});
  wb::TDrawForm* first = Board().Section(0);
  const QImage ink = first->InkLayer.Bitmap;
  // Starts with the signature of a ZIP entry but has no valid archive behind it, so looking at the
  // first bytes alone would not reject it.
  const QString broken = Write("坏的.trvlesson", QByteArray("PK\x03\x04 not really a package"));
  AnswerQuestion(QStringLiteral("不保存"));
  QString message;
  auto* watch = new QTimer(qApp);
  QObject::connect(watch, &QTimer::timeout, watch, [&message, watch] {
    auto* box = VisibleTopLevel<QMessageBox>();
    // The icon tells the two boxes apart: this watcher passes over the save question, which the
    // answer armed above deals with.
    if (!box || box->icon() != QMessageBox::Warning) return;
    message = box->text();
    watch->deleteLater();
    box->accept();
  });
  watch->start(20);
  Open(broken);
  ASSERT_TRUE(PumpUntil([&] { return !message.isEmpty(); }, 20000));
  EXPECT_TRUE(message.startsWith(QStringLiteral("无法打开课件："))) << message.toStdString();
  // The same section object with the same ink shows that the failed open did not replace the
  // lesson.
  EXPECT_EQ(Board().Section(0), first);
  EXPECT_EQ(first->InkLayer.Bitmap, ink);
}

TEST_F(LessonFileWindow, UnsavedChangesAreAskedAboutBeforeNewAndClose) {
  EXPECT_EQ(form_->windowTitle(), ApplicationTitle()) << "a fresh lesson shows the program's title";
  Drag({60, 60}, {300, 60});
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("*未命名课件 - ") + ApplicationTitle());

  // 取消 keeps everything.
  wb::TDrawForm* first = Board().Section(0);
  QString question;
  AnswerQuestion(QStringLiteral("取消"), &question);
  Press("actNewLesson");
  ASSERT_TRUE(PumpUntil([&] { return !question.isEmpty(); }));
  EXPECT_EQ(question, QStringLiteral("课件“未命名课件”已修改，是否保存？"));
  EXPECT_EQ(Board().Section(0), first);
  EXPECT_TRUE(Files().Modified());

  // 不保存 starts the new lesson without asking "确定新建吗？" as well.
  AnswerQuestion(QStringLiteral("不保存"));
  // Only one answer is armed. A second question would stay open, and the wait below would not
  // succeed.
  Press("actNewLesson");
  ASSERT_TRUE(PumpUntil([&] { return Board().Section(0) != first && Board().SectionCount() == 3; }));
  EXPECT_FALSE(Files().Modified());
  EXPECT_EQ(form_->windowTitle(), ApplicationTitle());

  // Closing with changes: 保存 goes through the save dialog and the window closes.
  Drag({60, 90}, {300, 90});
  const QString path = dir_ + "/收尾.trvlesson";
  AnswerQuestion(QStringLiteral("保存"));
  AnswerFileDialog({path});
  // Queued, so that close() runs inside the event loop of the wait below, with the answers to the
  // question and the save dialog already armed.
  QMetaObject::invokeMethod(form_.get(), [this] { form_->close(); }, Qt::QueuedConnection);
  ASSERT_TRUE(PumpUntil([&] { return !form_->isVisible(); }, 30000)) << "the window did not close";
  EXPECT_TRUE(QFileInfo(path).isFile());
  wb::TLesson saved;
  QString error;
  // Reads the file without a window, to show that what was written before closing is a complete
  // lesson, including the two sections without ink.
  ASSERT_TRUE(wb::ReadLessonFile(path.toStdString(), test::MakeTempDir("read"), saved, error)) << error.toStdString();
  EXPECT_EQ(saved.sections.size(), 3u);
}

}  // namespace
}  // namespace trv::shell
