// The resource library of the real program: trvRecorder loads its web views from their own
// library only when "资源库" is first pressed, long after it started; the web engine must find
// what it needs then, and the program go on.
#include <gtest/gtest.h>


#include <chrono>
#include <thread>

#include "AppUnderTest.h"
#include "ApplicationTitle.h"
#include "SettingsUnit.h"
#include "TestServers.h"

namespace trv {
namespace {

constexpr int kW = 1280, kH = 860;

// Showing top-level windows titled as the program's windows are.
int ProgramWindows(const std::map<std::string, std::string>& env) {
  const auto r = test::RunCommand(
      {"xdotool", "search", "--onlyvisible", "--name", "^" + ApplicationTitle().toStdString() + "$"}, 20, env);
  int n = 0;
  for (size_t at = 0; (at = r.out.find('\n', at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST(WebResourcesApp, TheLibraryWindowOpensInTheRunningProgram) {
  test::XvfbServer xvfb;
  test::ChildProcess dbus, atspi;
  std::map<std::string, std::string> env;
  ASSERT_NO_FATAL_FAILURE(test::StartAccessibleSession(xvfb, dbus, atspi, env, kW, kH));
  test::ChooseMicrophoneBeforeStart();
  // A resource server on this machine that takes no connection: the page itself does not matter.
  ASSERT_TRUE(WriteSetting("UpdateServer", "127.0.0.1:" + std::to_string(test::FreeTcpPort())));
  test::ChildProcess app;
  ASSERT_TRUE(app.Start({test::BinDir() + "/trvRecorder"}, env, test::TestRoot() + "/app.log"));
  ASSERT_EQ(test::AtspiPress(env, app.Pid(), "find", "第 1 节", 60).exitCode, 0) << "the program did not come up";
  const int before = ProgramWindows(env);

  ASSERT_EQ(test::AtspiPress(env, app.Pid(), "press", "资源库", 30).exitCode, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app.Running() && ProgramWindows(env) <= before && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ProgramWindows(env), before + 1) << "no library window";
  // The program still answers (its web view is made before the window shows).
  EXPECT_EQ(test::AtspiPress(env, app.Pid(), "find", "第 1 节", 30).exitCode, 0);
  EXPECT_TRUE(app.Running()) << "the program ended when its first web view was made; see " << test::TestRoot()
                             << "/app.log";
  app.Stop();
}

}  // namespace
}  // namespace trv
