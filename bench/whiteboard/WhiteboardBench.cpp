// whiteboard_bench: runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
//   whiteboard_bench                        pen segment, whole repaint, snapshot
//   whiteboard_bench --recording [seconds] [--socket]
//                                           the same on a 1920x1080 Xvfb screen of its own, then
//                                           pen strokes paced like a tablet (one segment every
//                                           8 ms) for seconds / 2, and for `seconds` while a
//                                           1920x1080, 20 frames/s recording of that screen runs
//                                           on its own threads in this process: the segments'
//                                           times (p50, p95, p99) and, for all of them and the
//                                           slowest 1 %, the time of each step (drawing, backing
//                                           store prepare, paint, flush, rest of the event loop)
//                                           split into the UI thread's CPU time, its wait for a
//                                           core and the time it was blocked; the X server's
//                                           time meanwhile; the recording's ticks, pictures and
//                                           dropped ticks; every thread's nice value, policy and
//                                           CPU time. Window contents go through shared memory as
//                                           in the program; --socket sends them over the X socket.
//                                           The pen's pieces go to the window directly in both.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPaintEvent>
#include <QScrollArea>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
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

double WallUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The two first fields of a schedstat file: nanoseconds on a core and nanoseconds runnable but
// waiting for one. The file stays open and is read again from its start each time.
class SchedStat {
 public:
  explicit SchedStat(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~SchedStat() {
    if (fd_ >= 0) ::close(fd_);
  }
  SchedStat(const SchedStat&) = delete;
  SchedStat& operator=(const SchedStat&) = delete;
  bool Read(double* runUs, double* waitUs) const {
    char text[128];
    const ssize_t n = fd_ >= 0 ? ::pread(fd_, text, sizeof text - 1, 0) : -1;
    if (n <= 0) return false;
    text[n] = 0;
    unsigned long long run = 0, wait = 0;
    if (std::sscanf(text, "%llu %llu", &run, &wait) != 2) return false;
    *runUs = static_cast<double>(run) / 1000.0;
    *waitUs = static_cast<double>(wait) / 1000.0;
    return true;
  }

 private:
  int fd_;
};

// One reading of the UI thread's clocks: wall time, its CPU time, and the time it has spent
// runnable but waiting for a core (the scheduler's own account), all in microseconds.
struct ThreadClock {
  double wall = 0, cpu = 0, waitCore = 0;
  double sleeps = 0;  // times the thread gave up its core to wait (voluntary context switches)
};

// Wall time split into CPU time, waiting for a core and the rest: blocked (waiting for the X
// server's reply, a lock, a sleep).
// Blocked time in which the thread never went to sleep (sleeps 0) was taken by the host of a
// virtual machine (steal) or by page faults, not spent waiting for the X server or a lock.
struct Split {
  double wall = 0, cpu = 0, waitCore = 0, sleeps = 0;
  double Blocked() const { return std::max(0.0, wall - cpu - waitCore); }
  void Add(const ThreadClock& from, const ThreadClock& to) {
    wall += to.wall - from.wall;
    cpu += to.cpu - from.cpu;
    waitCore += std::min(to.waitCore - from.waitCore, to.wall - from.wall);
    sleeps += to.sleeps - from.sleeps;
  }
  Split& operator+=(const Split& o) {
    wall += o.wall, cpu += o.cpu, waitCore += o.waitCore, sleeps += o.sleeps;
    return *this;
  }
};

// Where a pen segment's time goes, in the order the UI thread does it.
enum Phase {
  kDraw,     // our paint code: the segment drawn into the ink layer and, on X11, its piece of the
             // canvas sent straight to the window; elsewhere the dirty rectangle noted
  kPrepare,  // the backing store made ready for painting; with shared memory it waits here for
             // the X server to have read the last flush when the two overlap (a round trip)
  kPaint,    // the canvas view's paint event: the layers composed into the dirty rectangle
  kFlush,    // the backing store sent to the X server (put image requests)
  kRest,     // the rest of the event loop pass
  kPhases
};
constexpr const char* kPhaseNames[kPhases] = {
    "draw into the ink, show it (our code)", "backing store prepare (X round trip)", "canvas paint event",
    "flush to the X server", "rest of the event loop"};

struct Segment {
  Split phase[kPhases];
  Split total;
  double xRun = 0, xWaitCore = 0;  // the X server meanwhile: on a core, waiting for one
};

// Times the phases of the view update of each pen segment, on the UI thread: the top-level
// window's update request (prepare, paint, flush) and the canvas view's paint event inside it.
class RepaintProbe : public QObject {
 public:
  RepaintProbe(QWidget* topLevel, QWidget* canvas) : topLevel_(topLevel), canvas_(canvas) {
    topLevel_->installEventFilter(this);
    canvas_->installEventFilter(this);
  }
  ~RepaintProbe() override {
    topLevel_->removeEventFilter(this);
    canvas_->removeEventFilter(this);
  }
  ThreadClock Now() const {
    ThreadClock c;
    c.wall = WallUs();
    c.cpu = ThreadCpuUs();
    double run = 0;
    self_.Read(&run, &c.waitCore);
    rusage u{};
    if (getrusage(RUSAGE_THREAD, &u) == 0) c.sleeps = static_cast<double>(u.ru_nvcsw);
    return c;
  }
  // Collects into *s until the next call (null: nowhere).
  void CollectInto(Segment* s) { segment_ = s; }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!segment_) return false;
    if (o == topLevel_ && e->type() == QEvent::UpdateRequest) {
      const ThreadClock c0 = Now();
      paints_ = 0;
      static_cast<QObject*>(topLevel_)->event(e);
      const ThreadClock c1 = Now();
      if (paints_ == 0) {
        segment_->phase[kFlush].Add(c0, c1);
      } else {
        segment_->phase[kPrepare].Add(c0, firstPaint_);
        segment_->phase[kPaint].Add(firstPaint_, lastPaintEnd_);
        segment_->phase[kFlush].Add(lastPaintEnd_, c1);
      }
      return true;
    }
    if (o == canvas_ && e->type() == QEvent::Paint) {
      const ThreadClock c0 = Now();
      if (paints_++ == 0) firstPaint_ = c0;
      static_cast<QObject*>(canvas_)->event(e);
      lastPaintEnd_ = Now();
      return true;
    }
    return false;
  }

 private:
  QWidget* topLevel_;
  QWidget* canvas_;
  SchedStat self_{"/proc/thread-self/schedstat"};
  Segment* segment_ = nullptr;
  int paints_ = 0;
  ThreadClock firstPaint_, lastPaintEnd_;
};

// The X server started for the benchmark: this process's child named Xvfb.
pid_t XServerPid() {
  QDir proc(QStringLiteral("/proc"));
  for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(proc.filePath(pid + QStringLiteral("/stat")));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString line = QString::fromUtf8(stat.readAll());
    const qsizetype close = line.lastIndexOf(QLatin1Char(')'));
    if (!line.left(close).endsWith(QStringLiteral("(Xvfb"))) continue;
    const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
    if (rest.size() > 1 && rest[1].toInt() == static_cast<int>(getpid())) return static_cast<pid_t>(pid.toInt());
  }
  return -1;
}

void PrintSplitRow(const char* what, const Split& s, double n) {
  std::printf("    %-46s %8.1f %8.1f %8.1f %8.1f %7.2f\n", what, s.wall / n, s.cpu / n, s.waitCore / n, s.Blocked() / n,
              s.sleeps / n);
}

// Means of each phase over the given segments.
void PrintSplit(const char* title, const std::vector<Segment>& all, const std::vector<size_t>& which) {
  Segment sum;
  for (size_t i : which) {
    for (int p = 0; p < kPhases; ++p) sum.phase[p] += all[i].phase[p];
    sum.total += all[i].total;
    sum.xRun += all[i].xRun;
    sum.xWaitCore += all[i].xWaitCore;
  }
  const double n = static_cast<double>(std::max<size_t>(1, which.size()));
  std::printf("  %s, n=%zu, mean us:%*s wall      CPU wait-core  blocked  sleeps\n", title, which.size(),
              static_cast<int>(std::max<size_t>(0, 34 - std::strlen(title))), "");
  for (int p = 0; p < kPhases; ++p) PrintSplitRow(kPhaseNames[p], sum.phase[p], n);
  PrintSplitRow("whole segment", sum.total, n);
  std::printf("    %-46s on a core %.1f us, waiting for a core %.1f us\n", "the X server meanwhile", sum.xRun / n,
              sum.xWaitCore / n);
}

// Prints the segments' wall times (p50, p95, p99) and where the time of all of them, and of the
// slowest 1 %, went.
void PrintSegments(const std::vector<Segment>& segments) {
  std::vector<double> wall;
  for (const Segment& s : segments) wall.push_back(s.total.wall);
  Print("pen segment + view update (pressure 4)", wall);
  std::vector<size_t> order(segments.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  PrintSplit("all segments", segments, order);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return wall[a] > wall[b]; });
  order.resize(std::max<size_t>(1, order.size() / 100));
  PrintSplit("the slowest 1 %", segments, order);
}

// Strokes paced like a tablet pen (one segment every 8 ms, the event loop running in between)
// for `seconds`: each segment's wall time split into its phases, and each phase into CPU time,
// waiting for a core and blocked.
void PacedStrokes(QWidget& topLevel, TDrawForm& form, int seconds, std::vector<Segment>& segments) {
  constexpr auto kPace = std::chrono::milliseconds(8);
  RepaintProbe probe(&topLevel, form.PaintBox);
  const pid_t xPid = XServerPid();
  SchedStat xServer(xPid > 0 ? "/proc/" + std::to_string(xPid) + "/schedstat" : std::string());
  const auto start = Clock::now(), end = start + std::chrono::seconds(seconds);
  auto due = start;
  for (int stroke = 0; Clock::now() < end; ++stroke) {
    const int y0 = 40 + (stroke % 40) * 25;
    form.CanvasMouseDown(Qt::LeftButton, {}, 20, y0, 4);
    for (int i = 1; i <= 100; ++i) {
      const int x = 20 + i * 18, y = y0 + static_cast<int>(8 * std::sin(i / 5.0));
      Segment s;
      double xRun0 = 0, xWait0 = 0, xRun1 = 0, xWait1 = 0;
      xServer.Read(&xRun0, &xWait0);
      probe.CollectInto(&s);
      const ThreadClock c0 = probe.Now();
      form.CanvasMouseMove({}, x, y, 4);
      const ThreadClock c1 = probe.Now();
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      const ThreadClock c2 = probe.Now();
      probe.CollectInto(nullptr);
      xServer.Read(&xRun1, &xWait1);
      s.phase[kDraw].Add(c0, c1);
      s.total.Add(c0, c2);
      Split rest = s.total;
      for (int p = kDraw; p < kRest; ++p) {
        rest.wall -= s.phase[p].wall;
        rest.cpu -= s.phase[p].cpu;
        rest.waitCore -= s.phase[p].waitCore;
        rest.sleeps -= s.phase[p].sleeps;
      }
      s.phase[kRest] = rest;
      s.xRun = xRun1 - xRun0;
      s.xWaitCore = xWait1 - xWait0;
      segments.push_back(s);
      due += kPace;
      while (Clock::now() < due) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
    form.CanvasMouseUp(Qt::LeftButton, {}, 1900, y0);
    form.ObjectLayer->ClearHistory();
    // The pen is lifted for a moment, as a hand does between strokes; the event loop runs
    // meanwhile (the stroke's region is repainted into the window buffer then).
    const auto lifted = Clock::now() + std::chrono::milliseconds(30);
    while (Clock::now() < lifted) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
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
    // After the name: state is field 3, nice is field 19, the scheduling policy field 41.
    const QStringList rest = line.mid(close + 2).split(QLatin1Char(' '));
    std::printf(" %s %s%s;", line.mid(open + 1, close - open - 1).toUtf8().constData(),
                rest.size() > 16 ? rest[16].toUtf8().constData() : "?",
                rest.size() > 38 && rest[38].toInt() == 3 ? " batch" : "");
  }
  std::printf("\n");
}

// Time on a core and time waiting for one, in seconds, of every thread of this process by
// name (x264's workers add up under one name), and of the X server.
struct CpuUse {
  std::map<std::string, std::pair<double, double>> byName;
};

CpuUse ReadCpuUse(pid_t xPid) {
  CpuUse use;
  const auto add = [&](const std::string& name, const QString& schedstat) {
    double run = 0, wait = 0;
    if (SchedStat(schedstat.toStdString()).Read(&run, &wait)) {
      use.byName[name].first += run / 1e6;
      use.byName[name].second += wait / 1e6;
    }
  };
  QDir tasks(QStringLiteral("/proc/self/task"));
  for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
    if (!comm.open(QIODevice::ReadOnly)) continue;
    add(QString::fromUtf8(comm.readAll()).trimmed().toStdString(), tasks.filePath(tid + QStringLiteral("/schedstat")));
  }
  if (xPid > 0) add("(X server)", QStringLiteral("/proc/%1/schedstat").arg(xPid));
  return use;
}

void PrintCpuUse(const CpuUse& before, const CpuUse& after, double seconds) {
  std::printf("%-48s", "CPU s on a core / s waiting for one:");
  for (const auto& [name, v] : after.byName) {
    const auto it = before.byName.find(name);
    const double run = v.first - (it == before.byName.end() ? 0 : it->second.first);
    const double wait = v.second - (it == before.byName.end() ? 0 : it->second.second);
    if (run + wait >= 0.005 * seconds) std::printf(" %s %.2f/%.2f;", name.c_str(), run, wait);
  }
  std::printf(" (of %.1f s)\n", seconds);
}

// The machine's cores over a span, from the first line of /proc/stat (clock ticks): busy, idle,
// and stolen by the host of a virtual machine (time our runnable threads could not run although
// the guest's scheduler had given them a core: it shows as "blocked" in the split above).
struct MachineTicks {
  unsigned long long busy = 0, idle = 0, steal = 0;
};

MachineTicks ReadMachineTicks() {
  MachineTicks t;
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (!f) return t;
  unsigned long long v[8] = {};
  if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                  &v[7]) == 8) {
    t.busy = v[0] + v[1] + v[2] + v[5] + v[6];
    t.idle = v[3] + v[4];
    t.steal = v[7];
  }
  std::fclose(f);
  return t;
}

void PrintMachine(const MachineTicks& a, const MachineTicks& b) {
  const double busy = static_cast<double>(b.busy - a.busy), idle = static_cast<double>(b.idle - a.idle),
               steal = static_cast<double>(b.steal - a.steal);
  const double all = std::max(1.0, busy + idle + steal);
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  std::printf("%-48s load %.2f (1 min), cores busy %.0f %%, taken by the host (steal) %.0f %%\n",
              "the machine meanwhile:", load, 100 * busy / all, 100 * steal / all);
}

// The paced strokes once on their own, then while the screen the board is on is recorded.
int DrawWhileRecording(QWidget& topLevel, TDrawForm& form, const QTemporaryDir& home, int seconds) {
  constexpr int kFps = 20;
  {
    std::vector<Segment> segments;
    const MachineTicks m0 = ReadMachineTicks();
    PacedStrokes(topLevel, form, seconds / 2, segments);
    const MachineTicks m1 = ReadMachineTicks();
    std::printf("\npaced strokes, no recording, %d s:\n", seconds / 2);
    PrintSegments(segments);
    PrintMachine(m0, m1);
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
  std::printf("\nthreads of this process while recording (name, nice, batch):");
  PrintThreads();
  std::vector<Segment> segments;
  const pid_t xPid = XServerPid();
  const CpuUse cpuBefore = ReadCpuUse(xPid);
  const MachineTicks m0 = ReadMachineTicks();
  const auto start = Clock::now();
  PacedStrokes(topLevel, form, seconds, segments);
  const double drawnSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  const MachineTicks m1 = ReadMachineTicks();
  const CpuUse cpuAfter = ReadCpuUse(xPid);
  const double recordedMs = static_cast<double>(stream.ElapsedMs());
  stream.Stop();
  // Read after the stop, which encodes the ticks still pending.
  const trv::TRTMPScreenStream::Stats st = stream.GetStats();
  std::printf("\nwhile recording 1920x1080 at %d fps (same screen, same process), %.1f s of strokes:\n", kFps,
              drawnSeconds);
  PrintSegments(segments);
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
  PrintCpuUse(cpuBefore, cpuAfter, drawnSeconds);
  PrintMachine(m0, m1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool whileRecording = false, socket = false;
  int recordSeconds = 20;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--recording") == 0) {
      whileRecording = true;
      if (i + 1 < argc && std::atoi(argv[i + 1]) > 0) recordSeconds = std::max(2, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--socket") == 0) {
      socket = true;
    }
  }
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
  // The program sends window contents through shared memory; --socket sends them over the X
  // socket, to compare (no round trip before painting over the last update, one more copy).
  if (socket) setenv("QT_XCB_NO_MITSHM", "1", 1);
  std::printf("window contents %s\n", socket ? "over the X socket (--socket)" : "through shared memory");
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
    // On X11 the moving pen's pieces go to the screen directly, and the window buffer is
    // repainted once a stroke, when the pen is lifted.
    std::printf("%-48s %ld paints of the canvas, %.0f pixels per paint on average\n", "", counter.paints,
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
  if (whileRecording) return DrawWhileRecording(dock, form, home, recordSeconds);
  return 0;
}
