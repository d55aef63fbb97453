// The desktop tools in the real program, as a teacher uses them: controls pressed by their
// names through AT-SPI (inside the named tool window where captions repeat), the mouse and Esc
// through xdotool, and the screen read back with our own grab.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "AppUnderTest.h"
#include "TestServers.h"
#include "XScreenGrab.h"

namespace trv {
namespace {

using test::ChildProcess;
using test::RunCommand;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Wide enough that the default canvas (1100 x 620) is smaller than the dock and centred in it.
constexpr int kW = 1280, kH = 720;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << c.r << "," << c.g << "," << c.b; }

class DesktopAppTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::StartAccessibleSession(xvfb_, dbus_, atspi_, env_, kW, kH));
    ASSERT_TRUE(grab_.Open(xvfb_.Display()) && grab_.Reserve(kW, kH)) << grab_.Error();
    test::ChooseMicrophoneBeforeStart();
    ASSERT_TRUE(app_.Start({test::BinDir() + "/trvRecorder"}, env_, test::TestRoot() + "/app.log"));
    ASSERT_EQ(Atspi("find", "第 1 节", "", 60), 0) << "the program did not come up";
    // The start-up tick has run: it closes the splash window (shown with the main window) and
    // takes the pen.
    ASSERT_TRUE(WaitFor([&] { return VisibleWindows("正在载入...") == 0; })) << "the splash window stays";
  }

  // atspi_press.py COMMAND NAME [inside WINDOW]; its output in `out`.
  int Atspi(const std::string& command, const std::string& name, const std::string& window = "",
            int timeoutSec = 15, std::string* out = nullptr) {
    auto r = test::AtspiPress(env_, app_.Pid(), command, name, timeoutSec, window);
    if (out) *out = r.out;
    if (r.exitCode != 0 && command != "gone") {
      auto all = test::AtspiShowingNames(env_);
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
  // Grabs the screen until seen(grab) holds, 30 s at most; the last grab.
  std::vector<uint8_t> ShotWhen(const std::function<bool(const std::vector<uint8_t>&)>& seen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<uint8_t> s = Shot();
    while (!(s.size() == size_t(kW) * kH * 4 && seen(s)) && std::chrono::steady_clock::now() < end) s = Shot();
    return s;
  }
  // Waits until done() holds, 30 s at most; returns done().
  static bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) SleepMs(50);
    return done();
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

  // "x y width height" of a control on the screen, through AT-SPI.
  std::vector<int> Extents(const std::string& name, const std::string& window = "") {
    std::string out;
    if (Atspi("extents", name, window, 15, &out) != 0) return {};
    std::istringstream in(out);
    std::vector<int> v(4, 0);
    in >> v[0] >> v[1] >> v[2] >> v[3];
    return v;
  }
  std::vector<int> WindowRect(const std::string& name) {
    return {Field(name, "Absolute upper-left X:"), Field(name, "Absolute upper-left Y:"), Field(name, "Width:"),
            Field(name, "Height:")};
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
  WaitFor([&] {
    return VisibleWindows(bar) == 1 && Field(bar, "Absolute upper-left X:") == kW - 4 - 330 - 20 &&
           Field(bar, "Absolute upper-left Y:") == 68;
  });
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
  s = ShotWhen([&](const auto& s) { return At(s, 350, 300) == red; });
  EXPECT_EQ(At(s, 350, 300), red);
  EXPECT_EQ(At(s, 350, 299), red);
  EXPECT_EQ(At(s, 350, 303), At(live, 350, 303)) << "3 px wide";

  ASSERT_EQ(Atspi("press", "取消", bar), 0);
  s = ShotWhen([&](const auto& s) { return At(s, 350, 300) == At(live, 350, 300); });
  EXPECT_EQ(At(s, 350, 300), At(live, 350, 300)) << "the live desktop, without the line";
  ASSERT_EQ(Atspi("press", "笔", bar), 0);
  s = ShotWhen([&](const auto& s) { return At(s, 350, 300) == red; });
  EXPECT_EQ(At(s, 350, 300), red) << "the line comes back over the new picture";

  ASSERT_EQ(Atspi("press", "橡皮", bar), 0);
  Xdo({"mousemove", "200", "300", "click", "1"});
  s = ShotWhen([&](const auto& s) { return At(s, 350, 300) == At(live, 350, 300); });
  EXPECT_EQ(At(s, 350, 300), At(live, 350, 300)) << "one click erases the stroke";

  ASSERT_EQ(Atspi("press", "笔", bar), 0);
  Drag(150, 250, 550);
  Drag(150, 350, 550);
  s = ShotWhen([&](const auto& s) { return At(s, 350, 250) == red; });
  EXPECT_EQ(At(s, 350, 250), red);
  ASSERT_EQ(Atspi("press", "清屏", bar), 0);
  s = ShotWhen([&](const auto& s) {
    return At(s, 350, 250) == At(live, 350, 250) && At(s, 350, 350) == At(live, 350, 350);
  });
  EXPECT_EQ(At(s, 350, 250), At(live, 350, 250)) << "清屏 clears all";
  EXPECT_EQ(At(s, 350, 350), At(live, 350, 350));

  EXPECT_EQ(VisibleWindows("屏幕笔画板"), 1);
  Xdo({"key", "Escape"});
  EXPECT_TRUE(WaitFor([&] { return VisibleWindows("屏幕笔画板") == 0; })) << "Esc returns to the live desktop";
  EXPECT_EQ(VisibleWindows(bar), 1) << "the toolbar stays";
  ASSERT_EQ(Atspi("press", "关闭", bar), 0);
  EXPECT_TRUE(WaitFor([&] { return VisibleWindows(bar) == 0; }));
}

TEST_F(DesktopAppTest, ClocksAndCurtainFromTheAidsPanel) {
  ASSERT_EQ(Atspi("press", "教 具"), 0);
  ASSERT_EQ(Atspi("press", "秒表"), 0);
  // The presses go through the accessibility bus and take their time: the shown run time must lie
  // between the least and the most time that can have passed between the two presses.
  using Steady = std::chrono::steady_clock;
  const auto beforeStart = Steady::now();
  ASSERT_EQ(Atspi("press", "启动", "秒表"), 0);
  const auto afterStart = Steady::now();
  SleepMs(500);  // the stopwatch runs
  const auto beforePause = Steady::now();
  ASSERT_EQ(Atspi("press", "暂停", "秒表"), 0);
  const auto afterPause = Steady::now();
  auto sec = [](Steady::duration d) { return std::chrono::duration<double>(d).count(); };
  std::string text;
  ASSERT_EQ(Atspi("describe", "表盘", "秒表", 15, &text), 0);
  const double shown = std::atoi(text.c_str() + 3) + std::atoi(text.c_str() + 6) / 100.0;
  EXPECT_GE(shown, sec(beforePause - afterStart) - 0.01) << text;
  EXPECT_LE(shown, sec(afterPause - beforeStart)) << text;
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
  EXPECT_TRUE(WaitFor([&] { return VisibleWindows("幕布") == 0; }));
}


TEST_F(DesktopAppTest, CurtainAndSpotlightOverTheCanvas) {
  const std::vector<int> canvas = Extents("画布");
  ASSERT_EQ(canvas.size(), 4u);
  // Ink on the canvas (the pen is the tool after start-up), then a picture of it.
  const int cx = canvas[0] + canvas[2] / 2, cy = canvas[1] + canvas[3] / 2;
  for (int dy = -60; dy <= 60; dy += 12) Drag(cx - 120, cy + dy, cx + 120);
  const std::vector<uint8_t> inked = Shot();
  int ink = 0;
  for (int x = cx - 100; x < cx + 100; ++x) ink += At(inked, x, cy) == At(inked, cx - 200, cy - 100) ? 0 : 1;
  ASSERT_GT(ink, 50) << "the pen drew nothing on the canvas";

  ASSERT_EQ(Atspi("press", "教 具"), 0);
  ASSERT_EQ(Atspi("press", "幕布"), 0);
  // The canvas is smaller than the dock and centred in it: the curtain covers it and one pixel.
  const std::vector<int> covered{canvas[0], canvas[1], canvas[2] + 1, canvas[3] + 1};
  WaitFor([&] { return WindowRect("幕布") == covered; });
  EXPECT_EQ(WindowRect("幕布"), covered);
  ASSERT_EQ(Atspi("press", "关闭", "幕布"), 0);

  ASSERT_EQ(Atspi("press", "探照灯"), 0);
  const std::vector<int> lit{canvas[0] + 1, canvas[1] + 1, canvas[2] + 1, canvas[3] + 1};
  WaitFor([&] { return WindowRect("探照灯") == lit; });
  const std::vector<int> win = WindowRect("探照灯");
  EXPECT_EQ(win, lit);
  // The light follows a drag; inside it the canvas shows exactly as it was.
  Drag(win[0] + win[2] / 2, win[1] + win[3] / 2, cx);
  SleepMs(300);
  const std::vector<int> top = Extents("pTop", "探照灯");
  ASSERT_EQ(top.size(), 4u);
  const int lightLeft = top[0] + top[2] / 2 - 75, lightTop = top[1] + top[3] / 2;
  EXPECT_EQ(lightLeft, cx - 75) << "the light is centred on the cursor";
  std::vector<uint8_t> s = Shot();
  int wrong = 0;
  for (int y = lightTop + 8; y < lightTop + 142; ++y)
    for (int x = lightLeft + 8; x < lightLeft + 142; ++x) wrong += At(s, x, y) == At(inked, x, y) ? 0 : 1;
  EXPECT_EQ(wrong, 0) << "canvas pixels 1:1 inside the light";
  EXPECT_NE(At(s, win[0] + 5, win[1] + 40), At(inked, win[0] + 5, win[1] + 40)) << "darkened outside the light";

  // "清屏" of the whiteboard: the light shows the cleared canvas on its next tick.
  ASSERT_EQ(Atspi("press", "清屏"), 0);
  const auto t0 = std::chrono::steady_clock::now();
  const Rgb background = At(inked, canvas[0] + 3, canvas[1] + 3);
  double clearedAfter = -1;
  while (clearedAfter < 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3)) {
    s = Shot();
    int left = 0;
    for (int x = cx - 60; x < cx + 60; ++x) left += At(s, x, cy) == background ? 0 : 1;
    if (left == 0) clearedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  std::printf("the light showed the cleared canvas %.2f s after the press returned\n", clearedAfter);
  EXPECT_GE(clearedAfter, 0) << "the light never showed the cleared canvas";
  // One tick of 1 s, plus the 300 ms each screenshot waits on this shared machine.
  EXPECT_LE(clearedAfter, 1.1 + 0.3);
  ASSERT_EQ(Atspi("press", "关闭", "探照灯"), 0);
}

}  // namespace
}  // namespace trv
