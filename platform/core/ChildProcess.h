#pragma once
// Runs a helper program as a child in a process group of its own, with a time limit. When the
// limit passes or the caller cancels, the whole group (the child and anything it started) is
// ended; after a normal exit stragglers of the group are ended too, so nothing outlives the run.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace trv::platform {

struct TChildRun {
  std::vector<std::string> argv;       // argv[0] is looked up on PATH
  std::string workDir;                 // the child's current folder
  std::vector<std::string> extraEnv;   // "NAME=value" added to (or replacing in) the environment
  std::string outputFile;              // stdout and stderr go here; empty: /dev/null
  std::chrono::milliseconds timeLimit{10000};
  std::function<bool()> cancelled;     // polled while the child runs
};

struct TChildResult {
  bool started = false;
  bool timedOut = false;
  bool cancelled = false;
  int pid = -1;      // also the id of the child's process group
  int exitCode = -1;  // the exit status, or -1 when the child did not exit normally
  std::string error;  // why it could not start
};

TChildResult RunChild(const TChildRun& run);

// Whether a process of this group still exists (tests check that nothing is left behind).
bool ProcessGroupAlive(int pgid);

}  // namespace trv::platform
