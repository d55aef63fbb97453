#pragma once
// trvRecorder driven as a user would for the camera tests: Xvfb, a D-Bus session with the
// accessibility bus, the fake camera, controls pressed by name, screenshots read back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "../platform/CameraTestSupport.h"
#include "FakeV4L2.h"
#include "AppUnderTest.h"
#include "TestServers.h"

namespace trv::test {

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class CameraApp : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartAccessibleSession(xvfb_, dbus_, atspi_, env_, 1024, 600));
    log_ = MakeTempDir("camlog") + "/fake.log";
  }

  // Settings written before the program starts, in its settings file.
  void WriteSettings(const std::map<std::string, std::string>& values) {
    std::ofstream out(std::string(getenv("TRV_CONFIG_DIR")) + "/trvOnline.ini");
    out << "[trv_recorder]\n";
    for (const auto& [k, v] : values) out << k << "=" << v << "\n";
  }
  std::string Settings() { return ReadText(std::string(getenv("TRV_CONFIG_DIR")) + "/trvOnline.ini"); }

  // The fake camera's configuration (the log line is added).
  void UseCamera(const std::string& config) { env_["TRV_FAKE_V4L2"] = WriteFakeCameraConfig("log = " + log_ + "\n" + config); }
  std::string CameraLog() { return ReadText(log_); }

  bool StartApp() {
    ChooseMicrophoneBeforeStart();
    if (!app_.Start({BinDir() + "/trvRecorder"}, env_, TestRoot() + "/app.log")) return false;
    if (Atspi("find", "开始录课", 60) != 0) return false;
    SleepMs(1500);  // the window finishes its start-up (sections, the hidden recording frame)
    return true;
  }

  int Atspi(const std::string& command, const std::string& name, int timeoutSec = 15) {
    auto r = AtspiPress(env_, app_.Pid(), command, name, timeoutSec);
    if (r.exitCode != 0 && command != "gone") {
      auto all = AtspiShowingNames(env_);
      ADD_FAILURE() << command << " " << name << ": " << r.err << "\nshowing controls:\n" << all.out << all.err;
    }
    return r.exitCode;
  }

  // Presses the control named name inside the top-level window titled window.
  int PressIn(const std::string& window, const std::string& name, int timeoutSec = 15) {
    static const char* kScript = R"PY(
import sys, time, pyatspi
pid, window, name, timeout = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
def walk(a, d=0):
    if a is None or d > 40: return
    yield a
    for i in range(a.childCount):
        try: c = a.getChildAtIndex(i)
        except Exception: continue
        yield from walk(c, d + 1)
end = time.monotonic() + timeout
while time.monotonic() < end:
    desk = pyatspi.Registry.getDesktop(0)
    for i in range(desk.childCount):
        app = desk.getChildAtIndex(i)
        try:
            if app is None or app.get_process_id() != pid: continue
        except Exception: continue
        for win in app:
            if win is None or win.name != window: continue
            for acc in walk(win):
                try:
                    if acc.name == name and acc.getState().contains(pyatspi.STATE_SHOWING) and acc.getState().contains(pyatspi.STATE_SENSITIVE):
                        acc.queryAction().doAction(0); sys.exit(0)
                except Exception: pass
    time.sleep(0.2)
sys.exit(1)
)PY";
    auto r = RunCommand({"/usr/bin/python3", "-c", kScript, std::to_string(app_.Pid()), window, name,
                         std::to_string(timeoutSec)},
                        timeoutSec + 20, env_);
    return r.exitCode;
  }

  int Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, 20, env_).exitCode;
  }

  Picture Screenshot(const std::string& name = "screen") {
    const std::string path = TestRoot() + "/" + name + ".ppm";
    RunCommand({"/usr/bin/import", "-window", "root", "-depth", "8", "ppm:" + path}, 30, env_);
    return ReadPpm(path);
  }
  // Screenshots until seen(picture) holds, 30 s at most; the last one.
  template <typename F>
  Picture ScreenshotWhen(F seen, const std::string& name = "screen") {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Picture p = Screenshot(name);
    while (!seen(p) && std::chrono::steady_clock::now() < end) {
      SleepMs(100);
      p = Screenshot(name);
    }
    return p;
  }
  // Waits until done() holds, 30 s at most; returns done().
  template <typename F>
  static bool WaitFor(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) SleepMs(50);
    return done();
  }

  XvfbServer xvfb_;
  ChildProcess dbus_;
  ChildProcess atspi_;
  ChildProcess app_;
  std::map<std::string, std::string> env_;
  std::string log_;
};

// Where the fake camera's colour bars are in a picture: the rectangle of the eight bars (the
// bottom eighth of the camera picture with its moving block lies below it). Empty when absent.
struct BarsFound {
  int left = 0, top = 0, width = 0, barsHeight = 0;
  bool found = false;
};

inline bool Near(const unsigned char* px, unsigned rgb, int tol) {
  return std::abs(px[0] - int((rgb >> 16) & 0xFF)) <= tol && std::abs(px[1] - int((rgb >> 8) & 0xFF)) <= tol &&
         std::abs(px[2] - int(rgb & 0xFF)) <= tol;
}

inline BarsFound FindBars(const Picture& p, int tol = 40) {
  BarsFound b;
  if (p.Empty()) return b;
  // The yellow bar's top-left pixel, then its width along that row.
  for (int y = 0; y < p.height && !b.found; ++y)
    for (int x = 0; x < p.width; ++x) {
      if (!Near(p.At(x, y), 0xFFFF00, tol) || y + 4 >= p.height || !Near(p.At(x, y + 4), 0xFFFF00, tol)) continue;
      int w = 0;
      while (x + w < p.width && Near(p.At(x + w, y + 4), 0xFFFF00, tol)) ++w;
      if (w < 4) continue;
      b.left = x - w;
      b.top = y;
      b.width = 8 * w;
      int h = 0;
      while (y + h < p.height && Near(p.At(x + w / 2, y + h), 0xFFFF00, tol)) ++h;
      b.barsHeight = h;
      b.found = b.left >= 0;
      break;
    }
  if (!b.found) return b;
  // Every bar in its place.
  const int w = b.width / 8, y = b.top + b.barsHeight / 2;
  for (int i = 1; i < 8; ++i)
    if (b.left + i * w + w / 2 >= p.width || !Near(p.At(b.left + i * w + w / 2, y), platform::kFakeBarColours[i], tol)) b.found = false;
  return b;
}

}  // namespace trv::test
