// The object layer's model driven the way the canvas drives it: mouse calls in bitmap
// coordinates and the layer-panel words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Paths.h"
#include "SettingsUnit.h"
#include "WbTools.h"
#include "TeachingAidUnit.h"
#include "WbTestApp.h"

using namespace trv::wb;

namespace trv::wb {
// Declared in trv::wb rather than in the anonymous namespace below, so that gtest can find it by
// argument-dependent lookup and print coordinates in a failure message instead of raw bytes.
void PrintTo(const TPointI& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace trv::wb

namespace {

// Registering during static initialisation puts the environment in place before the tests run.
// gtest takes ownership of the object, so it must not be deleted here; the constant exists only to
// give the call somewhere to happen.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new trv::test::OffscreenGuiEnvironment);

constexpr TColor32 kRed = 0xFFFF0000;

class ObjectLayer : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so objects, selection and z-order start out empty
  // every time.
  TRulerLayer layer{800, 600, trv::platform::FilesFolder()};

  // Creates an object the way a shape button and a drag do.
  TRulerBase* Drag(uint8_t kind, int style, TPointI from, TPointI to, int penWidth = 2) {
    // The object has no points yet; the press and release that follow supply them. The layer keeps
    // ownership, so the returned pointer is good only until the object is deleted or the layer is
    // cleared.
    TRulerBase* o = layer.AddObject(kind, kRed, kRed, kRed, penWidth, style, "");
    layer.HandleMouseDown(ButtonLeft, 0, from.x, from.y);
    if (!(from == to)) layer.HandleMouseMove(0, to.x, to.y);
    layer.HandleMouseUp(ButtonLeft, 0, to.x, to.y);
    return o;
  }
  TRulerBase* Rect(TPointI a, TPointI b) { return Drag(KindRect, 0, a, b); }
  // Unlike Drag this adds no object, so the press acts on whatever lies under the start point: a
  // handle, a body or empty ground. Going through the midpoint gives two moves, which also checks
  // that offsets add up correctly over several events.
  void DragMouse(TPointI from, TPointI to) {
    layer.HandleMouseDown(ButtonLeft, 0, from.x, from.y);
    layer.HandleMouseMove(0, (from.x + to.x) / 2, (from.y + to.y) / 2);
    layer.HandleMouseMove(0, to.x, to.y);
    layer.HandleMouseUp(ButtonLeft, 0, to.x, to.y);
  }
};

TEST_F(ObjectLayer, DraggedRectangleGetsCornersEdgeMiddlesAndHandles) {
  TRulerBase* r = Rect({100, 100}, {201, 161});
  EXPECT_TRUE(r->Finished);
  // P1 and P2 are the dragged corners; P3 takes x from P2 and y from P1, and P4 the other way
  // round.
  EXPECT_EQ(r->P3, (TPointI{201, 100}));
  EXPECT_EQ(r->P4, (TPointI{100, 161}));
  // Middles are whole pixels rounded down: (100 + 201) / 2 gives 150 and (100 + 161) / 2 gives
  // 130. The odd end coordinates are there to pin this. Index 0 is the top edge, index 1 the right
  // one.
  EXPECT_EQ(r->EdgeMids[0], (TPointI{150, 100}));
  EXPECT_EQ(r->EdgeMids[1], (TPointI{201, 130}));
  ASSERT_EQ(r->Handles.size(), 8u);
  EXPECT_EQ(r->Handles[0], (TRectI{96, 96, 104, 104})) << "half-size is PenWidth + 2";
  EXPECT_EQ(layer.Current, r);
}

// A second press on a finished text box edits it when it came within 200 ms of the first by the
// input's own clock, however late the layer gets to handle either press.
TEST_F(ObjectLayer, SecondPressOnATextBoxEditsItWhenWithin200MsByTheInputsClock) {
  // The limit is exclusive: 199 ms edits, 200 ms does not. In the last case the second time stamp
  // is earlier than the first; an unsigned difference would wrap there, and the expected result is
  // no edit.
  struct Case {
    uint64_t first, second;
    bool edits;
  } cases[] = {{1000, 1150, true}, {1000, 1199, true}, {1000, 1200, false}, {5000, 4000, false}};
  for (const Case& c : cases) {
    // A separate layer per case keeps the press times of one case from pairing up with those of
    // the next.
    TRulerLayer l{800, 600, trv::platform::FilesFolder()};
    l.AddTextObject("abc", kRed);
    int edits = 0;
    l.OnEditText = [&](TRulerBase&) { ++edits; };
    for (uint64_t at : {c.first, c.second}) {
      // The point has to fall on the text box where AddTextObject puts it, since a press beside it
      // could not count towards an edit.
      l.HandleMouseDown(ButtonLeft, 0, 300, 150, at);
      l.HandleMouseUp(ButtonLeft, 0, 300, 150);
    }
    EXPECT_EQ(edits, c.edits ? 1 : 0) << c.first << " then " << c.second;
  }
}

TEST_F(ObjectLayer, HitTestPrefersTopObjectAndHandlesOverBodies) {
  TRulerBase* below = Rect({100, 100}, {300, 300});
  TRulerBase* above = Rect({200, 200}, {400, 400});
  EXPECT_EQ(layer.HitTest({250, 250}), above);
  // HitTest leaves its finding behind as well as returning the object: the kind of hit in the
  // layer's HoverHit and, for a handle, its index in the object's HitPart.
  EXPECT_EQ(layer.HoverHit, HitBody);
  EXPECT_EQ(layer.HitTest({150, 150}), below);
  // The corner handle of the lower object lies inside the upper body, but the upper object is
  // tested first.
  EXPECT_EQ(layer.HitTest({300, 300}), above);
  EXPECT_EQ(layer.HitTest({400, 400}), above);
  EXPECT_EQ(layer.HoverHit, HitHandle);
  // Handle 2 sits on P2, here the lower right corner at (400, 400).
  EXPECT_EQ(above->HitPart, 2);
  layer.Current = above;
  // Reorder acts on Current, which is why it is set first. With the upper rectangle sent to the
  // bottom, the same point (250, 250) now belongs to the other one.
  ASSERT_TRUE(layer.Reorder("BOTTOM"));
  EXPECT_EQ(layer.HitTest({250, 250}), below);
  EXPECT_EQ(layer.HitTest({500, 500}), nullptr);
  EXPECT_EQ(layer.HoverHit, HitNone);
}

// The rectangle is half-open: 10 to 14 covers pixels 10 to 13, so rectangles sharing an edge do
// not both claim it.
TEST_F(ObjectLayer, HandleRectangleExcludesRightAndBottomEdges) {
  TRectI r{10, 10, 14, 14};
  EXPECT_TRUE(r.Contains({10, 10}));
  EXPECT_TRUE(r.Contains({13, 13}));
  EXPECT_FALSE(r.Contains({14, 12}));
  EXPECT_FALSE(r.Contains({12, 14}));
}

// Both drags stray 2 pixels sideways over 80 pixels of height and are straightened to vertical.
// That would leave the rectangle with no width, so it gets 5 pixels; a line needs none.
TEST_F(ObjectLayer, NarrowShapeIsWidenedButLineIsNot) {
  TRulerBase* r = Rect({100, 100}, {102, 180});
  EXPECT_EQ(r->P2.x, 105) << "snapped to P1.x, then widened by 5 on release";
  TRulerBase* line = Drag(KindLine, 0, {300, 100}, {302, 180});
  EXPECT_EQ(line->P2.x, 300) << "snapped, not widened";
}

// A press and release on one spot leaves the object in the list, unfinished. It goes when the next
// object is added, so the count is 1 both before and after the second rectangle; it would be 2 if
// the leftover stayed.
TEST_F(ObjectLayer, ClickWithoutDragIsDroppedByTheNextObject) {
  layer.AddObject(KindRect, kRed, kRed, kRed, 2, 0, "");
  layer.HandleMouseDown(ButtonLeft, 0, 50, 50);
  layer.HandleMouseUp(ButtonLeft, 0, 50, 50);
  ASSERT_EQ(layer.Objects().size(), 1u);
  Rect({100, 100}, {200, 200});
  EXPECT_EQ(layer.Objects().size(), 1u);
}

TEST_F(ObjectLayer, ObjectWhosePointsSumToZeroIsKeptAndDrawn) {
  TRulerBase* r = Rect({100, 100}, {200, 200});
  // The coordinates of P1 now cancel out, -30 + 30 = 0, the same sum an object with no points set
  // would have. Telling the two apart must not depend on that sum.
  layer.MoveObject(r, -130, -70);  // P1 = (-30, 30), P2 = (70, 130)
  ASSERT_EQ(r->P1, (TPointI{-30, 30}));
  Rect({300, 300}, {400, 400});
  ASSERT_EQ(layer.Objects().size(), 2u) << "a finished object is never taken for an unset one";
  layer.Repaint();
  // The left edge is off the bitmap at x = -30, so the probe uses the right edge at x = 70, at a
  // height between 30 and 130.
  EXPECT_NE(layer.Bitmap().pixel(70, 80), 0u) << "its right edge is painted";
}

TEST_F(ObjectLayer, SquareAndCircleStaySquareWhileCreatedAndResizedByCorner) {
  for (uint8_t kind : {KindRect, KindEllipse}) {
    // Style 2 asks for equal sides. The drag is 80 by 40 on purpose, so equal sides can only come
    // from the constraint.
    TRulerBase* sq = Drag(kind, 2, {100, 100}, {180, 140});
    EXPECT_EQ(sq->P2.x - sq->P1.x, sq->P2.y - sq->P1.y) << "kind " << int(kind);
    // Corner handle 2 dragged: still square; mid-edge handle 6 makes it a plain rectangle.
    DragMouse(sq->P2, {sq->P2.x + 40, sq->P2.y + 10});
    EXPECT_EQ(sq->P2.x - sq->P1.x, sq->P2.y - sq->P1.y) << "kind " << int(kind);
    const TPointI right = sq->EdgeMids[1];
    DragMouse(right, {right.x + 30, right.y});
    EXPECT_NE(sq->P2.x - sq->P1.x, sq->P2.y - sq->P1.y) << "kind " << int(kind);
    // This ends the life of sq, and the next kind starts on an empty layer.
    layer.ClearObjects();
  }
}

TEST_F(ObjectLayer, LineStylesConstrainTheSecondPoint) {
  // Style 0 straightens a 3-pixel deviation, style 4 forces a vertical line by taking x from P1,
  // styles 5 and 6 force a horizontal one by taking y from P1, and style 2 leaves (320, 330) as
  // dragged.
  struct Case {
    int style;
    TPointI to, expectP2;
  } cases[] = {{0, {300, 203}, {300, 200}}, {4, {260, 300}, {200, 300}}, {5, {300, 260}, {300, 200}},
               {6, {300, 260}, {300, 200}}, {2, {320, 330}, {320, 330}}};
  for (const Case& c : cases) {
    // Earlier lines stay in the layer and share the start point (200, 200). The press still draws
    // a new line, because an object freshly added takes precedence over the handles lying there.
    TRulerBase* line = Drag(KindLine, c.style, {200, 200}, c.to);
    EXPECT_EQ(line->P2, c.expectP2) << "style " << c.style;
  }
}

TEST_F(ObjectLayer, BodyDragMovesAndDeleteRemovesSelection) {
  TRulerBase* r = Rect({100, 100}, {200, 200});
  // Clearing the selection first shows that the press on the body is what selects the rectangle
  // again. The drag of (40, 20) then takes P1 from (100, 100) to (140, 120).
  layer.SelectNone();
  DragMouse({150, 150}, {190, 170});
  EXPECT_EQ(r->P1, (TPointI{140, 120}));
  EXPECT_TRUE(r->Selected);
  // Deleting also resets Current, so the layer is not left pointing at a removed object; r is
  // dangling from here on.
  layer.DeleteSelected(layer.Current);
  EXPECT_TRUE(layer.Objects().empty());
  EXPECT_EQ(layer.Current, nullptr);
}

TEST_F(ObjectLayer, TwoSelectedObjectsMoveTogether) {
  TRulerBase* a = Rect({100, 100}, {150, 150});
  TRulerBase* b = Rect({300, 300}, {350, 350});
  a->Selected = b->Selected = true;
  // The press hits only a, yet the offset (20, 30) is applied to both, because both are selected.
  DragMouse({120, 120}, {140, 150});
  EXPECT_EQ(a->P1, (TPointI{120, 130}));
  EXPECT_EQ(b->P1, (TPointI{320, 330}));
}

TEST_F(ObjectLayer, RubberBandSelectsFromFiftyPixels) {
  // One side of 50 pixels is enough: 49 by 49 selects nothing, while 50 by 10 and 35 by 50 do. All
  // three bands overlap the rectangle without enclosing it, so size alone decides and a partial
  // overlap counts.
  struct Case {
    TPointI from, to;
    bool selects;
  } cases[] = {{{10, 10}, {59, 59}, false}, {{10, 10}, {60, 20}, true}, {{10, 10}, {45, 60}, true}};
  for (const Case& c : cases) {
    layer.ClearObjects();
    Rect({40, 15}, {90, 90});
    // The count checked below must come from the band, not from the drawing of the rectangle.
    layer.SelectNone();
    DragMouse(c.from, c.to);
    EXPECT_EQ(layer.SelectedCount(), c.selects ? 1 : 0) << c.to.x << "," << c.to.y;
  }
}

// Position in Objects() is the z-order, with 0 at the bottom. The list goes from a, b, c to b, a,
// c after UP and to b, c, a after TOP. Reorder returns false when there is nothing to move or no
// place to move to.
TEST_F(ObjectLayer, ReorderWords) {
  TRulerBase* a = Rect({10, 10}, {50, 50});
  TRulerBase* b = Rect({60, 60}, {90, 90});
  TRulerBase* c = Rect({100, 100}, {150, 150});
  layer.Current = c;
  EXPECT_FALSE(layer.Reorder("UP")) << "already on top";
  layer.Current = a;
  EXPECT_FALSE(layer.Reorder("DOWN"));
  EXPECT_TRUE(layer.Reorder("UP"));
  EXPECT_EQ(layer.Objects()[1].get(), a);
  EXPECT_TRUE(layer.Reorder("TOP"));
  EXPECT_EQ(layer.Objects()[2].get(), a);
  layer.Current = nullptr;
  EXPECT_FALSE(layer.Reorder("TOP"));
  EXPECT_EQ(layer.Objects()[0].get(), b);
}

struct AlignCase {
  const char* word;
  // Align leaves the z-order alone, so these can be compared with Objects() index by index.
  std::vector<TPointI> expectP1;  // in creation order
  bool moved;
};
// Names the case by its word in gtest output instead of dumping the struct's bytes.
void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.word; }

class AlignTest : public ObjectLayer, public ::testing::WithParamInterface<AlignCase> {};

// Edges align to the outermost participant, centres to the layer. RIGHT uses the largest P2.x,
// 320, so the 40-wide one starts at 280. HCENTER uses 800 / 2 = 400, so it starts at 380.
// HORIZONTAL leaves a gap of (300 - 140 - 60) / 2 = 50, which puts the middle one at 190.
TEST_P(AlignTest, MovesParticipantsByTheirFirstAndSecondPoints) {
  // Widths 40, 20, 60 and heights 40, 20, 60 at different places; all three selected.
  Rect({100, 50}, {140, 90});
  Rect({300, 400}, {320, 420});
  Rect({200, 200}, {260, 260});
  for (auto& o : layer.Objects()) o->Selected = true;
  // With no current object, the selection alone determines who takes part.
  layer.Current = nullptr;
  EXPECT_EQ(layer.Align(GetParam().word), GetParam().moved);
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(layer.Objects()[i]->P1, GetParam().expectP1[i]) << GetParam().word << " object " << i;
}

// Layer 800 x 600. Distribution stacks the middle participants in z-order from the top between
// the first (smallest P1) and the last (largest P2).
INSTANTIATE_TEST_SUITE_P(
    Words, AlignTest,
    ::testing::Values(AlignCase{"LEFT", {{100, 50}, {100, 400}, {100, 200}}, true},
                      AlignCase{"RIGHT", {{280, 50}, {300, 400}, {260, 200}}, true},
                      AlignCase{"TOP", {{100, 50}, {300, 50}, {200, 50}}, true},
                      AlignCase{"BOTTOM", {{100, 380}, {300, 400}, {200, 360}}, true},
                      AlignCase{"HCENTER", {{380, 50}, {390, 400}, {370, 200}}, true},
                      AlignCase{"VCENTER", {{100, 280}, {300, 290}, {200, 270}}, true},
                      // gap = (400 - 90 - 60) / 2 = 125: the middle one starts at 90 + 125.
                      AlignCase{"VERTICAL", {{100, 50}, {300, 400}, {200, 215}}, true},
                      // first by x is the 40-wide one (ends 140), last the 20-wide (starts 300).
                      AlignCase{"HORIZONTAL", {{100, 50}, {300, 400}, {190, 200}}, true}),
    [](const auto& info) { return std::string(info.param.word); });

// The first and last participants stay where they are, so with two there is no middle one to place
// and Align reports false.
TEST_F(ObjectLayer, DistributionNeedsThreeParticipants) {
  Rect({100, 50}, {140, 90});
  Rect({300, 400}, {320, 420});
  for (auto& o : layer.Objects()) o->Selected = true;
  EXPECT_FALSE(layer.Align("VERTICAL"));
  EXPECT_FALSE(layer.Align("HORIZONTAL"));
}

// The first paste finds 2 objects and shifts by 10, the second finds 4 and shifts by 20. Both
// start from the marked originals, although the pasted copies are the ones selected by then.
TEST_F(ObjectLayer, PasteFromPanelOffsetsByFiveTimesObjectCount) {
  TRulerBase* a = Rect({100, 100}, {150, 150});
  TRulerBase* b = Rect({200, 80}, {240, 120});
  a->Selected = b->Selected = true;
  ASSERT_EQ(layer.MarkSelectedForCopy(), 2);
  // Anchor: smallest P1.x = 100 and largest P1.y = 100.
  ASSERT_EQ(layer.PasteMarked(false), 2);
  ASSERT_EQ(layer.Objects().size(), 4u);
  EXPECT_EQ(layer.Objects()[2]->P1, (TPointI{110, 110}));
  EXPECT_EQ(layer.Objects()[3]->P1, (TPointI{210, 90}));
  EXPECT_TRUE(layer.Objects()[3]->Selected);
  ASSERT_EQ(layer.PasteMarked(false), 2);
  EXPECT_EQ(layer.Objects()[4]->P1, (TPointI{120, 120})) << "N grew to 4";
  // From the context menu the group lands on the press point.
  layer.HandleMouseDown(ButtonRight, 0, 500, 400);
  layer.HandleMouseUp(ButtonRight, 0, 500, 400);
  ASSERT_EQ(layer.PasteMarked(true), 2);
  EXPECT_EQ(layer.Objects()[6]->P1, (TPointI{500, 400}));
  EXPECT_EQ(layer.Objects()[7]->P1, (TPointI{600, 380}));
}

TEST_F(ObjectLayer, SetColorAlphaAndFillApplyToSelectedAndCurrent) {
  TRulerBase* a = Rect({100, 100}, {150, 150});
  TRulerBase* line = Drag(KindLine, 0, {200, 200}, {300, 300});
  // The rectangle is reached through its Selected flag, the line as the object drawn last.
  a->Selected = true;
  layer.SetColor(0xFF00FF00);
  EXPECT_EQ(a->ContrastColor, 0xFF00FF00u) << "shapes take the contrast colour";
  EXPECT_EQ(line->MainColor, 0xFF00FF00u) << "lines the main colour";
  layer.SetFill(true, 0xFF0000FF, 120);
  EXPECT_TRUE(a->Filled);
  EXPECT_EQ(a->Alpha, 120);
  layer.SelectNone();
  layer.SetAlpha(30);
  EXPECT_EQ(a->Alpha, 120) << "nothing selected, nothing changes";
}

TEST_F(ObjectLayer, RegularPolygonHasOneHandlePerVertex) {
  // The style is the number of corners, the press sets the centre and the release the first
  // corner, giving a radius of 100.
  TRulerBase* hex = Drag(KindRegularPolygon, 6, {300, 300}, {400, 300});
  EXPECT_EQ(hex->Handles.size(), 6u);
  // The outline repeats its first point to close, hence 7 points for 6 corners. Corner 3 lies
  // opposite corner 0, at (200, 300).
  ASSERT_EQ(hex->HitPolygons[0].size(), 7u);
  EXPECT_EQ(hex->HitPolygons[0][0], (TPointI{400, 300}));
  EXPECT_EQ(hex->HitPolygons[0][3], (TPointI{200, 300}));
  EXPECT_EQ(layer.HitTest({300, 300}), hex);
}

TEST_F(ObjectLayer, PolygonStylesSpanTheirBodies) {
  TRulerBase* tri = Drag(KindPolygon, 3, {100, 100}, {200, 200});
  // The third corner takes x from P1 and y from P2, so the right angle is at the lower left and
  // (120, 180) falls inside.
  EXPECT_EQ(tri->P3, (TPointI{100, 200}));
  EXPECT_EQ(layer.HitTest({120, 180}), tri);
  TRulerBase* quad = Drag(KindPolygon, 4, {400, 100}, {600, 100});
  EXPECT_EQ(quad->HitPolygons[0].size(), 4u);
  EXPECT_EQ(layer.HitTest({500, 160}), quad) << "the band lies below a left-to-right base";
}

// The point lies at the given distance from the first point, a quarter turn clockwise on screen
// from the direction to the second, as y grows downwards. A negative distance picks the other
// side.
TEST(ObjectGeometry, PerpendicularPointSides) {
  EXPECT_EQ(PerpendicularPoint({0, 0}, {100, 0}, 10), (TPointI{0, 10}));
  EXPECT_EQ(PerpendicularPoint({0, 0}, {100, 0}, -10), (TPointI{0, -10}));
  EXPECT_EQ(PerpendicularPoint({0, 0}, {0, -100}, 10), (TPointI{10, 0}));
}

TEST(ObjectGeometry, CtrlResizeOfFrameKeepsItsCentre) {
  const TRectF start{100, 100, 200, 160};  // centre (150, 130)
  // With Ctrl the opposite side mirrors the change: 30 pixels on the right become 30 on the left
  // too, so the width goes from 100 to 160.
  TRectF r = ResizeFrame(start, 7, 30, 20, true);
  EXPECT_DOUBLE_EQ((r.left + r.right) / 2, 150);
  EXPECT_DOUBLE_EQ((r.top + r.bottom) / 2, 130);
  EXPECT_DOUBLE_EQ(r.right - r.left, 160);
  // The half width would shrink from 50 to 1; it is held at 2, so the frame keeps a width of 4 and
  // cannot turn inside out.
  r = ResizeFrame(start, 1, 49, 0, true);  // left side almost onto the centre
  EXPECT_DOUBLE_EQ(r.right - r.left, 4) << "half size at least 2";
  // Without Ctrl the left side stays put and only the right one moves, from 200 to 230.
  r = ResizeFrame(start, 7, 30, 20, false);
  EXPECT_DOUBLE_EQ(r.left, 100);
  EXPECT_DOUBLE_EQ(r.right, 230);
}

}  // namespace

namespace {

// The cases fit quarters rounded up: 0.1 is 0.4 of a quarter and gives step 1, 0.25 is exactly one
// and still gives 1. Only zero pressure gives step 0.
TEST(ToolState, TabletPressureSteps) {
  struct Case {
    double pressure;
    int step;
  } cases[] = {{0.0, 0}, {0.1, 1}, {0.25, 1}, {0.5, 2}, {0.75, 3}, {1.0, 4}};
  for (const Case& c : cases) EXPECT_EQ(PressureStep(c.pressure), c.step) << c.pressure;
}

TEST(ToolState, CanvasPropertyFromTheSettings) {
  struct Case {
    const char* style;
    // Style "2" follows the size passed in, less 4 pixels each way: 800 by 600 becomes 796 by 596.
    // Style "3" reads the stored width and height, and an unknown style yields 0 by 0.
    int width, height;
  } cases[] = {{"0", 1100, 620}, {"1", 1100, 1920}, {"2", 796, 596}, {"3", 640, 480}, {"x", 0, 0}};
  // Written before the loop because style "3" needs them; the other styles must ignore them.
  trv::WriteSetting(trv::keys::CanvasSizeWidth, "640");
  trv::WriteSetting(trv::keys::CanvasSizeHeight, "480");
  for (const Case& c : cases) {
    trv::WriteSetting(trv::keys::CanvasSizeStyle, c.style);
    const TCanvasProperty p = ReadCanvasProperty(800, 600);
    EXPECT_EQ(p.Width, c.width) << c.style;
    EXPECT_EQ(p.Height, c.height) << c.style;
  }
  // Sizes are clamped where read: "0" would give an empty canvas, "99999" gigabytes of bitmaps.
  trv::WriteSetting(trv::keys::CanvasSizeStyle, "3");
  trv::WriteSetting(trv::keys::CanvasSizeWidth, "0");
  trv::WriteSetting(trv::keys::CanvasSizeHeight, "99999");
  const TCanvasProperty clamped = ReadCanvasProperty(800, 600);
  EXPECT_EQ(clamped.Width, 1);
  EXPECT_EQ(clamped.Height, 10000);
  // A number such as "39" and text that is no number both end up as white.
  for (const char* colour : {"39", "abc"}) {
    trv::WriteSetting(trv::keys::CanvasBGColor, colour);
    EXPECT_EQ(ReadCanvasProperty(800, 600).BackColor, 0xFFFFFF) << colour;
  }
}

}  // namespace
