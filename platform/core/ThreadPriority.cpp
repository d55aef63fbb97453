#include "ThreadPriority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

namespace trv::platform {
namespace {

// On Linux the nice value belongs to each thread: PRIO_PROCESS with a thread id sets only it.
id_t ThisThreadId() { return static_cast<id_t>(::syscall(SYS_gettid)); }

// The kernel's struct sched_attr as first published (its size tells the kernel which fields
// follow); the C library has no declaration of it, and the kernel's header clashes with <sched.h>.
struct SchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;
  uint64_t deadline;
  uint64_t period;
};

// Policy and nice value of the calling thread in one call; a thread's own policy may always be
// set to batch work at a nice value it could reach with setpriority.
bool SetBatchPolicy(int nice) {
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_BATCH;
  attr.nice = nice;
  return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace

int ThisThreadNice() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, ThisThreadId());
  return errno == 0 ? nice : 0;
}

bool ThisThreadIsBatch() { return ::sched_getscheduler(0) == SCHED_BATCH; }

bool LowerThisThreadPriority(int steps) {
  if (steps <= 0) return true;
  const int nice = std::min(19, ThisThreadNice() + std::min(steps, 40));
  // Where the kernel refuses the batch policy, the nice value alone still lowers the thread.
  if (SetBatchPolicy(nice)) return true;
  return ::setpriority(PRIO_PROCESS, ThisThreadId(), nice) == 0;
}

bool LowerThisThreadPriorityOnTime(int steps) {
  if (steps <= 0) return true;
  const int nice = std::min(19, ThisThreadNice() + std::min(steps, 40));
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
