// TCaptureVideo on the fake camera: the size presets, the newest picture handed to the view,
// and what a busy, missing or unplugged camera does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <cerrno>

#include "../platform/CameraTestSupport.h"
#include "FakeV4L2.h"
#include "VideoCameraUnit.h"
#include "u_CaptureVideo.h"

namespace trv {
namespace {

struct PresetCase {
  const char* preset;
  int cameraWidth, cameraHeight;
  int width, height;
};

class Presets : public testing::TestWithParam<PresetCase> {};

TEST_P(Presets, ScaledSize) {
  const PresetCase& c = GetParam();
  const CameraScaledSize s = CameraPresetSize(c.preset, c.cameraWidth, c.cameraHeight);
  EXPECT_EQ(s.width, c.width) << c.preset << " on " << c.cameraWidth << "x" << c.cameraHeight;
  EXPECT_EQ(s.height, c.height) << c.preset << " on " << c.cameraWidth << "x" << c.cameraHeight;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Presets,
    testing::Values(PresetCase{"240180", 1280, 720, 240, 132},  // 135 lowered to a multiple of 4
                    PresetCase{"160120", 640, 480, 160, 120}, PresetCase{"200150", 640, 480, 200, 148},
                    PresetCase{"320240", 1920, 1080, 320, 180},
                    PresetCase{"320240", 320, 240, 0, 0},   // as wide as the camera: unscaled
                    PresetCase{"320240", 160, 120, 0, 0},   // wider than the camera
                    PresetCase{"", 1280, 720, 0, 0}, PresetCase{"999999", 1280, 720, 0, 0},
                    PresetCase{"240180", 0, 0, 0, 0},       // a camera of no size divides by nothing
                    PresetCase{"240180", 1280, 0, 0, 0}));

TEST(WebcamPlacement, InsideAndOutsideThePagesTopRight) {
  // Page wider than the dock (it scrolls): the dock's right edge, less the scroll bar.
  EXPECT_EQ(WebcamInsidePosition({67, 64}, 940, 1100, 15, 240), QPoint(940 + 67 - 240 + 1 - 15, 64));
  // Page narrower than the dock: the page's own right edge.
  EXPECT_EQ(WebcamInsidePosition({67, 64}, 940, 800, 15, 240), QPoint(800 + 67 - 240 - 2, 64));
  EXPECT_EQ(WebcamOutsidePosition({67, 64}, 940, 800), QPoint(800 + 67 - 1, 64));
  EXPECT_EQ(WebcamOutsidePosition({67, 64}, 940, 1100), QPoint(940 + 67 - 1, 64));
}

TEST(WebcamPlacement, CameraSizesFitInsideThePageKeepingTheirRatio) {
  EXPECT_EQ(WebcamFitSize(240, 180, {940, 480}), QSize(240, 180));
  EXPECT_EQ(WebcamFitSize(1280, 720, {940, 480}), QSize(853, 480));  // height bound
  EXPECT_EQ(WebcamFitSize(1280, 720, {640, 600}), QSize(640, 360));  // width bound
  EXPECT_EQ(WebcamFitSize(1280, 720, {}), QSize(1280, 720));         // no page known
  EXPECT_EQ(WebcamFitSize(0, 720, {940, 480}), QSize(240, 180));     // no division by zero
  EXPECT_EQ(ParseSizeCaption(QStringLiteral("1280 x 720")), QSize(1280, 720));
  EXPECT_EQ(ParseSizeCaption(QStringLiteral("240x180")), QSize(240, 180));
  EXPECT_FALSE(ParseSizeCaption(QStringLiteral("x 720")).isValid());
  EXPECT_FALSE(ParseSizeCaption(QStringLiteral("设置分辨率")).isValid());
}

class CaptureVideo : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "camera_test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  // Runs the event loop until pred holds or ms pass.
  template <typename Pred>
  bool WaitFor(Pred pred, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
  }
};

TEST_F(CaptureVideo, HandsTheNewestPictureScaledToTheView) {
  const std::string cfg = test::WriteFakeCameraConfig("[Cam]\nformat = MJPG 1280x720 640x480\nintervals = 1/30\n");
  test::ScopedEnv env("TRV_FAKE_V4L2", cfg);
  QWidget owner;
  owner.resize(240, 135);
  TCaptureVideo video;
  video.OwnerWindow = &owner;
  ASSERT_EQ(video.Open(0, 1280, 720, 30), 0);
  EXPECT_EQ(video.Format().width, 1280);
  ASSERT_NE(video.View(), nullptr);
  EXPECT_EQ(video.View()->size(), QSize(240, 135));
  int ready = 0;
  QObject::connect(&video, &TCaptureVideo::pictureReady, [&] { ++ready; });
  // Nobody takes the pictures for a while: only one notice is pending, and the next take gives
  // the newest picture, not a queue of old ones.
  ASSERT_TRUE(WaitFor([&] { return video.PicturesMade() >= 6; }));
  EXPECT_EQ(ready, 1);
  QImage picture;
  ASSERT_TRUE(video.TakeLatest(&picture));
  EXPECT_EQ(picture.size(), QSize(240, 135));
  EXPECT_FALSE(video.TakeLatest(&picture)) << "nothing new since";
  // The first bar is white, the last black, in the scaled picture.
  EXPECT_GT(qGray(picture.pixel(10, 40)), 230);
  EXPECT_LT(qGray(picture.pixel(230, 40)), 25);
  video.Close();
  EXPECT_FALSE(video.IsOpen());
}

TEST_F(CaptureVideo, IndexPastTheListAndBusyCameraFailCleanly) {
  const std::string log = test::MakeTempDir("log") + "/fake.log";
  const std::string cfg =
      test::WriteFakeCameraConfig("log = " + log + "\n[Cam]\nformat = YUYV 640x480\n[Held]\nformat = YUYV 640x480\nbusy = 1\n");
  test::ScopedEnv env("TRV_FAKE_V4L2", cfg);
  TCaptureVideo video;
  EXPECT_EQ(video.Open(2), kCaptureNoSuchCamera);
  EXPECT_EQ(video.Open(-1), kCaptureNoSuchCamera);
  EXPECT_EQ(video.Open(1), EBUSY);
  EXPECT_FALSE(video.IsOpen());
  // A second window on the same camera finds it busy while the first streams.
  ASSERT_EQ(video.Open(0), 0);
  TCaptureVideo second;
  EXPECT_EQ(second.Open(0), EBUSY);
  video.Close();
  EXPECT_EQ(second.Open(0), 0) << "free again once the first closed it";
  second.Close();
  const std::string text = test::ReadText(log);
  EXPECT_NE(text.find("STREAMOFF\n"), std::string::npos);
}

TEST_F(CaptureVideo, UnplugStopsAndClosesWithoutCrash) {
  const std::string cfg = test::WriteFakeCameraConfig("[Cam]\nformat = YUYV 320x240\nintervals = 1/60\nunplug_after = 10\n");
  test::ScopedEnv env("TRV_FAKE_V4L2", cfg);
  QWidget owner;
  owner.resize(160, 120);
  TCaptureVideo video;
  video.OwnerWindow = &owner;
  int stoppedWith = 0;
  QObject::connect(&video, &TCaptureVideo::stopped, [&](int e) { stoppedWith = e; });
  ASSERT_EQ(video.Open(0), 0);
  ASSERT_TRUE(WaitFor([&] { return stoppedWith != 0; }));
  EXPECT_EQ(stoppedWith, ENODEV);
  EXPECT_FALSE(video.IsOpen());
  EXPECT_EQ(video.Open(0), kCaptureNoSuchCamera) << "the camera left the list";
}

}  // namespace
}  // namespace trv
