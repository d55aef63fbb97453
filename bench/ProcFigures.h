#pragma once
// What /proc says about a process, for the benchmarks: CPU seconds (all threads, or per thread
// name), fields of its status in kB, and the machine's load average.
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace trv::bench {

// utime + stime in seconds from a stat file (/proc/PID/stat or /proc/PID/task/TID/stat).
inline double StatCpuSeconds(const std::string& statFile) {
  std::ifstream in(statFile);
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds per thread name of a process ("self" or a process id).
inline std::map<std::string, double> ThreadCpuSeconds(const std::string& process) {
  std::map<std::string, double> out;
  const std::string dir = "/proc/" + process + "/task/";
  DIR* tasks = opendir(dir.c_str());
  if (!tasks) return out;
  while (dirent* entry = readdir(tasks)) {
    const std::string tid = entry->d_name;
    if (tid == "." || tid == "..") continue;
    std::ifstream comm(dir + tid + "/comm");
    std::string name;
    std::getline(comm, name);
    out[name] += StatCpuSeconds(dir + tid + "/stat");
  }
  closedir(tasks);
  return out;
}

// A field of /proc/PROCESS/status in kB ("VmRSS", "VmHWM", ...), -1 when missing.
inline long StatusKb(const std::string& process, const char* field) {
  std::ifstream in("/proc/" + process + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(std::string(field) + ":", 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
  return -1;
}

inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace trv::bench
