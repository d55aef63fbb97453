// The video player: its time texts and bar arithmetic on their own, then the player window on a
// real X server with a private PulseAudio null sink, playing files made by ffmpeg.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <dirent.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <QFileDialog>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>

#include "DisplayEnvironment.h"
#include "DrawUnit.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "PictureFiles.h"
#include "TestServers.h"
#include "VideoPlayerUnit.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

namespace trv::cameras {
namespace {

// ---------------------------------------------------------------- pure rules

struct TimeCase {
  int64_t us;
  const char* text;
};
class MediaTimeText : public testing::TestWithParam<TimeCase> {};
TEST_P(MediaTimeText, Formats) { EXPECT_EQ(FormatMediaTime(GetParam().us), GetParam().text) << GetParam().us; }
INSTANTIATE_TEST_SUITE_P(Values, MediaTimeText,
                         testing::Values(TimeCase{3725400000, "01:02:05.405"}, TimeCase{65400000, "01:05.405"},
                                         TimeCase{5400000, "05.405"}, TimeCase{kNoTime, "N/A"},
                                         TimeCase{0, "00.005"}, TimeCase{-3000000, "00.005"},
                                         TimeCase{59995000, "01:00.000"}, TimeCase{3600000000, "01:00:00.005"}),
                         [](const auto& i) { return "case" + std::to_string(i.index); });

struct BarCase {
  int64_t p, duration;
  int barMax, expected;
};
class BarPosition : public testing::TestWithParam<BarCase> {};
TEST_P(BarPosition, IsClamped) {
  const BarCase c = GetParam();
  EXPECT_EQ(BarPositionFor(c.p, c.duration, c.barMax), c.expected) << c.p << " of " << c.duration << " on " << c.barMax;
}
INSTANTIATE_TEST_SUITE_P(Values, BarPosition,
                         testing::Values(BarCase{300000000, 600000000, 599, 299},  // 5 min of 10 on 599 px
                                         BarCase{300000000, 600000000, 0, 0},      // collapsed bar
                                         BarCase{-5000000, 600000000, 599, 0},     // before the start
                                         BarCase{900000000, 600000000, 599, 599},  // past the end
                                         BarCase{5, kNoTime, 599, 0}, BarCase{5, 0, 599, 0}),
                         [](const auto& i) { return "case" + std::to_string(i.index); });

TEST(SeekTarget, CollapsedBarOrNoDurationSeeksNowhere) {
  EXPECT_EQ(SeekTargetFor(299, 599, 600000000), int64_t(600000000) * 299 / 599);
  EXPECT_EQ(SeekTargetFor(10, 0, 600000000), kNoTime);
  EXPECT_EQ(SeekTargetFor(10, 599, kNoTime), kNoTime);
  EXPECT_EQ(SeekTargetFor(-4, 599, 600000000), 0);
  EXPECT_EQ(SeekTargetFor(900, 599, 600000000), 600000000);
}

TEST(BrightenPlane, StaysInsideThePictureAndSaturates) {
  std::vector<uint8_t> plane(8 * 4, 100);
  plane[1 * 8 + 6] = 230;
  BrightenPlane(plane.data(), 8, 6, 4, PictureRect{4, 1, 40, 3});  // wider than the 6 used columns
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      const int want = (y >= 1 && y < 3 && x >= 4 && x < 6) ? 150 : (x == 6 && y == 1 ? 230 : 100);
      EXPECT_EQ(plane[y * 8 + x], want) << x << "," << y;
    }
  plane.assign(plane.size(), 250);
  BrightenPlane(plane.data(), 8, 8, 4, PictureRect{-10, -10, 2, 2});
  EXPECT_EQ(plane[0], 255);
  EXPECT_EQ(plane[2], 250);
}

TEST(SpectrumBands, ToneLightsItsOwnBand) {
  std::vector<int16_t> tone(2048);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * double(i) / 44100));
  const std::vector<double> bands = SpectrumBands(tone, 44100, 32);
  const size_t peak = static_cast<size_t>(std::max_element(bands.begin(), bands.end()) - bands.begin());
  const double peakHz = 50.0 * std::pow(16000.0 / 50.0, double(peak) / 31);
  EXPECT_NEAR(std::log2(peakHz / 440), 0.0, 0.3) << peakHz;
  EXPECT_LT(bands.back(), bands[peak] / 2);
  EXPECT_EQ(SpectrumBands(std::vector<int16_t>(2048, 0), 44100, 32), std::vector<double>(32, 0.0));
  EXPECT_TRUE(SpectrumBands({}, 44100, 8).size() == 8);
}

// ---------------------------------------------------------------- the window

// One X server, one sound server and one QApplication per program.
test::DisplayEnvironment* const g_env = test::AddDisplayEnvironment(1280, 800, "video_player_test", /*withSound=*/true);

void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
template <typename F>
bool PumpUntil(F done, int ms = 30000) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (done()) return true;
    Pump(10);
  }
  return done();
}

// Test pictures with a 440 Hz tone, `seconds` long.
std::string MakeClip(const std::string& name, const std::string& video, int gop, int seconds = 6) {
  const std::string file = test::MakeTempDir("clip") + "/" + name;
  const auto r = test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds), "-t", std::to_string(seconds), "-c:v", "libx264",
                                   "-preset", "veryfast", "-g", std::to_string(gop), "-pix_fmt", "yuv420p", "-c:a",
                                   "aac", "-b:a", "128k", file},
                                  120);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return file;
}
const std::string& MovingClip() {
  static const std::string f = MakeClip("lesson.flv", "testsrc2=size=320x240:rate=25:duration=6", 25);
  return f;
}

double Psnr(const QImage& shown, const test::Picture& ref) {
  if (shown.isNull() || ref.Empty() || shown.width() != ref.width || shown.height() != ref.height) return 0;
  double se = 0;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const QRgb c = shown.pixel(x, y);
      const unsigned char* r = ref.At(x, y);
      const double d[3] = {double(qRed(c)) - r[0], double(qGreen(c)) - r[1], double(qBlue(c)) - r[2]};
      se += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }
  const double mse = se / (3.0 * ref.width * ref.height);
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// RMS of what reaches the null sink while the event loop runs for ms.
double MonitorRms(int ms) {
  const std::string raw = test::MakeTempDir("rec") + "/monitor.raw";
  test::ChildProcess rec;
  EXPECT_TRUE(rec.Start({"parec", "--raw", "--format=s16le", "--channels=1", "--rate=44100", "--latency-msec=20", "-d",
                         test::PulseServer::MonitorSource()},
                        {{"PULSE_SERVER", g_env->pulse.ServerAddress()}}, raw));
  Pump(ms);
  rec.Stop(1000);
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  // The first 100 ms belong to the recorder's start.
  const size_t skip = std::min<size_t>(bytes.size() / 2, 4410);
  double sum = 0;
  const size_t n = bytes.size() / 2;
  for (size_t i = skip; i < n; ++i) {
    const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    sum += double(s) * s;
  }
  return n > skip ? std::sqrt(sum / double(n - skip)) : 0.0;
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

int SinkInputCount() {
  const auto r = test::RunCommand({"pactl", "list", "short", "sink-inputs"}, 10, {{"PULSE_SERVER", g_env->pulse.ServerAddress()}});
  return static_cast<int>(std::count(r.out.begin(), r.out.end(), '\n'));
}

class VideoPlayer : public testing::Test {
 protected:
  TVideoPlayerForm* Open(const std::string& file) {
    form_ = new TVideoPlayerForm();
    form_->move(20, 20);
    form_->show();
    form_->OpenFile(QString::fromStdString(file));
    Pump(50);
    return form_;
  }
  void TearDown() override {
    if (form_) form_->close();
    Pump(50);
  }
  QPointer<TVideoPlayerForm> form_;
};

TEST_F(VideoPlayer, OpensARecordingPausedWithItsNameAndFfprobesDuration) {
  const std::string file = MovingClip();
  TVideoPlayerForm* f = Open(file);
  EXPECT_EQ(f->windowTitle(), QStringLiteral("lesson.flv"));
  EXPECT_EQ(f->pos(), QPoint(20, 20));
  const double seconds = test::ProbeDuration(file);
  ASSERT_GT(seconds, 5.0);
  // "duration / position"
  EXPECT_EQ(f->TimeLabel()->text().section(QStringLiteral(" / "), 0, 0).toStdString(),
            FormatMediaTime(static_cast<int64_t>(std::llround(seconds * 1e6))));
  EXPECT_TRUE(f->Player().Paused());
  EXPECT_TRUE(PumpUntil([&] { return !f->Player().Picture().isNull(); }, 30000)) << "the first picture shows paused";
  // Dragging the title strip moves the window.
  QWidget* strip = f->childAt(100, 10);
  ASSERT_TRUE(strip);
  while (strip->parentWidget() != f) strip = strip->parentWidget();
  QTest::mousePress(strip, Qt::LeftButton, Qt::NoModifier, QPoint(100, 10));
  QMouseEvent move(QEvent::MouseMove, QPointF(140, 40), strip->mapToGlobal(QPointF(140, 40)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(strip, &move);
  QTest::mouseRelease(strip, Qt::LeftButton, Qt::NoModifier, QPoint(140, 40));
  EXPECT_EQ(f->pos(), QPoint(60, 50));
}

TEST_F(VideoPlayer, PlaysPictureAndToneThenPauseStopsBoth) {
  TVideoPlayerForm* f = Open(MovingClip());
  f->PlayButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PositionUs() > 300000; }, 30000)) << "time does not advance";
  const QImage a = f->Player().Picture();
  const uint64_t s0 = f->Player().PictureSerial();
  const double playing = MonitorRms(800);
  EXPECT_GT(f->Player().PictureSerial(), s0 + 10) << "pictures do not follow each other";
  EXPECT_NE(a, f->Player().Picture());
  EXPECT_GT(playing, 1000) << "no tone at the null sink's monitor";
  const std::string wav = test::MakeTempDir("wav") + "/m.wav";
  {
    test::ChildProcess rec;
    ASSERT_TRUE(rec.Start({"parec", "--file-format=wav", "--format=s16le", "--channels=1", "--rate=44100", "--latency-msec=20",
                           "-d", test::PulseServer::MonitorSource(), wav},
                          {{"PULSE_SERVER", g_env->pulse.ServerAddress()}}));
    Pump(1000);
    rec.Stop(1000);
  }
  EXPECT_NEAR(test::AnalyzeAudio(wav).dominantHz, 440, 10);
  // Set VIDEO_PLAYER_SHOTS to a folder to look at the playing window.
  if (const char* dir = getenv("VIDEO_PLAYER_SHOTS"))
    f->screen()->grabWindow(0).save(QString::fromUtf8(dir) + QStringLiteral("/playing.png"));

  f->PauseButton()->click();
  Pump(300);
  const uint64_t paused = f->Player().PictureSerial();
  const int64_t at = f->Player().PositionUs();
  const uint64_t repaints = f->Repaints();
  EXPECT_LT(MonitorRms(700), 50) << "sound goes on after pausing";
  // The stream is held by the server (corked), not left running dry.
  const auto inputs = test::RunCommand({"pactl", "list", "sink-inputs"}, 10, {{"PULSE_SERVER", g_env->pulse.ServerAddress()}});
  EXPECT_NE(inputs.out.find("Corked: yes"), std::string::npos) << inputs.out;
  EXPECT_EQ(f->Player().PictureSerial(), paused) << "pictures go on after pausing";
  EXPECT_EQ(f->Player().PositionUs(), at);
  EXPECT_LE(f->Repaints(), repaints + 1) << "the paused picture is repainted by the timer";
  if (const char* dir = getenv("VIDEO_PLAYER_SHOTS"))
    f->screen()->grabWindow(0).save(QString::fromUtf8(dir) + QStringLiteral("/paused.png"));
  // Playing on goes on from where the sound stopped: no jump back or ahead.
  f->PlayButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PositionUs() > at; }, 30000)) << "the position does not move on";
  EXPECT_LT(f->Player().PositionUs(), at + 300000);
  EXPECT_GT(MonitorRms(500), 1000) << "no tone after playing on";
}

TEST_F(VideoPlayer, HalfVolumeLowersTheLevelBySixDecibels) {
  TVideoPlayerForm* f = Open(MovingClip());
  f->PlayButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PositionUs() > 300000; }, 30000)) << "time does not advance";
  const double full = MonitorRms(1200);
  f->VolumeBar()->setValue(64);
  Pump(200);
  const double half = MonitorRms(1200);
  ASSERT_GT(full, 1000);
  EXPECT_NEAR(20 * std::log10(half / full), -6.0, 1.0) << full << " -> " << half;
}

TEST_F(VideoPlayer, ClickInTheMiddleOfTheBarShowsFfmpegsPictureThere) {
  const std::string file = MovingClip();
  TVideoPlayerForm* f = Open(file);
  ASSERT_TRUE(PumpUntil([&] { return f->PositionBar()->isVisible() && f->PositionBar()->maximum() > 0; }));
  // The teacher clicks on the window showing its first picture; a click before it would leave it
  // out, the picture at the click coming first.
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PictureSerial() >= 1; }, 30000)) << "the first picture shows paused";
  TPositionBar* bar = f->PositionBar();
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, bar->height() / 2));
  const int64_t duration = f->Player().Duration();
  ASSERT_TRUE(PumpUntil([&] { return std::llabs(f->Player().PositionUs() - duration / 2) < 1000000; }, 30000))
      << f->Player().PositionUs();
  const int64_t at = f->Player().PositionUs();
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PictureSerial() >= 2; }, 30000))
      << "pictures " << f->Player().PictureSerial() << ", the last at " << f->Player().PicturePositionUs();
  Pump(300);
  const test::Picture ref = test::ExtractFrame(file, at / 1e6);
  const double psnr = Psnr(f->Player().Picture(), ref);
  EXPECT_GE(psnr, 25.0) << "seeked to " << at;
}

// Seeking far into a long key-frame interval, with and without the shortcuts of catching up:
// the picture shown at the target is ffmpeg's frame there.
class SeekFarFromTheKeyFrame : public VideoPlayer, public testing::WithParamInterface<bool> {};
TEST_P(SeekFarFromTheKeyFrame, ShowsFfmpegsPictureAtTheTarget) {
  // 12 s between key frames, B-pictures and the deblocking filter as a recorder would write.
  static const std::string file = MakeClip("sparse.flv", "testsrc2=size=640x360:rate=25:duration=12", 300, 12);
  TMediaPlayer player;
  player.SetFastSeek(GetParam());
  std::mutex lock;
  std::vector<int64_t> shown;  // the times of the pictures shown since the seek
  player.SetPictureCallback([&] {
    std::lock_guard g(lock);
    shown.push_back(player.PicturePositionUs());
  });
  ASSERT_TRUE(player.Open(file)) << player.Error();
  ASSERT_TRUE(PumpUntil([&] { return player.PictureSerial() > 0; }, 30000));
  for (const int64_t at : {int64_t(10000000), int64_t(11900000), int64_t(4000000)}) {
    {
      std::lock_guard g(lock);
      shown.clear();
    }
    player.Seek(at);
    ASSERT_TRUE(PumpUntil([&] { const int64_t p = player.PicturePositionUs(); return p != kNoTime && std::llabs(p - at) < 40000; }, 30000))
        << "seek to " << at << " shows " << player.PicturePositionUs();
    const double psnr = Psnr(player.Picture(), test::ExtractFrame(file, player.PicturePositionUs() / 1e6));
    std::printf("seek to %.1f s: %.1f dB\n", at / 1e6, psnr);
    EXPECT_GE(psnr, 25.0) << "seek to " << at;
    // Going back goes back to the key frame at the start, which shows first with the shortcuts.
    std::lock_guard g(lock);
    if (at == 4000000 && GetParam()) {
      ASSERT_GE(shown.size(), 2u);
      EXPECT_LT(shown.front(), 200000) << "the key frame does not show while the target is decoded";
    }
    if (!GetParam()) EXPECT_EQ(shown.size(), 1u) << "only the exact picture shows";
  }
}
INSTANTIATE_TEST_SUITE_P(CatchUp, SeekFarFromTheKeyFrame, testing::Bool(),
                         [](const auto& i) { return i.param ? "Fast" : "Exact"; });

TEST_F(VideoPlayer, RightButtonRectangleStaysConstantAndLeftClickClearsIt) {
  // A still grey picture with one key frame: every later frame refers back to the first.
  static const std::string file = MakeClip("grey.flv", "color=c=0x606060:size=320x240:rate=25:duration=6", 250);
  TVideoPlayerForm* f = Open(file);
  f->resize(320, 240 + 0);
  Pump(100);
  QWidget* panel = f->VideoPanel();
  const QRect target(0, 0, panel->width(), panel->height());
  // Drag from the middle-left to beyond the right edge: the rectangle is clamped to the picture.
  const QPoint a(panel->width() / 4, panel->height() / 4), b(panel->width() + 50, panel->height() * 3 / 4);
  QTest::mousePress(panel, Qt::RightButton, Qt::NoModifier, a);
  QTest::mouseRelease(panel, Qt::RightButton, Qt::NoModifier, b);
  f->PlayButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PositionUs() > 500000; }, 30000));
  auto level = [&](double fx, double fy) {
    const QImage pic = f->Player().Picture();
    return pic.isNull() ? -1 : qGray(pic.pixel(int(pic.width() * fx), int(pic.height() * fy)));
  };
  const int inside = level(0.6, 0.5), outside = level(0.1, 0.1);
  EXPECT_GT(inside, outside + 30) << "the rectangle is not brighter";
  Pump(3000);
  EXPECT_NEAR(level(0.6, 0.5), inside, 2) << "the brightening leaks into later frames";
  EXPECT_NEAR(level(0.1, 0.1), outside, 2);
  EXPECT_NEAR(level(0.97, 0.5), inside, 2) << "the rectangle ends at the picture's edge";
  QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, a);
  Pump(500);
  EXPECT_NEAR(level(0.6, 0.5), outside, 2) << "a left click does not clear the rectangle";
  (void)target;
}

TEST_F(VideoPlayer, StopsAtTheEndAndPlaysAgainFromTheStart) {
  static const std::string file = MakeClip("short.flv", "testsrc2=size=160x120:rate=25:duration=1", 25, 1);
  TVideoPlayerForm* f = Open(file);
  f->PlayButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return f->Player().Paused(); }, 30000)) << "playing goes on past the end";
  EXPECT_EQ(f->Player().PositionUs(), f->Player().Duration());
  const QString end = f->TimeLabel()->text();
  Pump(300);
  EXPECT_EQ(f->TimeLabel()->text(), end);
  f->PlayButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PositionUs() < 600000; }, 30000)) << f->Player().PositionUs();
  const uint64_t serial = f->Player().PictureSerial();
  EXPECT_TRUE(PumpUntil([&] { return f->Player().PictureSerial() > serial + 3; }, 30000)) << "no pictures the second time";
}

class SoundPicture : public VideoPlayer, public testing::WithParamInterface<int> {};
TEST_P(SoundPicture, DrawsTheSoundWhilePlayingAndStaysStillPaused) {
  TVideoPlayerForm* f = Open(MovingClip());
  f->SetShowMode(GetParam());
  f->PlayButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PositionUs() > 500000; }, 30000));
  const uint64_t before = f->Repaints();
  Pump(300);
  EXPECT_GT(f->Repaints(), before + 5) << "the sound's picture does not move";
  QWidget* panel = f->VideoPanel();
  const QImage shot = panel->grab().toImage();
  if (const char* dir = getenv("VIDEO_PLAYER_SHOTS"))
    shot.save(QString::fromUtf8(dir) + QStringLiteral("/mode%1.png").arg(GetParam()));
  int lit = 0;
  for (int y = 0; y < panel->height(); y += 2)
    for (int x = 0; x < panel->width(); x += 2) lit += qGray(shot.pixel(x, y)) > 60;
  EXPECT_GT(lit, 30) << "nothing drawn in mode " << GetParam();
  f->PauseButton()->click();
  Pump(100);
  const uint64_t paused = f->Repaints();
  Pump(300);
  EXPECT_LE(f->Repaints(), paused + 1);
}
INSTANTIATE_TEST_SUITE_P(Modes, SoundPicture, testing::Values(2, 3),
                         [](const auto& i) { return i.param == 2 ? "Waves" : "LoadGraph"; });

TEST_F(VideoPlayer, ProgramIconSitsTenPixelsInsideThePicturesCorner) {
  QPixmap red(64, 64);
  red.fill(Qt::red);
  const QIcon before = QApplication::windowIcon();
  QApplication::setWindowIcon(QIcon(red));
  static const std::string file = MakeClip("grey.flv", "color=c=0x606060:size=320x240:rate=25:duration=6", 250);
  TVideoPlayerForm* f = Open(file);
  f->resize(320, 240);
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PictureSerial() > 0; }, 30000));
  Pump(200);
  const QImage shot = f->VideoPanel()->grab().toImage();
  QApplication::setWindowIcon(before);
  // The icon is a 20-pixel square (a twelfth of the picture's height, at least 16) 10 pixels in.
  const QRgb in = shot.pixel(320 - 10 - 10, 240 - 10 - 10), out = shot.pixel(320 - 5, 240 - 5);
  EXPECT_GT(qRed(in), 200);
  EXPECT_LT(qGreen(in), 60);
  EXPECT_LT(qRed(out), 150) << "the icon reaches into the 10-pixel margin";
}

struct MediaKind {
  const char* name;
  std::vector<std::string> ffmpegArgs;  // inputs and codecs
  bool video, sound;
};
class PlayableFile : public VideoPlayer, public testing::WithParamInterface<MediaKind> {};
TEST_P(PlayableFile, OpensWithItsPicturesAndSound) {
  const MediaKind& k = GetParam();
  const std::string file = test::MakeTempDir("kind") + "/" + k.name;
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), k.ffmpegArgs.begin(), k.ffmpegArgs.end());
  argv.push_back(file);
  ASSERT_EQ(test::RunCommand(argv, 60).exitCode, 0);
  TVideoPlayerForm* f = Open(file);
  ASSERT_TRUE(f->Player().IsOpen()) << f->MessageLabel()->text().toStdString();
  EXPECT_EQ(f->Player().HasVideo(), k.video);
  EXPECT_EQ(f->Player().HasSound(), k.sound);
  EXPECT_FALSE(f->MessageLabel()->isVisible());
  if (k.video) EXPECT_TRUE(PumpUntil([&] { return !f->Player().Picture().isNull(); }, 30000));
  if (!k.video) EXPECT_EQ(f->EffectiveShowMode(), 2) << "a sound file shows its waves";
  f->PlayButton()->click();
  Pump(300);
}
INSTANTIATE_TEST_SUITE_P(
    Kinds, PlayableFile,
    testing::Values(
        MediaKind{"clip.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                               "sine=duration=2", "-c:v", "libx264", "-c:a", "libvorbis"}, true, true},
        MediaKind{"clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libx264",
                               "-pix_fmt", "yuv420p"}, true, false},
        MediaKind{"tone.wav", {"-f", "lavfi", "-i", "sine=duration=2"}, false, true},
        MediaKind{"still.png", {"-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1"}, true, false}),
    [](const auto& i) {
      std::string n = i.param.name;
      std::replace(n.begin(), n.end(), '.', '_');
      return n;
    });

struct BadFile {
  const char* name;
  const char* bytes;
};
class UnplayableFile : public VideoPlayer, public testing::WithParamInterface<BadFile> {};
TEST_P(UnplayableFile, ShowsNotAvailableAndAMessage) {
  const std::string file = test::MakeTempDir("bad") + "/" + GetParam().name;
  std::ofstream(file, std::ios::binary) << GetParam().bytes;
  TVideoPlayerForm* f = Open(file);
  EXPECT_EQ(f->TimeLabel()->text(), QStringLiteral("N/A"));
  EXPECT_TRUE(f->MessageLabel()->isVisible());
  EXPECT_FALSE(f->MessageLabel()->text().isEmpty());
  f->PlayButton()->click();
  f->PositionBar()->setValue(f->PositionBar()->maximum() / 2);
  Pump(200);
  EXPECT_EQ(f->TimeLabel()->text(), QStringLiteral("N/A"));
}
INSTANTIATE_TEST_SUITE_P(Files, UnplayableFile,
                         testing::Values(BadFile{"broken.flv", "FLV\x01\x05\x00\x00\x00\x09garbage-garbage-garbage"},
                                         BadFile{"empty.mp4", ""}, BadFile{"words.avs", "AviSynth script\n"},
                                         BadFile{"noise.ofr", "OFR \x12\x34\x56\x78 not really"}),
                         [](const auto& i) {
                           std::string n = i.param.name;
                           std::replace(n.begin(), n.end(), '.', '_');
                           return n;
                         });

TEST_F(VideoPlayer, ClosingJoinsEveryThreadAndEndsTheSoundStream) {
  // Warm the process up once so that lazily started toolkit threads are not counted.
  {
    TVideoPlayerForm* f = Open(MovingClip());
    f->PlayButton()->click();
    Pump(300);
    f->close();
    Pump(300);
  }
  const int threads = ThreadCount();
  const int streams = SinkInputCount();
  TVideoPlayerForm* f = Open(MovingClip());
  f->PlayButton()->click();
  Pump(500);
  EXPECT_GT(ThreadCount(), threads);
  EXPECT_EQ(SinkInputCount(), streams + 1);
  QPointer<TVideoPlayerForm> watch = f;
  f->close();
  ASSERT_TRUE(PumpUntil([&] { return watch.isNull(); }, 30000)) << "the window does not free itself";
  EXPECT_TRUE(PumpUntil([&] { return ThreadCount() == threads; }, 30000)) << ThreadCount() << " vs " << threads;
  EXPECT_TRUE(PumpUntil([&] { return SinkInputCount() == streams; }, 30000));
}

// ---------------------------------------------------------------- sound and picture in step

// Times (seconds on the monotonic clock) at which the null sink's monitor turns loud after at
// least half a second of quiet. Each 5 ms piece read is stamped with the clock less what the
// server still holds for this recorder.
class MonitorOnsets {
 public:
  bool Start() {
    const pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 1};
    pa_buffer_attr attr{};
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = 441 * 2 / 2;  // 5 ms
    int err = 0;
    stream_ = pa_simple_new(g_env->pulse.ServerAddress().c_str(), "sync-test", PA_STREAM_RECORD,
                            test::PulseServer::MonitorSource().c_str(), "monitor", &format, nullptr, &attr, &err);
    if (!stream_) return false;
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
    return true;
  }
  std::vector<double> Stop() {
    thread_ = std::jthread();
    if (stream_) pa_simple_free(stream_);
    stream_ = nullptr;
    return onsets_;
  }
  ~MonitorOnsets() { Stop(); }

 private:
  void Run(std::stop_token stop) {
    int16_t piece[220];
    double lastLoud = -1e9;
    while (!stop.stop_requested()) {
      int err = 0;
      if (pa_simple_read(stream_, piece, sizeof piece, &err) < 0) return;
      const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      const pa_usec_t held = pa_simple_get_latency(stream_, &err);
      const double lastSample = now - (held == static_cast<pa_usec_t>(-1) ? 0.0 : held / 1e6);
      const int n = static_cast<int>(std::size(piece));
      for (int i = 0; i < n; ++i) {
        if (std::abs(piece[i]) < 3000) continue;
        const double t = lastSample - double(n - 1 - i) / 44100.0;
        if (t - lastLoud > 0.5) onsets_.push_back(t);
        lastLoud = t;
      }
    }
  }
  pa_simple* stream_ = nullptr;
  std::vector<double> onsets_;
  std::jthread thread_;
};

// Times (seconds on the monotonic clock) at which one screen point turns bright after at least
// half a second of dark, polled about every 2 ms through a connection of its own. A flash whose
// last dark look lies more than 10 ms before its first bright one (the poller was not scheduled
// in time on a busy machine) says nothing exact and is left out.
class ScreenOnsets {
 public:
  bool Start(QPoint at) {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) return false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    thread_ = std::jthread([this, at](std::stop_token stop) { Run(stop, at); });
    return true;
  }
  std::vector<double> Stop() {
    thread_ = std::jthread();
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
    return onsets_;
  }
  ~ScreenOnsets() { Stop(); }

 private:
  void Run(std::stop_token stop, QPoint at) {
    double lastBright = -1e9, lastDark = -1e9;
    bool bright = false;
    while (!stop.stop_requested()) {
      const double asked = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      xcb_get_image_reply_t* img = xcb_get_image_reply(
          conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(at.x()), int16_t(at.y()), 1, 1, ~0u), nullptr);
      if (!img) return;
      const uint8_t* px = xcb_get_image_data(img);
      const int level = (px[0] + px[1] + px[2]) / 3;
      free(img);
      if (level > 128) {
        if (!bright && asked - lastBright > 0.5 && asked - lastDark <= 0.010) onsets_.push_back(asked);
        bright = true;
        lastBright = asked;
      } else {
        bright = false;
        lastDark = asked;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  std::vector<double> onsets_;
  std::jthread thread_;
};

TEST_F(VideoPlayer, FlashesAndBeepsReachScreenAndSinkWithin40Milliseconds) {
  // Black with a white flash and a 1 kHz beep for the first 100 ms of every second.
  static const std::string file = [] {
    const std::string f = test::MakeTempDir("sync") + "/flashbeep.flv";
    const auto r = test::RunCommand(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "nullsrc=size=320x240:rate=30:duration=6,geq=lum='if(lt(mod(T,1),0.1),235,16)':cb=128:cr=128",
         "-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t,1),0.1),0.5*sin(2*PI*1000*t),0)':s=44100:d=6", "-c:v", "libx264",
         "-preset", "veryfast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", f},
        120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return f;
  }();
  TVideoPlayerForm* f = Open(file);
  f->resize(320, 240);
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PictureSerial() > 0; }, 30000));
  // From a dark picture half a second in, so that every flash and beep is seen arriving.
  const uint64_t first = f->Player().PictureSerial();
  f->Player().Seek(500000);
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PictureSerial() > first; }, 30000));
  Pump(200);
  // Plays (the first time from the paused window, the second time by a seek while playing, which
  // flushes the sound) until 5.5 s and pairs each flash with the beep nearest to it, from the one
  // at 2 s on: the null sink's monitor stamps the first beep after a stream starts too early
  // (1.00 s of sound measures 1.05 to 1.12 s there, while the pictures keep their 1.00 s).
  auto measure = [&](const char* how, const std::function<void()>& start) {
    MonitorOnsets sound;
    ScreenOnsets screen;
    ASSERT_TRUE(sound.Start());
    ASSERT_TRUE(screen.Start(f->VideoPanel()->mapToGlobal(QPoint(160, 120))));
    Pump(300);
    start();
    double settled = 0;  // when the clock passed 1.5 s
    PumpUntil([&] {
      const int64_t p = f->Player().PositionUs();
      if (p > 1500000 && p < 2000000 && settled == 0)
        settled = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      return settled > 0 && p > 5500000;
    }, 9000);
    const std::vector<double> heard = sound.Stop(), seen = screen.Stop();
    std::string offsets;
    int pairs = 0, inStep = 0;
    for (double v : seen) {
      if (settled == 0 || v < settled) continue;
      double best = 1e9;
      for (double a : heard)
        if (std::abs(v - a) < std::abs(best)) best = v - a;
      if (std::abs(best) > 0.5) continue;
      ++pairs;
      inStep += std::abs(best) <= 0.040;
      offsets += std::to_string(static_cast<int>(std::lround(best * 1000))) + " ms ";
    }
    std::printf("%s: picture minus sound per flash: %s\n", how, offsets.c_str());
    EXPECT_GE(pairs, 3) << how << ": " << heard.size() << " beeps, " << seen.size() << " flashes";
    // One picture late behind a busy scheduler is forgiven; a clock out of step shifts them all.
    EXPECT_GE(inStep, pairs - 1) << how << ": picture minus sound: " << offsets;
  };
  measure("playing", [&] { f->PlayButton()->click(); });
  ASSERT_FALSE(f->Player().Paused());
  measure("after a seek while playing", [&] { f->Player().Seek(500000); });
}


// A machine too slow to decode and show every picture in time: one decoding thread for a 1080p
// 60 fps file while busy threads take the cores. The pictures shown keep up with the sound by
// leaving late ones out; positions are compared, not wall times.
TEST_F(VideoPlayer, PicturesStayWithTheSoundWhenDecodingFallsBehind) {
  static const std::string file = [] {
    const std::string f = test::MakeTempDir("late") + "/busy.flv";
    const auto r = test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60:duration=4",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4", "-c:v", "libx264",
                                     "-preset", "veryfast", "-x264-params", "bframes=3:b-pyramid=none", "-g", "120", "-pix_fmt",
                                     "yuv420p", "-c:a", "aac", f},
                                    240);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return f;
  }();
  TMediaPlayer player;
  player.SetDecoderThreads(1);
  // How late each picture is against the sound when it is shown, with the sound's position.
  std::mutex lock;
  std::vector<std::pair<int64_t, int64_t>> shown;  // (sound position, lateness)
  player.SetPictureCallback([&] {
    const int64_t clock = player.PositionUs(), pic = player.PicturePositionUs();
    std::lock_guard g(lock);
    shown.emplace_back(clock, clock - pic);
  });
  ASSERT_TRUE(player.Open(file)) << player.Error();
  ASSERT_TRUE(PumpUntil([&] { return player.PictureSerial() > 0; }, 30000));
  {
    std::atomic<bool> busy{true};
    std::vector<std::jthread> hogs;
    for (int i = 0; i < 4; ++i)
      hogs.emplace_back([&busy] {
        volatile uint64_t x = 0;
        while (busy.load(std::memory_order_relaxed)) x = x + 1;
      });
    player.Play();
    EXPECT_TRUE(PumpUntil([&] { return player.PositionUs() >= 3500000 || player.AtEnd(); }, 30000));
    busy = false;
  }
  player.Close();
  std::lock_guard g(lock);
  int64_t worst = 0;
  int late = 0, counted = 0;
  for (const auto& [clock, lateness] : shown) {
    if (clock < 1000000) continue;  // the first second settles
    ++counted;
    worst = std::max(worst, lateness);
    late += lateness > 250000;
  }
  RecordProperty("dropped", std::to_string(player.DroppedPictures()));
  std::printf("pictures shown after 1 s: %d, dropped: %llu, worst lateness %lld ms\n", counted,
              static_cast<unsigned long long>(player.DroppedPictures()), static_cast<long long>(worst / 1000));
  EXPECT_GE(counted, 3) << "hardly any pictures shown";
  // A picture converted on a starved core arrives somewhat late, and now and then the scheduler
  // holds the decoder back, but the picture must not fall behind the sound for good (without
  // leaving pictures out it ends seconds behind here).
  EXPECT_LE(late, counted / 10) << "worst " << worst / 1000 << " ms late";
  EXPECT_LT(shown.empty() ? 0 : shown.back().second, 250000) << "the last picture is far behind the sound";
}

TEST(MainWindowVideo, VideoButtonPutsAPausedPlayerOnTheSectionAt20x20) {
  const std::string file = MovingClip();
  std::unique_ptr<shell::TmainForm> main;
  shell::TLessonWiring* wiring = nullptr;
  ASSERT_TRUE(test::OpenLessonWindow(main, wiring));
  wb::TDrawForm* section = wiring->Board().CurrentSection();
  test::AnswerFileDialog({QString::fromStdString(file)});
  main->UpdateCommands();
  QAction* video = main->Action(QStringLiteral("actVideo"));
  ASSERT_TRUE(video && video->isEnabled());
  video->trigger();
  auto players = [&] {
    return section->ScrollBox->widget()->findChildren<TVideoPlayerForm*>(QString(), Qt::FindDirectChildrenOnly);
  };
  ASSERT_TRUE(PumpUntil([&] { return players().size() == 1; }, 30000)) << "no player on the section";
  TVideoPlayerForm* p = players().first();
  EXPECT_EQ(p->pos(), QPoint(20, 20));
  EXPECT_EQ(p->windowTitle(), QStringLiteral("lesson.flv"));
  EXPECT_TRUE(p->isVisible());
  EXPECT_TRUE(p->Player().Paused());
  EXPECT_TRUE(p->TimeLabel()->text().startsWith(QString::fromStdString(FormatMediaTime(p->Player().Duration()))));

  // "播放" with no recording made yet asks for one and opens it in a player window of its own.
  test::AnswerFileDialog({QString::fromStdString(file)});
  main->UpdateCommands();
  main->Action(QStringLiteral("actPlay"))->trigger();
  TVideoPlayerForm* own = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* pf = qobject_cast<TVideoPlayerForm*>(w); pf && pf->isVisible()) own = pf;
        return own != nullptr;
      },
      10000))
      << "播放 opens no player";
  EXPECT_EQ(own->windowTitle(), QStringLiteral("lesson.flv"));
  EXPECT_TRUE(own->Player().IsOpen());
  main.reset();
  Pump(50);
}

// ---------------------------------------------------------------- hostile files and lost sound

// A recording of a broadcast whose sound turns from 5.1 to stereo halfway (the parts joined end
// to end, their times going on): it plays to its end with pictures all the way.
TEST_F(VideoPlayer, BroadcastWhoseSoundTurnsFromSurroundToStereoPlaysToItsEnd) {
  const std::string dir = test::MakeTempDir("tv");
  std::string joined;
  for (int part = 0; part < 2; ++part) {
    const std::string file = dir + "/part" + std::to_string(part) + ".ts";
    const auto r = test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-ac",
                                     part == 0 ? "6" : "2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                     "-c:a", "aac", "-output_ts_offset", std::to_string(part), "-f", "mpegts", file},
                                    120);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream in(file, std::ios::binary);
    joined.append(std::istreambuf_iterator<char>(in), {});
  }
  const std::string clip = dir + "/broadcast.ts";
  std::ofstream(clip, std::ios::binary) << joined;
  TVideoPlayerForm* f = Open(clip);
  ASSERT_TRUE(f->Player().IsOpen()) << f->Player().Error();
  ASSERT_TRUE(f->Player().HasSound());
  f->PlayButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PositionUs() > 1200000; }, 10000)) << "the sound stopped at the change";
  const uint64_t serial = f->Player().PictureSerial();
  ASSERT_TRUE(PumpUntil([&] { return f->Player().Paused(); }, 15000)) << "the end never came";
  EXPECT_GT(f->Player().PictureSerial(), serial) << "no pictures after the change";
}

// A 1-bit picture (a scanned page, say) holds eight pixels in a byte: the highlight brightens it
// without writing past its rows.
TEST_F(VideoPlayer, HighlightBrightensAOneBitPicture) {
  const std::string png = test::MakeTempDir("mono") + "/scan.png";
  ASSERT_EQ(test::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:size=640x480", "-frames:v",
                              "1", "-pix_fmt", "monob", png})
                .exitCode,
            0);
  const auto probe = test::RunCommand({"ffprobe", "-v", "error", "-show_entries", "stream=pix_fmt", "-of", "csv=p=0", png});
  ASSERT_EQ(probe.out, "monob\n") << "the fixture is no 1-bit picture";
  TVideoPlayerForm* f = Open(png);
  ASSERT_TRUE(PumpUntil([&] { return !f->Player().Picture().isNull(); }, 5000));
  // The whole picture and beyond, then shown again.
  f->Player().SetHighlight(PictureRect{320, 0, 100000, 100000});
  const uint64_t serial = f->Player().PictureSerial();
  f->Player().Seek(0);
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PictureSerial() > serial; }, 5000));
  const QImage pic = f->Player().Picture();
  ASSERT_EQ(pic.size(), QSize(640, 480));
  EXPECT_LT(qGray(pic.pixel(100, 240)), 10) << "outside the rectangle the picture stays black";
  EXPECT_GT(qGray(pic.pixel(600, 470)), 30) << "the rectangle is not brightened";
}

TEST_F(VideoPlayer, AHugePictureIsRefusedWithItsSize) {
  const std::string png = test::MakeTempDir("huge") + "/poster.png";
  const QByteArray bytes = test::DeclaredPng(15000, 15000);
  std::ofstream(png, std::ios::binary).write(bytes.constData(), bytes.size());
  TVideoPlayerForm* f = Open(png);
  EXPECT_FALSE(f->Player().IsOpen());
  EXPECT_TRUE(f->MessageLabel()->isVisible());
  EXPECT_TRUE(f->MessageLabel()->text().contains(QStringLiteral("15000 × 15000"))) << f->MessageLabel()->text().toStdString();
}

// Without a sound server, or when it goes away while playing, the file plays on by the wall
// clock to its end, and the teacher is told once.
class WithoutSound : public VideoPlayer, public testing::WithParamInterface<bool> {};
TEST_P(WithoutSound, PlaysOnToTheEndAndSaysSoOnce) {
  const bool serverGoesAway = GetParam();
  static const std::string file = MakeClip("nosound.flv", "testsrc2=size=160x120:rate=25:duration=3", 25, 3);
  test::PulseServer own;
  std::string address = "unix:" + test::MakeTempDir("nopulse") + "/none";
  if (serverGoesAway) {
    ASSERT_TRUE(own.Start());
    address = own.ServerAddress();
  }
  test::ScopedEnv server("PULSE_SERVER", address);
  TVideoPlayerForm* f = Open(file);
  ASSERT_TRUE(f->Player().HasSound());
  f->PlayButton()->click();
  if (serverGoesAway) {
    ASSERT_TRUE(PumpUntil([&] { return f->Player().PositionUs() > 500000; }, 10000));
    EXPECT_FALSE(f->Player().SoundLost());
    own.Stop();
  }
  const uint64_t serial = f->Player().PictureSerial();
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PositionUs() > 1500000; }, 10000)) << "the clock stands still";
  EXPECT_GT(f->Player().PictureSerial(), serial + 5) << "the picture stands still";
  ASSERT_TRUE(PumpUntil([&] { return f->Player().Paused(); }, 10000)) << "the end never came";
  EXPECT_EQ(f->Player().PositionUs(), f->Player().Duration());
  EXPECT_TRUE(f->Player().SoundLost());
  auto messages = [] {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == QStringLiteral("SoundLostMessage") && w->isVisible()) ++n;
    return n;
  };
  EXPECT_EQ(messages(), 1);
  // Playing again goes on without sound and without a second message.
  f->PlayButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return f->Player().PositionUs() > 300000 && f->Player().PositionUs() < 2000000; }, 5000));
  EXPECT_EQ(messages(), 1);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QStringLiteral("SoundLostMessage")) w->close();
}
INSTANTIATE_TEST_SUITE_P(Server, WithoutSound, testing::Bool(),
                         [](const auto& i) { return i.param ? std::string("GoesAwayWhilePlaying") : std::string("Missing"); });

}  // namespace
}  // namespace trv::cameras
