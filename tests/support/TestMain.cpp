// Every test program runs with its own config, data, runtime and temporary folders, so no test
// ever touches the user's real settings or files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "TestServers.h"

namespace {

// A test that hangs is ended by CTest without a word about where it stood. Shortly before that
// (TRV_TEST_TIMEOUT seconds, set by the build), every thread's stack goes to the error output.
class HangWatch {
 public:
  HangWatch() {
    const char* t = getenv("TRV_TEST_TIMEOUT");
    const int seconds = t ? atoi(t) : 0;
    if (seconds <= 20) return;
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);  // gdb, our child, may look at us
    thread_ = std::thread([this, seconds] {
      std::unique_lock lock(mutex_);
      if (cv_.wait_for(lock, std::chrono::seconds(seconds - 15), [this] { return done_; })) return;
      lock.unlock();
      PrintStacks();
    });
  }
  ~HangWatch() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  static void PrintStacks() {
    const std::string pid = std::to_string(getpid());
    fprintf(stderr, "\n*** about to time out: stacks of every thread of %s ***\n", pid.c_str());
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
      dup2(STDERR_FILENO, STDOUT_FILENO);
      execlp("gdb", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt 30", nullptr);
      _exit(127);
    }
    if (child > 0) waitpid(child, nullptr, 0);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  HangWatch watch;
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
