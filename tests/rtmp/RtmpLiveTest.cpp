// Live publishing against real servers: nginx with its RTMP module and ffmpeg's one-shot RTMP
// listener. What arrived is read back with ffprobe/ffmpeg.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ListenerServer.h"
#include "TestMedia.h"
#include "TestServers.h"
#include "u_LiveHooks.h"
#include "u_RTMP.h"

using namespace trv;
using namespace trv::test;

namespace {

using Clock = std::chrono::steady_clock;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The clip is built on the first call and then shared by the tests, so it is handed out const. Its
// length of 3 is what the span checks of 3.0 seconds after publishing rely on.
const TTestMedia& Media() {
  static const TTestMedia media = MakeTestMedia(3);
  return media;
}

TLiveMediaInfo InfoOf(const TTestMedia& m) {
  TLiveMediaInfo info;
  info.width = m.width;
  info.height = m.height;
  info.framesPerSecond = m.fps;
  info.audioSampleRate = m.sampleRate;
  info.audioChannels = 1;
  info.audioSpecificConfig = m.audioConfig;
  return info;
}

// Hands the frames to the hooks in time order, at `speed` times real time.
void Feed(TLiveState& live, const TTestMedia& m, double speed = 4.0) {
  // Each frame's due time is counted from this one start, not from the previous frame, so late
  // wake-ups do not add up. At speed 4 a frame stamped 1000 ms is due after 1000 * 1000 / 4 =
  // 250000 microseconds, and a three-second clip takes about 0.75 seconds. The time stamps passed
  // to the hooks stay unscaled.
  auto start = Clock::now();
  for (const auto& f : m.frames) {
    auto due = start + std::chrono::microseconds(static_cast<int64_t>(f.timeMs * 1000.0 / speed));
    std::this_thread::sleep_until(due);
    if (f.video) live.LiveVideo(f.bytes.data(), f.bytes.size(), f.keyFrame, f.timeMs);
    else live.LiveAudio(f.bytes.data(), f.bytes.size(), f.timeMs);
  }
}

// Counts this process's open sockets by reading the links in /proc/self/fd, where a socket's
// target starts with "socket:". The descriptor that opendir itself holds points to a directory and
// so is not counted. Returns -1 if the directory cannot be opened.
int CountSockets() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    char target[256] = {};
    std::string path = std::string("/proc/self/fd/") + e->d_name;
    // readlink writes no terminator, so the returned length delimits the text. It fails for "."
    // and "..", which the len > 0 test skips, and a target cut off at 255 bytes still keeps the
    // prefix that matters.
    ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<size_t>(len)).rfind("socket:", 0) == 0) ++n;
  }
  closedir(d);
  return n;
}

void ExpectHealthyRecording(const std::string& file, const TTestMedia& m) {
  auto streams = ProbeStreams(file);
  std::map<std::string, std::string> codecs;
  // Keyed by stream type, so a later stream of the same type replaces an earlier one. A missing
  // type reads as an empty string below and fails the comparison.
  for (const auto& s : streams) codecs[s.Get("codec_type")] = s.Get("codec_name");
  EXPECT_EQ(codecs["video"], "h264") << file;
  EXPECT_EQ(codecs["audio"], "aac") << file;
  for (const auto& s : streams)
    if (s.Get("codec_type") == "video") {
      EXPECT_EQ(s.Get("width"), std::to_string(m.width));
      EXPECT_EQ(s.Get("height"), std::to_string(m.height));
    }
  EXPECT_EQ(DecodeErrors(file), "") << file;
}

// The listener must already have been started. If it never gets to listening, the && returns false
// without trying to connect.
bool StartWhenListening(TLiveState& live, ListenerServer& listener, const TLiveMediaInfo& info) {
  return listener.WaitUntilListening() && live.LiveStart(listener.Url(), info);
}

// ---------------------------------------------------------------- no address, bad addresses

TEST(LivePublish, EmptyAddressOpensNoSocket) {
  // Taken before the live state exists, so a socket opened by its constructor would show up as
  // well.
  int before = CountSockets();
  TLiveState live;
  EXPECT_FALSE(live.LiveStart("", InfoOf(Media())));
  EXPECT_EQ(CountSockets(), before);
  // The hooks must also be harmless after a failed start: a frame handed over now may neither
  // connect nor open a socket.
  const auto& f = Media().frames.front();
  live.LiveVideo(f.bytes.data(), f.bytes.size(), true, 0);
  EXPECT_FALSE(live.LiveConnected());
  EXPECT_EQ(CountSockets(), before);
  live.LiveDisconnect();
}

TEST(LivePublish, StartFailsForServersThatCannotTakeTheStream) {
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start());
  const std::pair<const char*, std::string> cases[] = {
      {"unknown application", nginx.Url("nosuch", "demo")},
      {"nothing listening", "rtmp://127.0.0.1:" + std::to_string(FreeTcpPort()) + "/live/demo"},
      {"no stream name", "rtmp://127.0.0.1:" + std::to_string(nginx.Port()) + "/live"},
      {"not an rtmp address", "http://127.0.0.1/live/demo"},
  };
  for (const auto& [name, url] : cases) {
    // A new state for each case, so one failed start cannot influence the next.
    TLiveState live;
    EXPECT_FALSE(live.LiveStart(url, InfoOf(Media()))) << name;
    EXPECT_FALSE(live.LiveConnected()) << name;
  }
}

TEST(LivePublish, AStreamNameInUseIsRefused) {
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start());
  // The first publisher stays in scope to the end of the test, which keeps the stream name taken
  // while the second one tries.
  TLiveState first, second;
  ASSERT_TRUE(first.LiveStart(nginx.Url(), InfoOf(Media())));
  // nginx answers createStream, then refuses the second publisher of the same name.
  EXPECT_FALSE(second.LiveStart(nginx.Url(), InfoOf(Media())));
  EXPECT_EQ(second.LiveLastStatus(), "NetStream.Publish.BadName");
  EXPECT_TRUE(first.LiveConnected());
}

TEST(LivePublish, BackgroundStartReportsARefusedPublishOnceWithoutTheStreamName) {
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start());
  TLiveState first, second;
  ASSERT_TRUE(first.LiveStart(nginx.Url("live", "room-key"), InfoOf(Media())));
  std::mutex lock;
  std::vector<std::string> messages;
  // The handler may run on a thread other than the test's, so both it and the checks below take
  // the mutex before touching the messages.
  second.SetEventHandler([&](const std::string& m) {
    std::lock_guard g(lock);
    messages.push_back(m);
  });
  ASSERT_TRUE(second.LiveStartInBackground(nginx.Url("live", "room-key"), InfoOf(Media())));
  EXPECT_EQ(second.LivePhase(), TLivePhase::Connecting) << "the start does not wait for the server";
  // Polls for at most 300 * 50 ms = 15 seconds, and leaves early once the phase is no longer
  // Connecting.
  for (int i = 0; i < 300 && second.LivePhase() == TLivePhase::Connecting; ++i) SleepMs(50);
  EXPECT_EQ(second.LivePhase(), TLivePhase::Failed);
  second.LiveDisconnect();
  std::lock_guard g(lock);
  ASSERT_EQ(messages.size(), 1u);
  // The message has to name the status and the server's host and port, but must not contain the
  // stream name.
  EXPECT_NE(messages[0].find("NetStream.Publish.BadName"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("127.0.0.1:" + std::to_string(nginx.Port())), std::string::npos) << messages[0];
  EXPECT_EQ(messages[0].find("room-key"), std::string::npos) << messages[0];
  EXPECT_TRUE(first.LiveConnected());
}

// ---------------------------------------------------------------- publishing and reading back

struct PublishCase {
  const char* name;
  bool listener;   // ffmpeg's listener, else nginx
  uint32_t origin; // live clock origin
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const PublishCase& c, std::ostream* os) { *os << c.name; }

class LivePublishTo : public ::testing::TestWithParam<PublishCase> {};

TEST_P(LivePublishTo, ServerReceivesDecodableH264AndAac) {
  const PublishCase& c = GetParam();
  const TTestMedia& m = Media();
  ASSERT_FALSE(m.frames.empty());
  ASSERT_EQ(m.audioConfig.size(), 2u);
  NginxRtmpServer nginx;
  ListenerServer listener;
  std::string url, file;
  TLiveState live;
  // Set before the start, so the whole connection runs on the chosen origin.
  live.SetLiveClockOrigin(c.origin);
  if (c.listener) {
    ASSERT_TRUE(listener.Start());
    ASSERT_TRUE(StartWhenListening(live, listener, InfoOf(m)));
    file = listener.File();
  } else {
    ASSERT_TRUE(nginx.Start());
    ASSERT_TRUE(live.LiveStart(nginx.Url(), InfoOf(m)));
    file = nginx.RecordDir() + "/demo.flv";
  }
  EXPECT_TRUE(live.LiveConnected());
  Feed(live, m);
  EXPECT_TRUE(live.LiveConnected());
  live.LiveDisconnect();
  // Read after the disconnect, so frames dropped up to the end of sending count too. At four times
  // real time the sender must still keep up without dropping any.
  EXPECT_EQ(live.LiveDropped(), 0u);
  EXPECT_FALSE(live.LiveConnected());
  if (c.listener) {
    ASSERT_TRUE(listener.WaitForEnd());
  } else {
    SleepMs(300);  // nginx closes its record file when it notices the publisher left
    nginx.Stop();
  }
  ExpectHealthyRecording(file, m);
  auto spans = TrackSpans(file);
  // Spans are compared rather than end times, so the same 3.0 seconds holds whatever the clock
  // origin.
  EXPECT_NEAR(spans["video"], 3.0, 0.2) << file;
  EXPECT_NEAR(spans["audio"], 3.0, 0.2) << file;
  if (c.listener) {
    EXPECT_NEAR(spans["video"], spans["audio"], 0.1) << "sound and picture in step";
  }
}

// RTMP's basic time stamp field has 24 bits, with a largest value of 0xFFFFFF. An origin 1000
// below that, in milliseconds like the frame times, crosses the limit about one second into the
// clip; 0x1000000 + 60000 is past it from the first frame.
INSTANTIATE_TEST_SUITE_P(
    Servers, LivePublishTo,
    ::testing::Values(PublishCase{"Nginx", false, 0}, PublishCase{"Listener", true, 0},
                      PublishCase{"NginxAcrossTimeStampWrap", false, 0xFFFFFF - 1000},
                      PublishCase{"ListenerAcrossTimeStampWrap", true, 0xFFFFFF - 1000},
                      PublishCase{"ListenerBeyondTimeStampWrap", true, 0x1000000 + 60000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- server behaviour

TEST(LivePublish, ServerKilledMidPublishEndsLiveSendingOnly) {
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start());
  const TTestMedia& m = Media();
  TLiveState live;
  ASSERT_TRUE(live.LiveStart(nginx.Url(), InfoOf(m)));
  // The index lives outside both loops, so the second carries on where the first stopped, and its
  // modulo starts the clip again if the frames run out.
  size_t half = m.frames.size() / 2, i = 0;
  for (; i < half; ++i) {
    const auto& f = m.frames[i];
    if (f.video) live.LiveVideo(f.bytes.data(), f.bytes.size(), f.keyFrame, f.timeMs);
    else live.LiveAudio(f.bytes.data(), f.bytes.size(), f.timeMs);
    SleepMs(2);
  }
  ::kill(nginx.Pid(), SIGKILL);
  // The hooks keep returning; the sender notices the loss at its next send.
  for (int round = 0; round < 50 && live.LiveConnected(); ++round) {
    const auto& f = m.frames[i % m.frames.size()];
    ++i;
    if (f.video) live.LiveVideo(f.bytes.data(), f.bytes.size(), f.keyFrame, f.timeMs);
    else live.LiveAudio(f.bytes.data(), f.bytes.size(), f.timeMs);
    SleepMs(100);
  }
  EXPECT_FALSE(live.LiveConnected());
  live.LiveDisconnect();
}

TEST(LivePublish, SilentServerCannotHoldUpTheHooks) {
  NginxRtmpServer nginx;
  ASSERT_TRUE(nginx.Start());
  const TTestMedia& m = Media();
  TLiveState live;
  ASSERT_TRUE(live.LiveStart(nginx.Url(), InfoOf(m)));
  // The clip may open with sound, so the picture is looked for in the first two frames, and the
  // assertion below stops the test if neither is one.
  const auto& key = m.frames.front().video ? m.frames.front() : m.frames[1];
  ASSERT_TRUE(key.video);
  live.LiveVideo(key.bytes.data(), key.bytes.size(), true, 0);
  ::kill(nginx.Pid(), SIGSTOP);
  // Big pictures fill the socket buffers; then the sender's time-out ends the connection while
  // the hooks only queue or drop.
  std::vector<uint8_t> big(400000, 0x5A);
  // Bytes 0 0 0 1 are the H.264 start code. In 0x41 the low five bits give 1, a non-IDR slice, and
  // the 0x5A filling cannot form another start code.
  big[0] = big[1] = big[2] = 0;
  big[3] = 1;
  big[4] = 0x41;  // a non-key slice
  // Stamps advance 50 per round, in step with the 50 ms sleep. The loop offers 400000 bytes of
  // picture each time and gives up after 300 rounds, about 15 seconds.
  uint32_t t = 50;
  for (int round = 0; round < 300 && live.LiveConnected(); ++round, t += 50) {
    live.LiveVideo(big.data(), big.size(), false, t);
    live.LiveAudio(m.frames[2].bytes.data(), m.frames[2].bytes.size(), t);
    SleepMs(50);
  }
  EXPECT_FALSE(live.LiveConnected());
  EXPECT_GT(live.LiveDropped(), 0u);
  // Disconnects while nginx is still stopped, so this call too has to return without any answer
  // from the server. Only then is nginx resumed.
  live.LiveDisconnect();
  ::kill(nginx.Pid(), SIGCONT);
}

}  // namespace
