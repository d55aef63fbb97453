// Timing of a recording, on a machine of its own (these tests run alone): sound and picture in
// step when idle, and together under full load.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "AvSyncProbe.h"
#include "FlvTestReader.h"
#include "TestServers.h"
#include "rtmpPublishObjectUnit.h"

namespace trv {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

double Ms(clock::time_point t) { return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count(); }

class RecordingTimingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Start(640, 480));
    ASSERT_TRUE(pulse_.Start());
    display_ = std::make_unique<test::ScopedEnv>("DISPLAY", xvfb_.Display());
    server_ = std::make_unique<test::ScopedEnv>("PULSE_SERVER", pulse_.ServerAddress());
    x_ = xcb_connect(xvfb_.Display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x_));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x_)).data;
    win_ = xcb_generate_id(x_);
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(x_, XCB_COPY_FROM_PARENT, win_, screen->root, 0, 0, 640, 480, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(x_, win_);
    gc_ = xcb_generate_id(x_);
    xcb_create_gc(x_, gc_, win_, 0, nullptr);
    Fill(0);

    std::string why;
    ASSERT_TRUE(player_.Start(pulse_.ServerAddress(), test::PulseServer::SinkName(), &why)) << why;
  }

  void TearDown() override {
    player_.Stop();
    if (x_) xcb_disconnect(x_);
  }

  void Fill(uint32_t colour) {
    xcb_change_gc(x_, gc_, XCB_GC_FOREGROUND, &colour);
    xcb_rectangle_t all{0, 0, 640, 480};
    xcb_poly_fill_rectangle(x_, win_, gc_, 1, &all);
    // A round trip: the server has drawn it when this returns.
    free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
  }

  test::XvfbServer xvfb_;
  test::PulseServer pulse_;
  std::unique_ptr<test::ScopedEnv> display_, server_;
  xcb_connection_t* x_ = nullptr;
  xcb_window_t win_ = 0;
  xcb_gcontext_t gc_ = 0;
  test::TonePlayer player_;
};

TEST_F(RecordingTimingTest, ScreenChangeAndToneStartTogetherInTheFile) {
  std::this_thread::sleep_for(1s);  // the sink runs
  TScreenStreamParams p;
  p.width = 320;
  p.height = 240;
  p.frameRate = 30;
  p.keyFrameSeconds = 2;
  p.microphone = test::PulseServer::MonitorSource();
  p.fileName = test::MakeTempDir() + "/sync.flv";
  p.dpi = 96;
  TRTMPScreenStream s(p);
  ASSERT_TRUE(s.Start()) << s.ErrorText();
  std::this_thread::sleep_for(1s);
  constexpr int kEvents = 6;
  std::vector<double> late;
  for (int k = 0; k < kEvents; ++k) {
    // The screen turns white the moment the tone is heard.
    const double heardAt = player_.BeginTone();
    while (Ms(clock::now()) < heardAt) std::this_thread::sleep_for(200us);
    late.push_back(Ms(clock::now()) - heardAt);
    Fill(0xFFFFFF);
    std::this_thread::sleep_for(400ms);
    player_.EndTone();
    Fill(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(900 + 37 * k));
  }
  s.Stop();
  ASSERT_EQ(test::DecodeErrors(p.fileName), "");

  // Picture: the mean brightness of each frame, frames in packet order (no reordering).
  const test::GreyVideo video = test::DecodeGrey(p.fileName, 4, 4);
  ASSERT_GT(video.Frames(), 0u);
  std::vector<double> screenOn, screenBefore;  // the first white picture, the last black one
  for (size_t i = 1; i < video.Frames(); ++i) {
    if (video.Mean(i - 1, 0, 0, 4, 4) < 64 && video.Mean(i, 0, 0, 4, 4) > 192) {
      screenOn.push_back(video.timesMs[i]);
      screenBefore.push_back(video.timesMs[i - 1]);
    }
  }
  // Sound: where the tone begins after a quiet stretch, in 1 ms steps.
  const std::vector<double> toneOn = test::ToneOnsetsMs(p.fileName);
  ASSERT_EQ(screenOn.size(), static_cast<size_t>(kEvents));
  ASSERT_EQ(toneOn.size(), static_cast<size_t>(kEvents));
  // The pictures sample the screen once a period, so the first white picture comes up to one
  // period after the change; the sound must begin where the change happened. The main window's
  // test (RecordingTimingAppTest.cpp) holds a whole lesson to the same goal.
  test::PrintSyncEvents(toneOn, screenOn, screenBefore, late);
  const std::vector<double> offsets = test::SyncOffsets(toneOn, screenOn, late);
  const double median = test::Median(offsets);
  std::printf("sound - picture: median %+.0f ms\n", median);
  // These tests run alone, but the machine may be busy with other programs: the file is held to
  // the goal of a machine whose cores are shared, and one event may be disturbed. The goal of an
  // idle machine is av_sync_bench's, over twenty runs (a median of six events, each up to a
  // period apart by nature, is too coarse for it).
  EXPECT_EQ(test::SyncVerdict(offsets, 1, test::kLoadedSyncGoal), "");
}

// Both cores busy for the whole of a 30 s recording of a changing screen: the encoder falls
// behind, drops the ticks it cannot serve in time, and the picture stays with the sound.
TEST_F(RecordingTimingTest, UnderFullCpuLoadSoundAndPictureStayTogether) {
  std::this_thread::sleep_for(1s);  // the sink runs
  player_.BeginTone();
  test::ChildProcess hogs[2];
  for (auto& h : hogs) ASSERT_TRUE(h.Start({"sh", "-c", "while :; do :; done"}));
  TScreenStreamParams p;
  p.width = 640;
  p.height = 480;
  p.frameRate = 20;
  p.keyFrameSeconds = 2;
  p.microphone = test::PulseServer::MonitorSource();
  p.fileName = test::MakeTempDir() + "/hog.flv";
  p.dpi = 96;
  TRTMPScreenStream s(p);
  ASSERT_TRUE(s.Start()) << s.ErrorText();
  const auto end = clock::now() + 30s;
  for (uint32_t i = 0; clock::now() < end; ++i) {
    // A new colour ten times a second: every picture costs the encoder work.
    Fill((i * 0x3F1F7Fu) & 0xFFFFFF);
    std::this_thread::sleep_for(100ms);
  }
  s.Stop();
  for (auto& h : hogs) h.Stop(0, SIGKILL);
  const auto st = s.GetStats();
  std::printf("under load: %lld ticks, %lld encoded, %lld dropped, %lld encode errors\n",
              static_cast<long long>(st.ticks), static_cast<long long>(st.encoded),
              static_cast<long long>(st.droppedTicks), static_cast<long long>(st.encodeErrors));
  EXPECT_EQ(st.ticks, st.encoded + st.droppedTicks + st.encodeErrors) << "every tick is encoded or counted";

  const test::FrameSpans f = test::ReadFrameSpans(p.fileName);
  std::printf("sound %.0f..%.0f ms, picture %.0f..%.0f ms\n", f.audioFrom, f.audioTo, f.videoFrom, f.videoTo);
  EXPECT_NEAR(f.audioTo - f.audioFrom, f.videoTo - f.videoFrom, 100) << "sound and picture spans differ";
  EXPECT_NEAR(f.videoTo, 30000, 500);
  EXPECT_EQ(test::ProbeStreams(p.fileName).size(), 2u);
  EXPECT_EQ(test::DecodeErrors(p.fileName, 180), "");
  EXPECT_NEAR(test::AnalyzeAudio(p.fileName).dominantHz, 1000, 15);
}

}  // namespace
}  // namespace trv
