/*
 * Checks the recorder against a private X server and PulseAudio server; the picture size
 * arithmetic is tested on its own. The fixture starts both servers, points the environment at them
 * and keeps a thread painting a known, changing screen. A recording test builds parameters, starts
 * a stream, waits or disturbs it, stops it, and then reads the file back with probes and decoders.
 * Times and positions in the checks follow from the painter's rounds and fixed areas, so a change
 * in Paint has to be carried into them. Stream events may come on other threads, so handlers keep
 * them under a mutex or in atomics.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <cmath>
#include <mutex>
#include <thread>

#include <xcb/xcb.h>

#include "FlvTestReader.h"
#include "TestServers.h"
#include "ThreadPriority.h"
#include "rtmpPublishObjectUnit.h"
#include "u_CaptureAudio.h"

namespace trv {
namespace {

using namespace std::chrono_literals;

// The 803 x 601 row at 1.25 shows the order of steps: 803 * 1.25 = 1003.75 rounds to 1004, already
// a multiple of four, and 601 * 1.25 = 751.25 goes to 751 and down to 748. Scaling the lowered
// picture side instead would give 1000 for the width. The picture is lowered from the unscaled
// size, to 800 x 600.
TEST(ScreenGeometry, SidesLoweredToMultiplesOfFourAndScaled) {
  const struct {
    int w, h;
    double scale;
    // The src sides are physical screen pixels, the pic sides the size of the recorded picture; a
    // side below four becomes 0.
    int srcW, srcH, picW, picH;
  } cases[] = {
      {1001, 603, 1.0, 1000, 600, 1000, 600},
      {800, 600, 1.0, 800, 600, 800, 600},
      {800, 600, 1.5, 1200, 900, 800, 600},
      {803, 601, 1.25, 1004, 748, 800, 600},
      {3, 3, 1.0, 0, 0, 0, 0},
  };
  for (auto c : cases) {
    auto g = ComputeScreenGeometry(10, 20, c.w, c.h, c.scale);
    EXPECT_EQ(g.SourceWidth, c.srcW) << c.w << "x" << c.h << " at " << c.scale;
    EXPECT_EQ(g.SourceHeight, c.srcH) << c.w << "x" << c.h << " at " << c.scale;
    EXPECT_EQ(g.Width, c.picW) << c.w << "x" << c.h << " at " << c.scale;
    EXPECT_EQ(g.Height, c.picH) << c.w << "x" << c.h << " at " << c.scale;
  }
}

// Xvfb with a background that changes colour, and PulseAudio with a tone in its sink.
class ScreenStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Start(1280, 720));
    ASSERT_TRUE(pulse_.Start());
    // The environment must name the private servers before anything connects, since the stream
    // parameters set in Params carry no display or server address.
    display_ = std::make_unique<test::ScopedEnv>("DISPLAY", xvfb_.Display());
    server_ = std::make_unique<test::ScopedEnv>("PULSE_SERVER", pulse_.ServerAddress());
    // Connected here, not in the painting thread: libXau's look-up of the authority file is not
    // thread-safe, and the stream under test connects at the same moment.
    xcb_connection_t* c = xcb_connect(xvfb_.Display().c_str(), nullptr);
    // The thread receives the connection by value and owns it from here: Paint disconnects it on
    // both of its ways out.
    painter_ = std::thread([this, c] { Paint(c); });
  }
  // A full-screen window whose colour changes every half second, with a square moving across it.
  void Paint(xcb_connection_t* c) {
    // xcb_connect gives back a connection object even when it fails, and that object still has to
    // be released with xcb_disconnect.
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t win = xcb_generate_id(c);
    // The values must stand in the order of the mask bits: the back pixel first, then
    // override-redirect, which keeps a window manager from placing or framing the window.
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, win);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, win, 0, nullptr);
    const uint32_t colours[] = {0xFF0000, 0x0000FF, 0x00FF00, 0xFFFF00};
    // A round takes about 100 ms, so i / 5 changes the colour every five rounds, half a second,
    // and the four colours repeat after about two seconds.
    for (int i = 0; !stopPainting_; ++i) {
      uint32_t bg = colours[(i / 5) % 4];
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &bg);
      xcb_rectangle_t all{0, 0, screen->width_in_pixels, screen->height_in_pixels};
      xcb_poly_fill_rectangle(c, win, gc, 1, &all);
      uint32_t white = 0xFFFFFF;
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &white);
      // The square moves 20 pixels a round and jumps back to the left edge after 50 rounds. It
      // stays in rows 100 to 179, so checks at lower rows see plain background.
      xcb_rectangle_t square{static_cast<int16_t>((i * 20) % 1000), 100, 80, 80};
      xcb_poly_fill_rectangle(c, win, gc, 1, &square);
      // A still black area at the bottom right, for moves.
      uint32_t black = 0;
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &black);
      // Covers columns 1040 to 1279 and rows 480 to 719 of the 1280 x 720 screen. It is painted
      // again in each round because the background fill has just covered it.
      xcb_rectangle_t still{1040, 480, 240, 240};
      xcb_poly_fill_rectangle(c, win, gc, 1, &still);
      // xcb only queues requests; without the flush the drawing could stay in the client's buffer
      // during the sleep.
      xcb_flush(c);
      std::this_thread::sleep_for(100ms);
    }
    xcb_disconnect(c);
  }
  // The painter must be joined while the X server still runs and before its std::thread is
  // destroyed, as destroying a joinable thread ends the program. It is not joinable when SetUp
  // stopped early.
  void TearDown() override {
    stopPainting_ = true;
    if (painter_.joinable()) painter_.join();
  }

  // A fresh sound server starts its sink a moment after the first tone arrives.
  void PlayToneAndWarmUp() {
    ASSERT_TRUE(pulse_.PlayTone(440));
    std::this_thread::sleep_for(1500ms);
  }

  // The default size is deliberately no multiple of four: at 96 dpi, 1001 x 603 is recorded as
  // 1000 x 600. The file goes into a folder from MakeTempDir, so the path is known to the test
  // through p.fileName.
  TScreenStreamParams Params(const std::string& name, int w = 1001, int h = 603) {
    TScreenStreamParams p;
    p.x = 10;
    p.y = 10;
    p.width = w;
    p.height = h;
    p.frameRate = 20;
    p.keyFrameSeconds = 2;
    p.microphone = test::PulseServer::MonitorSource();
    p.fileName = test::MakeTempDir() + "/" + name;
    p.dpi = 96;
    return p;
  }

  test::XvfbServer xvfb_;
  test::PulseServer pulse_;
  // Declared after the servers, so these are destroyed first, while the servers they name still
  // exist.
  std::unique_ptr<test::ScopedEnv> display_, server_;
  // Atomic because the test's thread sets it while the painting thread reads it.
  std::atomic<bool> stopPainting_{false};
  std::thread painter_;
};

// Nice value (or, with field 41, scheduling policy) of each thread of this process by name,
// from /proc.
std::map<std::string, int> ThreadNiceByName(int wanted = 19) {
  std::map<std::string, int> nice;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread may end between the listing and this read; the line is then empty and the check for
    // parentheses skips it.
    std::ifstream in(task.path() / "stat");
    std::string line;
    std::getline(in, line);
    // A thread name may itself contain parentheses, so the name ends at the last closing one, not
    // at the first.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // After the name: the state is field 3, the nice value field 19, the policy field 41.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // The empty body is intended: each step reads one field over the previous one, so the wanted
    // field is left at the end. For 19 that is 17 reads, counting from field 3.
    for (int i = 3; i <= wanted && rest >> field; ++i) {
    }
    // Threads that share a name share one entry, and the one listed last wins.
    nice[line.substr(open + 1, close - open - 1)] = std::stoi(field);
  }
  return nice;
}

// The main path from start to finished file: thread priorities are read while the stream runs, the
// file is examined only after Stop.
TEST_F(ScreenStreamTest, RecordsScreenAndToneForFiveSeconds) {
  PlayToneAndWarmUp();
  auto p = Params("five.flv");
  TRTMPScreenStream s(p);
  ASSERT_TRUE(s.Start()) << s.ErrorText();
  EXPECT_EQ(s.NoticeText(), "");
  std::this_thread::sleep_for(1s);
  // Grabbing and encoding run below the thread that drives the program (the interface's); the
  // beat and the sound, which do little and must be on time, do not.
  auto nice = ThreadNiceByName();
  // Expected values are relative to this thread, because the test program may itself have been
  // started with a raised nice value; 19 is the highest Linux allows.
  const int mine = platform::ThisThreadNice();
  const int background = std::min(19, mine + platform::kBackgroundNiceSteps);
  EXPECT_EQ(nice["trv-grab"], background);
  EXPECT_EQ(nice["trv-encoder"], background);
  // Presence is checked first because operator[] adds a missing name with the value 0, which is
  // also an ordinary nice value and could pass the next check.
  EXPECT_EQ(nice.count("trv-tick"), 1u);
  EXPECT_EQ(nice["trv-tick"], mine);
  EXPECT_EQ(nice.count("trv-sound"), 1u);
  EXPECT_EQ(nice["trv-sound"], mine);
  // The grab must run the moment its tick comes, so it is not batch work, which waits for a
  // busy thread's time slice to end; the encoder may wait.
  auto policy = ThreadNiceByName(41);
  EXPECT_EQ(policy["trv-grab"], SCHED_OTHER);
  EXPECT_EQ(policy["trv-encoder"], SCHED_BATCH);
  std::this_thread::sleep_for(4s);
  // One second before the priority checks and four after them make the 5000 ms.
  EXPECT_NEAR(static_cast<double>(s.ElapsedMs()), 5000, 300);
  s.Stop();
  EXPECT_EQ(s.State(), TStreamState::Finished);
  EXPECT_NEAR(static_cast<double>(s.ElapsedMs()), 5000, 300) << "the length stays readable after the stop";

  auto streams = test::ProbeStreams(p.fileName);
  ASSERT_EQ(streams.size(), 2u);
  for (const auto& st : streams) {
    if (st.Get("codec_type") == "video") {
      EXPECT_EQ(st.Get("codec_name"), "h264");
      EXPECT_EQ(st.Get("width"), "1000");
      EXPECT_EQ(st.Get("height"), "600");
    } else {
      EXPECT_EQ(st.Get("codec_name"), "aac");
      EXPECT_EQ(st.Get("sample_rate"), "44100");
      EXPECT_EQ(st.Get("channels"), "1");
    }
  }
  EXPECT_EQ(test::DecodeErrors(p.fileName), "");
  EXPECT_NEAR(test::ProbeDuration(p.fileName), 5.0, 0.5);
  auto a = test::AnalyzeAudio(p.fileName);
  EXPECT_GT(a.rms, 1000);
  EXPECT_NEAR(a.dominantHz, 440, 15);
  EXPECT_GT(a.seconds, 4.5) << "sound up to the stop";
  // The background changes colour every half second.
  auto f1 = test::ExtractFrame(p.fileName, 1.0);
  auto f2 = test::ExtractFrame(p.fileName, 1.3);
  auto f3 = test::ExtractFrame(p.fileName, 3.6);
  ASSERT_FALSE(f1.Empty());
  ASSERT_FALSE(f3.Empty());
  // Picture point (500, 300) is screen point (510, 310), since the region starts at (10, 10).
  // Neither the moving square nor the black area reaches it, so only the background colour counts.
  auto px = [](const test::Picture& f) {
    const unsigned char* c = f.At(500, 300);
    return std::array<int, 3>{c[0], c[1], c[2]};
  };
  // One differing pair is enough: 1.0 s and 1.3 s may fall within the same half second of colour,
  // while 3.6 s is 2.6 s after the first, 0.6 s into a later colour cycle.
  EXPECT_TRUE(px(f1) != px(f2) || px(f2) != px(f3)) << "pictures do not change";
}

TEST_F(ScreenStreamTest, MoveAndPointerShowInThePictures) {
  auto p = Params("move.flv", 160, 160);
  // This region lies below the square's rows and left of the black area, so it shows nothing but
  // background and pointer.
  p.x = 700;
  p.y = 500;
  TRTMPScreenStream s(p);
  ASSERT_TRUE(s.Start()) << s.ErrorText();
  // The pointer's hot spot in the middle of the picture.
  test::RunCommand({"xdotool", "mousemove", "780", "580"}, 10);
  std::this_thread::sleep_for(1500ms);
  // The new region, columns 1080 to 1239 and rows 520 to 679, lies wholly inside the black area,
  // which starts at (1040, 480).
  s.Move(1080, 520);  // onto the black area; the pointer is now outside
  std::this_thread::sleep_for(1500ms);
  s.Stop();

  auto before = test::ExtractFrame(p.fileName, 1.0);
  // The two frames are taken well to each side of the move, which comes at least 1.5 s after the
  // start.
  auto after = test::ExtractFrame(p.fileName, 2.6);
  ASSERT_FALSE(before.Empty());
  ASSERT_FALSE(after.Empty());
  auto brightness = [](const test::Picture& f, int x, int y) {
    const unsigned char* c = f.At(x, y);
    return c[0] + c[1] + c[2];
  };
  // Each background colour has at least one full channel, so its sum is 255 or more before
  // encoding; black stays near 0.
  EXPECT_GT(brightness(before, 20, 20), 200) << "coloured background before the move";
  EXPECT_LT(brightness(after, 20, 20), 60) << "black area after the move";
  // The pointer: pixels near the middle that are neither the background nor black.
  int pointerPixels = 0, pointerPixelsAfter = 0;
  // The pointer was put at screen point (780, 580), which is (80, 80) in a picture starting at
  // (700, 500). These loops cover the 20 x 20 pixels around it.
  for (int y = 70; y < 90; ++y)
    for (int x = 70; x < 90; ++x) {
      const unsigned char* b = before.At(x, y);
      // The comparison colour comes from the same frame, so it does not matter which background
      // was showing.
      const unsigned char* c = before.At(20, 20);
      if (std::abs(b[0] - c[0]) + std::abs(b[1] - c[1]) + std::abs(b[2] - c[2]) > 150) ++pointerPixels;
      if (brightness(after, x, y) > 150) ++pointerPixelsAfter;
    }
  EXPECT_GT(pointerPixels, 10) << "pointer drawn at its place in the region";
  EXPECT_EQ(pointerPixelsAfter, 0) << "pointer outside the region drawn anyway";
}

TEST_F(ScreenStreamTest, ScaledDisplayShrinksPhysicalPixelsToLogicalSize) {
  auto p = Params("scaled.flv", 400, 300);
  p.dpi = 144;  // 600 x 450 physical pixels recorded as 400 x 300
  TRTMPScreenStream s(p);
  ASSERT_TRUE(s.Start()) << s.ErrorText();
  std::this_thread::sleep_for(1s);
  s.Stop();
  auto streams = test::ProbeStreams(p.fileName);
  ASSERT_FALSE(streams.empty());
  // The picture is expected to be the first stream of the file.
  EXPECT_EQ(streams[0].Get("width"), "400");
  EXPECT_EQ(streams[0].Get("height"), "300");
  EXPECT_EQ(test::DecodeErrors(p.fileName), "");
}

TEST_F(ScreenStreamTest, PauseInTheMiddleLeavesNoGap) {
  auto p = Params("pause.flv", 320, 240);
  TRTMPScreenStream s(p);
  ASSERT_TRUE(s.Start()) << s.ErrorText();
  std::this_thread::sleep_for(2s);
  s.Pause();
  EXPECT_EQ(s.State(), TStreamState::Paused);
  // Read after the pause has taken effect and compared exactly below: not even one millisecond may
  // be added.
  const int64_t atPause = s.ElapsedMs();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(s.ElapsedMs(), atPause) << "the clock stands still while paused";
  s.Resume();
  std::this_thread::sleep_for(2s);
  s.Stop();

  // Two seconds before the pause and two after it; the two seconds in between must not appear in
  // the file.
  EXPECT_NEAR(test::ProbeDuration(p.fileName), 4.0, 0.4);
  EXPECT_EQ(test::DecodeErrors(p.fileName), "");
  auto f = test::ReadFlv(p.fileName);
  uint32_t last = 0, maxGap = 0;
  // Tag type 9 is video, and a second body byte of 1 marks coded pictures, which leaves out the
  // decoder's header tag.
  for (const auto& t : f.tags)
    if (t.type == 9 && t.body[1] == 1) {
      // Zero stands for no earlier picture. The subtraction is unsigned, so a time that ran
      // backwards would wrap to a huge gap and fail the check too.
      if (last) maxGap = std::max(maxGap, t.timeMs - last);
      last = t.timeMs;
    }
  // Pictures are 50 ms apart at 20 a second, so this allows a few dropped ones but not the two
  // seconds of the pause.
  EXPECT_LT(maxGap, 300u);
}

// A microphone that cannot be opened must not stop the lesson: Start still succeeds, and the
// failure is told once as an event and kept as the notice.
TEST_F(ScreenStreamTest, MissingMicrophoneRecordsWithoutSoundAndSaysSo) {
  auto p = Params("nomic.flv", 320, 240);
  p.microphone = "no.such.source";
  TRTMPScreenStream s(p);
  std::mutex m;
  std::vector<TStreamEvent> events;
  // Set before Start, because the failure can be reported while the stream is starting.
  s.SetEventHandler([&](const TStreamEvent& e) {
    std::lock_guard lk(m);
    events.push_back(e);
  });
  ASSERT_TRUE(s.Start()) << s.ErrorText();
  std::this_thread::sleep_for(1s);
  s.Stop();
  EXPECT_EQ(s.NoticeText(), kMicrophoneFailedText);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, TStreamEvent::MicrophoneFailed);
  EXPECT_EQ(test::DecodeErrors(p.fileName), "");
}

// The file declares a sound track, so it must hold sound frames for the whole recording even when
// there is no microphone: silence.
struct NoMicrophoneCase {
  const char* name;
  const char* microphone;
  // Choosing no microphone is a normal setting and gives no notice; naming one that does not exist
  // does.
  bool notice;
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const NoMicrophoneCase& c, std::ostream* os) { *os << c.name; }

class SilentTrackTest : public ScreenStreamTest, public ::testing::WithParamInterface<NoMicrophoneCase> {};

TEST_P(SilentTrackTest, SoundTrackHoldsSilenceForTheWholeRecording) {
  auto p = Params(std::string(GetParam().name) + ".flv", 320, 240);
  p.microphone = GetParam().microphone;
  TRTMPScreenStream s(p);
  ASSERT_TRUE(s.Start()) << s.ErrorText();
  std::this_thread::sleep_for(3s);
  s.Stop();
  EXPECT_EQ(s.NoticeText(), GetParam().notice ? kMicrophoneFailedText : "");
  const test::FrameSpans f = test::ReadFrameSpans(p.fileName);
  // Three seconds at 20 pictures a second make about 60, so some ticks may be dropped.
  ASSERT_GT(f.videoFrames, 40);
  // An AAC frame of 1024 samples at 44100 Hz lasts about 23 ms, so three seconds need about 129
  // frames.
  EXPECT_GT(f.audioFrames, 100) << "a declared sound track without sound frames";
  EXPECT_LT(f.audioFrom, 100);
  EXPECT_NEAR(f.audioTo, f.videoTo, 100) << "the silence runs to the end";
  EXPECT_LT(f.audioGap, 60);
  EXPECT_EQ(test::ProbeStreams(p.fileName).size(), 2u);
  EXPECT_EQ(test::DecodeErrors(p.fileName), "");
  EXPECT_LT(test::AnalyzeAudio(p.fileName).rms, 50);
}

// The names become part of the test names, where GoogleTest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Microphones, SilentTrackTest,
                         ::testing::Values(NoMicrophoneCase{"none_chosen", "", false},
                                           NoMicrophoneCase{"not_found", "no.such.source", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The microphone's sound server dies or stops answering in the middle of a lesson.
struct LossCase {
  const char* name;
  // SIGKILL ends the server, so its connections close; SIGSTOP leaves it alive with open
  // connections that no longer answer, which only a time limit can detect.
  int signal;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class MicrophoneLossTest : public ScreenStreamTest, public ::testing::WithParamInterface<LossCase> {
 protected:
  void TearDown() override {
    // A stopped server must run again before the fixture shuts it down. The check keeps kill from
    // getting 0 or a negative number, which would address a whole process group.
    if (pulse_.Pid() > 0) kill(pulse_.Pid(), SIGCONT);
    ScreenStreamTest::TearDown();
  }
};

TEST_P(MicrophoneLossTest, TeacherIsToldAndTheRecordingGoesOnWithSilence) {
  PlayToneAndWarmUp();
  auto p = Params(std::string(GetParam().name) + ".flv", 320, 240);
  TRTMPScreenStream s(p);
  std::mutex m;
  std::vector<TStreamEvent> events;
  s.SetEventHandler([&](const TStreamEvent& e) {
    std::lock_guard lk(m);
    events.push_back(e);
  });
  ASSERT_TRUE(s.Start()) << s.ErrorText();
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(kill(pulse_.Pid(), GetParam().signal), 0);
  // Takes the lock on each call, because the handler may be adding an event while the test polls.
  auto lost = [&] {
    std::lock_guard lk(m);
    return std::count_if(events.begin(), events.end(),
                         [](auto& e) { return e.kind == TStreamEvent::MicrophoneLost; });
  };
  // Waits up to ten seconds for the loss to be noticed. The further 1.5 s puts silence into the
  // file after the sound and gives a wrongly repeated event time to show.
  for (int i = 0; i < 100 && lost() == 0; ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(1500ms);
  s.Stop();  // with a hung server this must come back: every capture read has a time limit
  EXPECT_EQ(s.State(), TStreamState::Finished) << s.ErrorText();
  ASSERT_EQ(lost(), 1);
  {
    std::lock_guard lk(m);
    for (const auto& e : events)
      if (e.kind == TStreamEvent::MicrophoneLost) {
        // rfind with position 0 asks whether the message begins with the fixed text; the size
        // check after it then demands that something follows.
        EXPECT_EQ(e.message.rfind(kMicrophoneLostText, 0), 0u) << e.message;
        EXPECT_GT(e.message.size(), std::string(kMicrophoneLostText).size()) << "the reason is given";
      }
  }
  EXPECT_EQ(s.NoticeText().rfind(kMicrophoneLostText, 0), 0u);

  const test::FrameSpans f = test::ReadFrameSpans(p.fileName);
  EXPECT_NEAR(f.audioTo, f.videoTo, 150) << "one sound track to the end of the recording";
  EXPECT_LT(f.audioGap, 100) << "the silence joins the sound without a gap";
  EXPECT_EQ(test::ProbeStreams(p.fileName).size(), 2u);
  EXPECT_EQ(test::DecodeErrors(p.fileName), "");
  EXPECT_GT(test::AnalyzeAudio(p.fileName).rms, 1000) << "the sound before the loss is kept";
  EXPECT_LT(f.audioFrom, 100) << "the sound track starts with the file";
}

INSTANTIATE_TEST_SUITE_P(SoundServer, MicrophoneLossTest,
                         ::testing::Values(LossCase{"dies", SIGKILL}, LossCase{"hangs", SIGSTOP}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed Start must return false, leave a reason and keep the state at Created. The missing
// folder is a subfolder of a temporary folder that the test does not create.
TEST_F(ScreenStreamTest, StartFailuresAreReported) {
  const struct {
    const char* what;
    int frameRate;
    const char* file;
  } cases[] = {{"frame rate 0", 0, "ok.flv"}, {"folder missing", 20, "missing/x.flv"}};
  for (auto c : cases) {
    auto p = Params(c.file, 320, 240);
    p.frameRate = c.frameRate;
    TRTMPScreenStream s(p);
    EXPECT_FALSE(s.Start()) << c.what;
    EXPECT_FALSE(s.ErrorText().empty()) << c.what;
    EXPECT_EQ(s.State(), TStreamState::Created) << c.what;
  }
}

TEST_F(ScreenStreamTest, FullDiskEndsTheRecordingWithAnError) {
  // Writing past the file size limit raises SIGXFSZ, which would end the test program; when
  // ignored, the write fails with an error that the recorder can handle.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit lim = old;
  // Only the soft limit is lowered, so the old one can be set again without privileges.
  lim.rlim_cur = 30000;
  ASSERT_TRUE(pulse_.PlayTone(440));
  auto p = Params("full.flv", 320, 240);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  TRTMPScreenStream s(p);
  std::atomic<int> failures{0};
  s.SetEventHandler([&](const TStreamEvent& e) {
    if (e.kind == TStreamEvent::RecordingFailed) ++failures;
  });
  // The result is kept and asserted only after the limit is restored: a failed ASSERT returns at
  // once, and the limit holds for the whole process, later tests included.
  bool started = s.Start();
  for (int i = 0; i < 100 && failures == 0; ++i) std::this_thread::sleep_for(100ms);
  s.Stop();
  setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_TRUE(started) << s.ErrorText();
  // Exactly one report is expected, however many writes fail after the first.
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(s.State(), TStreamState::Failed);
  EXPECT_FALSE(s.ErrorText().empty());
  auto f = test::ReadFlv(p.fileName);
  // The limit can fall in the middle of a tag, yet the file left behind must end with a whole one.
  EXPECT_EQ(f.wholeBytes, f.fileBytes);
  EXPECT_EQ(test::DecodeErrors(p.fileName), "");
}

// The recorder runs in a process of its own, because the kill would otherwise end the test too.
TEST_F(ScreenStreamTest, KilledRecorderLeavesReadableFile) {
  const std::string file = test::MakeTempDir() + "/killed.flv";
  const std::string log = test::MakeTempDir() + "/helper.log";
  test::ChildProcess child;
  // The helper is built beside this test program.
  const std::string helper =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/capture_record_helper";
  ASSERT_TRUE(child.Start({helper, file, "60"}, {}, log));
  // Polls the growing file for up to 20 s until it holds more than 60 tags, and gives up early if
  // the helper ends.
  for (int i = 0; i < 200 && child.Running(); ++i) {
    std::this_thread::sleep_for(100ms);
    if (test::ReadFlv(file).tags.size() > 60) break;
  }
  std::this_thread::sleep_for(1s);
  // SIGKILL cannot be caught, so the helper gets no chance to finish the file; what it had written
  // by then must be readable as it stands.
  child.Stop(0, SIGKILL);
  auto f = test::ReadFlv(file);
  ASSERT_GT(f.tags.size(), 60u) << test::RunCommand({"cat", log}).out;
  auto streams = test::ProbeStreams(file);
  EXPECT_EQ(streams.size(), 2u);
  EXPECT_EQ(test::DecodeErrors(file), "");
}

TEST_F(ScreenStreamTest, MicrophoneListLevelAndWholeBlocks) {
  auto mics = EnumMicrophones();
  ASSERT_GE(mics.size(), 2u);
  EXPECT_EQ(mics[0].GuidText, kDefaultMicrophoneGuid);
  EXPECT_TRUE(std::any_of(mics.begin(), mics.end(),
                          [](auto& m) { return m.GuidText == test::PulseServer::MonitorSource(); }));
  ASSERT_TRUE(SetMicrophoneLevel(40));
  int level = -1;
  ASSERT_TRUE(GetMicrophoneLevel(&level));
  EXPECT_EQ(level, 40);
  ASSERT_TRUE(SetMicrophoneLevel(100));

  PlayToneAndWarmUp();
  TCaptureAudio a;
  // An empty name is refused, and the same object must still open a real source afterwards.
  EXPECT_FALSE(a.Open(""));
  ASSERT_TRUE(a.Open(kDefaultMicrophoneGuid));
  // Set before Start, as the callback below counts each block that is empty or not a multiple of
  // this size.
  a.BlockBytes = 2048;
  std::atomic<size_t> bytes{0}, bad{0};
  std::atomic<int64_t> firstUs{0};
  auto nowUs = [] {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  ASSERT_TRUE(a.Start([&](const uint8_t*, size_t n, double) {
    // The time must be taken before the bytes are added, since a count of zero is what marks the
    // first block.
    if (bytes == 0) firstUs = nowUs();
    bytes += n;
    if (n == 0 || n % 2048) ++bad;
  }));
  std::this_thread::sleep_for(2s);
  // Taken before Release, so the time Release itself needs does not raise the expected amount.
  const int64_t releaseUs = nowUs();
  a.Release();
  EXPECT_EQ(bad.load(), 0u);
  ASSERT_GT(firstUs.load(), 0);
  // Everything captured up to the release arrives, the first block included.
  const double expected = (releaseUs - firstUs.load()) / 1e6 * 88200 + 2048;
  EXPECT_NEAR(static_cast<double>(bytes.load()), expected, 88200 * 0.1);
}

}  // namespace
}  // namespace trv
