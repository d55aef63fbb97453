// The desktop tools in the real program, as a teacher uses them: controls pressed by their
// names through AT-SPI (inside the named tool window where captions repeat), the mouse and Esc
// through xdotool, and the screen read back with our own grab.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestServers.h"
#include "XScreenGrab.h"

namespace trv {
namespace {

using test::ChildProcess;
using test::RunCommand;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

constexpr int kW = 1024, kH = 600;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << c.r << "," << c.g << "," << c.b; }

class DesktopAppTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Start(kW, kH)) << "Xvfb did not start";
    env_["DISPLAY"] = xvfb_.Display();
    const std::string busFile = test::MakeTempDir("dbus") + "/address";
    ASSERT_TRUE(dbus_.Start({"dbus-daemon", "--session", "--nofork", "--print-address"}, {}, busFile));
    for (int i = 0; i < 100 && env_["DBUS_SESSION_BUS_ADDRESS"].empty(); ++i) {
      SleepMs(50);
      std::ifstream in(busFile);
      std::getline(in, env_["DBUS_SESSION_BUS_ADDRESS"]);
    }
    ASSERT_FALSE(env_["DBUS_SESSION_BUS_ADDRESS"].empty()) << "no session bus";
    ASSERT_TRUE(atspi_.Start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env_,
                             test::TestRoot() + "/atspi.log"));
    env_["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    env_["QT_QPA_PLATFORM"] = "xcb";
    ASSERT_TRUE(grab_.Open(xvfb_.Display()) && grab_.Reserve(kW, kH)) << grab_.Error();
    ASSERT_TRUE(app_.Start({test::BinDir() + "/trvRecorder"}, env_, test::TestRoot() + "/app.log"));
    ASSERT_EQ(Atspi("find", "第 1 节", "", 60), 0) << "the program did not come up";
    SleepMs(1500);  // the start-up timer has run
  }

  // atspi_press.py COMMAND NAME [inside WINDOW]; its output in `out`.
  int Atspi(const std::string& command, const std::string& name, const std::string& window = "",
            int timeoutSec = 15, std::string* out = nullptr) {
    const std::string script = test::SourceDir() + "/tests/support/atspi_press.py";
    std::vector<std::string> argv{"/usr/bin/python3", script, "--pid", std::to_string(app_.Pid()), "--timeout",
                                  std::to_string(timeoutSec)};
    if (!window.empty()) argv.insert(argv.end(), {"--window", window});
    argv.insert(argv.end(), {command, name});
    auto r = RunCommand(argv, timeoutSec + 20, env_);
    if (out) *out = r.out;
    if (r.exitCode != 0 && command != "gone") {
      auto all = RunCommand({"/usr/bin/python3", script, "names"}, 30, env_);
      ADD_FAILURE() << command << " " << name << " in '" << window << "': " << r.err << "\nshowing:\n" << all.out;
    }
    return r.exitCode;
  }
  void Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(RunCommand(argv, 20, env_).exitCode, 0);
  }
  void Drag(int x0, int y, int x1) {
    std::vector<std::string> args{"mousemove", std::to_string(x0), std::to_string(y), "mousedown", "1"};
    for (int i = 1; i <= 8; ++i) args.insert(args.end(), {"mousemove", std::to_string(x0 + (x1 - x0) * i / 8), std::to_string(y)});
    args.insert(args.end(), {"mouseup", "1"});
    Xdo(args);
    SleepMs(300);
  }
  std::vector<uint8_t> Shot() {
    SleepMs(300);
    const uint8_t* px = grab_.Grab(0, 0, kW, kH);
    return px ? std::vector<uint8_t>(px, px + kW * kH * 4) : std::vector<uint8_t>();
  }
  static Rgb At(const std::vector<uint8_t>& s, int x, int y) {
    const uint8_t* p = &s[(static_cast<size_t>(y) * kW + x) * 4];
    return {p[2], p[1], p[0]};
  }
  // Windows named exactly `name` that are on the screen.
  int VisibleWindows(const std::string& name) {
    auto r = RunCommand({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, 10, env_);
    std::istringstream in(r.out);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.empty() ? 0 : 1;
    return n;
  }
  int Field(const std::string& window, const std::string& label) {
    const std::string info = RunCommand({"xwininfo", "-name", window}, 10, env_).out;
    const size_t at = info.find(label);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
  }

  test::XvfbServer xvfb_;
  ChildProcess dbus_, atspi_, app_;
  std::map<std::string, std::string> env_;
  platform::XScreenGrab grab_;
};

TEST_F(DesktopAppTest, ScreenPenFromTheMainWindow) {
  const std::string bar = "屏幕笔工具栏";
  const std::vector<uint8_t> live = Shot();
  ASSERT_EQ(Atspi("press", "屏幕笔"), 0);
  ASSERT_EQ(Atspi("find", "取消", bar), 0);
  ASSERT_EQ(Atspi("press", "屏幕笔"), 0);  // twice: still one toolbar, placed again
  SleepMs(800);
  EXPECT_EQ(VisibleWindows(bar), 1);
  // Below the top toolbar (2 x 34); its right edge 20 px in from the dock's width plus the left
  // toolbar's, which together are the window less its 2 px frame on both sides.
  EXPECT_EQ(Field(bar, "Absolute upper-left X:"), kW - 4 - 330 - 20);
  EXPECT_EQ(Field(bar, "Absolute upper-left Y:"), 68);
  EXPECT_EQ(Field(bar, "Width:"), 330);

  std::vector<uint8_t> s = Shot();
  int changed = 0;
  for (int y = 120; y < 520; ++y)
    for (int x = 100; x < 640; ++x) changed += At(s, x, y) == At(live, x, y) ? 0 : 1;
  EXPECT_EQ(changed, 0) << "outside the toolbar the screen is unchanged";

  const Rgb red{255, 0, 0};
  Drag(150, 300, 550);
  s = Shot();
  EXPECT_EQ(At(s, 350, 300), red);
  EXPECT_EQ(At(s, 350, 299), red);
  EXPECT_EQ(At(s, 350, 303), At(live, 350, 303)) << "3 px wide";

  ASSERT_EQ(Atspi("press", "取消", bar), 0);
  s = Shot();
  EXPECT_EQ(At(s, 350, 300), At(live, 350, 300)) << "the live desktop, without the line";
  ASSERT_EQ(Atspi("press", "笔", bar), 0);
  s = Shot();
  EXPECT_EQ(At(s, 350, 300), red) << "the line comes back over the new picture";

  ASSERT_EQ(Atspi("press", "橡皮", bar), 0);
  Xdo({"mousemove", "200", "300", "click", "1"});
  s = Shot();
  EXPECT_EQ(At(s, 350, 300), At(live, 350, 300)) << "one click erases the stroke";

  ASSERT_EQ(Atspi("press", "笔", bar), 0);
  Drag(150, 250, 550);
  Drag(150, 350, 550);
  s = Shot();
  EXPECT_EQ(At(s, 350, 250), red);
  ASSERT_EQ(Atspi("press", "清屏", bar), 0);
  s = Shot();
  EXPECT_EQ(At(s, 350, 250), At(live, 350, 250)) << "清屏 clears all";
  EXPECT_EQ(At(s, 350, 350), At(live, 350, 350));

  EXPECT_EQ(VisibleWindows("屏幕笔画板"), 1);
  Xdo({"key", "Escape"});
  SleepMs(500);
  EXPECT_EQ(VisibleWindows("屏幕笔画板"), 0) << "Esc returns to the live desktop";
  EXPECT_EQ(VisibleWindows(bar), 1) << "the toolbar stays";
  ASSERT_EQ(Atspi("press", "关闭", bar), 0);
  SleepMs(300);
  EXPECT_EQ(VisibleWindows(bar), 0);
}

TEST_F(DesktopAppTest, ClocksAndCurtainFromTheAidsPanel) {
  ASSERT_EQ(Atspi("press", "教 具"), 0);
  ASSERT_EQ(Atspi("press", "秒表"), 0);
  ASSERT_EQ(Atspi("press", "启动", "秒表"), 0);
  const auto t0 = std::chrono::steady_clock::now();
  SleepMs(2000);
  ASSERT_EQ(Atspi("press", "暂停", "秒表"), 0);
  const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string text;
  ASSERT_EQ(Atspi("describe", "表盘", "秒表", 15, &text), 0);
  const double shown = std::atoi(text.c_str() + 3) + std::atoi(text.c_str() + 6) / 100.0;
  // Pressing through the accessibility bus takes its own time on each side.
  EXPECT_NEAR(shown, 2.0, 0.6) << text << " after " << ran << " s";
  EXPECT_LE(shown, ran + 0.05) << text;
  ASSERT_EQ(Atspi("press", "关闭", "秒表"), 0);
  ASSERT_EQ(Atspi("gone", "表盘", "秒表"), 0);

  ASSERT_EQ(Atspi("press", "时钟"), 0);
  ASSERT_EQ(Atspi("describe", "表盘", "时钟", 15, &text), 0);
  const std::string date = RunCommand({"date", "+%T"}, 10).out;
  auto secs = [](const std::string& t) {
    return std::atoi(t.c_str()) * 3600 + std::atoi(t.c_str() + 3) * 60 + std::atoi(t.c_str() + 6);
  };
  EXPECT_LE(std::abs(secs(text) - secs(date)), 1) << text << " / " << date;

  ASSERT_EQ(Atspi("press", "幕布"), 0);
  SleepMs(1800);  // its raising timer has run out
  EXPECT_EQ(VisibleWindows("幕布"), 1);
  ASSERT_EQ(Atspi("press", "关闭", "幕布"), 0);
  SleepMs(300);
  EXPECT_EQ(VisibleWindows("幕布"), 0);
}

}  // namespace
}  // namespace trv
