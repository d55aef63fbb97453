#pragma once
// trvRecorder run as its own process and driven as a user would: a real X server, a D-Bus
// session with the accessibility bus, and controls found and pressed by their names through
// AT-SPI (tests/support/atspi_press.py).
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TestServers.h"

namespace trv::test {

// Starts an X server of width x height, a session bus and the accessibility bus, and fills env
// with what a program started in it needs to be seen through AT-SPI. Call it through
// ASSERT_NO_FATAL_FAILURE.
inline void StartAccessibleSession(XvfbServer& xvfb, ChildProcess& dbus, ChildProcess& atspi,
                                   std::map<std::string, std::string>& env, int width, int height) {
  ASSERT_TRUE(xvfb.Start(width, height)) << "Xvfb did not start";
  env["DISPLAY"] = xvfb.Display();
  const std::string busFile = MakeTempDir("dbus") + "/address";
  ASSERT_TRUE(dbus.Start({"dbus-daemon", "--session", "--nofork", "--print-address"}, {}, busFile));
  for (int i = 0; i < 100 && env["DBUS_SESSION_BUS_ADDRESS"].empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(busFile);
    std::getline(in, env["DBUS_SESSION_BUS_ADDRESS"]);
  }
  ASSERT_FALSE(env["DBUS_SESSION_BUS_ADDRESS"].empty()) << "no session bus";
  ASSERT_TRUE(atspi.Start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env,
                          TestRoot() + "/atspi.log"));
  env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  env["QT_QPA_PLATFORM"] = "xcb";
}

// A teacher who has chosen a microphone before: without one the program opens the camera and
// microphone options over the page at its first start. Adds the choice to the settings file
// unless the test has made one.
inline void ChooseMicrophoneBeforeStart() {
  const char* dir = getenv("TRV_CONFIG_DIR");
  if (!dir) return;
  const std::string path = std::string(dir) + "/trvOnline.ini";
  std::string text;
  {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (text.find("CaptureDirectSound") != std::string::npos) return;
  std::ofstream out(path, std::ios::app);
  if (text.find("[trv_recorder]") == std::string::npos) out << "[trv_recorder]\n";
  else if (!text.empty() && text.back() != '\n') out << "\n";
  out << "CaptureDirectSoundGUID=" << PulseServer::MonitorSource() << "\nCaptureDirectSoundIndex=1\n";
}

// atspi_press.py COMMAND NAME in the program with process id pid, inside the top-level window
// titled window when one is given.
inline CommandResult AtspiPress(const std::map<std::string, std::string>& env, pid_t pid, const std::string& command,
                                const std::string& name, int timeoutSec, const std::string& window = "") {
  std::vector<std::string> argv{"/usr/bin/python3", SourceDir() + "/tests/support/atspi_press.py", "--pid",
                                std::to_string(pid), "--timeout", std::to_string(timeoutSec)};
  if (!window.empty()) argv.insert(argv.end(), {"--window", window});
  argv.insert(argv.end(), {command, name});
  return RunCommand(argv, timeoutSec + 20, env);
}

// The names of every showing control, for failure messages.
inline CommandResult AtspiShowingNames(const std::map<std::string, std::string>& env) {
  return RunCommand({"/usr/bin/python3", SourceDir() + "/tests/support/atspi_press.py", "names"}, 30, env);
}

}  // namespace trv::test
