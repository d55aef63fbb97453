// Teaching aids and backgrounds as a teacher uses them: a real X server, the mouse from xdotool,
// what the screen shows read back from screenshots.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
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

// Drives the host program with real mouse and key input and checks what it prints and what the
// screen shows. SetUp starts a host for each test; the helpers then click controls at the
// positions found in its log, drag in canvas coordinates, and read back the F9 dump or a
// screenshot cropped to the canvas. The host runs as a separate process, so each action is
// followed by a wait for log text or a short sleep.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new trv::test::OffscreenGuiEnvironment);

// Pure red blended over white still counts from about 57 percent coverage, where green and blue
// drop below 110.
bool IsRed(QRgb c) { return qRed(c) > 180 && qGreen(c) < 110 && qBlue(c) < 110; }

struct Aid {
  int kind = -1;
  // P1 is at 0 and 1, P2 at 2 and 3, P3 at 4 and 5, P4 at 6 and 7.
  int p[8] = {};  // P1..P4 as x, y
};

class AidsOnScreen : public trv::test::HostOnScreen {
 protected:
  void SetUp() override {
    // Red ink, so that screenshots tell the aids and the staff apart from the page.
    trv::WriteSetting(trv::keys::PenColor, "255");
    StartHost(AIDS_HOST_PATH);
    // The compass test expects its needle at y = 440, which has to lie on the canvas.
    ASSERT_GT(ch_, 500);
  }
  // Passing the log length taken before an action as after keeps an older line with the same
  // prefix from ending the wait at once.
  bool WaitFor(const std::string& prefix, size_t after = 0) {
    return WaitUntil([&] { return Log().find(prefix, after) != std::string::npos; });
  }
  // Clicks the control whose position the host printed under that word.
  void ClickNamed(const std::string& what, const std::string& name) {
    // The space after the name keeps a longer name with the same beginning from matching.
    const std::string line = LastLine(what + " " + name + " ");
    ASSERT_FALSE(line.empty()) << what << " " << name;
    // Skips the two words and the space after each, counted in UTF-8 bytes: for BUTTON 直尺 that is
    // 6 + 6 + 2 = 14, which leaves x and y.
    std::istringstream in(line.substr(what.size() + name.size() + 2));
    std::string x, y;
    in >> x >> y;
    Xdo({"mousemove", x, y, "click", "1"});
    std::this_thread::sleep_for(300ms);
  }
  // A drag through canvas points, in small steps so that every piece is handled.
  void DragPath(const std::vector<std::pair<int, int>>& pts) {
    std::vector<std::string> a = {"mousemove", std::to_string(cx_ + pts[0].first), std::to_string(cy_ + pts[0].second),
                                  "mousedown", "1"};
    for (size_t i = 1; i < pts.size(); ++i)
      a.insert(a.end(), {"sleep", "0.02", "mousemove", std::to_string(cx_ + pts[i].first),
                         std::to_string(cy_ + pts[i].second)});
    a.insert(a.end(), {"sleep", "0.05", "mouseup", "1"});
    Xdo(a);
    std::this_thread::sleep_for(300ms);
  }
  void Drag(int x0, int y0, int x1, int y1, int steps = 10) {
    std::vector<std::pair<int, int>> pts;
    // Multiplying before dividing makes the last point land exactly on x1, y1 despite integer
    // division; steps must be above 0.
    for (int i = 0; i <= steps; ++i) pts.emplace_back(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    DragPath(pts);
  }
  // The aids and the ink count as the host reports them on F9.
  std::vector<Aid> Dump(int* ink = nullptr) {
    const size_t before = Log().size();
    Xdo({"key", "F9"});
    EXPECT_TRUE(WaitFor("INK ", before));
    std::vector<Aid> aids;
    std::istringstream in(Log().substr(before));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("OBJ ", 0) == 0) {
        Aid a;
        std::string rest = line.substr(4);
        // With the commas turned into spaces, the kind and the eight coordinates can be read as
        // plain integers.
        for (char& ch : rest)
          if (ch == ',') ch = ' ';
        std::istringstream f(rest);
        f >> a.kind;
        for (int& v : a.p) f >> v;
        aids.push_back(a);
      } else if (line.rfind("INK ", 0) == 0 && ink) {
        *ink = std::stoi(line.substr(4));
      }
    }
    return aids;
  }
  QImage Shot() {
    const std::string file = trv::test::MakeTempDir("shot") + "/screen.png";
    const auto r = RunCommand({"/usr/bin/import", "-window", "root", file}, 30, env_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // After the crop, pixel coordinates in the picture equal canvas coordinates.
    return QImage(QString::fromStdString(file)).copy(cx_, cy_, cw_, ch_);
  }
  static int RedInBox(const QImage& img, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += IsRed(img.pixel(x, y)) ? 1 : 0;
    return n;
  }

};

TEST_F(AidsOnScreen, RulerFromTheFlyoutIsMovedByItsBodyAndTurnedByItsHandle) {
  ClickNamed("BUTTON", "直尺");
  Drag(100, 200, 400, 200);
  auto aids = Dump();
  ASSERT_EQ(aids.size(), 1u);
  EXPECT_EQ(aids[0].kind, 0);
  EXPECT_EQ(aids[0].p[0], 100);
  EXPECT_EQ(aids[0].p[1], 200);
  EXPECT_EQ(aids[0].p[2], 400);
  EXPECT_EQ(aids[0].p[3], 200);
  QImage img = Shot();
  // The box is 200 columns wide, so more than 300 red pixels cannot come from a single row.
  EXPECT_GT(RedInBox(img, 150, 196, 350, 204), 300) << "the measuring edge";
  EXPECT_GT(RedInBox(img, 150, 266, 350, 274), 300) << "the far edge 70 pixels below";

  // The drag moves by 50, 70, and both end points must follow: 100, 200 becomes 150, 270.
  Drag(250, 240, 300, 310);  // the body, between the edges
  aids = Dump();
  ASSERT_EQ(aids.size(), 1u);
  EXPECT_EQ(aids[0].p[0], 150);
  EXPECT_EQ(aids[0].p[1], 270);
  EXPECT_EQ(aids[0].p[2], 450);
  EXPECT_EQ(aids[0].p[3], 270);
  img = Shot();
  // The box ends at x = 140, left of the new P1 at 150, so it catches only remains of the old
  // edge.
  EXPECT_LT(RedInBox(img, 110, 196, 140, 204), 10) << "gone from its old place";
  EXPECT_GT(RedInBox(img, 200, 266, 400, 274), 300) << "the edge at its new place";

  // P1 stays at 150, 270 while P2 follows the pointer to 450, 470.
  Drag(450, 270, 450, 470, 20);  // the handle at P2: turned to point straight down
  aids = Dump();
  ASSERT_EQ(aids.size(), 1u);
  EXPECT_EQ(aids[0].p[0], 150);
  EXPECT_EQ(aids[0].p[1], 270);
  EXPECT_EQ(aids[0].p[3], 470);
  EXPECT_NEAR(aids[0].p[2], 450, 0);
  img = Shot();
  EXPECT_LT(RedInBox(img, 200, 266, 400, 274), 60) << "the horizontal edge is gone";
}

TEST_F(AidsOnScreen, CompassDragsAnArcIntoTheInkAndUndoRemovesIt) {
  ClickNamed("BUTTON", "圆规");
  Drag(500, 60, 500, 61, 1);
  auto aids = Dump();
  ASSERT_EQ(aids.size(), 1u);
  ASSERT_EQ(aids[0].kind, 5);
  const int nx = aids[0].p[4], ny = aids[0].p[5];  // the needle tip
  EXPECT_EQ(ny, 440);
  // Swing the drag circle (at P2) about the needle.
  const double r = std::hypot(aids[0].p[2] - nx, aids[0].p[3] - ny);
  // The angle is measured from straight up and grows clockwise, hence sine for x and minus cosine
  // for y in the loop.
  double t = std::atan2(aids[0].p[2] - nx, ny - aids[0].p[3]);
  std::vector<std::pair<int, int>> path{{aids[0].p[2], aids[0].p[3]}};
  for (int i = 0; i < 50; ++i) {
    // 50 steps of 0.025 make 1.25 radians, about 72 degrees. The steps are kept small because the
    // compass draws nothing across a jump of 15 pixels or more.
    t += 0.025;
    path.emplace_back(nx + static_cast<int>(std::lround(r * std::sin(t))), ny - static_cast<int>(std::lround(r * std::cos(t))));
  }
  DragPath(path);
  int ink = 0;
  Dump(&ink);
  EXPECT_GT(ink, 30) << "the arc is in the ink";
  ClickNamed("BUTTON", "撤销");
  // ink still holds the count from before the undo, so a 0 has to come from a new INK line.
  Dump(&ink);
  EXPECT_EQ(ink, 0) << "undo took the arc away";
}

TEST_F(AidsOnScreen, MusicStaffBackgroundShowsItsLines) {
  ClickNamed("BUTTON", "背景");
  // The host prints the item positions only some time after the menu opens, so the click has to
  // wait for them.
  ASSERT_TRUE(WaitFor("MENUITEM 五线谱 "));
  ClickNamed("MENUITEM", "五线谱");
  ASSERT_TRUE(WaitFor("BACKGROUND 五线谱"));
  const QImage img = Shot();
  auto pinkRow = [&](int y) {
    int n = 0;
    for (int x = 40; x < cw_ - 40; ++x) {
      const QRgb c = img.pixel(x, y);
      n += qRed(c) > 230 && qGreen(c) > 100 && qGreen(c) < 150 && qBlue(c) > 100 && qBlue(c) < 150 ? 1 : 0;
    }
    return n;
  };
  // Each row is examined over cw_ - 80 columns, so at most 19 of them may miss the line's colour.
  // The rows expected to be empty lie between two lines, at 55, and in the gap from 90 to 124.
  for (int y : {50, 60, 70, 80, 90, 124, 164}) EXPECT_GT(pinkRow(y), cw_ - 100) << "staff line at " << y;
  for (int y : {55, 100, 120}) EXPECT_EQ(pinkRow(y), 0) << "nothing at " << y;
}

}  // namespace
