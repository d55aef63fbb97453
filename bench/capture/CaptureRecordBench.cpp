// A lesson recorded through the whole program against ffmpeg's x11grab + libx264 on the same
// rectangle, frame rate and bit rate. On a private Xvfb and PulseAudio (the microphone hears a
// tone), the real main window with its wiring runs in this process; its recording frame goes
// round the page (1100 x 620 by default) and a separate painter process keeps every pixel of
// that rectangle moving. Rounds alternate: the program records for the given time through its
// own buttons, then ffmpeg records the same rectangle. Prints per round and as medians the CPU
// of both, their ratio and peak memory (RSS), then the program's CPU per thread, and the grab and
// conversion steps alone.
//
//   capture_record_bench [seconds] [rounds] [fps]    (default 30 s, 3 rounds, 20 fps)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>

#include "LessonWiring.h"
#include "ProcFigures.h"
#include "RecordingControlUnit.h"
#include "SettingsUnit.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"
#include "WindowsRectUnit.h"
#include "XScreenGrab.h"
#include "mainFormUnit.h"

namespace {

using namespace trv::bench;
using Clock = std::chrono::steady_clock;

double CpuSeconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double SelfCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return CpuSeconds(r);
}

// Starts counting the peak RSS (VmHWM) afresh.
void ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Every pixel of the rectangle moves: colour bands slide across it and a bright square crosses
// it, 30 times a second, in a window of its own over the page.
void Paint(const std::string& display, int x, int y, int w, int h) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) _exit(1);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t win = xcb_generate_id(c);
  const uint32_t values[] = {0x808080, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, win);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, win, 0, nullptr);
  constexpr int kBands = 24;
  for (int i = 0;; ++i) {
    const int band = (w + kBands - 1) / kBands;
    for (int b = 0; b < kBands + 1; ++b) {
      const uint32_t colour = (static_cast<uint32_t>((b * 37 + i * 3) % 256) << 16) |
                              (static_cast<uint32_t>((b * 91 + i * 5) % 256) << 8) | static_cast<uint32_t>((b * 53 + i * 7) % 256);
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
      xcb_rectangle_t r{static_cast<int16_t>(b * band - (i * 7) % band), 0, static_cast<uint16_t>(band),
                        static_cast<uint16_t>(h)};
      xcb_poly_fill_rectangle(c, win, gc, 1, &r);
    }
    const uint32_t white = 0xFFFFFF;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &white);
    xcb_rectangle_t square{static_cast<int16_t>((i * 11) % w), static_cast<int16_t>((i * 5) % h), 120, 90};
    xcb_poly_fill_rectangle(c, win, gc, 1, &square);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (xcb_connection_has_error(c)) _exit(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
}

// The screen thread's and the H.264 wrapper's conversion steps alone, one picture at a time.
void StepTimes(const std::string& display, int x, int y, int w, int h) {
  trv::platform::XScreenGrab grab;
  if (!grab.Open(display) || !grab.Reserve(w, h)) return;
  std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3), i420(static_cast<size_t>(w) * h * 3 / 2);
  std::vector<double> g, c1, c2;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (int i = 0; i < 100; ++i) {
    auto t0 = Clock::now();
    uint8_t* bgra = grab.Grab(x, y, w, h);
    grab.DrawPointer(bgra, w, h, x, y);
    auto t1 = Clock::now();
    libyuv::ARGBToRGB24(bgra, w * 4, bgr.data(), w * 3, w, -h);
    auto t2 = Clock::now();
    libyuv::RGB24ToI420(bgr.data(), w * 3, i420.data(), w, i420.data() + w * h, w / 2, i420.data() + w * h * 5 / 4,
                        w / 2, w, -h);
    auto t3 = Clock::now();
    g.push_back(ms(t1 - t0));
    c1.push_back(ms(t2 - t1));
    c2.push_back(ms(t3 - t2));
  }
  auto med = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("steps alone, 100 pictures, median ms: grab+pointer %.2f, BGRA->BGR24 %.2f, BGR24->I420 %.2f\n",
              med(g), med(c1), med(c2));
}

int CountVideoPackets(const std::string& file) {
  const auto r = trv::test::RunCommand({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v",
                                        "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", file},
                                       60);
  return r.exitCode == 0 && !r.out.empty() ? std::atoi(r.out.c_str()) : -1;
}

// Runs the event loop for ms milliseconds, as the program's own loop would.
void RunEventLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int fps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
  QTemporaryDir root;
  trv::test::SetTestRoot(root.path().toStdString());
  const std::string home = root.path().toStdString();
  for (const char* var : {"TRV_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME", "TMPDIR"})
    setenv(var, home.c_str(), 1);
  trv::test::XvfbServer xvfb;
  trv::test::PulseServer pulse;
  if (!xvfb.Start(1600, 1000) || !pulse.Start() || !pulse.PlayTone(440, 3600)) {
    std::fprintf(stderr, "Xvfb or PulseAudio did not start\n");
    return 1;
  }
  const std::string display = xvfb.Display();
  setenv("DISPLAY", display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("PULSE_SERVER", pulse.ServerAddress().c_str(), 1);
  const std::string videos = trv::test::MakeTempDir("videos");
  trv::WriteSetting(trv::keys::CaptureDirectSoundGUID, trv::test::PulseServer::MonitorSource());
  trv::WriteSetting(trv::keys::CaptureDirectSoundIndex, "1");
  trv::WriteSetting(trv::keys::CaptureVideoIndex, "-1");
  trv::WriteSetting(trv::keys::AutoShowCaptureVideo, "0");
  trv::WriteSetting(trv::keys::ScreenFPS, std::to_string(fps));
  trv::WriteSetting(trv::keys::SaveAsDirectory, videos);

  QApplication app(argc, argv);
  auto form = std::make_unique<trv::shell::TmainForm>();
  auto* wiring = new trv::shell::TLessonWiring(*form);
  form->show();
  trv::TRecordingControl& recording = wiring->Recording();
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end && !(wiring->Board().SectionCount() == 3 && recording.Frame())) RunEventLoop(20);
  if (!recording.Frame()) {
    std::fprintf(stderr, "the main window did not come up\n");
    return 1;
  }
  RunEventLoop(1000);
  const long idleRss = StatusKb("self", "VmRSS");
  auto command = [&](const char* name) {
    form->UpdateCommands();
    if (QAction* a = form->Action(QLatin1String(name)); a && a->isEnabled()) a->trigger();
  };
  command("actBeginClassRoom");  // the frame goes round the page
  RunEventLoop(500);
  const QRect area = recording.Frame()->RecordedRect();
  const int w = area.width() - area.width() % 4, h = area.height() - area.height() % 4;
  const pid_t painter = fork();
  if (painter == 0) Paint(display, area.x(), area.y(), w, h);
  RunEventLoop(1000);
  StepTimes(display, area.x(), area.y(), w, h);

  std::printf("%dx%d at %d fps for %d s, %d rounds; program: whole main window with microphone, "
              "ffmpeg: x11grab + libx264 veryfast/zerolatency, ABR 800 kbit/s, key frame every %d\n",
              w, h, fps, seconds, rounds, fps * 12);
  std::printf("idle before recording: RSS %.1f MB; load average %s\n", idleRss / 1024.0, LoadAverage().c_str());
  std::vector<double> oursCpu, ffCpu, ratios, oursPeak, ffPeak;
  std::map<std::string, double> lastThreads;
  for (int r = 0; r < rounds; ++r) {
    // The program, with its own buttons.
    if (!recording.Frame()->isVisible()) command("actBeginClassRoom");
    RunEventLoop(300);
    ResetPeakRss();
    const auto threads0 = ThreadCpuSeconds("self");
    const double cpu0 = SelfCpuSeconds();
    recording.Frame()->ButtonBeginRecord->click();
    RunEventLoop(seconds * 1000);
    // The recording's threads end with it: their CPU is read before the stop.
    const auto threads1 = ThreadCpuSeconds("self");
    command("actBeginClassRoom");  // "下课保存"
    const double ours = SelfCpuSeconds() - cpu0;
    const long peak = StatusKb("self", "VmHWM");
    lastThreads.clear();
    for (const auto& [name, s] : threads1) {
      const auto before = threads0.find(name);
      lastThreads[name] = s - (before == threads0.end() ? 0.0 : before->second);
    }
    const int oursFrames = CountVideoPackets(recording.LastFileName().toStdString());

    // ffmpeg on the same rectangle.
    const std::string ffOut = videos + "/ffmpeg.flv";
    const std::string logFile = videos + "/ffmpeg.log";
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "x11grab", "-framerate", std::to_string(fps), "-video_size",
        std::to_string(w) + "x" + std::to_string(h), "-i",
        display + "+" + std::to_string(area.x()) + "," + std::to_string(area.y()), "-t", std::to_string(seconds),
        "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-b:v", "800k", "-bf", "0", "-g",
        std::to_string(fps * 12), "-pix_fmt", "yuv420p", "-f", "flv", ffOut};
    const pid_t ff = fork();
    if (ff == 0) {
      dup2(log, 1);
      dup2(log, 2);
      std::vector<char*> a;
      for (auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execvp(a[0], a.data());
      _exit(127);
    }
    close(log);
    int status = 0;
    rusage rf{};
    // The program's event loop keeps running meanwhile, idle, as it would.
    while (wait4(ff, &status, WNOHANG, &rf) == 0) RunEventLoop(50);
    const double ffmpeg = CpuSeconds(rf);
    const int ffFrames = CountVideoPackets(ffOut);
    std::printf("round %d: program CPU %.2f s, peak RSS %.1f MB, %d pictures | ffmpeg CPU %.2f s, peak RSS %.1f MB, "
                "%d pictures | ratio %.2f\n",
                r + 1, ours, peak / 1024.0, oursFrames, ffmpeg, rf.ru_maxrss / 1024.0, ffFrames,
                ffmpeg > 0 ? ours / ffmpeg : 0.0);
    oursCpu.push_back(ours);
    ffCpu.push_back(ffmpeg);
    ratios.push_back(ffmpeg > 0 ? ours / ffmpeg : 0.0);
    oursPeak.push_back(peak / 1024.0);
    ffPeak.push_back(rf.ru_maxrss / 1024.0);
  }
  kill(painter, SIGKILL);
  waitpid(painter, nullptr, 0);
  std::printf("median: program CPU %.2f s, ffmpeg CPU %.2f s, ratio %.2f; peak RSS program %.1f MB, ffmpeg %.1f MB "
              "(difference %+.1f MB)\n",
              Median(oursCpu), Median(ffCpu), Median(ratios), Median(oursPeak), Median(ffPeak),
              Median(oursPeak) - Median(ffPeak));
  std::printf("program CPU per thread, last round (up to the stop):\n");
  for (const auto& [name, s] : lastThreads)
    if (s >= 0.005) std::printf("  %-16s %.2f s\n", name.c_str(), s);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  form.reset();
  return 0;
}
