#pragma once
// What the update and cloud benchmarks share: a private folder for a benchmark's settings, data
// and run-time files, with the environment pointing there, as the tests have it; and a probe of
// how late the window's timers fire.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestServers.h"

namespace trv::bench {

// Makes /tmp/<prefix>.XXXXXX; returns its path (call before the QApplication is made), or "" when it cannot be made.
inline std::string PrepareBenchRoot(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  const std::string root = pattern;
  for (const char* sub : {"config", "data", "runtime", "tmp"}) std::filesystem::create_directories(root + "/" + sub);
  // The run-time folder is private, as the toolkit expects it.
  std::filesystem::permissions(root + "/runtime", std::filesystem::perms::owner_all);
  setenv("TRV_CONFIG_DIR", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  setenv("TRV_SOURCE_DIR", TRV_SOURCE_DIR_DEFAULT, 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  trv::test::SetTestRoot(root);
  return root;
}

// How late, at worst, a 10 ms window timer fires while work runs on this thread (it has to let
// the event loop run, as the program's fetches do).
template <typename F>
inline qint64 WorstTimerLateness(F work) {
  QElapsedTimer since;
  qint64 worst = 0, last = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = since.elapsed();
    worst = std::max(worst, now - last - 10);
    last = now;
  });
  since.start();
  tick.start(10);
  work();
  tick.stop();
  return worst;
}

}  // namespace trv::bench
