// Start-up and idle cost of trvRecorder as a teacher starts it: on a private Xvfb and PulseAudio,
// with settings in a private folder (a microphone already chosen), the program is started
// several times and the X server is watched from outside. Prints for each start the time until
// the main window is mapped (what `xdotool search --sync` sees) and until it is painted (the
// server has drawn at least 90 % of it), then, for the last start, the memory of the idle
// program with its main window shown and its CPU over a quiet stretch.
//
//   startup_bench [starts] [idle seconds] [program]
//     (default 5 starts, 30 s, ../../bin/trvRecorder beside this benchmark)
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcFigures.h"
#include "TestServers.h"

namespace {

using namespace trv::bench;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string ProgramBeside(const char* relative) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return relative;
  self[n] = 0;
  std::string dir(self);
  dir.erase(dir.rfind('/'));
  return dir + "/" + relative;
}

// Proportional set size in kB (shared pages divided among their users).
long PssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  return -1;
}

struct StartFigures {
  double mappedMs = -1, paintedMs = -1;
  pid_t pid = -1;
};

// Watches the X server from outside while the program starts: the first top-level window of at
// least 800 x 500 that is mapped is the main window; it counts as painted once drawing reported
// by the server covers 90 % of it (cells of 16 x 16 pixels).
class StartWatch {
 public:
  explicit StartWatch(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
    damageBase_ = xcb_get_extension_data(c_, &xcb_damage_id)->first_event;
    damage_ = xcb_generate_id(c_);
    xcb_damage_create(c_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    xcb_flush(c_);
  }
  ~StartWatch() {
    if (c_) xcb_disconnect(c_);
  }

  StartFigures Run(const std::vector<std::string>& argv, double limitMs) {
    StartFigures f;
    // Drop what was reported before the start.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) free(e);
    const auto t0 = Clock::now();
    f.pid = fork();
    if (f.pid == 0) {
      std::vector<char*> a;
      for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execv(a[0], a.data());
      _exit(127);
    }
    xcb_window_t main = 0;
    int mx = 0, my = 0, mw = 0, mh = 0;
    std::vector<uint8_t> cells;
    int cols = 0, rows = 0, covered = 0;
    while (MsSince(t0) < limitMs && f.paintedMs < 0) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (!e) {
        if (xcb_connection_has_error(c_)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        continue;
      }
      const int type = e->response_type & 0x7F;
      if (type == XCB_MAP_NOTIFY && !main) {
        auto* m = reinterpret_cast<xcb_map_notify_event_t*>(e);
        auto* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, m->window), nullptr);
        if (g && g->width >= 800 && g->height >= 500) {
          main = m->window;
          mx = g->x, my = g->y, mw = g->width, mh = g->height;
          cols = (mw + 15) / 16, rows = (mh + 15) / 16;
          cells.assign(static_cast<size_t>(cols * rows), 0);
          f.mappedMs = MsSince(t0);
        }
        free(g);
      } else if (type == damageBase_ + XCB_DAMAGE_NOTIFY && main) {
        auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
        const int x0 = std::max(0, (d->area.x - mx) / 16), y0 = std::max(0, (d->area.y - my) / 16);
        const int x1 = std::min(cols, (d->area.x + d->area.width - mx + 15) / 16);
        const int y1 = std::min(rows, (d->area.y + d->area.height - my + 15) / 16);
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x) {
            uint8_t& cell = cells[static_cast<size_t>(y * cols + x)];
            if (!cell) cell = 1, ++covered;
          }
        if (covered * 10 >= cols * rows * 9) f.paintedMs = MsSince(t0);
      }
      free(e);
    }
    return f;
  }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  uint32_t damage_ = 0;
  int damageBase_ = 0;
};

void StopProgram(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  const std::string program = argc > 3 ? argv[3] : ProgramBeside("../../bin/trvRecorder");
  char rootTemplate[] = "/tmp/startup_bench.XXXXXX";
  const std::string root = mkdtemp(rootTemplate);
  trv::test::SetTestRoot(root);
  for (const char* var : {"TRV_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME", "TMPDIR"})
    setenv(var, root.c_str(), 1);
  trv::test::XvfbServer xvfb;
  trv::test::PulseServer pulse;
  if (!xvfb.Start(1600, 1000) || !pulse.Start()) {
    std::fprintf(stderr, "Xvfb or PulseAudio did not start\n");
    return 1;
  }
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  setenv("PULSE_SERVER", pulse.ServerAddress().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  {
    // A teacher who has chosen the microphone before: no options dialog at the start.
    std::ofstream ini(root + "/trvOnline.ini");
    ini << "[trv_recorder]\nCaptureDirectSoundGUID=" << trv::test::PulseServer::MonitorSource()
        << "\nCaptureDirectSoundIndex=1\nCaptureVideoIndex=-1\nAutoShowCaptureVideo=0\n";
  }
  std::printf("%s, %d starts on a 1600x1000 Xvfb; load average before: %s\n", program.c_str(), starts,
              LoadAverage().c_str());
  StartWatch watch(xvfb.Display());
  std::vector<double> mapped, painted;
  StartFigures last;
  for (int i = 0; i < starts; ++i) {
    StartFigures f = watch.Run({program}, 20000);
    std::printf("start %d: main window mapped after %6.0f ms, painted after %6.0f ms\n", i + 1, f.mappedMs,
                f.paintedMs);
    if (f.mappedMs >= 0) mapped.push_back(f.mappedMs);
    if (f.paintedMs >= 0) painted.push_back(f.paintedMs);
    if (i + 1 < starts) {
      // Give the program the second it takes to finish its start (the recording frame), as a
      // start that is ended at once would not show what a start costs in the end.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      StopProgram(f.pid);
    } else {
      last = f;
    }
  }
  std::printf("median: mapped %.0f ms, painted %.0f ms\n", Median(mapped), Median(painted));

  // The idle program: everything of the start done (the recording frame comes a second after
  // the first showing), then left alone.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double cpu0 = StatCpuSeconds("/proc/" + std::to_string(last.pid) + "/stat");
  const auto threads0 = ThreadCpuSeconds(std::to_string(last.pid));
  const long rss = StatusKb(std::to_string(last.pid), "VmRSS"), pss = PssKb(last.pid), hwm = StatusKb(std::to_string(last.pid), "VmHWM");
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double cpu1 = StatCpuSeconds("/proc/" + std::to_string(last.pid) + "/stat");
  const auto threads1 = ThreadCpuSeconds(std::to_string(last.pid));
  std::printf("idle, main window shown: RSS %.1f MB (PSS %.1f MB, peak RSS %.1f MB)\n", rss / 1024.0, pss / 1024.0,
              hwm / 1024.0);
  std::printf("idle CPU over %d s: %.0f ms (%.2f %% of a core)\n", idleSeconds, (cpu1 - cpu0) * 1000,
              (cpu1 - cpu0) * 100.0 / idleSeconds);
  for (const auto& [name, seconds] : threads1) {
    const auto before = threads0.find(name);
    const double used = seconds - (before == threads0.end() ? 0.0 : before->second);
    if (used > 0) std::printf("  thread %-16s %.0f ms\n", name.c_str(), used * 1000);
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  StopProgram(last.pid);
  return 0;
}
