// "导出PDF..." of a long lesson: 50 sections of 1920 x 1080, each with a page colour and ink
// strokes across it, written to one PDF. Prints the time (goal: under 3 s) and the file size.
#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "DrawUnit.h"
#include "SectionPdfExport.h"
#include "SettingsUnit.h"
#include "WhiteboardUnit.h"

using namespace trv::wb;
using Clock = std::chrono::steady_clock;

// Builds a whiteboard of fifty sections in a temporary home, draws on them through the same mouse
// handlers a pen stroke uses, then times one call that writes them all to a PDF. The environment
// has to be set before the application and the settings before the board, so that both start from
// the temporary folder and the 1920 x 1080 canvas. Drawing stays outside the timed span, and a
// failed export ends with exit code 1.
int main(int argc, char** argv) {
  QTemporaryDir home;
  setenv("TRV_CONFIG_DIR", home.path().toUtf8().constData(), 1);
  setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  trv::WriteSetting(trv::keys::CanvasSizeStyle, "3");
  trv::WriteSetting(trv::keys::CanvasSizeWidth, "1920");
  trv::WriteSetting(trv::keys::CanvasSizeHeight, "1080");

  QWidget dock;
  dock.setGeometry(0, 0, 1920, 1080);
  TWhiteboard board(&dock);
  board.ShowError = [](const QString&) {};
  dock.show();
  board.FirstShow();
  constexpr int kSections = 50;
  while (board.SectionCount() < kSections) board.CreateSection(QString::number(board.SectionCount() + 1));
  std::vector<const TDrawForm*> sections;
  for (int s = 0; s < kSections; ++s) {
    TDrawForm& form = *board.Section(s);
    // Steps of 37 degrees keep neighbouring pages apart in hue and repeat none within 50 sections;
    // section 10 gets 370 % 360 = 10.
    form.ResetCanvas(1920, 1080, QColor::fromHsv((s * 37) % 360, 40, 250));
    // A page of hand-writing: lines of strokes across the canvas.
    for (int line = 0; line < 12; ++line) {
      // Lines start at 60 to 940, and the wave adds at most 20 either way, so ink stays within the
      // 1080 rows.
      const int y0 = 60 + line * 80;
      form.CanvasMouseDown(Qt::LeftButton, {}, 40, y0, 0);
      for (int i = 1; i <= 60; ++i)
        form.CanvasMouseMove({}, 40 + i * 30, y0 + static_cast<int>(20 * std::sin(i / 3.0 + s)), 0);
      form.CanvasMouseUp(Qt::LeftButton, {}, 1840, y0);
    }
    form.ObjectLayer->ClearHistory();
    // Borrowed pointers: the board has to outlive the export.
    sections.push_back(&form);
  }
  // Handles events left over from the drawing now, so that they don't fall into the measured time.
  QCoreApplication::processEvents();

  const QString path = home.filePath(QStringLiteral("lesson.pdf"));
  QString error;
  const auto t0 = Clock::now();
  const bool ok = WriteSectionsPdf(sections, path, &error);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!ok) {
    std::fprintf(stderr, "export failed: %s\n", qPrintable(error));
    return 1;
  }
  std::printf("%d sections of 1920 x 1080 with ink to PDF: %.2f s (goal < 3 s), %.1f MB\n", kSections, seconds,
              QFileInfo(path).size() / 1e6);
  return 0;
}
