// The document camera in the real program on the fake camera.
#include <gtest/gtest.h>

#include "CameraAppSupport.h"

namespace trv {
namespace {

using test::SleepMs;

// Drives the running program from outside: settings and a fake camera description are written
// first, then the program is started, its controls are worked by their visible text, and results
// are read back from the settings, screenshots and the camera's log. The camera and settings must
// be in place before StartApp. Each wait on the screen or the log polls for a condition, since the
// program runs on its own.
class DocumentCamera : public test::CameraApp {};

TEST_F(DocumentCamera, NoCameraChosenOpensTheDialog) {
  WriteSettings({{"HighCameraIndex", "-1"}});
  UseCamera("[Desk Camera]\nformat = MJPG 1280x720 640x480\n");
  ASSERT_TRUE(StartApp());
  ASSERT_EQ(Atspi("press", "高拍仪"), 0);
  EXPECT_EQ(Atspi("find", "系统消息 高拍仪摄像头不存在，请选择。"), 0);
  ASSERT_EQ(Atspi("find", "选择高拍仪摄像头"), 0);
  ASSERT_EQ(Atspi("press", "确定"), 0);
  ASSERT_EQ(Atspi("gone", "选择高拍仪摄像头"), 0);
  // Read only after the dialog is gone. Accepting it without picking anything must store the first
  // camera, index 0, and the first listed size, 1280x720.
  const std::string s = Settings();
  EXPECT_NE(s.find("HighCameraIndex=0"), std::string::npos) << s;
  EXPECT_NE(s.find("HighCameraName=Desk Camera"), std::string::npos) << s;
  EXPECT_NE(s.find("HighCameraWidth=1280"), std::string::npos) << s;
  EXPECT_NE(s.find("HighCameraHeight=720"), std::string::npos) << s;
}

TEST_F(DocumentCamera, OpensInTheCanvasAndThePenDrawsOnTheLivePicture) {
  WriteSettings({{"HighCameraIndex", "0"}, {"HighCameraWidth", "1280"}, {"HighCameraHeight", "720"},
                 {"CaptureVideoIndex", "0"}});
  UseCamera("[Desk Camera]\nformat = MJPG 1280x720 640x480\n");
  ASSERT_TRUE(StartApp());
  ASSERT_EQ(Atspi("press", "高拍仪"), 0);
  ASSERT_EQ(Atspi("find", "关 闭"), 0) << "the button turns into the close button";
  const test::Picture shown = ScreenshotWhen([](const test::Picture& p) { return test::FindBars(p).found; }, "doc_shown");
  const test::BarsFound at = test::FindBars(shown);
  ASSERT_TRUE(at.found) << "no picture; see " << test::TestRoot();
  EXPECT_NEAR(at.width, 800, 2) << "800 wide";
  // The strip leaves 421 of the 450 pixels for video, and the bars fill seven eighths of that,
  // about 368.
  EXPECT_NEAR(at.barsHeight, (450 - 29) * 7 / 8, 3) << "800 x 450 with its 29-pixel tool strip";
  EXPECT_LT(at.left, 120) << "at (10, 10) in the canvas";

  // A pen drag across the white and yellow bars leaves red along its path.
  const int y0 = at.top + 60, x0 = at.left + 20;
  Xdotool({"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"});
  for (int i = 1; i <= 10; ++i) Xdotool({"mousemove", std::to_string(x0 + i * 15), std::to_string(y0 + i * 5)});
  Xdotool({"mouseup", "1"});
  auto redAlong = [&](const test::Picture& p) {
    int red = 0;
    // Samples the nine inner points of the drag, leaving out both ends; callers ask for eight, so
    // one missed point is tolerated.
    for (int i = 1; i < 10; ++i) red += test::Near(p.At(x0 + i * 15, y0 + i * 5), 0xFF0000, 60) ? 1 : 0;
    return red;
  };
  const test::Picture drawn = ScreenshotWhen([&](const test::Picture& p) { return redAlong(p) >= 8; }, "doc_drawn");
  EXPECT_GE(redAlong(drawn), 8) << "red along the stroke";
  // The video keeps running under the ink.
  const int by = at.top + at.barsHeight + 6;
  // Copies the RGB bytes of one row just below the bars, where the stroke doesn't reach, so a
  // difference can only come from the video.
  auto row = [&](const test::Picture& p) {
    std::vector<unsigned char> r;
    for (int x = at.left; x < at.left + at.width; ++x) r.insert(r.end(), p.At(x, by), p.At(x, by) + 3);
    return r;
  };
  const std::vector<unsigned char> row1 = row(drawn);
  const test::Picture later = ScreenshotWhen([&](const test::Picture& p) { return row(p) != row1; }, "doc_later");
  EXPECT_NE(row1, row(later)) << "the picture keeps changing";
  // This is the fifth drag step, checked in the later screenshot after the video has changed.
  EXPECT_TRUE(test::Near(later.At(x0 + 75, y0 + 25), 0xFF0000, 60)) << "the ink stays";

  // The webcam on the same camera finds it busy: the notice, and the choice stays.
  ASSERT_EQ(Atspi("press", "摄像头"), 0);
  EXPECT_EQ(Atspi("find", "摄像头异常，无信号，请重试。"), 0);
  EXPECT_NE(Settings().find("CaptureVideoIndex=0"), std::string::npos);
  ASSERT_EQ(Atspi("press", "确定"), 0);

  // Closing releases the camera.
  ASSERT_EQ(Atspi("press", "取消"), 0);
  ASSERT_EQ(Atspi("find", "高拍仪"), 0);
  // Polled, because the log entry may come after the button's text has changed back.
  EXPECT_TRUE(WaitFor([&] { return CameraLog().find("STREAMOFF") != std::string::npos; })) << CameraLog();
  EXPECT_TRUE(app_.Running());
}

}  // namespace
}  // namespace trv
