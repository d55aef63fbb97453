#include "u_AudioClock.h"

#include <algorithm>

namespace trv {

double TAudioClock::Stamp(int64_t samples, double readMs, double latencyMs) {
  const double blockMs = 1000.0 * static_cast<double>(samples) / sampleRate_;
  // The block's last sample was captured latencyMs before the read (what came after it is still
  // waiting), so its first sample a block's length before that.
  const double measuredMs = readMs - std::max(0.0, latencyMs) - blockMs;
  if (!started_) {
    started_ = true;
    nominalMs_ = measuredMs;
    offsetMs_ = 0;
  }
  const double errorMs = measuredMs - nominalMs_;
  while (!window_.empty() && window_.back().errorMs >= errorMs) window_.pop_back();
  window_.push_back({nominalMs_, errorMs});
  while (window_.front().nominalMs < nominalMs_ - kWindowMs) window_.pop_front();

  const double target = window_.front().errorMs;
  const double step = kMaxSlew * blockMs;
  if (errorMs - offsetMs_ > kJumpMs) {
    lateMinMs_ = lateBlocks_ == 0 ? errorMs : std::min(lateMinMs_, errorMs);
    ++lateBlocks_;
  } else {
    lateBlocks_ = 0;
  }
  if (lateBlocks_ >= kJumpBlocks) {
    // Sound was lost (the source stalled): what comes now was captured that much later.
    offsetMs_ = lateMinMs_;
    lateBlocks_ = 0;
    window_.clear();
    window_.push_back({nominalMs_, errorMs});
  } else {
    offsetMs_ += std::clamp(target - offsetMs_, -step, step);
  }
  const double stamp = nominalMs_ + offsetMs_;
  nominalMs_ += blockMs;
  return stamp;
}

}  // namespace trv
