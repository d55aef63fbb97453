// Every test program runs with its own config, data, runtime and temporary folders, so no test
// ever touches the user's real settings or files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestServers.h"

int main(int argc, char** argv) {
  std::string base = "/tmp/trvtest.XXXXXX";
  if (const char* t = getenv("TMPDIR"); t && *t) base = std::string(t) + "/trvtest.XXXXXX";
  char* dir = mkdtemp(base.data());
  if (!dir) return 2;
  const std::string root = dir;
  for (const char* sub : {"config", "data", "runtime", "tmp", "home"}) mkdir((root + "/" + sub).c_str(), 0700);
  setenv("TRV_CONFIG_DIR", (root + "/config").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("TRV_SOURCE_DIR", TRV_SOURCE_DIR_DEFAULT, 0);
  setenv("TRV_BINARY_DIR", TRV_BINARY_DIR_DEFAULT, 0);
  trv::test::SetTestRoot(root);
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (!getenv("TRV_KEEP_TEST_DIR")) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
