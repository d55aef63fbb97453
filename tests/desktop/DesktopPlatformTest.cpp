// What the desktop tools ask of the X server, against Xvfb, xcompmgr and a real calculator.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "TestServers.h"
#include "XDesktopWindows.h"
#include "XWindowTree.h"

namespace trv::platform {
namespace {

// Checks what the platform functions say about compositors, mapped windows, window owners and
// stacking against an Xvfb that the fixture starts for each test. The fixture makes its windows
// over its own xcb connection, while the functions are given the display name. Requests sent on
// that connection must have reached the server before a function is asked, which a round trip
// ensures. What xcompmgr and xcalc do in their own time is polled for with WaitFor.
bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the final sleep: at 10000 ms that is 200 tries and this one.
  return done();
}

class DesktopPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Start(800, 600));
    display_ = xvfb_.Display();
    c_ = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect returns a connection object even when it fails, so the error has to be asked
    // for; TearDown disconnects it in that case too.
    ASSERT_FALSE(xcb_connection_has_error(c_));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  void TearDown() override {
    if (c_) xcb_disconnect(c_);
  }
  xcb_window_t Window(xcb_window_t parent, bool map) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, parent, 10, 10, 100, 80, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, 0, nullptr);
    if (map) xcb_map_window(c_, w);
    // The reply comes after the server has handled the earlier requests, so the window exists and
    // is mapped when another connection asks. The caller owns the reply, hence the free.
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    return w;
  }

  test::XvfbServer xvfb_;
  std::string display_;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

TEST_F(DesktopPlatform, CompositorIsSeenWhileItRuns) {
  EXPECT_FALSE(CompositorPresent(display_)) << "a bare Xvfb has none";
  {
    test::ChildProcess compositor;
    ASSERT_TRUE(compositor.Start({"xcompmgr"}, {{"DISPLAY", display_}}));
    EXPECT_TRUE(WaitFor([&] { return CompositorPresent(display_); }));
    compositor.Stop();
  }
  EXPECT_TRUE(WaitFor([&] { return !CompositorPresent(display_); })) << "gone with the compositor";
  EXPECT_FALSE(CompositorPresent(":987")) << "no such display";
}

TEST_F(DesktopPlatform, ViewableOnlyWhenItAndItsParentsAreMapped) {
  const xcb_window_t top = Window(screen_->root, false);
  const xcb_window_t child = Window(top, true);
  EXPECT_FALSE(WindowViewable(top, display_));
  EXPECT_FALSE(WindowViewable(child, display_)) << "mapped inside an unmapped parent";
  xcb_map_window(c_, top);
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  EXPECT_TRUE(WindowViewable(top, display_));
  EXPECT_TRUE(WindowViewable(child, display_));
  xcb_destroy_window(c_, top);
  // Wait for the server, so that the next question is about an id that is already gone.
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  EXPECT_FALSE(WindowViewable(top, display_)) << "a window that is gone";
}

TEST_F(DesktopPlatform, CalculatorWindowFoundByItsProcessAndKeptOnTop) {
  const xcb_window_t ours = Window(screen_->root, true);
  test::ChildProcess calc;
  ASSERT_TRUE(calc.Start({"xcalc"}, {{"DISPLAY", display_}}));
  std::vector<uint32_t> windows;
  ASSERT_TRUE(WaitFor([&] {
    // Refilled on each try, as xcalc may not have a window yet; the checks below use the last
    // list.
    windows = WindowsOfProcess(calc.Pid(), display_);
    for (uint32_t w : windows)
      if (WindowViewable(w, display_)) return true;
    return false;
  })) << "no window of the calculator";
  for (uint32_t w : windows) EXPECT_NE(w, ours) << "another process's window";
  EXPECT_TRUE(WindowsOfProcess(getpid() + 100000, display_).empty());
  EXPECT_EQ(WindowsOfProcess(getpid(), display_), std::vector<uint32_t>{ours}) << "our own test window";

  uint32_t calcWindow = 0;
  for (uint32_t w : windows)
    if (WindowViewable(w, display_)) calcWindow = w;
  // Our window over the calculator first; keeping the calculator on top raises it.
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  // With no sibling named, this raises our window above its siblings, so the calculator can't be
  // on top by chance.
  xcb_configure_window(c_, ours, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  EXPECT_FALSE(IsStayOnTop(calcWindow, display_));
  ASSERT_TRUE(SetStayOnTop(calcWindow, true, display_));
  EXPECT_TRUE(IsStayOnTop(calcWindow, display_));
  std::vector<TopLevelWindow> stack = TopLevelWindows(display_);
  ASSERT_FALSE(stack.empty());
  EXPECT_EQ(stack.back().window, calcWindow) << "the calculator is on top";
  ASSERT_TRUE(SetStayOnTop(calcWindow, false, display_));
  EXPECT_FALSE(IsStayOnTop(calcWindow, display_));
  EXPECT_FALSE(SetStayOnTop(0x3fffffff, true, display_)) << "no such window";
}

}  // namespace
}  // namespace trv::platform
