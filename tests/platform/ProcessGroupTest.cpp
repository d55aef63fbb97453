// Outside programs run in their own process group: exit codes, the time limit, the stop flag,
// and helpers that outlive their parent are ended with the group.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "ProcessGroup.h"
#include "TestServers.h"

namespace trv::platform {
namespace {

struct GroupCase {
  const char* label;
  std::vector<std::string> argv;
  int timeoutMs;
  bool stopLater;
  bool started, timedOut, stopped;
  int exitCode;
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
  options.stop = &stop;
  const GroupRunResult r = RunInOwnGroup(c.argv, options);
  EXPECT_EQ(r.started, c.started);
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
                    GroupCase{"relativePathRefused", {"sleep", "1"}, 0, false, false, false, false, -1},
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

TEST(ProcessGroupTest, ExecutablesAreFoundOnThePathOnly) {
  EXPECT_EQ(FindExecutableOnPath("sh").substr(0, 1), "/");
  EXPECT_EQ(FindExecutableOnPath("no-such-program-here"), "");
  EXPECT_EQ(FindExecutableOnPath("/bin/sh"), "") << "a path is not a name";
}

}  // namespace
}  // namespace trv::platform
