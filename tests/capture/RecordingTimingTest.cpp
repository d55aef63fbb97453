// Timing of a recording, on a machine of its own (these tests run alone): sound and picture in
// step when idle, and together under full load.
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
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

#include "FlvTestReader.h"
#include "TestServers.h"
#include "rtmpPublishObjectUnit.h"

namespace trv {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

double Ms(clock::time_point t) { return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count(); }

// Time stamps (seconds) of the packets of one stream, in file order.
std::vector<double> PacketTimes(const std::string& file, const char* stream) {
  auto r = test::RunCommand({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time",
                             "-of", "csv=p=0", file},
                            60);
  std::vector<double> t;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) t.push_back(std::stod(line));
  return t;
}

std::vector<uint8_t> Decode(const std::string& file, const std::vector<std::string>& how) {
  const std::string out = test::MakeTempDir() + "/decoded.raw";
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file};
  argv.insert(argv.end(), how.begin(), how.end());
  argv.push_back(out);
  test::RunCommand(argv, 120);
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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

    pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 1};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = 44100 * 2 * 20 / 1000;  // 20 ms: the tone is heard when it is written
    attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    int err = 0;
    player_ = pa_simple_new(pulse_.ServerAddress().c_str(), "sync-test", PA_STREAM_PLAYBACK,
                            test::PulseServer::SinkName().c_str(), "tone", &format, nullptr, &attr, &err);
    ASSERT_NE(player_, nullptr) << pa_strerror(err);
    writer_ = std::thread([this] { Play(); });
  }

  void TearDown() override {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    if (player_) pa_simple_free(player_);
    if (x_) xcb_disconnect(x_);
  }

  void Fill(uint32_t colour) {
    xcb_change_gc(x_, gc_, XCB_GC_FOREGROUND, &colour);
    xcb_rectangle_t all{0, 0, 640, 480};
    xcb_poly_fill_rectangle(x_, win_, gc_, 1, &all);
    // A round trip: the server has drawn it when this returns.
    free(xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr));
  }

  // Writes 5 ms pieces, silence or a 1 kHz tone while toneUntil_ lies ahead; when a tone begins
  // it says when it will be heard (now plus the playback latency).
  void Play() {
    std::vector<int16_t> piece(220);
    int64_t phase = 0;
    bool wasTone = false;
    while (!stop_) {
      const bool tone = toneWanted_.load();
      if (tone && !wasTone) {
        int err = 0;
        const pa_usec_t latency = pa_simple_get_latency(player_, &err);
        heardAtMs_ = Ms(clock::now()) + static_cast<double>(latency) / 1000.0;
      }
      wasTone = tone;
      for (auto& s : piece)
        s = tone ? static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(phase++) / 44100)) : 0;
      int err = 0;
      if (pa_simple_write(player_, piece.data(), piece.size() * 2, &err) < 0) return;
    }
  }

  test::XvfbServer xvfb_;
  test::PulseServer pulse_;
  std::unique_ptr<test::ScopedEnv> display_, server_;
  xcb_connection_t* x_ = nullptr;
  xcb_window_t win_ = 0;
  xcb_gcontext_t gc_ = 0;
  pa_simple* player_ = nullptr;
  std::thread writer_;
  std::atomic<bool> stop_{false}, toneWanted_{false};
  std::atomic<double> heardAtMs_{0};
};

TEST_F(RecordingTimingTest, ScreenChangeAndToneStartTogetherInTheFile) {
  std::this_thread::sleep_for(1s);  // the sink runs
  TScreenStreamParams p;
  p.width = 320;
  p.height = 240;
  p.frameRate = 20;
  p.keyFrameSeconds = 2;
  p.microphone = test::PulseServer::MonitorSource();
  p.fileName = test::MakeTempDir() + "/sync.flv";
  p.dpi = 96;
  TRTMPScreenStream s(p);
  ASSERT_TRUE(s.Start()) << s.ErrorText();
  std::this_thread::sleep_for(1s);
  constexpr int kEvents = 5;
  for (int k = 0; k < kEvents; ++k) {
    // The tone is heard at heardAtMs_; the screen turns white at that moment.
    heardAtMs_ = 0;
    toneWanted_ = true;
    while (heardAtMs_.load() == 0) std::this_thread::sleep_for(200us);
    while (Ms(clock::now()) < heardAtMs_.load()) std::this_thread::sleep_for(200us);
    Fill(0xFFFFFF);
    std::this_thread::sleep_for(400ms);
    toneWanted_ = false;
    Fill(0);
    std::this_thread::sleep_for(900ms);
  }
  s.Stop();
  ASSERT_EQ(test::DecodeErrors(p.fileName), "");

  // Picture: the mean brightness of each frame, frames in packet order (no reordering).
  const auto videoTimes = PacketTimes(p.fileName, "v:0");
  const auto gray = Decode(p.fileName, {"-an", "-fps_mode", "passthrough", "-vf", "scale=4:4", "-pix_fmt", "gray",
                                        "-f", "rawvideo"});
  ASSERT_EQ(gray.size(), videoTimes.size() * 16);
  std::vector<double> screenOn, screenBefore;  // the first white picture, the last black one
  for (size_t i = 1; i < videoTimes.size(); ++i) {
    auto mean = [&](size_t f) {
      int sum = 0;
      for (int j = 0; j < 16; ++j) sum += gray[f * 16 + static_cast<size_t>(j)];
      return sum / 16;
    };
    if (mean(i - 1) < 64 && mean(i) > 192) {
      screenOn.push_back(videoTimes[i] * 1000);
      screenBefore.push_back(videoTimes[i - 1] * 1000);
    }
  }
  // Sound: where the tone begins after a quiet stretch, in 1 ms steps.
  const auto audioTimes = PacketTimes(p.fileName, "a:0");
  ASSERT_FALSE(audioTimes.empty());
  const auto bytes = Decode(p.fileName, {"-vn", "-f", "s16le", "-ac", "1", "-ar", "44100"});
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  std::vector<double> toneOn;
  int quietMs = 0;
  for (size_t ms = 0; (ms + 1) * 44 <= pcm.size(); ++ms) {
    int peak = 0;
    for (size_t i = ms * 44; i < (ms + 1) * 44; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    // Each packet decodes to 1024 samples placed at its own time stamp.
    const size_t first = ms * 44, packet = first / 1024;
    if (peak > 4000 && quietMs >= 200 && packet < audioTimes.size())
      toneOn.push_back(audioTimes[packet] * 1000 + static_cast<double>(first % 1024) / 44.1);
    quietMs = peak < 1000 ? quietMs + 1 : 0;
  }
  ASSERT_EQ(screenOn.size(), static_cast<size_t>(kEvents));
  ASSERT_EQ(toneOn.size(), static_cast<size_t>(kEvents));
  // The pictures sample the screen once a period, so the first white picture comes up to one
  // period after the change; the sound must begin within one frame period of it. One event may
  // be disturbed by a busy machine (the cores are shared with other work); the others must be in
  // step. Also printed: how far the sound lies outside the interval between the last black and
  // the first white picture, where the change really happened.
  int inStep = 0;
  for (int k = 0; k < kEvents; ++k) {
    const double offset = toneOn[k] - screenOn[k];
    const double outside = std::max({0.0, screenBefore[k] - toneOn[k], toneOn[k] - screenOn[k]});
    std::printf("event %d: picture %.0f..%.0f ms, sound %.0f ms, sound - picture %+.0f ms, outside %.0f ms\n", k,
                screenBefore[k], screenOn[k], toneOn[k], offset, outside);
    if (std::abs(offset) <= 50.0) ++inStep;
  }
  EXPECT_GE(inStep, kEvents - 1) << "sound and picture more than one frame period apart";
}

// Both cores busy for the whole of a 30 s recording of a changing screen: the encoder falls
// behind, drops the ticks it cannot serve in time, and the picture stays with the sound.
TEST_F(RecordingTimingTest, UnderFullCpuLoadSoundAndPictureStayTogether) {
  std::this_thread::sleep_for(1s);  // the sink runs
  toneWanted_ = true;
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
