// trvRecorder driven as a user would: a real X server, a D-Bus session with the accessibility
// bus, and controls pressed by their names through AT-SPI (tests/support/atspi_press.py).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "AppUnderTest.h"
#include "TestServers.h"

namespace trv {
namespace {

using test::ChildProcess;
using test::RunCommand;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string ProgramPath() { return test::BinDir() + "/trvRecorder"; }

// Gives each test its own X server, session bus and accessibility process; env_ is what points the
// program and the helper tools at them.
class AppUiTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::StartAccessibleSession(xvfb_, dbus_, atspi_, env_, 1024, 600));
  }

  // The microphone is chosen before the launch, since a start without one opens the camera and
  // microphone options over the page.
  bool StartApp(ChildProcess& p, const std::string& log) {
    test::ChooseMicrophoneBeforeStart();
    return p.Start({ProgramPath()}, env_, test::TestRoot() + "/" + log);
  }

  // atspi_press.py COMMAND NAME in the program with the given process id.
  int Atspi(const std::string& command, const std::string& name, pid_t pid, int timeoutSec = 15) {
    // A failure is recorded here together with the names that are showing, so the log tells what
    // was on screen instead. The exit code still goes back to the caller, who decides whether the
    // test can go on.
    auto r = test::AtspiPress(env_, pid, command, name, timeoutSec);
    if (r.exitCode != 0) {
      auto all = test::AtspiShowingNames(env_);
      ADD_FAILURE() << command << " " << name << ": " << r.err << "\nshowing controls:\n" << all.out << all.err;
    }
    return r.exitCode;
  }

  std::string WindowInfo(const std::string& title) {
    return RunCommand({"xwininfo", "-name", title}, 10, env_).out;
  }

  // Polls every 50 ms and looks once more after the last sleep, so an exit during that sleep still
  // counts.
  bool ExitsWithin(ChildProcess& p, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
      if (!p.Running()) return true;
      SleepMs(50);
    }
    return !p.Running();
  }

  test::XvfbServer xvfb_;
  ChildProcess dbus_;
  ChildProcess atspi_;
  std::map<std::string, std::string> env_;
};

// Reads the number behind the label; atoi skips the blanks and stops at the line end. A missing
// label gives -1, which cannot pass for the expected position 0.
int Field(const std::string& info, const std::string& label) {
  const size_t at = info.find(label);
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
}

TEST_F(AppUiTest, StartSecondCopyAndClose) {
  const std::string title = "MirevoV" TRV_VERSION_TEXT;
  ChildProcess first;
  ASSERT_TRUE(StartApp(first, "first.log"));
  // A fresh start gets 60 seconds instead of the usual 15.
  const int found = Atspi("find", title, first.Pid(), 60);
  if (found != 0) {
    // Taken before the message below calls Stop, so it tells whether the program was still alive
    // when the title was not found.
    const bool running = first.Running();
    std::ifstream log(test::TestRoot() + "/first.log"), xlog(test::TestRoot() + "/xvfb.log");
    std::stringstream text, xtext;
    text << log.rdbuf();
    xtext << xlog.rdbuf();
    FAIL() << "the main window carries no title; program " << ProgramPath() << " running " << running << " status "
           << first.Stop() << "\n"
           << text.str() << "\nXvfb on " << xvfb_.Display() << " running " << xvfb_.Running() << ":\n"
           << xtext.str();
  }

  // The window has to cover the whole 1024 by 600 screen that SetUp asked for, starting at its
  // corner.
  const std::string info = WindowInfo(title);
  EXPECT_EQ(Field(info, "Absolute upper-left X:"), 0) << info;
  EXPECT_EQ(Field(info, "Absolute upper-left Y:"), 0) << info;
  EXPECT_EQ(Field(info, "Width:"), 1024) << "fills the work area\n" << info;
  EXPECT_EQ(Field(info, "Height:"), 600) << "fills the work area\n" << info;
  ASSERT_EQ(Atspi("find", "第 1 节", first.Pid()), 0) << "the first section is shown";

  // A second copy warns and leaves; the first keeps running.
  ChildProcess second;
  ASSERT_TRUE(StartApp(second, "second.log"));
  ASSERT_EQ(Atspi("find", "请不要重复打开本软件 ^_^", second.Pid(), 60), 0);
  ASSERT_EQ(Atspi("press", "确定", second.Pid()), 0);
  ASSERT_TRUE(ExitsWithin(second, 15000)) << "the second copy did not end";
  // Stop returns a wait status. Asked after the process has ended by itself, it shows a normal
  // exit and not a death by signal.
  EXPECT_TRUE(WIFEXITED(second.Stop()));
  EXPECT_TRUE(first.Running());

  // Closing asks; No keeps the program.
  ASSERT_EQ(Atspi("press", "关闭", first.Pid()), 0);
  ASSERT_EQ(Atspi("find", "退出软件吗？", first.Pid()), 0);
  ASSERT_EQ(Atspi("press", "否", first.Pid()), 0);
  // Waiting for the question to vanish comes first; only then does a running program prove that No
  // was obeyed.
  ASSERT_EQ(Atspi("gone", "退出软件吗？", first.Pid()), 0);
  EXPECT_TRUE(first.Running());

  // Esc typed into the question answers it with No, and nothing else.
  ASSERT_EQ(Atspi("press", "关闭", first.Pid()), 0);
  ASSERT_EQ(Atspi("find", "退出软件吗？", first.Pid()), 0);
  // xdotool sends the key to whatever has the focus, so the question must already be showing.
  ASSERT_EQ(RunCommand({"xdotool", "key", "Escape"}, 10, env_).exitCode, 0);
  ASSERT_EQ(Atspi("gone", "退出软件吗？", first.Pid()), 0);
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(Atspi("find", "第 1 节", first.Pid()), 0);

  // Yes ends the program in order: the event loop returns and main() exits with 0.
  ASSERT_EQ(Atspi("press", "关闭", first.Pid()), 0);
  ASSERT_EQ(Atspi("press", "是", first.Pid()), 0);
  ASSERT_TRUE(ExitsWithin(first, 20000)) << "the program did not end after Yes";
  // The exit code is meaningful only if WIFEXITED holds, hence the assertion before it is read.
  const int status = first.Stop();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace trv
