// whiteboard_bench: runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <QApplication>
#include <QPaintEvent>
#include <QScrollArea>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "SettingsUnit.h"
#include "WhiteboardUnit.h"

using namespace trv::wb;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the view's paint events and the pixels they cover, to show that a pen move repaints
// only its piece of the canvas.
class PaintCounter : public QObject {
 public:
  long paints = 0;
  double pixels = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++paints;
      for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) pixels += static_cast<double>(r.width()) * r.height();
    }
    return false;
  }
};

void Print(const char* what, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  const auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
  std::printf("%-48s n=%zu  median %8.1f us  p99 %8.1f us  max %8.1f us\n", what, us.size(), at(0.5), at(0.99), us.back());
}

}  // namespace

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
  dock.resize(1920, 1080);
  TWhiteboard board(&dock);
  board.ShowError = [](const QString&) {};
  dock.show();
  board.FirstShow();
  TDrawForm& form = *board.CurrentSection();
  form.resize(1920, 1080);
  QCoreApplication::processEvents();

  // Pressure pen strokes across the canvas: each move draws one segment and paints its
  // dirty rectangle.
  PaintCounter counter;
  form.PaintBox->installEventFilter(&counter);
  for (int pressure : {0, 4}) {
    counter.paints = 0;
    counter.pixels = 0;
    std::vector<double> us;
    for (int stroke = 0; stroke < 40; ++stroke) {
      const int y0 = 40 + stroke * 25;
      form.CanvasMouseDown(Qt::LeftButton, {}, 20, y0, pressure);
      for (int i = 1; i <= 100; ++i) {
        const int x = 20 + i * 18, y = y0 + static_cast<int>(8 * std::sin(i / 5.0));
        const auto t0 = Clock::now();
        form.CanvasMouseMove({}, x, y, pressure);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      form.CanvasMouseUp(Qt::LeftButton, {}, 1900, y0);
      form.ObjectLayer->ClearHistory();
    }
    Print(pressure ? "pen segment + view update (pressure 4)" : "pen segment + view update (mouse)", us);
    std::printf("%-48s %ld paints, %.0f pixels per paint on average\n", "", counter.paints,
                counter.paints ? counter.pixels / counter.paints : 0.0);
  }

  {
    std::vector<double> us;
    for (int i = 0; i < 30; ++i) {
      const auto t0 = Clock::now();
      form.PaintBox->repaint();
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    Print("for comparison: whole 1920x1080 canvas repaint", us);
  }

  {
    std::vector<double> ui, total;
    TRulerLayer& layer = *form.ObjectLayer;
    for (int i = 0; i < 30; ++i) {
      const auto t0 = Clock::now();
      layer.TakeSnapshot(form.InkLayer.Bitmap);
      const auto t1 = Clock::now();
      layer.History().WaitForWriters();
      ui.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
      total.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    layer.ClearHistory();
    Print("snapshot 1920x1080, UI thread", ui);
    Print("snapshot 1920x1080, incl. background compression", total);
  }
  return 0;
}
