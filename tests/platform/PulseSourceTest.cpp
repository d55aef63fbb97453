// Our PulseAudio layer's source controls and peak meter against a private PulseAudio server
// whose null sink's monitor is the microphone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PulseAudio.h"
#include "TestServers.h"

namespace trv::platform {
namespace {

class PulseSource : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.Start());
    env_ = std::make_unique<test::ScopedEnv>("PULSE_SERVER", pulse_.ServerAddress());
  }
  // Polls like the options dialog's timer until done() or about 5 s.
  template <typename F>
  bool PollUntil(PulsePeakMeter& m, float* peaks, F done, bool* alive = nullptr) {
    for (int i = 0; i < 250; ++i) {
      const bool ok = m.Poll(peaks, 2);
      if (alive) *alive = ok;
      if (done(ok)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  test::PulseServer pulse_;
  std::unique_ptr<test::ScopedEnv> env_;
  const std::string source_ = test::PulseServer::MonitorSource();
};

TEST_F(PulseSource, MuteIsTheServersFlagAndKeepsTheLevel) {
  ASSERT_TRUE(SetPulseSourceLevel(source_, 40));
  ASSERT_TRUE(SetPulseSourceMute(source_, true));
  bool muted = false;
  int level = -1;
  ASSERT_TRUE(GetPulseSourceMute(source_, &muted));
  ASSERT_TRUE(GetPulseSourceLevel(source_, &level));
  EXPECT_TRUE(muted);
  EXPECT_EQ(level, 40);
  ASSERT_TRUE(SetPulseSourceMute(source_, false));
  ASSERT_TRUE(GetPulseSourceMute(source_, &muted));
  EXPECT_FALSE(muted);
  EXPECT_FALSE(SetPulseSourceMute("no.such.source", true));
  EXPECT_FALSE(GetPulseSourceMute("no.such.source", &muted));
}

TEST_F(PulseSource, PeakMeterFollowsTheToneAndSaysWhenTheServerIsGone) {
  PulsePeakMeter meter;
  EXPECT_FALSE(meter.Open("no.such.source", 2));
  ASSERT_TRUE(meter.Open(source_, 2));
  float peaks[2] = {0, 0};
  ASSERT_TRUE(pulse_.PlayTone(440));
  EXPECT_TRUE(PollUntil(meter, peaks, [&](bool) { return peaks[0] > 0.3f && peaks[1] > 0.3f; }))
      << peaks[0] << " " << peaks[1];
  // sox plays at half of full scale.
  EXPECT_NEAR(peaks[0], 0.5f, 0.1f);
  pulse_.StopTone();
  EXPECT_TRUE(PollUntil(meter, peaks, [&](bool) { return peaks[0] < 0.01f && peaks[1] < 0.01f; }))
      << peaks[0] << " " << peaks[1];
  // The server goes away: Poll says so instead of showing the last level for ever.
  pulse_.Stop();
  bool alive = true;
  EXPECT_TRUE(PollUntil(meter, peaks, [](bool ok) { return !ok; }, &alive));
  EXPECT_FALSE(alive);
}

}  // namespace
}  // namespace trv::platform
