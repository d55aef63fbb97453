// The whiteboard used as a teacher uses it: a real X server, the mouse and keys from xdotool,
// and what the screen shows read back from screenshots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostOnScreen.h"
#include "SettingsUnit.h"
#include "TestServers.h"
#include "WbTestApp.h"

namespace {

using namespace std::chrono_literals;
using trv::test::RunCommand;

// Runs the demo window as a separate program, sends it mouse and key input and judges the result
// by counting red pixels in screenshots. The fixture shifts canvas coordinates by the canvas
// origin for input and crops screenshots to the canvas, so both use the same numbers. Lines
// printed by the program tell where the pen-size buttons are and which section is selected. Since
// the program draws at its own pace, tests wait for the expected picture and then check it again,
// because a wait that times out still returns an image.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new trv::test::OffscreenGuiEnvironment);

// Pen red, also where antialiasing blends it half into the white canvas.
bool IsRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 200 && qBlue(c) < 200 && qRed(c) - qGreen(c) > 60; }

class WhiteboardOnScreen : public trv::test::HostOnScreen {
 protected:
  void SetUp() override {
    // The host reads the settings file of this test program: red ink stands out from the page.
    ASSERT_TRUE(trv::WriteSetting(trv::keys::PenColor, "255"));
    // The pen colour has to be written before this, since the program picks it up from the
    // settings file.
    StartHost(WB_DEMO_PATH);
    // The widest drags below reach x = 500 and must end on the canvas.
    ASSERT_GT(cw_, 500);
    Xdo({"mousemove", std::to_string(cx_ + 5), std::to_string(cy_ + 5)});
  }
  // Counts matching lines, so one printed earlier satisfies it at once. Prefixes such as "SIZE5 "
  // end in a space to match the whole word.
  bool WaitFor(const std::string& prefix, int count = 1) {
    return WaitUntil([&] { return CountLines(prefix) >= count; });
  }
  void Key(const std::string& key) {
    Xdo({"key", key});
    std::this_thread::sleep_for(250ms);
  }
  // A drag in canvas coordinates, in steps so that every piece is drawn.
  void Drag(int x0, int y0, int x1, int y1, int steps = 8) {
    std::vector<std::string> a = {"mousemove", std::to_string(cx_ + x0), std::to_string(cy_ + y0), "mousedown", "1"};
    for (int i = 1; i <= steps; ++i) {
      // Multiplying before dividing makes the last step land exactly on the end point: from 100 to
      // 400 in 8 steps the first stop is 137 and the last 400.
      a.insert(a.end(), {"sleep", "0.03", "mousemove", std::to_string(cx_ + x0 + (x1 - x0) * i / steps),
                         std::to_string(cy_ + y0 + (y1 - y0) * i / steps)});
    }
    a.insert(a.end(), {"sleep", "0.05", "mouseup", "1"});
    Xdo(a);
    std::this_thread::sleep_for(300ms);
  }
  // The canvas as the screen shows it.
  QImage Shot() {
    // A new folder for each shot keeps an older picture from being read if the capture fails.
    const std::string file = trv::test::MakeTempDir("shot") + "/screen.png";
    const auto r = RunCommand({"/usr/bin/import", "-window", "root", file}, 30, env_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return QImage(QString::fromStdString(file)).copy(cx_, cy_, cw_, ch_);
  }
  // The program may lag behind the X events under load: take screenshots until the expected
  // picture shows (or 30 s have passed) and return the last one.
  QImage ShotWhen(const std::function<bool(const QImage&)>& expected) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    QImage img = Shot();
    while (!expected(img) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(100ms);
      img = Shot();
    }
    return img;
  }
  // The end column is excluded, so 120 to 380 examines 260 pixels. The column and box counts work
  // the same way.
  static int RedInRow(const QImage& img, int y, int x0, int x1) {
    int n = 0;
    for (int x = x0; x < x1; ++x) n += IsRed(img.pixel(x, y)) ? 1 : 0;
    return n;
  }
  static int RedInColumn(const QImage& img, int x, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) n += IsRed(img.pixel(x, y)) ? 1 : 0;
    return n;
  }
  static int RedInBox(const QImage& img, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) n += RedInRow(img, y, x0, x1);
    return n;
  }

};

TEST_F(WhiteboardOnScreen, PenStrokeShowsInPenColourAndUndoRedoTakeTheLastOneAwayAndBack) {
  Drag(100, 100, 400, 100);
  Drag(100, 200, 400, 200);
  auto second = [](const QImage& img) { return RedInRow(img, 200, 120, 380); };
  // Waits for the stroke drawn last; once it shows, the first one is expected to be there too.
  // Sampling 20 pixels in from both ends leaves the stroke's tips out of the count.
  QImage img = ShotWhen([&](const QImage& i) { return second(i) > 200; });
  EXPECT_GT(RedInRow(img, 100, 120, 380), 200) << "first stroke";
  EXPECT_GT(second(img), 200) << "second stroke";
  Key("F3");
  img = ShotWhen([&](const QImage& i) { return second(i) == 0; });
  EXPECT_GT(RedInRow(img, 100, 120, 380), 200) << "undo keeps the first stroke";
  EXPECT_EQ(second(img), 0) << "undo removes the second stroke";
  Key("F4");
  EXPECT_GT(second(ShotWhen([&](const QImage& i) { return second(i) > 200; })), 200) << "redo brings it back";
}

TEST_F(WhiteboardOnScreen, ChosenPenSizeGivesAWiderStroke) {
  Drag(100, 100, 400, 100);
  Key("F8");
  ASSERT_TRUE(WaitFor("SIZE5 "));
  // The line holds the word and the button centre in screen coordinates, so x and y go to xdotool
  // without the canvas offset.
  std::istringstream in(LastLine("SIZE5 "));
  std::string word, x, y;
  in >> word >> x >> y;
  Xdo({"mousemove", x, y, "click", "1"});
  std::this_thread::sleep_for(300ms);
  Drag(100, 300, 400, 300);
  const QImage img = ShotWhen([](const QImage& i) { return RedInRow(i, 300, 120, 380) > 200; });
  const int thin = RedInColumn(img, 250, 90, 110);
  const int wide = RedInColumn(img, 250, 290, 310);
  EXPECT_LE(thin, 3) << "a mouse stroke of the pressure pen is thin";
  EXPECT_GE(wide, 5) << "size 5";
  EXPECT_LE(wide, 7);
}

TEST_F(WhiteboardOnScreen, EraserClearsA24PixelSquare) {
  // A band of ink 8 pixels high, then the eraser put down once at (200, 290).
  Key("F8");
  ASSERT_TRUE(WaitFor("SIZE8 "));
  std::istringstream in(LastLine("SIZE8 "));
  std::string word, x, y;
  in >> word >> x >> y;
  Xdo({"mousemove", x, y, "click", "1"});
  std::this_thread::sleep_for(300ms);
  Drag(100, 300, 500, 300, 16);
  Key("2");
  // The button goes down at 199 and the eraser moves one pixel to 200 while held. The cleared
  // square has its top left corner at the pointer: columns 200 to 223, rows 290 to 313.
  Xdo({"mousemove", std::to_string(cx_ + 199), std::to_string(cy_ + 290), "mousedown", "1", "sleep", "0.05",
       "mousemove", std::to_string(cx_ + 200), std::to_string(cy_ + 290), "sleep", "0.05", "mouseup", "1"});
  const QImage img = ShotWhen([](const QImage& i) { return RedInBox(i, 200, 290, 224, 314) == 0; });
  EXPECT_EQ(RedInBox(img, 200, 290, 224, 314), 0) << "the square from the pointer is clear";
  // Of the 44 columns from 190 to 233 the eraser takes 24, leaving 10 on each side. Column 199 is
  // among them although the button was pressed there.
  EXPECT_EQ(RedInRow(img, 300, 190, 234), 20) << "ink right up to both sides of the square";
}

TEST_F(WhiteboardOnScreen, RectangleIsDrawnSelectedMovedAndDeleted) {
  Key("F2");
  Drag(300, 200, 500, 350);
  auto leftEdgeAt = [](const QImage& img, int x, int y0) {
    // The edge may be drawn on either side of the coordinate, so the better of two columns counts.
    // The 130 rows start 10 below the corner, which keeps clear of the handle.
    return std::max(RedInColumn(img, x, y0 + 10, y0 + 140), RedInColumn(img, x - 1, y0 + 10, y0 + 140));
  };
  QImage img = ShotWhen([&](const QImage& i) { return leftEdgeAt(i, 300, 200) > 100; });
  EXPECT_GT(leftEdgeAt(img, 300, 200), 100) << "left edge";
  EXPECT_GT(RedInBox(img, 295, 195, 305, 205), 30) << "selected: the corner handle is drawn";
  // Starts at the middle of the selected rectangle, so the drag moves it by (50, 50) instead of
  // drawing another.
  Drag(400, 275, 450, 325);
  img = ShotWhen([&](const QImage& i) { return leftEdgeAt(i, 350, 250) > 100; });
  EXPECT_EQ(leftEdgeAt(img, 300, 200), 0) << "moved away";
  EXPECT_GT(leftEdgeAt(img, 350, 250), 100) << "left edge after the move";
  Key("Delete");
  // The box covers both the old place and the new one, which spans 350 to 550 by 250 to 400.
  img = ShotWhen([&](const QImage& i) { return RedInBox(i, 280, 180, 560, 420) == 0; });
  EXPECT_EQ(RedInBox(img, 280, 180, 560, 420), 0) << "deleted";
}

TEST_F(WhiteboardOnScreen, SectionsKeepTheirOwnInkAndNewGivesThreeEmptyOnes) {
  Drag(100, 100, 400, 100);
  Key("F5");
  ASSERT_TRUE(WaitFor("SECTIONS 3 1"));
  Drag(100, 200, 400, 200);
  Key("F5");
  ASSERT_TRUE(WaitFor("SECTIONS 3 2"));
  Drag(100, 300, 400, 300);
  // Waiting for this section's own stroke ensures the picture is not still that of an earlier
  // section when the other rows are checked for absence.
  QImage img = ShotWhen([](const QImage& i) { return RedInRow(i, 300, 120, 380) > 200; });
  EXPECT_EQ(RedInRow(img, 100, 120, 380) + RedInRow(img, 200, 120, 380), 0) << "section 3 shows only its own ink";
  EXPECT_GT(RedInRow(img, 300, 120, 380), 200);
  Key("F6");
  Key("F6");
  img = ShotWhen([](const QImage& i) { return RedInRow(i, 100, 120, 380) > 200; });
  EXPECT_GT(RedInRow(img, 100, 120, 380), 200) << "section 1 kept its stroke";
  EXPECT_EQ(RedInRow(img, 200, 120, 380) + RedInRow(img, 300, 120, 380), 0);
  Key("F5");
  EXPECT_GT(RedInRow(ShotWhen([](const QImage& i) { return RedInRow(i, 200, 120, 380) > 200; }), 200, 120, 380), 200)
      << "section 2 kept its stroke";

  // Going back to section 1 has already printed "SECTIONS 3 0", so only text after this point can
  // prove that the new lesson was made.
  const size_t before = Log().size();
  Key("F7");
  std::this_thread::sleep_for(500ms);
  Key("Return");  // OK in "确定新建吗？"
  // Polls for about 5 seconds; the assertion after it prints the whole log if the line never came.
  for (int i = 0; i < 50 && Log().substr(before).find("SECTIONS 3 0") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_NE(Log().substr(before).find("SECTIONS 3 0 第 1 节"), std::string::npos) << Log();
  for (int s = 0; s < 3; ++s) {
    ASSERT_TRUE(WaitFor("SECTIONS 3 " + std::to_string(s) + " ")) << Log();
    // The box encloses all three strokes drawn earlier, at rows 100, 200 and 300.
    img = ShotWhen([](const QImage& i) { return RedInBox(i, 90, 90, 410, 310) == 0; });
    EXPECT_EQ(RedInBox(img, 90, 90, 410, 310), 0) << "section " << s + 1 << " of the new lesson is empty";
    Key("F5");
  }
}

}  // namespace
