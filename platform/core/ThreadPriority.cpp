#include "ThreadPriority.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace trv::platform {
namespace {

// On Linux the nice value belongs to each thread: PRIO_PROCESS with a thread id sets only it.
id_t ThisThreadId() { return static_cast<id_t>(::syscall(SYS_gettid)); }

}  // namespace

int ThisThreadNice() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, ThisThreadId());
  return errno == 0 ? nice : 0;
}

bool LowerThisThreadPriority(int steps) {
  if (steps <= 0) return true;
  const int nice = std::min(19, ThisThreadNice() + steps);
  return ::setpriority(PRIO_PROCESS, ThisThreadId(), nice) == 0;
}

void RunWithLowerPriority(const std::function<void()>& fn, int steps) {
  std::thread worker([&fn, steps] {
    LowerThisThreadPriority(steps);
    fn();
  });
  worker.join();
}

void NameThisThread(const char* name) {
  char shortName[16] = {};
  std::strncpy(shortName, name, sizeof shortName - 1);
  ::pthread_setname_np(::pthread_self(), shortName);
}

}  // namespace trv::platform
