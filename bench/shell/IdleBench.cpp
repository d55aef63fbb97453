// idle_bench: the real main window with its wiring, shown and left alone, as a program waiting
// for the teacher. Prints the CPU time the whole process (every thread) spends while nothing
// happens, and how often the settings were read and the settings file parsed: during start-up,
// while idle, and over a short lesson (pen, colours, sections, the main menu).
//
//   idle_bench [seconds]   (default 60)
//
// Run it through run_idle_bench.sh, which gives it an Xvfb screen and a PulseAudio null sink.
// Settings and files live in a private temporary folder.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "LessonWiring.h"
#include "SettingsUnit.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

using Clock = std::chrono::steady_clock;

namespace {

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

template <typename F>
bool PumpUntil(F done, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (done()) return true;
  }
  return done();
}

// Lets the event loop run for ms without spinning: it sleeps until something is due.
void Idle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Counts {
  uint64_t reads, parses;
  static Counts Now() { return {trv::SettingsReadCount(), trv::SettingsParseCount()}; }
};

void PrintCounts(const char* what, Counts a, Counts b) {
  std::printf("%-34s settings reads %6llu  file parses %4llu\n", what,
              static_cast<unsigned long long>(b.reads - a.reads), static_cast<unsigned long long>(b.parses - a.parses));
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  QTemporaryDir home;
  for (const char* var : {"TRV_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"})
    setenv(var, home.path().toUtf8().constData(), 1);
  // The options a teacher has once chosen a microphone, so that start-up asks for nothing.
  trv::WriteSetting(trv::keys::CaptureDirectSoundIndex, "1");
  QApplication app(argc, argv);

  const Counts start = Counts::Now();
  trv::shell::TmainForm form;
  auto* wiring = new trv::shell::TLessonWiring(form);
  form.resize(1200, 760);
  form.show();
  trv::wb::TWhiteboard& board = wiring->Board();
  if (!PumpUntil([&] { return board.SectionCount() == 3 && board.CurrentSection(); }, 30000)) {
    std::fprintf(stderr, "the whiteboard did not come up\n");
    return 1;
  }
  Idle(5000);  // the start timer, the recording frame, the first paints
  const Counts started = Counts::Now();
  PrintCounts("start-up (window shown, 5 s)", start, started);

  const double cpu0 = CpuMs();
  const auto t0 = Clock::now();
  Idle(seconds * 1000);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuMs() - cpu0;
  const Counts idle = Counts::Now();
  PrintCounts("idle", started, idle);
  std::printf("idle CPU over %.0f s: %.0f ms (%.1f ms per 30 s)\n", wall, cpu, cpu * 30.0 / wall);

  // A short lesson through the window's own commands.
  auto run = [&](const char* name) {
    form.UpdateCommands();
    if (QAction* a = form.Action(QString::fromLatin1(name)); a && a->isEnabled()) a->trigger();
    Idle(200);
  };
  for (int i = 0; i < 5; ++i)
    for (const char* name : {"actsbLine", "actColorRed", "actColorBlue", "actNextSection", "actPrevSection", "actsbEraser"})
      run(name);
  form.MainMenu()->popup(form.mapToGlobal(QPoint(40, 40)));
  Idle(300);
  form.MainMenu()->hide();
  PrintCounts("lesson (30 commands, main menu)", idle, Counts::Now());
  std::fflush(stdout);
  std::_Exit(0);  // the lesson's windows need no orderly end here
}
