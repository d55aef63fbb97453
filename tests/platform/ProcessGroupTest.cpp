// Outside programs run in their own process group: exit codes, the time limit, the stop request,
// the work folder and environment they get, and helpers that outlive their parent or a time
// limit are ended with the group.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ProcessGroup.h"
#include "TestServers.h"

namespace trv::platform {
namespace {

// A killed process of the group lingers as a zombie until whoever adopted it reaps it.
bool GroupEndsSoon(int pgid) {
  for (int i = 0; i < 1000 && ProcessGroupAlive(pgid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !ProcessGroupAlive(pgid);
}

struct GroupCase {
  const char* label;
  std::vector<std::string> argv;
  int timeoutMs;
  bool stopLater;
  bool started, timedOut, stopped;
  int exitCode;
  int graceMs = 1000;
};

class ProcessGroupTest : public testing::TestWithParam<GroupCase> {};

TEST_P(ProcessGroupTest, EndsAsItShould) {
  const GroupCase& c = GetParam();
  std::atomic<bool> stop{false};
  std::jthread stopper;
  if (c.stopLater)
    stopper = std::jthread([&stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop = true;
    });
  GroupRunOptions options;
  options.timeoutMs = c.timeoutMs;
  options.stop = [&stop] { return stop.load(); };
  options.graceMs = c.graceMs;
  const GroupRunResult r = RunInOwnGroup(c.argv, options);
  EXPECT_EQ(r.started, c.started) << r.error;
  EXPECT_EQ(r.error.empty(), c.started);
  EXPECT_EQ(r.pid > 0, c.started);
  EXPECT_TRUE(GroupEndsSoon(r.pid));
  EXPECT_EQ(r.timedOut, c.timedOut);
  EXPECT_EQ(r.stopped, c.stopped);
  EXPECT_EQ(r.exitCode, c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProcessGroupTest,
    testing::Values(GroupCase{"exits0", {"/bin/true"}, 0, false, true, false, false, 0},
                    GroupCase{"exits1", {"/bin/false"}, 0, false, true, false, false, 1},
                    GroupCase{"timeLimit", {"/bin/sleep", "600"}, 300, false, true, true, false, -1},
                    GroupCase{"stopFlag", {"/bin/sleep", "600"}, 0, true, true, false, true, -1},
                    // SIGTERM is ignored: SIGKILL follows after the grace time, or at once.
                    GroupCase{"termIgnored", {"/bin/sh", "-c", "trap '' TERM; sleep 600"}, 300, false, true, true,
                              false, -1, 300},
                    GroupCase{"noGrace", {"/bin/sh", "-c", "trap '' TERM; sleep 600"}, 0, true, true, false, true,
                              -1, 0},
                    GroupCase{"relativePathRefused", {"sleep", "1"}, 0, false, false, false, false, -1},
                    GroupCase{"noProgram", {}, 0, false, false, false, false, -1},
                    GroupCase{"missingProgram", {"/nonexistent/program"}, 0, false, true, false, false, 127}),
    [](const testing::TestParamInfo<GroupCase>& info) { return info.param.label; });

TEST(ProcessGroupTest, HelpersThatOutliveTheirParentAreEndedWithTheGroup) {
  const std::string pidFile = trv::test::MakeTempDir("group") + "/helper.pid";
  const GroupRunResult r = RunInOwnGroup({"/bin/sh", "-c", "sleep 600 & echo $! > \"$0\"; exit 0", pidFile}, {});
  ASSERT_EQ(r.exitCode, 0);
  std::ifstream in(pidFile);
  pid_t helper = 0;
  in >> helper;
  ASSERT_GT(helper, 0);
  // Its parent is gone and whoever adopts it may reap it late: a zombie counts as ended.
  auto running = [helper] {
    std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
  };
  for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(running()) << "the helper of the group still runs";
}

TEST(ProcessGroupTest, ATimeLimitEndsTheWholeGroup) {
  GroupRunOptions options;
  options.timeoutMs = 300;
  options.graceMs = 0;
  const GroupRunResult r = RunInOwnGroup({"/bin/sh", "-c", "sleep 600 & sleep 600 & wait"}, options);
  EXPECT_TRUE(r.timedOut);
  ASSERT_GT(r.pid, 0);
  EXPECT_TRUE(GroupEndsSoon(r.pid)) << "a process of the group still runs";
}

// The processor-time limit ends a program that spins, whatever the clock says, and leaves one
// that only waits alone: on a busy machine a slowed-down program is not a stuck one.
TEST(ProcessGroupTest, AProcessorTimeLimitEndsASpinningGroupButNotAWaitingOne) {
  GroupRunOptions options;
  options.cpuTimeoutMs = 300;
  options.timeoutMs = 120000;  // only ends a hung test
  options.graceMs = 0;
  const auto begun = std::chrono::steady_clock::now();
  // The spinning is in a child of the leader: the group's time counts all its processes.
  const GroupRunResult spin = RunInOwnGroup({"/bin/sh", "-c", "sh -c 'while :; do :; done' & wait"}, options);
  EXPECT_TRUE(spin.timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60)) << "the clock's limit ended it";
  ASSERT_GT(spin.pid, 0);
  EXPECT_TRUE(GroupEndsSoon(spin.pid));

  const GroupRunResult wait = RunInOwnGroup({"/bin/sleep", "1"}, options);
  EXPECT_FALSE(wait.timedOut);
  EXPECT_EQ(wait.exitCode, 0);
}

TEST(ProcessGroupTest, TheChildRunsInItsWorkFolderWithTheExtraEnvironment) {
  const std::string work = trv::test::MakeTempDir("groupwork");
  const std::string log = trv::test::MakeTempDir("grouplog") + "/out.txt";
  ::setenv("TRV_GROUP_KEPT", "ours", 1);
  ::setenv("TRV_GROUP_REPLACED", "old", 1);
  GroupRunOptions options;
  options.workDir = work;
  options.extraEnv = {"TRV_GROUP_REPLACED=new", "TRV_GROUP_ADDED=a=b"};
  options.outputFile = log;
  const GroupRunResult r = RunInOwnGroup(
      {"/bin/sh", "-c",
       "pwd; echo \"$TRV_GROUP_KEPT\"; echo \"$TRV_GROUP_REPLACED\"; echo \"$TRV_GROUP_ADDED\"; "
       "env | grep -c '^TRV_GROUP_REPLACED='; echo err >&2; touch made-here"},
      options);
  ::unsetenv("TRV_GROUP_KEPT");
  ::unsetenv("TRV_GROUP_REPLACED");
  ASSERT_EQ(r.exitCode, 0);
  std::ifstream in(log);
  std::string pwd, kept, replaced, added, count, err;
  std::getline(in, pwd);
  std::getline(in, kept);
  std::getline(in, replaced);
  std::getline(in, added);
  std::getline(in, count);
  std::getline(in, err);
  EXPECT_EQ(std::filesystem::canonical(pwd), std::filesystem::canonical(work));
  EXPECT_EQ(kept, "ours");
  EXPECT_EQ(replaced, "new");
  EXPECT_EQ(added, "a=b");
  EXPECT_EQ(count, "1") << "a replaced variable appears once";
  EXPECT_EQ(err, "err") << "stderr goes to the output file too";
  EXPECT_TRUE(std::filesystem::exists(work + "/made-here"));
}

TEST(ProcessGroupTest, AMissingWorkFolderFailsTheRun) {
  GroupRunOptions options;
  options.workDir = "/nonexistent/folder";
  EXPECT_EQ(RunInOwnGroup({"/bin/true"}, options).exitCode, 127);
}

TEST(ProcessGroupTest, TheChildGetsSignalsWeIgnore) {
  // A program we start must be endable by SIGTERM even when we ourselves ignore it.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &old);
  GroupRunOptions options;
  options.timeoutMs = 60000;
  const GroupRunResult r = RunInOwnGroup({"/bin/sh", "-c", "kill -TERM $$; exit 3"}, options);
  sigaction(SIGTERM, &old, nullptr);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1) << "the child ignored SIGTERM";
}

TEST(ProcessGroupTest, ExecutablesAreFoundOnThePathOnly) {
  EXPECT_EQ(FindExecutableOnPath("sh").substr(0, 1), "/");
  EXPECT_EQ(FindExecutableOnPath("no-such-program-here"), "");
  EXPECT_EQ(FindExecutableOnPath("/bin/sh"), "") << "a path is not a name";
}

}  // namespace
}  // namespace trv::platform
