#include "ProcessGroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace trv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the leader without reaping it, so its process-group id cannot be reused while we
// still signal the group. Returns true once it has exited.
bool LeaderExited(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid == pid;
}

int Reap(pid_t pid, int* termSignal = nullptr) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (termSignal) *termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The processor time in milliseconds of the processes of group pgid, with what their reaped
// children used.
long long GroupCpuMs(pid_t pgid) {
  static const long ticks = sysconf(_SC_CLK_TCK);
  long long total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // After "(comm)": state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt
    // utime stime cutime cstime.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long long ppid = 0, pgrp = 0, skip = 0, utime = 0, stime = 0, cutime = 0, cstime = 0;
    fields >> state >> ppid >> pgrp;
    if (!fields || pgrp != pgid) continue;
    for (int i = 0; i < 7; ++i) fields >> skip;
    fields >> utime >> stime >> cutime >> cstime;
    if (fields) total += utime + stime + cutime + cstime;
  }
  return ticks > 0 ? total * 1000 / ticks : 0;
}

// Our environment with `extra` ("NAME=value") added; an entry of `extra` replaces ours of the
// same name.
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

std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

GroupRunResult RunInOwnGroup(const std::vector<std::string>& argv, const GroupRunOptions& options) {
  GroupRunResult result;
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    result.error = (argv.empty() ? std::string("no program") : argv[0] + ": not an absolute path");
    return result;
  }
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = MergedEnvironment(options.extraEnv);
  std::vector<char*> cargs = CStrings(args), cenv = CStrings(env);
  const std::string out = options.outputFile.empty() ? std::string("/dev/null") : options.outputFile;
  const char* workDir = options.workDir.empty() ? nullptr : options.workDir.c_str();

  const pid_t pid = fork();
  if (pid < 0) {
    result.error = argv[0] + ": " + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    setpgid(0, 0);
    // Whatever we ignore or block, the program starts with the usual handling, so that a time
    // limit's SIGTERM and a closed pipe reach it.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.fileSizeLimitBytes > 0) {
      const rlimit size{static_cast<rlim_t>(options.fileSizeLimitBytes), static_cast<rlim_t>(options.fileSizeLimitBytes)};
      setrlimit(RLIMIT_FSIZE, &size);
    }
    if (options.niceness > 0) {
      errno = 0;
      (void)nice(options.niceness);
    }
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in >= 0) dup2(in, 0);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (workDir && chdir(workDir) != 0) _exit(127);
    execve(cargs[0], cargs.data(), cenv.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so the group exists before we might signal it
  result.started = true;
  result.pid = pid;

  const auto start = Clock::now();
  auto nextCpuLook = start;
  bool cpuSpent = false;
  while (!LeaderExited(pid)) {
    if (options.cpuTimeoutMs > 0 && Clock::now() >= nextCpuLook) {
      cpuSpent = GroupCpuMs(pid) >= options.cpuTimeoutMs;
      nextCpuLook = Clock::now() + std::chrono::milliseconds(200);
    }
    const bool late = cpuSpent || (options.timeoutMs > 0 &&
                                   Clock::now() - start >= std::chrono::milliseconds(options.timeoutMs));
    const bool stop = options.stop && options.stop();
    if (late || stop) {
      result.timedOut = late && !stop;
      result.stopped = stop;
      if (options.graceMs > 0) {
        kill(-pid, SIGTERM);
        const auto end = Clock::now() + std::chrono::milliseconds(options.graceMs);
        while (!LeaderExited(pid) && Clock::now() < end) Sleep(10);
      }
      kill(-pid, SIGKILL);
      Reap(pid);
      return result;
    }
    Sleep(10);
  }
  kill(-pid, SIGKILL);  // leftovers of the group; the unreaped leader keeps the id ours
  result.exitCode = Reap(pid, &result.termSignal);
  return result;
}

std::string FindExecutableOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string dirs = path;
  size_t begin = 0;
  while (begin <= dirs.size()) {
    size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(begin, end - begin);
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/" + name;
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    begin = end + 1;
  }
  return {};
}

bool ProcessGroupAlive(int pgid) { return pgid > 0 && kill(-pgid, 0) == 0; }

}  // namespace trv::platform
