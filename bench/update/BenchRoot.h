#pragma once
// A private folder for a benchmark's settings, data and run-time files, with the environment
// pointing there, as the tests have it. Call before the QApplication is made.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestServers.h"

namespace trv::bench {

// Makes /tmp/<prefix>.XXXXXX; returns its path, or "" when it cannot be made.
inline std::string PrepareBenchRoot(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  const std::string root = pattern;
  for (const char* sub : {"config", "data", "runtime", "tmp"}) std::filesystem::create_directories(root + "/" + sub);
  setenv("TRV_CONFIG_DIR", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  setenv("TRV_SOURCE_DIR", TRV_SOURCE_DIR_DEFAULT, 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  trv::test::SetTestRoot(root);
  return root;
}

}  // namespace trv::bench
