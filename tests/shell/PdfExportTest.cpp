// "导出PDF..." in the real main window: sections with known page colours and ink are exported
// and Poppler's rendering of every page is compared with what the screen showed of its canvas.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>

#include "ApplicationTitle.h"
#include "DisplayEnvironment.h"
#include "DrawUnit.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "SectionPdfExport.h"
#include "SettingsUnit.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

namespace trv::shell {
namespace {

[[maybe_unused]] auto* const g_env = test::AddDisplayEnvironment(1600, 1000, "pdf_export_test");

using test::SendMouse;

constexpr int kW = 640, kH = 480;

QImage OnScreen(QWidget* w, const QRect& r) {
  const QPoint g = w->mapToGlobal(r.topLeft());
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, g.x(), g.y(), r.width(), r.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// Share of pixels whose channels all lie within tolerance of the other picture's.
double SameShare(const QImage& a, const QImage& b, int tolerance) {
  if (a.size() != b.size()) return 0;
  int64_t same = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      same += std::abs(qRed(p) - qRed(q)) <= tolerance && std::abs(qGreen(p) - qGreen(q)) <= tolerance &&
              std::abs(qBlue(p) - qBlue(q)) <= tolerance;
    }
  }
  return static_cast<double>(same) / (a.width() * a.height());
}

// Of the pixels of `want` that are not the page colour, the share that `got` has within one pixel
// of the same place (a renderer may place a picture's pixels one off, never further).
double InkFoundShare(const QImage& got, const QImage& want, QColor page) {
  if (got.size() != want.size()) return 0;
  auto ink = [&](const QImage& img, int x, int y) {
    const QRgb p = img.pixel(x, y);
    return std::abs(qRed(p) - page.red()) + std::abs(qGreen(p) - page.green()) + std::abs(qBlue(p) - page.blue()) > 60;
  };
  int64_t wanted = 0, found = 0;
  for (int y = 1; y + 1 < want.height(); ++y)
    for (int x = 1; x + 1 < want.width(); ++x) {
      if (!ink(want, x, y)) continue;
      ++wanted;
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) near = ink(got, x + dx, y + dy);
      found += near;
    }
  return wanted == 0 ? 1.0 : static_cast<double>(found) / wanted;
}

class PdfExport : public testing::Test {
 protected:
  void SetUp() override {
    // A teacher who chose a microphone before: the options do not open over the page.
    WriteSetting(keys::CaptureDirectSoundGUID, test::PulseServer::MonitorSource());
    WriteSetting(keys::CaptureDirectSoundIndex, "1");
    ASSERT_TRUE(test::OpenLessonWindow(form_, wiring_));
  }
  void TearDown() override { form_.reset(); }
  wb::TWhiteboard& Board() { return wiring_->Board(); }
  wb::TDrawForm& Section() { return *Board().CurrentSection(); }
  void Press(const char* action) {
    form_->UpdateCommands();
    QAction* a = form_->Action(QLatin1String(action));
    ASSERT_NE(a, nullptr) << action;
    ASSERT_TRUE(a->isEnabled()) << action;
    a->trigger();
  }
  void Stroke(QPoint from, QPoint to) {
    QWidget* view = Section().PaintBox;
    SendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= 20; ++i) SendMouse(view, QEvent::MouseMove, from + (to - from) * i / 20, Qt::LeftButton);
    SendMouse(view, QEvent::MouseButtonRelease, to, Qt::NoButton);
    QCoreApplication::processEvents();
  }
  // "导出PDF...", the dialog filled in as the teacher would, then OK; waits for the file.
  void Export(const std::string& path, bool currentOnly) {
    Press("actExportPdf");
    wb::TPdfExportDialog* dialog = nullptr;
    ASSERT_TRUE(test::PumpUntil(
        [&] {
          dialog = form_->findChild<wb::TPdfExportDialog*>();
          return dialog && dialog->isVisible();
        },
        8000));
    EXPECT_TRUE(dialog->AllSections->isChecked()) << "every section by default";
    if (currentOnly) dialog->CurrentSectionOnly->click();
    dialog->FileEdit->setText(QString::fromStdString(path));
    dialog->findChild<QPushButton*>(QStringLiteral("buttonOk"))->click();
    ASSERT_TRUE(test::PumpUntil([&] { return QFileInfo::exists(QString::fromStdString(path)); }, 15000));
  }
  // The pages as Poppler renders them, at one pixel per point.
  static std::vector<QImage> Pages(const std::string& pdf) {
    const std::string prefix = test::MakeTempDir("pages") + "/p";
    const test::CommandResult r = test::RunCommand({"pdftoppm", "-r", "72", "-png", pdf, prefix}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<QImage> pages;
    for (int i = 1;; ++i) {
      const QImage page(QString::fromStdString(prefix + "-" + std::to_string(i) + ".png"));
      if (page.isNull()) break;
      pages.push_back(page.convertToFormat(QImage::Format_RGB32));
    }
    return pages;
  }

  std::unique_ptr<TmainForm> form_;
  TLessonWiring* wiring_ = nullptr;
};

TEST_F(PdfExport, EverySectionIsAPageAsTheScreenShowsIt) {
  struct Page {
    QColor background;
    const char* pen;  // ink in this colour, or none
  } pages[] = {{QColor(220, 60, 60), nullptr}, {QColor(60, 170, 80), "actColorBlue"}, {QColor(250, 240, 200), "actColorRed"}};
  std::vector<QImage> screens, canvases;
  for (int i = 0; i < 3; ++i) {
    Board().SelectSection(i);
    ASSERT_TRUE(test::PumpUntil([&] { return Board().CurrentSection() == Board().Section(i); }, 5000));
    Section().ResetCanvas(kW, kH, pages[i].background);
    Section().PaintBox->update();
    if (pages[i].pen) {
      Press(pages[i].pen);
      Stroke({60, 60 + 40 * i}, {560, 400 - 30 * i});
      Stroke({80, 420}, {520, 100});
    }
    // What the X server shows, once the window has drawn the canvas as it now is.
    QImage shot;
    const QImage canvas = Section().PaintBox->Grab(QRect(0, 0, kW, kH)).convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(test::PumpUntil(
        [&] {
          shot = OnScreen(Section().PaintBox, QRect(0, 0, kW, kH));
          return SameShare(shot, canvas, 2) > 0.999;
        },
        10000))
        << "section " << i + 1 << " is not on the screen";
    screens.push_back(shot);
    canvases.push_back(canvas);
  }
  // The section shown last is the current one.
  const std::string all = test::MakeTempDir("pdf") + "/lesson.pdf";
  ASSERT_NO_FATAL_FAILURE(Export(all, false));
  std::vector<QImage> rendered = Pages(all);
  ASSERT_EQ(rendered.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rendered[i].size(), QSize(kW, kH)) << "page " << i + 1 << " has the canvas's size";
    EXPECT_EQ(screens[i].pixelColor(5, 5), pages[i].background) << "screen of section " << i + 1;
    // The screen's ink may differ along the soft edges of the strokes, nothing else.
    EXPECT_GT(SameShare(rendered[i], screens[i], 12), 0.98) << "page " << i + 1 << " as the screen shows it";
    // Every stroke is where the canvas has it, and nothing more is on the page.
    EXPECT_GT(InkFoundShare(rendered[i], canvases[i], pages[i].background), 0.999) << "page " << i + 1;
    EXPECT_GT(InkFoundShare(canvases[i], rendered[i], pages[i].background), 0.999) << "page " << i + 1;
    EXPECT_LT(SameShare(rendered[i], screens[(i + 1) % 3], 12), 0.5) << "page " << i + 1 << " is its own";
  }
  // The ink is on its pages, not only the background.
  for (int i = 1; i < 3; ++i) {
    QImage plain(kW, kH, QImage::Format_RGB32);
    plain.fill(pages[i].background);
    EXPECT_LT(SameShare(rendered[i], plain, 12), 0.995) << "ink on page " << i + 1;
  }

  const std::string current = test::MakeTempDir("pdf") + "/current.pdf";
  ASSERT_NO_FATAL_FAILURE(Export(current, true));
  rendered = Pages(current);
  ASSERT_EQ(rendered.size(), 1u) << "only the current section";
  EXPECT_GT(SameShare(rendered[0], screens[2], 12), 0.98);
  EXPECT_GT(InkFoundShare(rendered[0], canvases[2], pages[2].background), 0.999);
}

// Exporting only reads the lesson: it is no change that closing would ask about.
TEST_F(PdfExport, ExportingLeavesTheLessonUnchanged) {
  ASSERT_EQ(form_->windowTitle(), ApplicationTitle());
  ASSERT_NO_FATAL_FAILURE(Export(test::MakeTempDir("pdf") + "/fresh.pdf", false));
  QCoreApplication::processEvents();
  EXPECT_EQ(form_->windowTitle(), ApplicationTitle()) << "the lesson counts as changed";
}

}  // namespace
}  // namespace trv::shell
