#pragma once
// TAudioClock: the capture time of each block of microphone sound, on the caller's clock.
//
// The sound card's sample clock and the computer's clock run at slightly different rates (a few
// tens of ppm is usual, 200 ppm is seen), so counting samples alone drifts by seconds over a
// lesson, while stamping each block with the time it was read jitters with the scheduler and
// with the sound server's fragment size. The clock follows the sample count and steers it,
// smoothly and in both directions, towards the earliest read time seen recently (reads can only
// be late, never early). A correction is spread over many blocks, at most kMaxSlew of each
// block's length, so stamps never go back and the sound never audibly jumps; only after sound
// was lost (a gap far beyond the slew) does the clock jump forward.
#include <cstdint>
#include <deque>

namespace trv {

class TAudioClock {
 public:
  // Largest correction per block, as a fraction of the block's length (5000 ppm).
  static constexpr double kMaxSlew = 0.005;
  // Length of the window over which the earliest read time is taken, in milliseconds.
  static constexpr double kWindowMs = 2000;
  // Blocks read more than kJumpMs later than the clock expects, kJumpBlocks in a row, mean sound
  // was lost: the clock jumps forward instead of slewing.
  static constexpr double kJumpMs = 250;
  static constexpr int kJumpBlocks = 8;

  explicit TAudioClock(int sampleRate) : sampleRate_(sampleRate > 0 ? sampleRate : 1) {}

  // A block of `samples` samples per channel was read at readMs; latencyMs of sound captured
  // after it was still waiting in the sound server. Returns the capture time of the block's
  // first sample. Successive results rise by about the block's length.
  double Stamp(int64_t samples, double readMs, double latencyMs);

  // The capture time just after the last block stamped (where the next block starts); -1 before
  // the first block.
  double NextMs() const { return started_ ? nominalMs_ + offsetMs_ : -1; }

 private:
  struct Sample {
    double nominalMs;
    double errorMs;
  };
  int sampleRate_;
  bool started_ = false;
  double nominalMs_ = 0;  // sample count converted to time, from the first block's capture time
  double offsetMs_ = 0;   // accumulated correction
  std::deque<Sample> window_;  // ascending errors (a monotonic queue: front is the minimum)
  int lateBlocks_ = 0;
  double lateMinMs_ = 0;
};

}  // namespace trv
