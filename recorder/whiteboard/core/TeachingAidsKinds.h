#pragma once
// The teaching aids of the object layer (kinds 0 to 5): ruler, acute and isosceles set squares,
// protractor, angle gauge and compass. The measuring geometry is in plain functions so that the
// scales, labels and compass limits can be checked without painting; the kind handlers build
// their handles, hit polygons and pictures from them. InstallTeachingAids() replaces the layer's
// stand-ins for kinds 0 to 5.
#include <QString>

#include <vector>

class QPainter;

#include "ObjectGeometry.h"
#include "TeachingAidUnit.h"

namespace trv::wb {

void InstallTeachingAids();

// Widths of the ruler body and of the protractor's inner ruler.
inline constexpr int kRulerWidth = 70;
inline constexpr int kInnerRulerWidth = 40;
// Limit offsets of the scales: the last tick stays this far before the edge's end.
inline constexpr int kRulerScaleMargin = 15;
inline constexpr int kSetSquareScaleMargin = 25;

// One tick of a scale: the one-pixel line from inner to edge; major ticks carry a number.
struct TScaleTick {
  TPointI edge;
  TPointI inner;
  int length = 0;
  bool major = false;
  int number = -1;  // 0, 1, 2, ... on major ticks, -1 elsewhere
};

// Ticks along the edge from a (where the scale starts) towards b, spaced 5 pixels along the
// edge's main axis; sigma (+1 or -1) picks the side the ticks point to, margin is the limit
// offset (15 rulers, 25 set squares).
std::vector<TScaleTick> ScaleTicks(TPointI a, TPointI b, int sigma, int margin);

// Length of a-b with a zero coordinate difference counted as 1.
double AidLength(TPointI a, TPointI b);
// The text of a length label drawn dist pixels beside a-b: the whole pixels and " pixels".
QString LengthLabelText(TPointI a, TPointI b, int dist);
// Draws that label dist pixels beside a-b, turned along it, in the layer's label font at 10 points.
void LengthLabel(QPainter& p, const TRulerLayer& layer, TPointI a, TPointI b, int dist, TColor32 colour);

// The far corners of a ruler of the given body width (P3 at P1, P4 at P2).
void RulerCorners(TPointI p1, TPointI p2, int width, TPointI& p3, TPointI& p4);
// The end of the second leg of a set square (kind 1 acute: first leg / 1.75; kind 2: equal).
TPointI SetSquareThirdPoint(uint8_t kind, TPointI p1, TPointI p2);

struct TProtractorTick {
  int degree = 0;  // 1 .. 180
  TPointI outer;
  TPointI inner;
  int length = 0;
  int label = -1;  // 180, 170, ..., 0 on the long ticks, -1 elsewhere
};
struct TProtractorShape {
  TPointI centre;
  int radius = 0;
  TPolygon arc;  // from P2 counterclockwise on screen to P1
  std::vector<TProtractorTick> ticks;
};
TProtractorShape ProtractorShape(TPointI p1, TPointI p2);

// The angle at the vertex p2 between the arms to p1 and p3 in degrees (0 .. 180). Arms on one
// line give 180 (or 0), never NaN.
double AngleGaugeDegrees(TPointI p1, TPointI p2, TPointI p3);
// The gauge's pie at the vertex: from the first arm counterclockwise on screen to the second.
TPolygon AngleGaugePie(TPointI p1, TPointI p2, TPointI p3, int radius = 50);

// Compass.
inline constexpr int kCompassMinSpread = 10;
inline constexpr int kCompassMaxSpread = 800;
inline constexpr int kCompassMinHinge = 200;
// The rotation of q about c by angle a, rounded.
TPointI RotateAbout(TPointI q, TPointI c, double a);
// The angle that turns the hinge towards the drag point p2 about the needle tip p3.
double CompassAngle(TPointI p2, TPointI p3);
// Needle and pencil tips below the hinge P1 from LegSpread and LegLength.
void CompassPlaceTips(TRulerBase& o);
// Opening or closing the legs by the horizontal mouse step d (the pencil-leg drag).
void CompassSpreadStep(TRulerBase& o, int d);
// The pencil tip on the canvas (rotated).
TPointI CompassPencilOnCanvas(const TRulerBase& o);
// "r=%.1f" of the spread in millimetres at the given horizontal pixels per inch.
QString CompassRadiusText(int spreadPixels, double pixelsPerInch);
// Horizontal pixels per inch of the primary screen (96 without a screen).
double ScreenPixelsPerInch();
// The arc piece rule while swinging: a step of less than 15 pixels is drawn, a longer jump is
// left as a gap.
bool CompassDrawsStep(TPointI from, TPointI to);

}  // namespace trv::wb
