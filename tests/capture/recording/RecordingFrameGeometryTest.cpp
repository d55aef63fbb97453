// The frame's geometry and texts, and the picker's choices, as plain functions.
#include <gtest/gtest.h>

#include "RecordingFrameGeometry.h"
#include "XDisplayModes.h"

namespace trv {
namespace {

// In these cases height decides whether a frame is refitted. The 500 x 700 frame stays although it
// is narrower than the 800-wide page, while the 900 x 70 frame is refitted although it is wider. A
// refitted frame starts 12 pixels up and left of the page and is 20 larger each way, so with a
// 10-pixel border its inside is exactly the page's 800 x 600, shifted by 2 pixels.
TEST(RecordingFrameGeometry, FitToPage) {
  const QRect page(100, 80, 800, 600);
  struct Case {
    const char* what;
    QRect frame;
    QRect expected;
  } cases[] = {
      {"a 1 x 1 idle frame is fitted", QRect(1, 1, 1, 1), QRect(88, 68, 820, 620)},
      {"a frame already framing the page stays", QRect(90, 70, 820, 620), QRect(90, 70, 820, 620)},
      {"a frame taller than the page stays", QRect(0, 0, 500, 700), QRect(0, 0, 500, 700)},
      {"a low frame (inner height 50) is fitted", QRect(0, 0, 900, 70), QRect(88, 68, 820, 620)},
      {"a smaller frame is fitted", QRect(5, 5, 300, 200), QRect(88, 68, 820, 620)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitFrameToPage(c.frame, page).frame, c.expected) << c.what;
  }
}

// The screen-sized cases rely on the border lying outside the screen. A 1024 x 768 frame at
// -10,-10 loses 10 pixels on each side, which leaves 1004 x 748 starting at 0,0. An inside of 1280
// x 1024 therefore needs a frame of 1300 x 1044.
TEST(RecordingFrameGeometry, RecordedAreas) {
  const QSize screen(1280, 1024);
  struct Case {
    const char* what;
    QRect frame;
    QRect inner;
  } cases[] = {
      {"全屏 records the whole screen", LimitFrameToScreen(FullScreenFrame(screen), screen), QRect(0, 0, 1280, 1024)},
      {"1024 x 768 records 1004 x 748 at the top-left", LimitFrameToScreen(DisplayModeFrame(1024, 768), screen),
       QRect(0, 0, 1004, 748)},
      {"a frame larger than the screen is cut to it", LimitFrameToScreen(QRect(-10, -10, 1500, 1100), screen),
       QRect(0, 0, 1280, 1024)},
      {"a picked rectangle becomes the recorded area", FrameAroundInner(QRect(33, 44, 555, 333)),
       QRect(33, 44, 555, 333)},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameInnerRect(c.frame), c.inner) << c.what;
}

// Each handle uses one axis of the drag and keeps the opposite edge in place. Top takes only the
// 20: y goes from 100 to 120 and the height from 300 to 280, so the bottom stays at 400.
TEST(RecordingFrameGeometry, EdgeHandles) {
  const QRect r(100, 100, 400, 300);
  const QPoint d(10, 20);
  EXPECT_EQ(ResizeByHandle(r, FrameHandle::Top, d), QRect(100, 120, 400, 280));
  EXPECT_EQ(ResizeByHandle(r, FrameHandle::Left, d), QRect(110, 100, 390, 300));
  EXPECT_EQ(ResizeByHandle(r, FrameHandle::Bottom, d), QRect(100, 100, 400, 320));
  EXPECT_EQ(ResizeByHandle(r, FrameHandle::Right, d), QRect(100, 100, 410, 300));
}

// Date and time parts are padded to two digits, so March 5th at 14:07:09 gives 20160305140709 and
// names sort by start time. The folder may come with or without its trailing slash, and both forms
// must give the same path.
TEST(RecordingFrameGeometry, FileNameFromLocalStartTime) {
  const QDateTime start(QDate(2016, 3, 5), QTime(14, 7, 9));
  EXPECT_EQ(RecordingFileName("/home/t/Videos/", start), "/home/t/Videos/flv20160305140709.flv");
  EXPECT_EQ(RecordingFileName("/home/t/Videos", start), "/home/t/Videos/flv20160305140709.flv")
      << "the file must land inside the folder that was checked";
}

// Elapsed time is rounded up to whole seconds: 1000 ms is still one second, but 1001 ms already
// shows two.
TEST(RecordingFrameGeometry, Texts) {
  struct Case {
    int64_t ms;
    const char* text;
  } cases[] = {{0, "00:00:00"}, {1000, "00:00:01"}, {1001, "00:00:02"}, {59000, "00:00:59"},
               {61000, "00:01:01"}, {3600000, "01:00:00"}, {3723000, "01:02:03"}};
  for (const Case& c : cases) EXPECT_EQ(FormatElapsed(c.ms), c.text) << c.ms;
  // ReadyText shows 10 less than the frame in each direction, while SizeText shows the frame's
  // size unchanged.
  EXPECT_EQ(ReadyText(QSize(820, 620)), "准备开始上课(810 x 610)");
  EXPECT_EQ(SizeText(QSize(820, 620)), "820 x 620");
}

TEST(RecordingFrameGeometry, PickerCandidatesAndChoice) {
  const std::vector<CandidateWindow> windows = {
      {1, true, QRect(0, 0, 1280, 1024)},    // desktop-sized window
      {2, true, QRect(100, 100, 400, 300)},  // a dialog
      {3, false, QRect(120, 120, 50, 50)},   // hidden
      {4, true, QRect(150, 150, 100, 100)},  // the frame's own tool panel, ignored
      {5, true, QRect(-200, -200, 100, 100)},  // sums to below zero
      {6, true, QRect(2000, 10, 100, 100)},  // beyond the screen
      {7, true, QRect(300, 300, 20, 100)},   // too narrow to offer
  };
  // Windows 1, 2 and 7 remain. The narrow window 7 passes this filter on purpose of the later
  // choice: it is PickWindowAt that turns it down.
  const auto kept = PickerCandidates(windows, {4}, QSize(1280, 1024));
  ASSERT_EQ(kept.size(), 3u);
  // The point also lies in hidden window 3 and ignored window 4, both smaller than the dialog, so
  // this result depends on the filter having removed them.
  EXPECT_EQ(PickWindowAt(kept, QPoint(160, 160)), QRect(100, 100, 400, 300)) << "smallest containing window";
  EXPECT_EQ(PickWindowAt(kept, QPoint(700, 700)), QRect(0, 0, 1280, 1024));
  // Window 7 is the smallest one under this point, and its 20 pixels of width give an empty
  // result. The choice does not fall back to window 2, which contains the point as well.
  EXPECT_EQ(PickWindowAt(kept, QPoint(305, 350)), QRect()) << "the smallest is 30 pixels or less wide";
}

// The corners may come in either order. The size is the plain difference, 300 - 100 = 200, not the
// 201 that QRect's two-point constructor would give. One short side is enough for an empty result,
// even when the other is 200 long.
TEST(RecordingFrameGeometry, DragRectangles) {
  EXPECT_EQ(DragRect(QPoint(300, 300), QPoint(100, 150)), QRect(100, 150, 200, 150));
  EXPECT_EQ(DragRect(QPoint(100, 100), QPoint(150, 300)), QRect()) << "50 pixels wide is not enough";
}

// The gap to the selection or screen edge is 2 pixels in most places: below it is 500 + 2 = 502,
// and inside the bottom 1024 - 40 - 2 = 982. Above, the panel touches the selection, 700 - 40 =
// 660. At the right, 1280 - 160 would be 1120, but x is held at 1118; at the left, 100 - 160 is
// negative and x becomes 1.
TEST(RecordingFrameGeometry, PickerToolsPlacement) {
  const QSize panel(160, 40), screen(1280, 1024);
  struct Case {
    const char* what;
    QRect selection;
    QPoint expected;
  } cases[] = {
      {"below, right-aligned", QRect(200, 200, 400, 300), QPoint(440, 502)},
      {"above when there is no room below", QRect(200, 700, 400, 324), QPoint(440, 660)},
      {"inside the bottom when neither fits", QRect(200, 0, 400, 1024), QPoint(440, 982)},
      {"left edge when narrower than the panel", QRect(0, 200, 100, 100), QPoint(1, 302)},
      {"off the right edge", QRect(1000, 200, 280, 100), QPoint(1118, 302)},
  };
  for (const Case& c : cases) EXPECT_EQ(PickerToolsPosition(c.selection, panel, screen), c.expected) << c.what;
}

// Only an equal width and height makes a duplicate, so both 1280-wide modes remain, in the order
// they had in the input, and the second 1024 x 768 is dropped.
TEST(RecordingFrameGeometry, DisplayModesDistinctBySize) {
  using platform::DisplayMode;
  const std::vector<DisplayMode> modes = {{1280, 1024}, {1024, 768}, {1280, 720}, {1024, 768}, {800, 600}};
  const std::vector<DisplayMode> expected = {{800, 600}, {1024, 768}, {1280, 1024}, {1280, 720}};
  EXPECT_EQ(platform::DistinctModesByWidth(modes), expected);
}

// Physical places as the X server showed the frame windows of these bounds.
TEST(RecordingFrameGeometry, PhysicalInsideFollowsTheDevicePixelRatio) {
  // At 1.25 the 10-pixel border is 12.5 physical pixels, taken as 13 at the left and top and 12 at
  // the right and bottom: 138 + 13 = 151 and 1400 - 25 = 1375. At 110 dpi it is 11 on each side,
  // 1283 - 22 = 1261. The ratio is written 110 / 96.0 because integer division would make it 1.
  const struct {
    const char* what;
    QRect frame;
    double dpr;
    QRect expected;
  } cases[] = {
      {"unscaled: the logical inside", QRect(100, 80, 400, 300), 1.0, QRect(110, 90, 380, 280)},
      {"120 dpi, window at 138,115 1400x800", QRect(110, 92, 1120, 640), 1.25, QRect(151, 128, 1375, 775)},
      {"110 dpi, window at 193,147 1283x733", QRect(168, 128, 1120, 640), 110 / 96.0, QRect(204, 158, 1261, 711)},
      {"whole screen at 120 dpi, window at -13,-13", QRect(-10, -10, 839, 634), 1.25, QRect(0, 0, 1023, 767)},
      {"a ratio of 0 counts as 1", QRect(0, 0, 100, 100), 0.0, QRect(10, 10, 80, 80)},
  };
  for (const auto& c : cases) EXPECT_EQ(FramePhysicalInnerRect(c.frame, c.dpr), c.expected) << c.what;
}

}  // namespace
}  // namespace trv
