// The webcam window in the real program on the fake camera: opened from "摄像头", closed and
// reopened from its menu, a busy and an unplugged camera, and a recording that shows it.
#include <gtest/gtest.h>

#include "CameraAppSupport.h"
#include "FakeV4L2.h"

namespace trv {
namespace {

using test::SleepMs;

class WebcamWindow : public test::CameraApp {
 protected:
  // Right-click in the window and choose the menu's nth visible item with the keyboard.
  void MenuItem(const test::BarsFound& at, int n) {
    ASSERT_EQ(Xdotool({"mousemove", std::to_string(at.left + at.width / 2), std::to_string(at.top + 20),
                       "click", "3"}),
              0);
    SleepMs(400);
    for (int i = 0; i < n; ++i) Xdotool({"key", "Down"});
    Xdotool({"key", "Return"});
    SleepMs(300);
  }
  // A strip across the moving block of the bottom eighth of the camera picture.
  std::vector<unsigned char> BlockRow(const test::Picture& p, const test::BarsFound& at) {
    std::vector<unsigned char> row;
    const int y = at.top + at.barsHeight + 4;
    for (int x = at.left; x < at.left + at.width && x < p.width; ++x) row.insert(row.end(), p.At(x, y), p.At(x, y) + 3);
    return row;
  }
};

TEST_F(WebcamWindow, NoCameraChosenAsksForOne) {
  WriteSettings({{"CaptureVideoIndex", "-1"}});
  UseCamera("[Fake Camera]\nformat = YUYV 640x480\n");
  ASSERT_TRUE(StartApp());
  ASSERT_EQ(Atspi("press", "摄像头"), 0);
  EXPECT_EQ(Atspi("find", "系统消息 摄像头不存在，请选择", 5), 0);
  EXPECT_FALSE(test::FindBars(Screenshot()).found);
}

TEST_F(WebcamWindow, ShowsThePatternAtThePagesTopRightThenClosesAndReopens) {
  WriteSettings({{"CaptureVideoIndex", "0"}, {"CaptureVideoName", "Fake Camera"}});
  UseCamera("[Fake Camera]\nformat = YUYV 640x480 320x240\nformat = MJPG 1280x720 640x480\n");
  ASSERT_TRUE(StartApp());
  const test::Picture before = Screenshot("before");
  ASSERT_EQ(Atspi("press", "摄像头"), 0);
  const test::Picture shown = ScreenshotWhen([](const test::Picture& p) { return test::FindBars(p).found; }, "shown");
  const test::BarsFound at = test::FindBars(shown);
  ASSERT_TRUE(at.found) << "no test pattern on the screen after the button; see " << test::TestRoot();
  EXPECT_NEAR(at.width, 240, 2);
  EXPECT_NEAR(at.barsHeight, 180 - 180 / 8, 3) << "a 240 x 180 window";
  // The page's top-right corner: the window's right edge is within the page's scroll bar width
  // of the screen's right edge, its top just below the title strip.
  EXPECT_GT(at.left + at.width, shown.width - 30);
  EXPECT_LT(at.top, 100);
  EXPECT_FALSE(test::FindBars(before).found);

  // "关 闭": the picture stops and the device is released.
  MenuItem(at, 2);
  EXPECT_TRUE(WaitFor([&] { return CameraLog().find("STREAMOFF\n") != std::string::npos; })) << CameraLog();
  SleepMs(300);  // a picture already on its way to the window is shown
  const auto frozen1 = BlockRow(Screenshot("frozen1"), at);
  SleepMs(500);
  const auto frozen2 = BlockRow(Screenshot("frozen2"), at);
  EXPECT_EQ(frozen1, frozen2) << "the picture stays still once closed";

  // "打 开": streaming again, the picture moves.
  MenuItem(at, 1);
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = CameraLog();
    return log.find("STREAMON", log.find("STREAMOFF")) != std::string::npos;
  })) << CameraLog();
  const auto moving1 = BlockRow(Screenshot("moving1"), at);
  const auto moving2 = BlockRow(ScreenshotWhen([&](const test::Picture& p) { return BlockRow(p, at) != moving1; }, "moving2"), at);
  EXPECT_NE(moving1, moving2) << "the picture moves once reopened";

  // "摄像头大小" > "1280 x 720" (sizes narrowest first; the hidden 240 x 180 is skipped): a
  // window that large would cover the program, so it fits inside the page with its ratio.
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(at.left + at.width / 2), std::to_string(at.top + 20),
                     "click", "3"}),
            0);
  SleepMs(400);
  for (const char* key : {"Down", "Down", "Down", "Down", "Right", "Down", "Down", "Return"}) Xdotool({"key", key});
  const test::Picture large = ScreenshotWhen(
      [](const test::Picture& p) { return test::FindBars(p).found && test::FindBars(p).width > 600; }, "large");
  const test::BarsFound big = test::FindBars(large);
  ASSERT_TRUE(big.found);
  EXPECT_GT(big.width, 600) << "the large size was chosen";
  EXPECT_LE(big.left + big.width, large.width) << "inside the screen";
  EXPECT_GE(big.left, 60) << "inside the page";
  EXPECT_NEAR(static_cast<double>(big.barsHeight) * 8 / 7 / big.width, 720.0 / 1280.0, 0.02) << "ratio kept";
  EXPECT_LE(big.top + big.barsHeight * 8 / 7, large.height - 34) << "above the bottom tool bar";
  EXPECT_NE(CameraLog().find("S_FMT MJPG 1280x720"), std::string::npos) << "the camera runs at the chosen size";
  EXPECT_TRUE(app_.Running());
}

TEST_F(WebcamWindow, DragsAnywhereAndResizesByItsBorders) {
  WriteSettings({{"CaptureVideoIndex", "0"}, {"CaptureVideoName", "Fake Camera"}});
  UseCamera("[Fake Camera]\nformat = YUYV 640x480\n");
  ASSERT_TRUE(StartApp());
  ASSERT_EQ(Atspi("press", "摄像头"), 0);
  const test::BarsFound at =
      test::FindBars(ScreenshotWhen([](const test::Picture& p) { return test::FindBars(p).found; }, "drag0"));
  ASSERT_TRUE(at.found);
  auto drag = [this](int x, int y, int dx, int dy) {
    Xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
    for (int i = 1; i <= 5; ++i)
      Xdotool({"mousemove", std::to_string(x + dx * i / 5), std::to_string(y + dy * i / 5)});
    Xdotool({"mouseup", "1"});
  };
  auto barsWhen = [this](const std::string& name, auto near) {
    return test::FindBars(ScreenshotWhen([&](const test::Picture& p) { return near(test::FindBars(p)); }, name));
  };
  // A press on the picture moves the window.
  drag(at.left + 120, at.top + 90, -300, 150);
  const test::BarsFound moved = barsWhen("drag1", [&](const test::BarsFound& b) {
    return b.found && std::abs(b.left - (at.left - 300)) <= 2 && std::abs(b.top - (at.top + 150)) <= 2;
  });
  ASSERT_TRUE(moved.found);
  EXPECT_NEAR(moved.left, at.left - 300, 2);
  EXPECT_NEAR(moved.top, at.top + 150, 2);
  EXPECT_NEAR(moved.width, 240, 2) << "moving keeps the size";
  // The bottom-right corner (inside the 5-pixel border) resizes both ways.
  drag(moved.left + 238, moved.top + 178, -80, -60);
  const test::BarsFound resized =
      barsWhen("drag2", [](const test::BarsFound& b) { return b.found && std::abs(b.width - 160) <= 3; });
  ASSERT_TRUE(resized.found);
  EXPECT_NEAR(resized.left, moved.left, 2);
  EXPECT_NEAR(resized.width, 160, 3);
  EXPECT_NEAR(resized.barsHeight, 120 - 120 / 8, 3);
}

TEST_F(WebcamWindow, BusyCameraShowsTheNoticeAndKeepsTheChoice) {
  WriteSettings({{"CaptureVideoIndex", "0"}, {"CaptureVideoName", "Fake Camera"}});
  UseCamera("[Fake Camera]\nformat = YUYV 640x480\nbusy = 1\n");
  ASSERT_TRUE(StartApp());
  ASSERT_EQ(Atspi("press", "摄像头"), 0);
  EXPECT_EQ(Atspi("find", "摄像头异常，无信号，请重试。"), 0);
  EXPECT_NE(Settings().find("CaptureVideoIndex=0"), std::string::npos) << Settings();
}

TEST_F(WebcamWindow, UnplugShowsTheNoticeWithoutCrash) {
  WriteSettings({{"CaptureVideoIndex", "0"}, {"CaptureVideoName", "Fake Camera"}});
  UseCamera("[Fake Camera]\nformat = YUYV 640x480\nunplug_after = 20\n");
  ASSERT_TRUE(StartApp());
  ASSERT_EQ(Atspi("press", "摄像头"), 0);
  EXPECT_EQ(Atspi("find", "摄像头异常，无信号，请重试。"), 0);
  EXPECT_NE(CameraLog().find("UNPLUG\n"), std::string::npos);
  ASSERT_EQ(Atspi("press", "确定"), 0);
  // Closing and opening again with the camera gone: the notice again, nothing worse.
  ASSERT_EQ(Atspi("press", "摄像头"), 0);
  ASSERT_EQ(Atspi("press", "摄像头"), 0);
  EXPECT_EQ(Atspi("find", "摄像头异常，无信号，请重试。"), 0);
  EXPECT_TRUE(app_.Running());
}

TEST_F(WebcamWindow, RecordingShowsThePatternWhereTheWindowIs) {
  const std::string videos = test::MakeTempDir("videos");
  WriteSettings({{"CaptureVideoIndex", "0"}, {"CaptureVideoName", "Fake Camera"}, {"AutoShowCaptureVideo", "1"},
                 {"SaveAsDirectory", videos}});
  UseCamera("[Fake Camera]\nformat = YUYV 640x480\n");
  ASSERT_TRUE(StartApp());
  ASSERT_EQ(Atspi("press", "开始录课"), 0);  // arms: the frame and the webcam window show
  ASSERT_TRUE(test::FindBars(ScreenshotWhen([](const test::Picture& p) { return test::FindBars(p).found; }, "armed")).found)
      << "the webcam window opens with the armed recording";
  ASSERT_EQ(PressIn("录课区域", "开始录课"), 0);  // the frame's own button starts
  ASSERT_EQ(Atspi("find", "下课保存"), 0);
  SleepMs(3000);
  ASSERT_EQ(Atspi("press", "下课保存"), 0);
  ASSERT_EQ(Atspi("find", "开始录课", 20), 0);
  std::string file;
  for (int i = 0; i < 40 && file.empty(); ++i, SleepMs(250))
    for (const auto& e : std::filesystem::directory_iterator(videos))
      if (e.path().extension() == ".flv") file = e.path().string();
  ASSERT_FALSE(file.empty()) << "no recording in " << videos;
  EXPECT_EQ(test::DecodeErrors(file), "");
  const test::BarsFound bars = test::FindBars(test::ExtractFrame(file, 1.5), 60);
  EXPECT_TRUE(bars.found) << "the recording shows the camera picture";
  EXPECT_NEAR(bars.width, 240, 8);
}

}  // namespace
}  // namespace trv
