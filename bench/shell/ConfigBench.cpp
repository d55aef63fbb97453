// config_bench: the real main window with its wiring, on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise, with settings and files in a private temporary folder.
//
//   config_bench [runs]    (default 30)
//
// "选项 until painted": from the command to the dialog's first paint, event loop included.
// "OK: rebuild 3 sections": the main window's part of "确定" with the canvas-changed mark set
// (three 1100x620 sections reset, coloured, logo drawn, centred).
#include <QAction>
#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ConfigUnit.h"
#include "DrawUnit.h"
#include "LessonWiring.h"
#include "SettingsUnit.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

using Clock = std::chrono::steady_clock;

namespace {

void Print(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  std::printf("%-36s n=%zu  median %7.1f ms  p99 %7.1f ms  max %7.1f ms\n", what, ms.size(), at(0.5), at(0.99),
              ms.back());
}

class PaintSeen : public QObject {
 public:
  bool seen = false;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) seen = true;
    return false;
  }
};

template <typename F>
bool PumpUntil(F done, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (done()) return true;
  }
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QTemporaryDir home;
  for (const char* var : {"TRV_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"})
    setenv(var, home.path().toUtf8().constData(), 1);
  QApplication app(argc, argv);

  trv::shell::TmainForm form;
  auto* wiring = new trv::shell::TLessonWiring(form);
  form.resize(1600, 1000);
  form.show();
  trv::wb::TWhiteboard& board = wiring->Board();
  if (!PumpUntil([&] { return board.SectionCount() == 3 && board.CurrentSection(); }, 15000)) {
    std::fprintf(stderr, "the whiteboard did not come up\n");
    return 1;
  }
  PumpUntil([] { return false; }, 1500);  // the start timer and the recording frame

  std::vector<double> open;
  QAction* options = form.Action(QStringLiteral("actOptions"));
  for (int i = 0; i < runs; ++i) {
    form.UpdateCommands();
    PaintSeen paint;
    trv::shell::TConfigForm* dialog = nullptr;
    const auto t0 = Clock::now();
    options->trigger();
    for (QWidget* w : QApplication::topLevelWidgets())
      if ((dialog = qobject_cast<trv::shell::TConfigForm*>(w)) && dialog->isVisible()) break;
    if (!dialog || !dialog->isVisible()) {
      std::fprintf(stderr, "no options dialog\n");
      return 1;
    }
    dialog->installEventFilter(&paint);
    PumpUntil([&] { return paint.seen; }, 5000);
    open.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    dialog->reject();
    QCoreApplication::processEvents();
  }

  std::vector<double> rebuild;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    trv::shell::ApplyConfigToSections(board, true);
    rebuild.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    QCoreApplication::processEvents();
  }
  const QSize canvas = board.Section(0)->BaseBitmap.size();
  std::printf("config_bench (%s platform; a shared machine: other builds may run meanwhile)\n",
              qPrintable(QGuiApplication::platformName()));
  Print("选项 until painted", open);
  std::printf("%-36s %dx%d, %d sections\n", "canvas", canvas.width(), canvas.height(), board.SectionCount());
  Print("OK: rebuild 3 sections", rebuild);
  return 0;
}
