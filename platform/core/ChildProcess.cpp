/*
 * Starts a program with posix_spawnp and watches it from the calling thread until it exits, runs
 * out of time or is cancelled. RunChild prepares arguments, environment, signals and redirections,
 * then polls waitpid, the clock and the caller's cancelled() in turn. The child leads its own
 * process group, which is what lets one killpg reach its descendants in that group as well.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace trv::platform {

namespace {

// An inherited entry is left out when extra has the same name, so with LANG=C in extra the child
// sees just that LANG.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& x : extra)
      if (x.substr(0, x.find('=')) == name) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into v's strings, so v must outlive the result and stay unchanged.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Frees both spawn objects on every way out of RunChild.
class TSpawnAttributes {
 public:
  TSpawnAttributes() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~TSpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

TChildResult RunChild(const TChildRun& run) {
  TChildResult result;
  if (run.argv.empty()) {
    result.error = "no program";
    return result;
  }
  std::vector<std::string> args = run.argv;
  std::vector<std::string> env = MergedEnvironment(run.extraEnv);
  std::vector<char*> cargs = CStrings(args), cenv = CStrings(env);

  TSpawnAttributes sa;
  // Group id 0: the child leads a new group whose id is its own pid.
  posix_spawnattr_setpgroup(&sa.attr_, 0);
  // Ignored signals stay ignored across exec, so these are set back to their default action for
  // the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&sa.attr_, &defaults);
  // A signal mask is inherited too; an empty one keeps signals blocked in the calling thread from
  // being blocked in the child.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&sa.attr_, &none);
  posix_spawnattr_setflags(&sa.attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_addopen(&sa.actions_, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = run.outputFile.empty() ? std::string("/dev/null") : run.outputFile;
  posix_spawn_file_actions_addopen(&sa.actions_, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Actions run in the order added, so descriptor 1 is already the output file when 2 is made a
  // copy of it.
  posix_spawn_file_actions_adddup2(&sa.actions_, 1, 2);
  // Coming after the opens, this leaves a relative outputFile resolved against the parent's
  // folder.
  if (!run.workDir.empty()) posix_spawn_file_actions_addchdir_np(&sa.actions_, run.workDir.c_str());

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, cargs[0], &sa.actions_, &sa.attr_, cargs.data(), cenv.data());
  if (rc != 0) {
    result.error = std::string(run.argv[0]) + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;
  result.pid = pid;
  const auto deadline = std::chrono::steady_clock::now() + run.timeLimit;
  int status = 0;
  for (;;) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    const bool late = std::chrono::steady_clock::now() >= deadline;
    const bool stop = run.cancelled && run.cancelled();
    if (late || stop) {
      // When both hold at once, the time limit wins, so timedOut and cancelled are never both set.
      result.timedOut = late;
      result.cancelled = stop && !late;
      killpg(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Children the program left running in its group end with it.
  killpg(pid, SIGKILL);
  if (!result.timedOut && !result.cancelled && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// Signal 0 sends nothing and only checks that the group can be signalled.
bool ProcessGroupAlive(int pgid) { return pgid > 0 && killpg(pgid, 0) == 0; }

}  // namespace trv::platform
