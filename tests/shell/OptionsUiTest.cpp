// The built trvRecorder driven as a user would, through AT-SPI: "选项", then "确定" with
// "开机自动启动Mirevo软件" ticked writes an autostart entry that starts this very program; unticked,
// the entry goes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "AppUnderTest.h"
#include "TestServers.h"

namespace trv {
namespace {

using test::ChildProcess;
using test::RunCommand;

// A file that cannot be opened yields an empty string, so a search in it finds nothing and the
// caller's check fails with a plain message.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls every 50 ms, so a limit of 10000 means at most 200 sleeps. The condition is asked once
// more after the loop, so it must bear being called again after it has come true.
template <typename F>
bool WaitFor(F done, int ms) {
  for (int waited = 0; waited < ms && !done(); waited += 50) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return done();
}

class OptionsUi : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::StartAccessibleSession(xvfb_, dbus_, atspi_, env_, 1280, 800));
  }
  // On failure this also lists the controls that are showing, since a wrong or covered name is
  // hard to tell from an exit code.
  int Atspi(const std::string& command, const std::string& name, int timeoutSec = 20) {
    auto r = test::AtspiPress(env_, app_.Pid(), command, name, timeoutSec);
    if (r.exitCode != 0) {
      auto all = test::AtspiShowingNames(env_);
      ADD_FAILURE() << command << " " << name << ": " << r.err << "\nshowing controls:\n" << all.out << all.err;
    }
    return r.exitCode;
  }

  // Members are destroyed in reverse order, so app_ goes before the accessibility service, the bus
  // and the X server it uses.
  test::XvfbServer xvfb_;
  ChildProcess dbus_;
  ChildProcess atspi_;
  ChildProcess app_;
  std::map<std::string, std::string> env_;
};

TEST_F(OptionsUi, AutoStartEntryNamesTheRunningProgramAndGoesWhenUnticked) {
  // Resolves symbolic links, because the entry is compared with this path character by character.
  const std::string program = std::filesystem::canonical(test::BinDir() + "/trvRecorder").string();
  const std::string entry = test::TestRoot() + "/config/autostart/trvRecorder.desktop";
  test::ChooseMicrophoneBeforeStart();
  ASSERT_TRUE(app_.Start({program}, env_, test::TestRoot() + "/app.log"));
  ASSERT_EQ(Atspi("find", "第 1 节", 60), 0) << "the main window did not come up";

  // A fresh settings file shows the box ticked.
  ASSERT_EQ(Atspi("press", "选项"), 0);
  ASSERT_EQ(Atspi("find", "开机自动启动Mirevo软件"), 0);
  ASSERT_EQ(Atspi("press", "确定"), 0);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(entry); }, 10000)) << entry;
  const auto valid = RunCommand({"desktop-file-validate", entry}, 30);
  EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
  // The newlines at both ends make this match a whole line, so extra arguments after the quoted
  // path would fail.
  EXPECT_NE(FileText(entry).find("\nExec=\"" + program + "\"\n"), std::string::npos) << FileText(entry);
  EXPECT_NE(FileText(test::TestRoot() + "/config/trvOnline.ini").find("AutoStarting=1"), std::string::npos);

  ASSERT_EQ(Atspi("press", "选项"), 0);
  // One press flips the box, which the first round left ticked; there it was only looked up, not
  // pressed.
  ASSERT_EQ(Atspi("press", "开机自动启动Mirevo软件"), 0);
  ASSERT_EQ(Atspi("press", "确定"), 0);
  EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(entry); }, 10000)) << "the entry stays after unticking";
  EXPECT_NE(FileText(test::TestRoot() + "/config/trvOnline.ini").find("AutoStarting=0"), std::string::npos);
  EXPECT_TRUE(app_.Running());
}

}  // namespace
}  // namespace trv
