/*
 * Gives each new notice the lowest free slot and turns a slot number into a box; callers report
 * closings through Closed() so that slots are reused.
 */
#include "NotificationCascade.h"

#include <algorithm>

namespace trv::shell {

NotificationCascade::Placement NotificationCascade::Next() {
  bool closeAll = false;
  // Tested before counting, so the fifth notice since a reset is the one that closes the others
  // and takes slot 0.
  if (shown_ > kMaxBeforeReset) {
    closeAll = true;
    shown_ = 0;
    open_.clear();
  }
  ++shown_;
  auto free = std::find(open_.begin(), open_.end(), false);
  const int slot = static_cast<int>(free - open_.begin());
  if (free == open_.end())
    open_.push_back(true);
  else
    *free = true;
  return {closeAll, slot};
}

void NotificationCascade::Closed(int slot) {
  if (slot >= 0 && slot < static_cast<int>(open_.size())) open_[slot] = false;
}

int NotificationCascade::OpenCount() const {
  return static_cast<int>(std::count(open_.begin(), open_.end(), true));
}

Box NotificationCascade::Place(int slot, const Box& workArea) {
  Box b;
  b.width = kWidth;
  b.height = kHeight;
  b.x = workArea.x + workArea.width - kEdge - kWidth;
  // A work area 1000 high at y 0 puts slot 0 at 804 and slot 1 at 622.
  b.y = workArea.y + workArea.height - kEdge - kHeight - slot * (kHeight + kGap);
  return b;
}

}  // namespace trv::shell
