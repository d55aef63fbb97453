#pragma once
// Slide-in notices: where each one stands and when the earlier ones must go. Notices stack
// upwards from the bottom right of the work area; after more than three since the last reset
// the open ones are closed so the stack never grows off the screen.
#include <vector>

namespace trv::shell {

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};

class NotificationCascade {
 public:
  static constexpr int kWidth = 240;
  static constexpr int kHeight = 180;
  static constexpr int kEdge = 16;
  static constexpr int kGap = 2;
  static constexpr int kMaxBeforeReset = 3;

  struct Placement {
    bool closeOpenOnes;  // close every open notice before showing this one
    int slot;            // 0 = lowest
  };

  // Called for each new notice. When closeOpenOnes is set, every open slot is already free.
  Placement Next();
  // A notice closed by itself or by the user.
  void Closed(int slot);
  int OpenCount() const;
  int ShownSinceReset() const { return shown_; }

  // Final position of the notice in slot within the work area.
  static Box Place(int slot, const Box& workArea);

 private:
  int shown_ = 0;
  std::vector<bool> open_;
};

}  // namespace trv::shell
