// Whole recordings with a live address: the screen stream records Xvfb and a tone from
// PulseAudio into its file and publishes the same recording to a real RTMP server.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ListenerServer.h"
#include "TestServers.h"
#include "rtmpPublishObjectUnit.h"

using namespace trv;
using namespace trv::test;
using namespace std::chrono_literals;

namespace {

class LiveRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Start(640, 480));
    ASSERT_TRUE(pulse_.Start());
    display_ = std::make_unique<ScopedEnv>("DISPLAY", xvfb_.Display());
    server_ = std::make_unique<ScopedEnv>("PULSE_SERVER", pulse_.ServerAddress());
    ASSERT_TRUE(pulse_.PlayTone(440));
  }

  TScreenStreamParams Params(const std::string& live) {
    TScreenStreamParams p;
    p.width = 320;
    p.height = 240;
    p.frameRate = 20;
    p.keyFrameSeconds = 2;
    p.microphone = PulseServer::MonitorSource();
    p.liveAddress = live;
    p.fileName = MakeTempDir("rec") + "/lesson.flv";
    p.dpi = 96;
    return p;
  }

  static std::map<std::string, std::string> Codecs(const std::string& file) {
    std::map<std::string, std::string> codecs;
    for (const auto& s : ProbeStreams(file)) codecs[s.Get("codec_type")] = s.Get("codec_name");
    return codecs;
  }

  XvfbServer xvfb_;
  PulseServer pulse_;
  std::unique_ptr<ScopedEnv> display_, server_;
};

TEST_F(LiveRecording, TenSecondRecordingArrivesAtTheServerInStep) {
  ListenerServer listener;
  ASSERT_TRUE(listener.Start());
  ASSERT_TRUE(listener.WaitUntilListening());
  auto p = Params(listener.Url());
  {
    TRTMPScreenStream s(p);
    ASSERT_TRUE(s.Start()) << s.ErrorText();
    std::this_thread::sleep_for(10s);
    s.Stop();
  }
  ASSERT_TRUE(listener.WaitForEnd());
  const std::string live = listener.File();
  EXPECT_EQ(Codecs(live)["video"], "h264");
  EXPECT_EQ(Codecs(live)["audio"], "aac");
  EXPECT_EQ(DecodeErrors(live), "");
  // The live stream carries the same pictures and sound as the file, in the same step: where
  // each track ends relative to the other matches the file. (Where the tracks start and end
  // depends on how fast the microphone opens and the encoder stops, not on publishing.)
  auto liveEnds = TrackEnds(live), fileEnds = TrackEnds(p.fileName);
  EXPECT_NEAR(liveEnds["video"], 10.0, 1.5);
  // Up to two picture periods (50 ms each) of slack: the live queue is drained at stop while
  // the file takes its last tags.
  EXPECT_NEAR(liveEnds["video"] - liveEnds["audio"], fileEnds["video"] - fileEnds["audio"], 0.15)
      << "sound and picture in step";
  EXPECT_NEAR(TrackSpans(live)["audio"], TrackSpans(p.fileName)["audio"], 0.1);
  AudioAnalysis a = AnalyzeAudio(live);
  EXPECT_NEAR(a.dominantHz, 440, 15);
  // The file of the same recording is whole as well.
  EXPECT_EQ(Codecs(p.fileName)["video"], "h264");
  EXPECT_NEAR(ProbeDuration(p.fileName), 10.0, 1.5);
}

TEST_F(LiveRecording, ServerKilledMidRecordingLeavesTheFileRecordingGoing) {
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start());
  auto p = Params(nginx.Url());
  TRTMPScreenStream s(p);
  ASSERT_TRUE(s.Start()) << s.ErrorText();
  std::this_thread::sleep_for(1500ms);
  ::kill(nginx.Pid(), SIGKILL);
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(s.State(), TStreamState::Running);
  s.Stop();
  EXPECT_EQ(s.State(), TStreamState::Finished);
  EXPECT_EQ(Codecs(p.fileName)["video"], "h264");
  EXPECT_EQ(Codecs(p.fileName)["audio"], "aac");
  EXPECT_NEAR(ProbeDuration(p.fileName), 4.0, 0.5);
  EXPECT_EQ(DecodeErrors(p.fileName), "");
}

}  // namespace
