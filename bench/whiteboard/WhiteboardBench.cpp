// whiteboard_bench: runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
//   whiteboard_bench                        pen segment, whole repaint, snapshot
//   whiteboard_bench --recording [seconds]  the same on a 1920x1080 Xvfb screen of its own, then
//                                           pen strokes paced like a tablet (one segment every
//                                           8 ms) for `seconds` (default 20) while a 1920x1080,
//                                           20 frames/s recording of that screen runs on its own
//                                           threads in this process: the segments' times (p50,
//                                           p95, p99; split into the UI thread's CPU time, its
//                                           wait for a core and the time it was blocked), the
//                                           recording's ticks, pictures and dropped ticks, and
//                                           the priority (nice) of every thread.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPaintEvent>
#include <QScrollArea>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "SettingsUnit.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"
#include "rtmpPublishObjectUnit.h"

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
  std::printf("%-48s n=%zu  p50 %7.1f us  p95 %7.1f us  p99 %7.1f us  max %8.1f us\n", what, us.size(), at(0.5),
              at(0.95), at(0.99), us.back());
}

double ThreadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// Strokes paced like a tablet pen (one segment every 8 ms, the event loop running in between)
// for `seconds`: each segment's wall time, and the CPU time this thread spent on it, which
// tells work from waiting for a core on a busy machine.
// Time the calling thread has spent runnable but waiting for a core, from the scheduler's own
// account (/proc/thread-self/schedstat, second field, nanoseconds).
double ThreadRunQueueWaitUs() {
  std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
  if (!f) return 0;
  unsigned long long run = 0, wait = 0;
  const int n = std::fscanf(f, "%llu %llu", &run, &wait);
  std::fclose(f);
  return n == 2 ? static_cast<double>(wait) / 1000.0 : 0;
}

struct SegmentTimes {
  std::vector<double> wall, cpu, waitCore, blocked;
};

// Prints the segments' wall time and what it was made of: CPU time of the UI thread, time it
// waited for a core, and the rest (blocked: waiting for the X server, locks).
void PrintSegments(const SegmentTimes& t) {
  Print("pen segment + view update (pressure 4)", t.wall);
  Print("  of which CPU time of the UI thread", t.cpu);
  Print("  of which waiting for a core", t.waitCore);
  Print("  of which blocked (X server, locks)", t.blocked);
  // The slowest 1 %: where their time went.
  std::vector<size_t> order(t.wall.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return t.wall[a] > t.wall[b]; });
  const size_t top = std::max<size_t>(1, order.size() / 100);
  double wall = 0, cpu = 0, wait = 0, blocked = 0;
  for (size_t k = 0; k < top; ++k) {
    wall += t.wall[order[k]];
    cpu += t.cpu[order[k]];
    wait += t.waitCore[order[k]];
    blocked += t.blocked[order[k]];
  }
  std::printf("%-48s mean %.1f us = CPU %.1f + waiting for a core %.1f + blocked %.1f\n", "  the slowest 1 %:",
              wall / top, cpu / top, wait / top, blocked / top);
}

void PacedStrokes(TDrawForm& form, int seconds, SegmentTimes& times) {
  constexpr auto kPace = std::chrono::milliseconds(8);
  const auto start = Clock::now(), end = start + std::chrono::seconds(seconds);
  auto due = start;
  for (int stroke = 0; Clock::now() < end; ++stroke) {
    const int y0 = 40 + (stroke % 40) * 25;
    form.CanvasMouseDown(Qt::LeftButton, {}, 20, y0, 4);
    for (int i = 1; i <= 100; ++i) {
      const int x = 20 + i * 18, y = y0 + static_cast<int>(8 * std::sin(i / 5.0));
      const double w0 = ThreadRunQueueWaitUs();
      const double c0 = ThreadCpuUs();
      const auto t0 = Clock::now();
      form.CanvasMouseMove({}, x, y, 4);
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      const double wall = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      const double cpu = ThreadCpuUs() - c0;
      const double wait = std::min(wall, ThreadRunQueueWaitUs() - w0);
      times.wall.push_back(wall);
      times.cpu.push_back(cpu);
      times.waitCore.push_back(wait);
      times.blocked.push_back(std::max(0.0, wall - cpu - wait));
      due += kPace;
      while (Clock::now() < due) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
    form.CanvasMouseUp(Qt::LeftButton, {}, 1900, y0);
    form.ObjectLayer->ClearHistory();
  }
}

// Every thread of this process with its name and nice value, from /proc.
void PrintThreads() {
  QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString line = QString::fromUtf8(stat.readAll());
    const qsizetype open = line.indexOf(QLatin1Char('(')), close = line.lastIndexOf(QLatin1Char(')'));
    // After the name: state is field 3, nice is field 19.
    const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
    std::printf(" %s %s;", line.mid(open + 1, close - open - 1).toUtf8().constData(),
                rest.size() > 16 ? rest[16].toUtf8().constData() : "?");
  }
  std::printf("\n");
}

// The paced strokes once on their own, then while the screen the board is on is recorded.
int DrawWhileRecording(TDrawForm& form, const QTemporaryDir& home, int seconds) {
  constexpr int kFps = 20;
  {
    SegmentTimes times;
    PacedStrokes(form, seconds / 2, times);
    std::printf("\npaced strokes, no recording, %d s:\n", seconds / 2);
    PrintSegments(times);
  }
  trv::TScreenStreamParams p;
  p.x = 0;
  p.y = 0;
  p.width = 1920;
  p.height = 1080;
  p.frameRate = kFps;
  p.keyFrameSeconds = 12;
  p.fileName = (home.path() + QStringLiteral("/draw-while-recording.flv")).toStdString();
  p.dpi = 96;
  trv::TRTMPScreenStream stream(p);
  if (!stream.Start()) {
    std::fprintf(stderr, "recording did not start: %s\n", stream.ErrorText().c_str());
    return 1;
  }
  const auto settle = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < settle) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("\nthreads of this process while recording (name, nice):");
  PrintThreads();
  SegmentTimes times;
  const auto start = Clock::now();
  PacedStrokes(form, seconds, times);
  const double drawnSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double recordedMs = static_cast<double>(stream.ElapsedMs());
  stream.Stop();
  // Read after the stop, which encodes the ticks still pending.
  const trv::TRTMPScreenStream::Stats st = stream.GetStats();
  std::printf("\nwhile recording 1920x1080 at %d fps (same screen, same process), %.1f s of strokes:\n", kFps,
              drawnSeconds);
  PrintSegments(times);
  const long long expected = static_cast<long long>(recordedMs * kFps / 1000.0);
  std::printf("%-48s timer ticks %lld, pictures encoded %lld, dropped ticks %lld, encode errors %lld\n",
              "recording", static_cast<long long>(st.ticks), static_cast<long long>(st.encoded),
              static_cast<long long>(st.droppedTicks), static_cast<long long>(st.encodeErrors));
  std::printf("%-48s %.1f s recorded: %lld pictures expected, %lld encoded; screen grabs %lld\n", "", recordedMs / 1000,
              expected, static_cast<long long>(st.encoded), static_cast<long long>(st.pictures));
  if (st.encoded > 0 && st.pictures > 0) {
    std::printf("%-48s per picture: grab %.2f ms, conversion %.2f ms, x264 encode %.2f ms\n", "",
                st.grabMs / st.pictures, st.convertMs / st.pictures, st.encodeMs / st.encoded);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool whileRecording = argc > 1 && std::strcmp(argv[1], "--recording") == 0;
  const int recordSeconds = whileRecording && argc > 2 ? std::max(2, std::atoi(argv[2])) : 20;
  QTemporaryDir home;
  setenv("TRV_CONFIG_DIR", home.path().toUtf8().constData(), 1);
  setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1);
  std::unique_ptr<trv::test::XvfbServer> xvfb;
  if (whileRecording) {
    trv::test::SetTestRoot(home.path().toStdString());
    xvfb = std::make_unique<trv::test::XvfbServer>();
    if (!xvfb->Start(1920, 1080, 24)) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return 1;
    }
    setenv("DISPLAY", xvfb->Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  trv::WriteSetting(trv::keys::CanvasSizeStyle, "3");
  trv::WriteSetting(trv::keys::CanvasSizeWidth, "1920");
  trv::WriteSetting(trv::keys::CanvasSizeHeight, "1080");

  QWidget dock;
  if (whileRecording) dock.setWindowFlag(Qt::FramelessWindowHint);
  dock.setGeometry(0, 0, 1920, 1080);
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
  if (whileRecording) return DrawWhileRecording(form, home, recordSeconds);
  return 0;
}
