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
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

std::string BaseName(const char* path) {
  const std::string p = path ? path : "";
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Calls f(info) for every test of the program.
template <typename F>
void ForEachTest(F f) {
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) f(*suite.GetTestInfo(j));
  }
}

std::string FullName(const testing::TestInfo& t) { return std::string(t.test_suite_name()) + "." + t.name(); }

// A global environment of one source file: set up only when a test of that file runs.
class SourceEnvironment : public testing::Environment {
 public:
  SourceEnvironment(testing::Environment* env, std::string file) : env_(env), file_(std::move(file)) {}
  ~SourceEnvironment() override { delete env_; }
  void SetUp() override {
    active_ = false;
    ForEachTest([&](const testing::TestInfo& t) { active_ = active_ || (t.should_run() && BaseName(t.file()) == file_); });
    if (active_) env_->SetUp();
  }
  void TearDown() override {
    if (active_) env_->TearDown();
  }

 private:
  testing::Environment* env_;
  std::string file_;
  bool active_ = false;
};

// CTest's discovery asks for the tests of some of the program's source files with
// --gtest_filter=@sources:A.cpp,B.cpp (see trv_add_gtest).
void SelectSources() {
  const std::string filter = GTEST_FLAG_GET(filter);
  const std::string prefix = "@sources:";
  if (filter.rfind(prefix, 0) != 0) return;
  std::set<std::string> files;
  for (size_t at = prefix.size(); at <= filter.size();) {
    const size_t comma = std::min(filter.find(',', at), filter.size());
    files.insert(filter.substr(at, comma - at));
    at = comma + 1;
  }
  std::string names;
  ForEachTest([&](const testing::TestInfo& t) {
    if (files.count(BaseName(t.file()))) names += (names.empty() ? "" : ":") + FullName(t);
  });
  GTEST_FLAG_SET(filter, names.empty() ? "-*" : names);
}

// GoogleTest's filter: positive patterns, then '-' and negative ones, ':' between patterns.
bool Glob(const char* p, const char* s) {
  if (*p == '\0') return *s == '\0';
  if (*p == '*') return Glob(p + 1, s) || (*s && Glob(p, s + 1));
  return *s && (*p == '?' || *p == *s) && Glob(p + 1, s + 1);
}
bool AnyGlob(const std::string& patterns, const std::string& name) {
  for (size_t at = 0; at <= patterns.size();) {
    const size_t colon = std::min(patterns.find(':', at), patterns.size());
    if (Glob(patterns.substr(at, colon - at).c_str(), name.c_str())) return true;
    at = colon + 1;
  }
  return false;
}
bool FilterSelects(const std::string& filter, const std::string& name) {
  const size_t dash = filter.find('-');
  std::string positive = filter.substr(0, dash);
  if (positive.empty()) positive = "*";
  return AnyGlob(positive, name) && (dash == std::string::npos || !AnyGlob(filter.substr(dash + 1), name));
}

// Run by hand, a program may be asked for the tests of several source files. A file may keep an
// X server and a QApplication for the life of its process, so each file's tests then run in a
// child of their own, as CTest runs each test. Returns -1 when the tests of one file were asked.
int RunEachSourceApart(const std::vector<std::string>& args) {
  if (GTEST_FLAG_GET(list_tests)) return -1;
  const std::string filter = GTEST_FLAG_GET(filter);
  std::map<std::string, std::string> namesByFile;
  ForEachTest([&](const testing::TestInfo& t) {
    if (!FilterSelects(filter, FullName(t))) return;
    std::string& names = namesByFile[BaseName(t.file())];
    names += (names.empty() ? "" : ":") + FullName(t);
  });
  if (namesByFile.size() < 2) return -1;
  int rc = 0;
  for (const auto& [file, names] : namesByFile) {
    std::vector<std::string> childArgs;
    for (const std::string& a : args)
      if (a.rfind("--gtest_filter=", 0) != 0) childArgs.push_back(a);
    childArgs.push_back("--gtest_filter=" + names);
    std::vector<char*> argv;
    for (std::string& a : childArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    fprintf(stdout, "*** the tests of %s\n", file.c_str());
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      execv("/proc/self/exe", argv.data());
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = 1;
  }
  return rc;
}

}  // namespace

namespace testing {
Environment* AddGlobalTestEnvironmentOfSource(Environment* env, const char* sourceFile) {
  AddGlobalTestEnvironment(new SourceEnvironment(env, BaseName(sourceFile)));
  return env;
}
}  // namespace testing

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
  const std::vector<std::string> args(argv, argv + argc);
  testing::InitGoogleTest(&argc, argv);
  SelectSources();
  int rc = RunEachSourceApart(args);
  if (rc < 0) rc = RUN_ALL_TESTS();
  if (!getenv("TRV_KEEP_TEST_DIR")) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return rc;
}
