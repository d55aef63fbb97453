#pragma once
// A test host program on its own Xvfb, driven with xdotool. The host prints what it does to its
// log, one line per event: "CANVAS x y w h" once its canvas shows, then the lines the tests wait
// for.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestServers.h"

namespace trv::test {

class HostOnScreen : public ::testing::Test {
 protected:
  // Starts the host on a fresh 1280 x 720 Xvfb and reads where its canvas is.
  void StartHost(const std::string& program) {
    ASSERT_TRUE(xvfb_.Start(1280, 720));
    env_ = {{"DISPLAY", xvfb_.Display()}, {"QT_QPA_PLATFORM", "xcb"}};
    log_ = MakeTempDir("host") + "/host.log";
    ASSERT_TRUE(host_.Start({program}, env_, log_));
    ASSERT_TRUE(WaitUntil([&] { return !LastLine("CANVAS ").empty(); })) << "the whiteboard did not come up";
    std::istringstream in(LastLine("CANVAS "));
    std::string word;
    in >> word >> cx_ >> cy_ >> cw_ >> ch_;
  }

  std::string Log() const {
    std::ifstream f(log_);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string LastLine(const std::string& prefix) const {
    std::istringstream in(Log());
    std::string line, last;
    while (std::getline(in, line))
      if (line.rfind(prefix, 0) == 0) last = line;
    return last;
  }
  int CountLines(const std::string& prefix) const {
    std::istringstream in(Log());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Polls for 30 seconds at most.
  static bool WaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  }

  void Xdo(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const auto r = RunCommand(args, 30, env_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  XvfbServer xvfb_;
  ChildProcess host_;
  std::map<std::string, std::string> env_;
  std::string log_;
  int cx_ = 0, cy_ = 0, cw_ = 0, ch_ = 0;  // the canvas on the screen
};

}  // namespace trv::test
