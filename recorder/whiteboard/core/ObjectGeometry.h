#pragma once
// Plain geometry of the object layer: points, rectangles, polygons and the point sets of the
// outlines that the painters draw and the hit tests use.
#include <cstdint>
#include <vector>

namespace trv::wb {

struct TPointI {
  int x = 0;
  int y = 0;
  friend bool operator==(const TPointI&, const TPointI&) = default;
};

// Handle rectangle: left <= x < right and top <= y < bottom.
struct TRectI {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool Contains(TPointI p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
  bool Empty() const { return right <= left || bottom <= top; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  friend bool operator==(const TRectI&, const TRectI&) = default;
};

using TPolygon = std::vector<TPointI>;

inline TRectI SquareAround(TPointI c, int half) { return {c.x - half, c.y - half, c.x + half, c.y + half}; }
// The rectangle spanned by two corners in any order (right and bottom exclusive).
TRectI NormalizedRect(TPointI a, TPointI b);
bool RectsIntersect(const TRectI& a, const TRectI& b);

// The point at distance a from A on the perpendicular to AB; positive a lies on the side of
// (-dy, dx). Integer arithmetic as the line painters have always used it.
TPointI PerpendicularPoint(TPointI a, TPointI b, double dist);

// Alternate (even-odd) rule; used for the hit polygons of kinds 3 to 13.
bool PointInPolygonEvenOdd(const TPolygon& poly, TPointI p);
// Non-zero winding rule; used for the bodies of the ruler and the set squares.
bool PointInPolygonWinding(const TPolygon& poly, TPointI p);

// Outline point sets (closed outlines are not repeated at the end unless stated).
TPolygon EllipsePoints(TPointI p1, TPointI p2, int segments = 72);
TPolygon RoundRectPoints(TPointI p1, TPointI p2);
TPolygon QuadraticSplinePoints(const TPolygon& control, int stepsPerSegment = 16);
TPolygon BezierPoints(TPointI from, TPointI control, TPointI to, int steps = 32);
// The wave line from the end with the smaller x to the other end's x, at the left end's height.
TPolygon WavePoints(TPointI a, TPointI b);
// Vertices of the regular polygon with centre c and first vertex v, closed by repeating vertex
// 0; empty when n is outside 3..100.
TPolygon RegularPolygonVertices(TPointI c, TPointI v, int n);

// The selection frame's rectangle while one of its handles is dragged. Handles: 0 body,
// 1 left, 2 top, 3 right, 4 bottom, 5 top-left, 6 top-right, 7 bottom-right, 8 bottom-left.
// With symmetric set (Ctrl held) a side or corner handle keeps the centre of startRect: the
// half size becomes the distance from that centre to the dragged side, at least 2.
struct TRectF {
  double left = 0, top = 0, right = 0, bottom = 0;
};
TRectF ResizeFrame(const TRectF& startRect, int handle, double dx, double dy, bool symmetric);

}  // namespace trv::wb
