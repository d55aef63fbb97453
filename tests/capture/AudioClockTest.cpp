#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "u_AudioClock.h"

namespace trv {
namespace {

// A sound server that captures at 44100 Hz on a card whose clock is off by `ppm`, hands the
// sound over in 100 ms fragments that arrive up to 15 ms late (now and then 120 ms, as on a
// loaded machine), and reports its latency within 2 ms. The reader takes 1024-sample blocks.
struct ClockCase {
  const char* name;
  double ppm;
};

class AudioClockDrift : public ::testing::TestWithParam<ClockCase> {};

TEST_P(AudioClockDrift, StaysWithinTwentyMillisecondsForAnHour) {
  constexpr int kRate = 44100, kBlock = 1024, kFragment = 4410;
  const double cardRate = kRate * (1 + GetParam().ppm * 1e-6);  // samples per real second
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(0, 15), latencyError(-2, 2), unit(0, 1);

  TAudioClock clock(kRate);
  const double t0 = 5000;  // ms on the caller's clock when the first sample was captured
  double lastRead = 0, lastStamp = -1e9, worst = 0;
  int64_t fragmentDone = -1;
  double fragmentArrival = 0;
  const int64_t blocks = static_cast<int64_t>(60.0 * 60 * kRate / kBlock);
  for (int64_t k = 0; k < blocks; ++k) {
    const int64_t endSample = (k + 1) * kBlock;  // one past the block's last sample
    const int64_t fragment = (endSample - 1) / kFragment;
    if (fragment != fragmentDone) {
      fragmentDone = fragment;
      const double ready = t0 + 1000.0 * static_cast<double>((fragment + 1) * kFragment) / cardRate;
      fragmentArrival = ready + (unit(rng) < 0.002 ? 120 : jitter(rng));
    }
    const double read = std::max(fragmentArrival, lastRead) + 0.1;
    lastRead = read;
    const double lastSampleCaptured = t0 + 1000.0 * static_cast<double>(endSample - 1) / cardRate;
    const double latency = read - lastSampleCaptured + latencyError(rng);
    const double stamp = clock.Stamp(kBlock, read, latency);

    const double truth = t0 + 1000.0 * static_cast<double>(k * kBlock) / cardRate;
    worst = std::max(worst, std::abs(stamp - truth));
    if (k > 0) {
      const double step = stamp - lastStamp;
      const double blockMs = 1000.0 * kBlock / kRate;
      ASSERT_GT(step, blockMs * (1 - 2 * TAudioClock::kMaxSlew)) << "block " << k << ": stamps jump back";
      ASSERT_LT(step, blockMs * (1 + 2 * TAudioClock::kMaxSlew)) << "block " << k << ": stamps jump ahead";
    }
    lastStamp = stamp;
  }
  EXPECT_LT(worst, 20.0) << GetParam().name << ": the largest distance from the true capture time";
}

INSTANTIATE_TEST_SUITE_P(Cards, AudioClockDrift,
                         ::testing::Values(ClockCase{"fast200ppm", 200}, ClockCase{"slow200ppm", -200},
                                           ClockCase{"exact", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AudioClock, FirstBlockAllowsForTheServersLatency) {
  TAudioClock clock(44100);
  // 1024 samples (23.2 ms) read at 1000 ms while 80 ms of later sound waited in the server.
  EXPECT_NEAR(clock.Stamp(1024, 1000, 80), 1000 - 80 - 1000.0 * 1024 / 44100, 1e-9);
}

TEST(AudioClock, LostSoundMovesTheClockForward) {
  TAudioClock clock(44100);
  const double blockMs = 1000.0 * 1024 / 44100;
  double t = 0, stamp = 0;
  for (int k = 0; k < 100; ++k) stamp = clock.Stamp(1024, t += blockMs, 0);
  t += 3000;  // three seconds of sound never arrived
  for (int k = 0; k < 20; ++k) stamp = clock.Stamp(1024, t += blockMs, 0);
  EXPECT_NEAR(stamp, t - blockMs, 1.0);
}

}  // namespace
}  // namespace trv
