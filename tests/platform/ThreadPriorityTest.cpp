#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "ThreadPriority.h"

namespace trv::platform {
namespace {

// The nice value and the policy belong to each thread: lowering one leaves the thread that
// started it alone, and threads born of a lowered thread (a library's worker pool) start lowered
// too, as batch work that never pushes the interface off its core when it wakes.
TEST(ThreadPriority, LoweredThreadsAndTheirChildrenRunBelowTheCaller) {
  const int caller = ThisThreadNice();
  const int expected = std::min(19, caller + kBackgroundNiceSteps);
  int inside = -100, child = -100;
  bool insideBatch = false, childBatch = false;
  RunWithLowerPriority([&] {
    inside = ThisThreadNice();
    insideBatch = ThisThreadIsBatch();
    std::thread([&] {
      child = ThisThreadNice();
      childBatch = ThisThreadIsBatch();
    }).join();
  });
  EXPECT_EQ(inside, expected);
  EXPECT_EQ(child, expected) << "a thread started by the lowered one";
  EXPECT_TRUE(insideBatch) << "lowered work runs as batch work";
  EXPECT_TRUE(childBatch) << "a thread started by the lowered one";
  EXPECT_EQ(ThisThreadNice(), caller) << "the caller keeps its priority";
  EXPECT_FALSE(ThisThreadIsBatch()) << "the caller keeps its policy";

  int capped = -100;
  std::thread([&] {
    EXPECT_TRUE(LowerThisThreadPriority(40));
    capped = ThisThreadNice();
  }).join();
  EXPECT_EQ(capped, 19) << "the lowest priority there is";
  EXPECT_EQ(ThisThreadNice(), caller);
}

}  // namespace
}  // namespace trv::platform
