// Figures for the slide viewer on a section, on an Xvfb screen of its own:
//   1. first slide on the canvas for a presentation (LibreOffice converts it) against
//      LibreOffice's own pptx -> pdf conversion of the same deck, fresh profile each run;
//   2. a step ("下步" / "上步") to the new slide painted on the canvas, teacher-paced, 30 slides;
//   3. CPU between steps while a 1600x1000, 20 fps recording of the same screen runs: the whole
//      process with the viewer showing a slide, against the same picture with no viewer behind it.
// Prints figures; asserts nothing. The machine is shared: figures vary with its load.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QPaintEvent>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DocumentFixtures.h"
#include "ProcessGroup.h"
#include "SettingsUnit.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"
#include "pptBrowerUnit.h"
#include "rtmpPublishObjectUnit.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

class PaintWatch : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(o, e);
  }
};

template <typename F>
bool PumpUntil(F done, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void Idle(int ms) { PumpUntil([] { return false; }, ms); }

// LibreOffice on its own: the same command the converter runs, fresh profile.
double OfficeAlone(const std::string& deck, const std::string& work) {
  const std::string office = trv::platform::FindExecutableOnPath("soffice");
  fs::remove_all(work);
  fs::create_directories(work + "/out");
  trv::platform::GroupRunOptions o;
  o.timeoutMs = 120000;
  const auto t = Clock::now();
  trv::platform::RunInOwnGroup({office, "-env:UserInstallation=file://" + work + "/profile", "--headless",
                                "--invisible", "--nologo", "--nodefault", "--norestore", "--nolockcheck",
                                "--convert-to", "pdf", "--outdir", work + "/out", deck},
                               o);
  return Ms(t);
}

// CPU time of this process's threads named name (utime + stime from /proc), milliseconds.
double ThreadsCpuMs(const std::string& name) {
  double ms = 0;
  const long tick = sysconf(_SC_CLK_TCK);
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    ms += 1000.0 * (utime + stime) / tick;
  }
  return ms;
}

double g_rendererPercent = 0;

double CpuWhileRecording(int seconds, const QTemporaryDir& home, const char* name) {
  trv::TScreenStreamParams p;
  p.width = 1600;
  p.height = 1000;
  p.frameRate = 20;
  p.keyFrameSeconds = 12;
  p.dpi = 96;
  p.fileName = (home.path() + "/" + name + ".flv").toStdString();
  trv::TRTMPScreenStream stream(p);
  if (!stream.Start()) {
    std::fprintf(stderr, "recording did not start: %s\n", stream.ErrorText().c_str());
    return -1;
  }
  Idle(1000);
  const double cpu0 = ProcessCpuMs(), renderer0 = ThreadsCpuMs("trv-slides");
  const auto t = Clock::now();
  Idle(seconds * 1000);
  const double percent = 100.0 * (ProcessCpuMs() - cpu0) / Ms(t);
  g_rendererPercent = 100.0 * (ThreadsCpuMs("trv-slides") - renderer0) / Ms(t);
  stream.Stop();
  return percent;
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  setenv("TRV_CONFIG_DIR", home.path().toUtf8().constData(), 1);
  setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1);
  setenv("TMPDIR", home.path().toUtf8().constData(), 1);
  setenv("XDG_RUNTIME_DIR", home.path().toUtf8().constData(), 1);  // QTemporaryDir makes it 0700
  trv::test::SetTestRoot(home.path().toStdString());
  trv::test::XvfbServer xvfb;
  if (!xvfb.Start(1600, 1000, 24)) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);

  const std::string dir = home.path().toStdString();
  const std::string deck = trv::test::MakeOfficeDocument(dir, "deck.pptx");
  std::vector<uint32_t> colours;
  for (int i = 0; i < 30; ++i) colours.push_back(0x102030u * (i + 1) & 0xffffff);
  const std::string slides = dir + "/thirty.pdf";
  if (deck.empty() || !trv::test::WriteColourPdf(slides, colours, 720, 405, 12)) {
    std::fprintf(stderr, "could not make the decks (LibreOffice missing?)\n");
    return 1;
  }

  QWidget dock;
  dock.setWindowFlag(Qt::FramelessWindowHint);
  dock.setGeometry(0, 0, 1600, 1000);
  trv::wb::TWhiteboard board(&dock);
  board.ShowError = [](const QString&) {};
  dock.show();
  board.FirstShow();
  trv::wb::TDrawForm& section = *board.CurrentSection();
  section.resize(1600, 1000);
  Idle(300);
  trv::docs::TViewerHost host;
  host.tempFolder = [&] { return home.path(); };
  host.showWarning = [](const QString& t) { std::fprintf(stderr, "message: %s\n", t.toUtf8().constData()); };

  // 1. First slide against LibreOffice alone.
  // The two alternate in order, so that neither always runs on a machine the other warmed.
  std::vector<double> first, office, difference;
  for (int run = 0; run < 5; ++run) {
    const bool officeFirst = run % 2 == 0;
    double alone = officeFirst ? OfficeAlone(deck, dir + "/office-alone") : 0;
    const auto t = Clock::now();
    auto* v = trv::docs::InsertViewer(section, QString::fromStdString(deck), QStringLiteral("PPT"), &dock, host);
    if (!v || !PumpUntil([&] { return section.DocViewer && v->Showing(); }, 120000)) {
      std::fprintf(stderr, "the show did not start\n");
      return 1;
    }
    first.push_back(Ms(t));
    delete section.DocViewer.data();
    if (!officeFirst) alone = OfficeAlone(deck, dir + "/office-alone");
    office.push_back(alone);
    difference.push_back(first.back() - alone);
  }
  std::printf("first slide on the canvas (pptx, 3 slides):      median %.0f ms  (runs:", Percentile(first, 0.5));
  for (double f : first) std::printf(" %.0f", f);
  std::printf(")\nLibreOffice alone, pptx -> pdf, fresh profile:    median %.0f ms  (runs:", Percentile(office, 0.5));
  for (double f : office) std::printf(" %.0f", f);
  std::printf(")\n  difference per run, median %+.0f ms (goal: at most +500 ms)\n", Percentile(difference, 0.5));

  // 2. Steps, teacher-paced, to the new slide painted on the canvas.
  auto* v = trv::docs::InsertViewer(section, QString::fromStdString(slides), QStringLiteral("PPT"), &dock, host);
  if (!v || !PumpUntil([&] { return v->Showing(); }, 30000)) return 1;
  PaintWatch watch;
  section.PaintBox->installEventFilter(&watch);
  int pictures = 0;
  QObject::connect(&v->Show(), &trv::docs::TSlideShow::Picture, [&](int, const QImage&) { ++pictures; });
  std::vector<double> steps;
  for (int i = 0; i < 58; ++i) {
    Idle(150);  // the teacher talks; the next slide is rendered ahead meanwhile
    const int before = pictures;
    watch.painted = false;
    const auto t = Clock::now();
    if (i < 29) v->ViewerNextStep();
    else v->ViewerPreviousStep();
    if (!PumpUntil([&] { return pictures > before && watch.painted; }, 5000)) {
      std::fprintf(stderr, "step %d: no new slide on the canvas\n", i);
      return 1;
    }
    steps.push_back(Ms(t));
  }
  std::printf("step to the new slide painted on the canvas, %zu steps (30 slides, 1100 px): p50 %.1f ms, p95 %.1f "
              "ms, max %.1f ms (goal: p95 <= 100 ms)\n",
              steps.size(), Percentile(steps, 0.5), Percentile(steps, 0.95),
              *std::max_element(steps.begin(), steps.end()));

  // 3. CPU between steps while recording.
  const int seconds = 10;
  const double withViewer = CpuWhileRecording(seconds, home, "with-viewer");
  const double rendererPercent = g_rendererPercent;
  // The same picture stays on the canvas without a viewer behind it, so the recording encodes
  // the same screen and the difference is the viewer's own.
  delete section.DocViewer.data();
  Idle(300);
  const double without = CpuWhileRecording(seconds, home, "without-viewer");
  std::printf("process CPU while a 1600x1000 20 fps recording runs, %d s each: viewer showing a slide %.1f %%, "
              "the same picture without a viewer %.1f %% of a core\n  the viewer's share between steps: %+.1f %% "
              "(goal: < 2 %%)\n",
              seconds, withViewer, without, withViewer - without);
  std::printf("  the viewer's rendering thread between steps: %.2f %% of a core\n", rendererPercent);
  std::printf("(shared machine: other builds run at the same time; figures vary)\n");
  return 0;
}
