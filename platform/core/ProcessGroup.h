#pragma once
// Runs an outside program as a child in its own process group, so that the program and every
// process it starts can be ended together; nothing that we did not start is ever signalled.
#include <atomic>
#include <string>
#include <vector>

namespace trv::platform {

struct GroupRunOptions {
  int niceness = 0;          // added to the child's nice value
  int timeoutMs = 0;         // 0: no limit
  std::string outputFile;    // stdout and stderr go here; /dev/null when empty
  // Polled while the child runs; once true the group is ended.
  const std::atomic<bool>* stop = nullptr;
  // Time the group gets between SIGTERM and SIGKILL.
  int graceMs = 1000;
};

struct GroupRunResult {
  bool started = false;
  bool timedOut = false;
  bool stopped = false;  // ended because *stop became true
  int exitCode = -1;     // the child's exit status, -1 when it did not exit normally
};

// argv[0] must be an absolute path; no shell and no PATH search take part. The child's stdin
// is /dev/null. On return the whole group has been ended (leftover processes of the group,
// such as a helper that outlives its parent, get SIGKILL).
GroupRunResult RunInOwnGroup(const std::vector<std::string>& argv, const GroupRunOptions& options);

// The absolute path of an executable found on $PATH, or "" when there is none.
std::string FindExecutableOnPath(const std::string& name);

}  // namespace trv::platform
