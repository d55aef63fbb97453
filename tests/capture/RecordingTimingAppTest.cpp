// Sound against picture in a lesson recorded through the real main window, with its own buttons
// and settings, at 30 pictures a second: a pen stroke drawn when a tone is heard from the
// microphone shows in the file where the tone begins. The recorder's own timing test
// (RecordingTimingTest.cpp) holds the engine to the same goal (AvSyncProbe.h).
#include <gtest/gtest.h>

#include <memory>

#include "DisplayEnvironment.h"
#include "LessonWindowUnderTest.h"
#include "StrokeSyncRun.h"

namespace trv {
namespace {

[[maybe_unused]] auto* const g_env = test::AddDisplayEnvironment(1600, 1000, "capture_timing_app_test", true);

TEST(RecordingTimingApp, StrokeAndToneAtOneInstantStayTogetherInTheFile) {
  test::ChooseRecordingSettings(test::PulseServer::MonitorSource(), 30, test::MakeTempDir("videos"));
  test::TonePlayer player;
  std::string why;
  ASSERT_TRUE(player.Start(g_env->pulse.ServerAddress(), test::PulseServer::SinkName(), &why)) << why;
  std::unique_ptr<shell::TmainForm> form;
  shell::TLessonWiring* wiring = nullptr;  // owned by the window
  ASSERT_TRUE(test::OpenLessonWindow(form, wiring));

  constexpr int kEvents = 6;
  const test::StrokeSyncRun run = test::RecordStrokesWithTones(*form, *wiring, player, kEvents);
  ASSERT_EQ(run.error, "") << run.file;
  test::PrintSyncEvents(run.soundOn, run.pictureOn, run.pictureBefore, run.lateMs);
  const double median = test::Median(run.offsets);
  std::printf("sound - picture: median %+.0f ms; strokes reached the screen in %.1f ms (median)\n", median,
              test::Median(run.inkMs));
  // The whole program's pictures are held to the goal of a machine whose cores are shared with
  // other work (tests run beside each other and beside other programs); the recorder's own
  // timing test and av_sync_bench hold the strict goal.
  EXPECT_EQ(test::SyncVerdict(run.offsets, 1, test::kLoadedSyncGoal), "");
  EXPECT_EQ(test::ProbeStreams(run.file).size(), 2u);
}

}  // namespace
}  // namespace trv
