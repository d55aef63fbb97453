// The pure rules of the main window: tablet buttons, notices, moving and sizing, the DPI
// factor and which dropped files become pictures.
#include <gtest/gtest.h>

#include <string>

#include "HotKeyTable.h"
#include "NotificationCascade.h"
#include "PictureDrop.h"
#include "WindowHitZones.h"

namespace trv::shell {
namespace {

// Which command each name reaches is checked against the real main window (MainFormTest); here
// the rules around it.
TEST(HotKeyTableTest, EmptyNameEndsAtOnceOtherNamesWaitAndOnlyDocumentStepsNeedTheBar) {
  // An empty name is the one case that neither waits nor carries a command.
  EXPECT_FALSE(HotKeyCommandFor("").waits);
  EXPECT_FALSE(HotKeyCommandFor("").command);
  // Names match exactly: capitals in "PPT下一步" or a leading blank before "撤销" make a name unknown,
  // though the lower-case ppt name is in the table.
  for (const char* unknown : {"钢笔", "PPT下一步", " 撤销"}) {
    const HotKeyCommand cmd = HotKeyCommandFor(unknown);
    EXPECT_TRUE(cmd.waits) << unknown << ": offered or not, every button feels the same";
    EXPECT_FALSE(cmd.command) << unknown;
  }
  // Takes the names from the table itself, so a new entry is checked here too. One that needs the
  // document bar has to be added to the comparison below.
  for (std::string_view name : HotKeyNamesWithCommands()) {
    const HotKeyCommand cmd = HotKeyCommandFor(name);
    EXPECT_TRUE(cmd.waits) << name;
    EXPECT_EQ(cmd.needsDocumentBar, name == "ppt上一步" || name == "ppt下一步") << name;
  }
}

TEST(NotificationCascadeTest, FifthNoticeClosesTheFourEarlierOnes) {
  NotificationCascade c;
  // The first four notices fill slots 0 to 3 in order.
  for (int i = 0; i < 4; ++i) {
    const auto p = c.Next();
    EXPECT_FALSE(p.closeOpenOnes) << "notice " << i + 1;
    EXPECT_EQ(p.slot, i) << "notice " << i + 1;
  }
  const auto fifth = c.Next();
  EXPECT_TRUE(fifth.closeOpenOnes);
  EXPECT_EQ(fifth.slot, 0);
  // The fifth notice is the first of a new round, so both counts restart at 1 rather than 0.
  EXPECT_EQ(c.OpenCount(), 1);
  EXPECT_EQ(c.ShownSinceReset(), 1);
}

TEST(NotificationCascadeTest, ClosedNoticeFreesItsSlotButStillCounts) {
  NotificationCascade c;
  c.Next();
  c.Next();
  // Slot 1 is still open, so the next two notices get 0 and then 2.
  c.Closed(0);
  EXPECT_EQ(c.Next().slot, 0) << "the lowest free place is reused";
  EXPECT_EQ(c.Next().slot, 2);
  // Four shown since the reset although one closed by itself: the fifth still resets.
  EXPECT_TRUE(c.Next().closeOpenOnes);
}

TEST(NotificationCascadeTest, StacksUpwardsFromTheBottomRight) {
  const Box work{0, 0, 1280, 690};
  // The box is x, y, width, height: 16 pixels from the right and bottom edges give x = 1280 - 16 -
  // 240 = 1024 and y = 690 - 16 - 180 = 494.
  EXPECT_EQ(NotificationCascade::Place(0, work), (Box{1280 - 16 - 240, 690 - 16 - 180, 240, 180}));
  // One step up is 182 pixels, the height of 180 and a gap of 2, so y = 494 - 182 = 312.
  EXPECT_EQ(NotificationCascade::Place(1, work), (Box{1024, 690 - 16 - 180 - 182, 240, 180}));
  // A work area that does not start at 0,0 shifts the notice by its origin: x = 644, y = 454.
  const Box offset{100, 50, 800, 600};
  EXPECT_EQ(NotificationCascade::Place(0, offset), (Box{100 + 800 - 256, 50 + 600 - 196, 240, 180}));
}

struct ZoneCase {
  int x, y;
  HitZone zone;
};

class HitZoneTest : public testing::TestWithParam<ZoneCase> {};

TEST_P(HitZoneTest, PointInWindow) {
  const ZoneCase& c = GetParam();
  EXPECT_EQ(HitTestZone(c.x, c.y, 800, 600), c.zone) << "(" << c.x << ", " << c.y << ")";
}

// The border is 10 pixels deep: 0 to 9 at the left and top, 790 to 799 at the right, 590 to 599 at
// the bottom. A corner needs both coordinates in a border, so (9, 9) is TopLeft, (10, 0) is Top
// and (10, 10) is None. Points outside the window, such as x = -1 or x = 800, give None as well.
INSTANTIATE_TEST_SUITE_P(
    Zones, HitZoneTest,
    testing::Values(ZoneCase{0, 0, HitZone::TopLeft}, ZoneCase{9, 9, HitZone::TopLeft},
                    ZoneCase{799, 599, HitZone::BottomRight}, ZoneCase{790, 590, HitZone::BottomRight},
                    ZoneCase{795, 5, HitZone::TopRight}, ZoneCase{5, 595, HitZone::BottomLeft},
                    ZoneCase{10, 0, HitZone::Top}, ZoneCase{400, 9, HitZone::Top}, ZoneCase{0, 300, HitZone::Left},
                    ZoneCase{799, 300, HitZone::Right}, ZoneCase{400, 599, HitZone::Bottom},
                    ZoneCase{10, 10, HitZone::None}, ZoneCase{400, 300, HitZone::None},
                    ZoneCase{-1, 300, HitZone::None}, ZoneCase{800, 300, HitZone::None}));

TEST(HitZoneTest, CornersWinOverEdgesInATinyWindow) {
  // In a 15 x 15 window the corner squares overlap; the order decides.
  EXPECT_EQ(HitTestZone(7, 7, 15, 15), HitZone::TopLeft);
  // 12 lies past the left and top borders (0 to 9) but within the right and bottom ones (5 to 14),
  // so only one corner fits.
  EXPECT_EQ(HitTestZone(12, 12, 15, 15), HitZone::BottomRight);
}

struct ResizeCase {
  HitZone zone;
  int dx, dy;
  // The geometry is x, y, width, height.
  Geometry expected;
};

class ResizeByZoneTest : public testing::TestWithParam<ResizeCase> {};

// The start rectangle has its right edge at 900 and its bottom at 700; the smallest size is 640 x
// 400.
TEST_P(ResizeByZoneTest, OppositeEdgeStaysPut) {
  const ResizeCase& c = GetParam();
  EXPECT_EQ(ResizeByZone(c.zone, {100, 100, 800, 600}, c.dx, c.dy, 640, 400), c.expected)
      << "zone " << static_cast<int>(c.zone);
}

// Dragging the left edge by 50 moves x to 150 and cuts the width to 750, so the right edge stays
// at 900. Dragging it by 500 would leave a width of 300; the minimum of 640 holds and x stops at
// 900 - 640 = 260. In the same way the top stops at 700 - 400 = 300. An edge zone ignores movement
// along the other axis.
INSTANTIATE_TEST_SUITE_P(
    Zones, ResizeByZoneTest,
    testing::Values(ResizeCase{HitZone::Right, 50, 30, {100, 100, 850, 600}},
                    ResizeCase{HitZone::Bottom, 50, 30, {100, 100, 800, 630}},
                    ResizeCase{HitZone::BottomRight, 50, 30, {100, 100, 850, 630}},
                    ResizeCase{HitZone::Left, 50, 30, {150, 100, 750, 600}},
                    ResizeCase{HitZone::TopLeft, -20, -10, {80, 90, 820, 610}},
                    ResizeCase{HitZone::TopRight, 10, 10, {100, 110, 810, 590}},
                    ResizeCase{HitZone::BottomLeft, 10, 10, {110, 100, 790, 610}},
                    // shrinking stops at the minimum, the far edge still does not move
                    ResizeCase{HitZone::Left, 500, 0, {260, 100, 640, 600}},
                    ResizeCase{HitZone::Top, 0, 500, {100, 300, 800, 400}},
                    ResizeCase{HitZone::None, 50, 50, {100, 100, 800, 600}}));

TEST(SizeGripTest, CornerFollowsTheCursor) {
  // The cursor is in screen coordinates, so the window's origin comes off: 1010 - 10 = 1000 and
  // 720 - 20 = 700.
  EXPECT_EQ(ResizeByGrip({10, 20, 800, 600}, 1010, 720, 640, 400), (Geometry{10, 20, 1000, 700}));
  // The cursor would give 90 x 80, so both minimums apply; the top left corner does not move.
  EXPECT_EQ(ResizeByGrip({10, 20, 800, 600}, 100, 100, 640, 400), (Geometry{10, 20, 640, 400}));
}

TEST(PictureDropTest, ExactExtensionsWithoutRegardToCase) {
  // Only what follows the last dot of the file's own name counts, and it must match as a whole.
  // "jp", "pg" and "jpgx" are therefore refused, as is "x.jpg/notes", where the dot belongs to the
  // folder. The paths need not exist, since the name alone decides.
  const struct {
    const char* path;
    bool accepted;
  } cases[] = {
      {"/home/t/a.jpg", true},       {"/home/t/A.JPG", true},       {"/home/t/a.Jpeg", true},
      {"/home/t/a.bmp", true},       {"/home/t/a.ico", true},       {"/home/t/a.EMF", true},
      {"/home/t/a.wmf", true},       {"/home/t/a.PNG", true},       {"/home/t/a.gif", true},
      {"/home/t/README", false},     {"/home/t/a.", false},         {"/home/t/a.jp", false},
      {"/home/t/a.pg", false},       {"/home/t/a.jpgx", false},     {"/home/t/a.jpg.txt", false},
      {"/home/t/x.jpg/notes", false}, {"/home/t/a;jpg", false},     {"a.jpg", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDroppablePicture(c.path), c.accepted) << c.path;
}

}  // namespace
}  // namespace trv::shell
