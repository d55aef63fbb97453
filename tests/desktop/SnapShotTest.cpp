// The screenshot tool: the selection's rules, the tool bar's placement and the outline cut on
// their own; then the tool opened by the main window's "截 图" on a real X server, driven with
// xdotool (mouse and keyboard through the X server) and read back with xclip.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QToolButton>

#include <chrono>
#include <cmath>
#include <thread>

#include "DisplayEnvironment.h"
#include "DrawUnit.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "Paths.h"
#include "TestServers.h"
#include "U_SnapShot.h"
#include "WhiteboardUnit.h"
#include "XScreenGrab.h"
#include "mainFormUnit.h"

namespace trv::desktop {
namespace {

// One X server and one QApplication per test program.
test::DisplayEnvironment* const g_env = test::AddDisplayEnvironment(1280, 800, "snapshot_test");

using test::PumpUntil;

// Runs a command while the event loop keeps going (the clipboard is served by this process).
QByteArray RunPumping(const QString& program, const QStringList& args) {
  // The event loop has to keep turning here: waitForFinished alone would block it, and xclip would
  // then wait for clipboard data this process could not hand over.
  QProcess p;
  p.start(program, args);
  PumpUntil([&] { return p.state() == QProcess::NotRunning; }, 10000);
  // A command still running at the limit is killed and reaped. What it wrote until then is
  // returned, so the caller fails on short or empty data instead of hanging. A program that could
  // not be started also ends as NotRunning and gives empty output.
  if (p.state() != QProcess::NotRunning) p.kill(), p.waitForFinished(1000);
  return p.readAllStandardOutput();
}
// The text is split at each single space, so no argument may contain one. "mousemove 600 500 click
// 3" becomes five arguments of one xdotool run.
void Xdo(const QString& args) {
  RunPumping(QStringLiteral("xdotool"), args.split(' '));
  // The condition never holds, so this keeps the loop running for the whole time: xdotool has
  // ended by now, but the X events it caused may still have to arrive and be handled.
  PumpUntil([] { return false; }, 150);
}

// ------------------------------------------------------------------ rules on their own

struct DragCase {
  const char* name;
  QPoint from, to;
  // The expected selection. Its size is the plain difference of the two points: 300 to 500 gives a
  // width of 200, so the far corner itself lies just outside the QRect.
  QRect bounds;
};
class SelectionDrag : public testing::TestWithParam<DragCase> {};
TEST_P(SelectionDrag, SelectsTheSpannedRectangleWhateverTheDirection) {
  TSnapRect s;
  // One case drags at x = -1500, outside this size, so a fresh selection must not be clipped to
  // it.
  s.SetScreenSize(1920, 1080);
  s.ResetSelection();
  // A real drag must replace this rectangle completely. Only the case whose press and release are
  // at the same point keeps it.
  s.SetBounds(QRect(5, 5, 50, 50));  // what a window finder showed
  s.MouseDown(GetParam().from);
  // A point halfway, so the selection is also updated in the middle of the drag. For the click
  // case it is the pressed point again, which must not count as movement.
  s.MouseMove((GetParam().from + GetParam().to) / 2);
  s.MouseMove(GetParam().to);
  s.MouseUp(GetParam().to);
  EXPECT_EQ(s.SelectState, SelectSelected);
  EXPECT_EQ(s.Bounds(), GetParam().bounds);
  // A drag from (300, 500) to (500, 300) starts at the bottom left, yet Corner1 must end up at
  // (300, 300).
  EXPECT_EQ(s.Corner1, GetParam().bounds.topLeft()) << "corners are ordered once selected";
}
// In "AlongTheProductCurve" x * y is 6000 at both ends, so corners compared by that product would
// look equal; x and y have to be ordered each on its own. The names become part of the test names,
// which gtest allows only letters, digits and underscores in.
INSTANTIATE_TEST_SUITE_P(
    Drags, SelectionDrag,
    testing::Values(DragCase{"BottomLeftToTopRight", {300, 500}, {500, 300}, QRect(300, 300, 200, 200)},
                    DragCase{"TopLeftToBottomRight", {10, 20}, {110, 70}, QRect(10, 20, 100, 50)},
                    DragCase{"AlongTheProductCurve", {100, 60}, {60, 100}, QRect(60, 60, 40, 40)},
                    DragCase{"MonitorLeftOfThePrimary", {-1500, 100}, {-1300, 300}, QRect(-1500, 100, 200, 200)},
                    DragCase{"ClickTakesTheFinderRectangle", {30, 30}, {30, 30}, QRect(5, 5, 50, 50)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Selection, HandlesResizeAndTheBodyMovesWithinTheScreen) {
  TSnapRect s;
  s.SetScreenSize(800, 600);
  s.ResetSelection();
  s.MouseDown({100, 100});
  s.MouseMove({300, 200});
  s.MouseUp({300, 200});
  // Bottom-right handle (5) from (300, 200) to (350, 260).
  EXPECT_EQ(s.MouseMove({300, 200}), Qt::SizeFDiagCursor);
  // The move without a pressed button sets HitIndex, and the following press acts on that hit.
  // Each press below therefore comes after a move to the same point.
  EXPECT_EQ(s.HitIndex, 5);
  s.MouseDown({300, 200});
  s.MouseMove({350, 260});
  s.MouseUp({350, 260});
  // The top left corner stays at (100, 100) while the dragged one goes to (350, 260), which gives
  // 250 by 160.
  EXPECT_EQ(s.Bounds(), QRect(100, 100, 250, 160));
  // The body moves by the drag, and not past the left edge.
  s.MouseMove({200, 150});
  // (200, 150) is inside the rectangle and away from its corners and the middles of its edges, so
  // the hit is the body and not a handle.
  EXPECT_EQ(s.HitIndex, 0);
  s.MouseDown({200, 150});
  s.MouseMove({50, 150});
  s.MouseUp({50, 150});
  // The drag goes 150 to the left, which would put the left edge at 100 - 150 = -50; it stops at
  // 0.
  EXPECT_EQ(s.Bounds().left(), 0);
}

struct ToolbarCase {
  const char* name;
  QRect selection;
  // The expected top left corner of the tool bar.
  QPoint place;
};
class ToolbarPlace : public testing::TestWithParam<ToolbarCase> {};
TEST_P(ToolbarPlace, FollowsTheRules) {
  // The tool bar is 321 by 55 on a screen of 1920 by 1080; the numbers of the cases below depend
  // on these sizes.
  EXPECT_EQ(PlaceToolbar(GetParam().selection, QSize(321, 55), 1920, 1080), GetParam().place);
}
// Right-aligned means 400 + 500 - 321 = 579. Below is 2 under the selection: 300 + 200 + 2 = 502.
// Above has no gap: 900 - 55 = 845. Inside is 2 over the lower edge: 1060 - 55 - 2 = 1003. At the
// right screen edge x stops at 1920 - 321 - 2 = 1597, and where right-aligning would give a
// negative x (110 - 321) it becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Places, ToolbarPlace,
    testing::Values(ToolbarCase{"BelowRightAligned", QRect(400, 300, 500, 200), {579, 502}},
                    ToolbarCase{"AboveWhenNoRoomBelow", QRect(400, 900, 500, 150), {579, 845}},
                    ToolbarCase{"InsideWhenNoRoomAboveOrBelow", QRect(400, 20, 500, 1040), {579, 1003}},
                    ToolbarCase{"InsideTheRightScreenEdge", QRect(1700, 300, 220, 100), {1597, 402}},
                    ToolbarCase{"AtTheLeftForNarrowSelectionsNearIt", QRect(10, 300, 100, 100), {1, 402}}),
    [](const auto& info) { return std::string(info.param.name); });

// (160, 160) lies in three of the rectangles and (120, 120) in two; the smallest that holds the
// point wins. (1279, 799) is the last pixel still inside the screen's rectangle, and a point in
// none of them gives an empty one.
TEST(WindowFinder, TakesTheSmallestRectangleUnderTheMouse) {
  const std::vector<QRect> rects = {QRect(0, 0, 1280, 800), QRect(100, 100, 400, 300), QRect(150, 150, 100, 80),
                                    QRect(900, 100, 100, 100)};
  EXPECT_EQ(FindWindowRect(rects, {160, 160}), QRect(150, 150, 100, 80));
  EXPECT_EQ(FindWindowRect(rects, {120, 120}), QRect(100, 100, 400, 300));
  EXPECT_EQ(FindWindowRect(rects, {1279, 799}), QRect(0, 0, 1280, 800));
  EXPECT_TRUE(FindWindowRect(rects, {2000, 10}).isEmpty());
}

// The colour tells the position: the pixel at (200, 70) is (200, 70, 128). A cut shifted by even
// one pixel therefore fails the comparison. The pattern repeats every 256 pixels.
QImage Gradient(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x % 256, y % 256, 128));
  return img;
}

TEST(OutlineCut, OddEvenRuleLeavesTheStarsMiddleOut) {
  const QImage screen = Gradient(400, 400);
  std::vector<QPoint> star;
  // Each step turns by 144 degrees, so every second corner of a pentagon is joined and the lines
  // cross. The first tip is straight up, at (200, 50). The middle is circled twice, so a winding
  // fill would include it.
  for (int i = 0; i < 5; ++i) {
    const double a = -M_PI / 2 + i * 4 * M_PI / 5;
    star.emplace_back(200 + static_cast<int>(std::lround(150 * std::cos(a))), 200 + static_cast<int>(std::lround(150 * std::sin(a))));
  }
  const QImage cut = CutOutline(screen, star);
  ASSERT_FALSE(cut.isNull());
  int minX = 400, minY = 400;
  // The cut picture begins at the outline's own top left corner, here (57, 50), so screen points
  // have to be moved by that much: the centre (200, 200) is at (143, 150) in the cut.
  for (const QPoint& q : star) minX = std::min(minX, q.x()), minY = std::min(minY, q.y());
  EXPECT_EQ(qAlpha(cut.pixel(200 - minX, 200 - minY)), 0) << "the middle of a star is outside by the odd-even rule";
  EXPECT_EQ(cut.pixel(200 - minX, 70 - minY), screen.pixel(200, 70)) << "a tip is inside";
}

TEST(OutlineCut, OnePixelWideOutlineStillGivesAPicture) {
  const QImage screen = Gradient(200, 200);
  const QImage cut = CutOutline(screen, {{50, 20}, {50, 120}, {50, 60}});
  ASSERT_FALSE(cut.isNull());
  // Both end points count: 120 - 20 + 1 = 101 rows and 50 - 50 + 1 = 1 column. The outline
  // encloses no area, yet the pixels along it must be taken.
  EXPECT_EQ(cut.size(), QSize(1, 101));
  EXPECT_EQ(cut.pixel(0, 10), screen.pixel(50, 30));
  // Here the points span 2 in both directions and the result is null. The outline above spans 0
  // across but 100 down, so being thin in one direction is not enough to be refused.
  EXPECT_TRUE(CutOutline(screen, {{10, 10}, {12, 11}, {11, 12}}).isNull()) << "within 2 x 2 nothing is taken";
}

TEST(OutlineCut, KeepsEveryPointOfALongOutline) {
  const QImage screen = Gradient(800, 400);
  std::vector<QPoint> pts;
  // These points stay within x 10 to 109 and y 10 to 30, so if the last one were lost the cut
  // would be only 100 by 21. With it the width is 700 - 10 + 1 = 691 and the height 300 - 10 + 1 =
  // 291.
  for (int i = 0; i < 1025; ++i) pts.emplace_back(10 + i % 100, 10 + (i / 100) * 2);
  pts.emplace_back(700, 300);  // the 1026th point widens the outline
  const QImage cut = CutOutline(screen, pts);
  ASSERT_FALSE(cut.isNull());
  EXPECT_EQ(cut.width(), 691);
  EXPECT_EQ(cut.height(), 291);
}

// ------------------------------------------------------------------ the tool on the screen

// A window in one known colour, on top of the main window.
class Target : public QWidget {
 public:
  // Without a frame and without a window manager's say, the window is exactly where setGeometry
  // puts it. The tests count on the rectangle (100, 120, 300, 200) and on the point (250, 220)
  // being its middle.
  Target() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
    setGeometry(100, 120, 300, 200);
  }
  // Three different channel values, so swapped red and blue would be noticed.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(200, 100, 50)); }
};

// Reads from the screen itself and not from a widget, so it sees what is really on top. The
// grabbed bytes are in the order blue, green, red. A failed grab gives 0, which no real pixel can
// be, because qRgb always sets the alpha to 255.
QRgb ScreenPixel(int x, int y) {
  platform::XScreenGrab g;
  if (!g.Open({}) || !g.Reserve(1, 1)) return 0;
  const uint8_t* px = g.Grab(x, y, 1, 1);
  return px ? qRgb(px[2], px[1], px[0]) : 0;
}

using test::FilesIn;

class SnapShotTool : public testing::Test {
 protected:
  void SetUp() override {
    // The main window raises itself once, at its start-up tick: the target comes after it.
    ASSERT_TRUE(test::OpenLessonWindow(form_, wiring_));
    target_.show();
    // The tool freezes the screen when it opens, so the target must already be painted by then.
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(250, 220) == qRgb(200, 100, 50); })) << "the target window shows";
  }
  // The tool may have closed itself during the test, in which case tool_ is null. It is closed
  // before the main window it was opened from goes away.
  void TearDown() override {
    if (tool_) tool_->close();
    form_.reset();
    QCoreApplication::processEvents();
  }
  void OpenTool() {
    // The commands are brought up to date first, because QAction::trigger does nothing on a
    // disabled action.
    form_->UpdateCommands();
    form_->Action(QStringLiteral("actSnapShot"))->trigger();
    // Triggering the action returns no window, so the tool is looked up among the visible
    // top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* t = qobject_cast<TfrmSnapShot*>(w); t && t->isVisible()) tool_ = t;
    ASSERT_TRUE(tool_) << "the tool window shows";
    // Mouse input sent before the tool is on the screen would go to the target window instead.
    ASSERT_TRUE(PumpUntil([&] { return ScreenPixel(250, 220) != qRgb(200, 100, 50); })) << "the tool covers the screen";
  }
  wb::TRulerLayer& Layer() { return *wiring_->Board().CurrentSection()->ObjectLayer; }

  std::unique_ptr<shell::TmainForm> form_;
  shell::TLessonWiring* wiring_ = nullptr;
  Target target_;
  // Turns null by itself when the tool is deleted; the tests take that as the sign that it has
  // closed.
  QPointer<TfrmSnapShot> tool_;
};

TEST_F(SnapShotTool, DarkensTheFrozenScreenOutsideTheSelection) {
  const QRgb before = ScreenPixel(250, 220);
  OpenTool();
  const QRgb after = ScreenPixel(250, 220);
  // The dark parts keep 100/255 of their strength: 200 becomes about 78, 100 about 39 and 50 about
  // 20. The tolerance of 2 leaves room for rounding.
  for (auto [b, a] : {std::pair{qRed(before), qRed(after)}, {qGreen(before), qGreen(after)}, {qBlue(before), qBlue(after)}})
    EXPECT_NEAR(a, b * 100.0 / 255.0, 2.0) << "channel " << b << " shows as " << a;
  Xdo(QStringLiteral("key Escape"));
  EXPECT_TRUE(PumpUntil([&] { return tool_.isNull(); })) << "Esc closes the tool without a window manager";
}

TEST_F(SnapShotTool, RightClickOpensTheMenuAndEscClosesTheMenuFirst) {
  OpenTool();
  Xdo(QStringLiteral("mousemove 600 500 click 3"));
  ASSERT_TRUE(PumpUntil([&] { return tool_->pmScreenCopyAction->isVisible(); })) << "the right button opens the menu";
  Xdo(QStringLiteral("key Escape"));
  ASSERT_TRUE(PumpUntil([&] { return !tool_->pmScreenCopyAction->isVisible(); }));
  // Gives an Esc that was wrongly passed on to the tool time to close it before the check.
  PumpUntil([] { return false; }, 200);
  ASSERT_FALSE(tool_.isNull()) << "Esc closed the menu only";
  EXPECT_TRUE(tool_->isVisible());
  Xdo(QStringLiteral("key Escape"));
  EXPECT_TRUE(PumpUntil([&] { return tool_.isNull(); }));
}

TEST_F(SnapShotTool, HoverOutlinesTheWindowAndAClickThenADoubleClickPutItOnTheSection) {
  OpenTool();
  Xdo(QStringLiteral("mousemove 250 220"));
  ASSERT_TRUE(PumpUntil([&] { return tool_->Selection().Bounds() == QRect(100, 120, 300, 200); }))
      << "hovering outlines the window under the mouse";
  // This is the pixel OpenTool waited to see darkened, so the outlined area must have been
  // lightened again.
  EXPECT_EQ(ScreenPixel(250, 220), qRgb(200, 100, 50)) << "the outlined window shows at full strength";
  Xdo(QStringLiteral("click 1"));
  ASSERT_TRUE(PumpUntil([&] { return tool_->Selection().SelectState == SelectSelected; }));
  EXPECT_EQ(tool_->Selection().Bounds(), QRect(100, 120, 300, 200));
  // Longer than Qt's default double-click interval of 400 ms, so the click above cannot pair with
  // the first of the next two.
  PumpUntil([] { return false; }, 600);
  const size_t objects = Layer().Objects().size();
  Xdo(QStringLiteral("click --repeat 2 --delay 60 1"));
  ASSERT_TRUE(PumpUntil([&] { return tool_.isNull(); })) << "the double click finishes";
  ASSERT_EQ(Layer().Objects().size(), objects + 1);
  const wb::TRulerBase& picture = *Layer().Objects().back();
  EXPECT_EQ(picture.Kind, wb::KindPicture);
  EXPECT_EQ(picture.Picture.size(), QSize(300, 200));
  // The middle of the picture, which is (250, 220) on the screen.
  EXPECT_EQ(QColor(picture.Picture.pixel(150, 100)), QColor(200, 100, 50));
  EXPECT_TRUE(FilesIn(QString::fromStdString(platform::TempRoot())).isEmpty()) << "the picture file is deleted";
}

TEST_F(SnapShotTool, DragUpwardsSelectsAndCopyPutsTheAreaOnTheClipboard) {
  OpenTool();
  // The button stays down in the X server between the separate xdotool runs, so the three calls
  // make one drag.
  Xdo(QStringLiteral("mousemove 300 500 mousedown 1"));
  Xdo(QStringLiteral("mousemove 400 400"));
  Xdo(QStringLiteral("mousemove 500 300 mouseup 1"));
  ASSERT_TRUE(PumpUntil([&] { return tool_->Selection().SelectState == SelectSelected; }));
  EXPECT_EQ(tool_->Selection().Bounds(), QRect(300, 300, 200, 200));
  tool_->Action(QStringLiteral("N6"))->trigger();
  const QByteArray png = RunPumping(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-o"});
  const QImage copied = QImage::fromData(png, "PNG");
  ASSERT_FALSE(copied.isNull()) << "xclip read " << png.size() << " bytes";
  EXPECT_EQ(copied.size(), QSize(200, 200));
  // The selection starts at (300, 300), so its pixel (10, 10) is (310, 310) of the whole capture.
  // The mask drops the alpha byte and compares only the colour.
  EXPECT_EQ(copied.pixel(10, 10) & 0xFFFFFF, tool_->CaptureBitmap().pixel(310, 310) & 0xFFFFFF);
  EXPECT_TRUE(tool_->isVisible()) << "copying keeps the tool open";
}

TEST_F(SnapShotTool, OutlineCaptureCutsTheDrawnShapeOutOnTheSection) {
  OpenTool();
  tool_->Action(QStringLiteral("ItemPolygonCopy"))->trigger();
  EXPECT_FALSE(tool_->ImDrawTools->isVisible()) << "the tool bar goes away";
  const size_t objects = Layer().Objects().size();
  Xdo(QStringLiteral("mousemove 150 150 mousedown 1"));
  // The corners (150, 150), (350, 150) and (250, 300) with the middle of each side in between.
  // Each step is a run of its own, so the tool gets to see the points on the way.
  for (const char* to : {"250 150", "350 150", "300 225", "250 300", "200 225", "150 150"})
    Xdo(QStringLiteral("mousemove ") + QLatin1String(to));
  Xdo(QStringLiteral("mouseup 1"));
  ASSERT_TRUE(PumpUntil([&] { return tool_.isNull(); })) << "releasing the stroke finishes";
  ASSERT_EQ(Layer().Objects().size(), objects + 1);
  const QImage& cut = Layer().Objects().back()->Picture;
  // The end points count too: 350 - 150 + 1 by 300 - 150 + 1.
  EXPECT_EQ(cut.size(), QSize(201, 151));
  EXPECT_EQ(qAlpha(cut.pixel(2, 148)), 0) << "outside the triangle stays transparent";
  // (100, 40) is (250, 190) on the screen, inside both the triangle and the target; (2, 148) above
  // is (152, 298), beside the lower tip.
  EXPECT_EQ(QColor(cut.pixel(100, 40)), QColor(200, 100, 50)) << "inside is the screen";
  EXPECT_TRUE(FilesIn(QString::fromStdString(platform::TempRoot())).isEmpty());
}

TEST_F(SnapShotTool, WithoutTheFinderAClickSelectsNothingAndFinishingWaits) {
  // The Shift path: the main window stays and no window is picked.
  tool_ = new TfrmSnapShot(false);
  tool_->ShowTool();
  PumpUntil([] { return false; }, 300);
  Xdo(QStringLiteral("mousemove 250 220 click 1"));
  ASSERT_TRUE(PumpUntil([&] { return tool_->Selection().SelectState == SelectSelected; }));
  // The state is SelectSelected although the rectangle is empty, so finishing has to look at the
  // rectangle and not only at the state.
  EXPECT_EQ(tool_->Selection().Bounds(), QRect(0, 0, 0, 0));
  int taken = 0;
  tool_->OnPicture = [&](const QString&) { ++taken; };
  tool_->findChild<QToolButton*>(QStringLiteral("ButtonOk"))->click();
  EXPECT_EQ(taken, 0);
  EXPECT_TRUE(tool_->isVisible()) << "an empty selection is not taken and the tool stays";
}

TEST_F(SnapShotTool, SaveWritesTheFormatTheNameAsksFor) {
  OpenTool();
  tool_->Selection().MouseDown({100, 120});
  tool_->Selection().MouseMove({200, 180});
  tool_->Selection().MouseUp({200, 180});
  const QString dir = QString::fromStdString(test::MakeTempDir("saved"));
  // The first bytes show which format was really written, whatever the file is called. A name with
  // an unknown ending gets a BMP.
  const std::pair<const char*, QByteArray> cases[] = {
      {"a.png", QByteArray::fromHex("89504e47")}, {"b.jpg", QByteArray::fromHex("ffd8ff")},
      {"c.bmp", "BM"}, {"d.unknown", "BM"}};
  for (const auto& [name, magic] : cases) {
    const QString path = dir + "/" + name;
    ASSERT_TRUE(tool_->WriteSelection(path)) << name;
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.read(4).startsWith(magic)) << name;
    EXPECT_EQ(QImage(path).size(), QSize(100, 60)) << name;
  }
}

TEST_F(SnapShotTool, AnnotationsGoIntoTheFinishedPictureButNotIntoTheCopy) {
  OpenTool();
  tool_->Selection().MouseDown({100, 120});
  tool_->Selection().MouseMove({400, 320});
  tool_->Selection().MouseUp({400, 320});
  // From here on the mouse draws on the selection instead of changing it.
  tool_->BeginAnnotation(ToolRectangle);
  tool_->PenWidth = 5;
  tool_->PenColor = Qt::green;
  Xdo(QStringLiteral("mousemove 150 150 mousedown 1"));
  Xdo(QStringLiteral("mousemove 250 250"));
  Xdo(QStringLiteral("mouseup 1"));
  const QImage annotated = tool_->SelectionPicture();
  // The picture starts at (100, 120), so (50, 80) is (150, 200) on the screen: on the left edge x
  // = 150 and well between the corners. The copy below is checked at the same pixel and must show
  // the bare target.
  EXPECT_EQ(QColor(annotated.pixel(50, 80)), QColor(Qt::green)) << "the rectangle's left edge";
  tool_->CopySelection();
  EXPECT_EQ(QColor(QApplication::clipboard()->image().pixel(50, 80)), QColor(200, 100, 50));
}

}  // namespace
}  // namespace trv::desktop
