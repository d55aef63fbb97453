#pragma once
// Runs an outside program as a child in its own process group, with a time limit, so that the
// program and every process it starts can be ended together; nothing that we did not start is
// ever signalled.
#include <functional>
#include <string>
#include <vector>

namespace trv::platform {

struct GroupRunOptions {
  std::string workDir;                // the child's current folder; empty: ours
  std::vector<std::string> extraEnv;  // "NAME=value" added to (or replacing in) our environment
  int niceness = 0;                   // added to the child's nice value
  int timeoutMs = 0;                  // 0: no limit
  // The processor time the group may use, summed over its processes (a busy machine slows a
  // program down without it being stuck; a program stuck in a loop reaches this); 0: no limit.
  // Reaching it ends the group as the time limit does.
  int cpuTimeoutMs = 0;
  std::string outputFile;             // stdout and stderr go here; /dev/null when empty
  // Polled while the child runs; once it returns true the group is ended.
  std::function<bool()> stop;
  // Time the group gets between SIGTERM and SIGKILL; 0 sends SIGKILL at once.
  int graceMs = 1000;
  // The largest file the group may write, in bytes (a program that floods its log or output is
  // ended by SIGXFSZ when it reaches this); 0: no limit of our own.
  long long fileSizeLimitBytes = 0;
};

struct GroupRunResult {
  bool started = false;
  bool timedOut = false;
  bool stopped = false;  // ended because `stop` returned true
  int exitCode = -1;     // the child's exit status, -1 when it did not exit normally
  int termSignal = 0;    // the signal that ended the child, when one did
  int pid = -1;          // the child's pid, also the id of its process group
  std::string error;     // why it could not start
};

// argv[0] must be an absolute path (see FindExecutableOnPath); no shell and no PATH search take
// part. The child's stdin is /dev/null and its signals start with default handling. On return
// the whole group has been ended (leftover processes of the group, such as a helper that
// outlives its parent, get SIGKILL).
GroupRunResult RunInOwnGroup(const std::vector<std::string>& argv, const GroupRunOptions& options);

// The absolute path of an executable found on $PATH, or "" when there is none.
std::string FindExecutableOnPath(const std::string& name);

// Whether a process of this group still exists (tests check that nothing is left behind).
bool ProcessGroupAlive(int pgid);

}  // namespace trv::platform
