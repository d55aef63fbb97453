/*
 * Computes the point sets and tests on which drawing and hit testing of objects rest. The
 * functions keep no state: they take integer points, work in double where fractions matter and
 * round back to whole pixels at the end. Curves become polygons, with QuadraticSplinePoints
 * chaining the pieces that BezierPoints makes. Some outlines repeat their first point and some do
 * not, so a caller has to know which it gets before closing one.
 */
#include "ObjectGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace trv::wb {

namespace {
// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int RoundI(double v) { return static_cast<int>(std::nearbyint(v)); }
}  // namespace

TRectI NormalizedRect(TPointI a, TPointI b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Touching counts as meeting: a right edge at 10 and a left edge at 10 intersect, although
// Contains treats right and bottom as outside.
bool RectsIntersect(const TRectI& a, const TRectI& b) {
  return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

// The offset is h across and g * h down, whose length is dist. From (0, 0) towards (30, 40) with
// distance 10, g is 0.75 and h is 8, which gives (-8, 6).
TPointI PerpendicularPoint(TPointI a, TPointI b, double dist) {
  double dx = b.x - a.x, dy = b.y - a.y;
  // A zero difference becomes 1 to keep the division valid. The slight tilt vanishes in rounding
  // for lines of ordinary length.
  if (dx == 0) dx = 1;
  if (dy == 0) dy = 1;
  const double g = dx / dy;
  const double h = dist / std::sqrt(g * g + 1);
  if (b.y < a.y) return {a.x + RoundI(h), a.y - RoundI(g * h)};
  return {a.x - RoundI(h), a.y + RoundI(g * h)};
}

bool PointInPolygonEvenOdd(const TPolygon& poly, TPointI p) {
  bool inside = false;
  const size_t n = poly.size();
  if (n < 3) return false;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const TPointI a = poly[i], b = poly[j];
    // One end is tested strictly and the other not, so a vertex level with p is counted once, and
    // horizontal edges drop out before the division by their height.
    if ((a.y > p.y) != (b.y > p.y)) {
      const double xCross = a.x + static_cast<double>(p.y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (p.x < xCross) inside = !inside;
    }
  }
  return inside;
}

bool PointInPolygonWinding(const TPolygon& poly, TPointI p) {
  int winding = 0;
  const size_t n = poly.size();
  if (n < 3) return false;
  for (size_t i = 0; i < n; ++i) {
    const TPointI a = poly[i], b = poly[(i + 1) % n];
    // The sign tells on which side of the edge p lies; 64 bits keep the products of large
    // coordinates from overflowing.
    const long long cross = static_cast<long long>(b.x - a.x) * (p.y - a.y) - static_cast<long long>(p.x - a.x) * (b.y - a.y);
    if (a.y <= p.y) {
      if (b.y > p.y && cross > 0) ++winding;
    } else if (b.y <= p.y && cross < 0) {
      --winding;
    }
  }
  return winding != 0;
}

TPolygon EllipsePoints(TPointI p1, TPointI p2, int segments) {
  const double cx = (p1.x + p2.x) / 2.0, cy = (p1.y + p2.y) / 2.0;
  const double rx = std::abs(p2.x - p1.x) / 2.0, ry = std::abs(p2.y - p1.y) / 2.0;
  TPolygon pts;
  pts.reserve(segments);
  for (int i = 0; i < segments; ++i) {
    const double t = 2 * std::numbers::pi * i / segments;
    pts.push_back({RoundI(cx + rx * std::cos(t)), RoundI(cy + ry * std::sin(t))});
  }
  return pts;
}

TPolygon RoundRectPoints(TPointI p1, TPointI p2) {
  const double l = std::min(p1.x, p2.x), r = std::max(p1.x, p2.x);
  const double t = std::min(p1.y, p2.y), b = std::max(p1.y, p2.y);
  const double w = r - l, h = b - t;
  const double radius = 0.075 * std::max(w, h);
  // Each radius is held to 45 percent of its side, so opposite corners never meet. A box of 400 by
  // 40 has radius 30, which stays 30 across but becomes 18 down.
  const double rx = std::min(radius, 0.45 * w), ry = std::min(radius, 0.45 * h);
  TPolygon pts;
  constexpr int kSteps = 8;
  // Adds nine points over a quarter turn. With y pointing down, 270 degrees is up, so the corners
  // follow each other clockwise on screen from the top right.
  auto corner = [&](double cx, double cy, double startDeg) {
    for (int i = 0; i <= kSteps; ++i) {
      const double a = (startDeg + 90.0 * i / kSteps) * std::numbers::pi / 180;
      pts.push_back({RoundI(cx + rx * std::cos(a)), RoundI(cy + ry * std::sin(a))});
    }
  };
  corner(r - rx, t + ry, 270);
  corner(r - rx, b - ry, 0);
  corner(l + rx, b - ry, 90);
  corner(l + rx, t + ry, 180);
  return pts;
}

// Returns steps + 1 points including both ends; steps is a divisor and must be at least 1.
TPolygon BezierPoints(TPointI from, TPointI control, TPointI to, int steps) {
  TPolygon pts;
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps, u = 1 - t;
    pts.push_back({RoundI(u * u * from.x + 2 * u * t * control.x + t * t * to.x),
                   RoundI(u * u * from.y + 2 * u * t * control.y + t * t * to.y)});
  }
  return pts;
}

TPolygon QuadraticSplinePoints(const TPolygon& c, int stepsPerSegment) {
  if (c.size() < 3) return c;
  // Each inner control point bends one quadratic piece; pieces meet at the midpoints between
  // inner control points.
  TPolygon pts;
  TPointI start = c.front();
  for (size_t i = 1; i + 1 < c.size(); ++i) {
    const bool last = i + 2 == c.size();
    const TPointI end = last ? c.back() : TPointI{(c[i].x + c[i + 1].x) / 2, (c[i].y + c[i + 1].y) / 2};
    TPolygon piece = BezierPoints(start, c[i], end, stepsPerSegment);
    // A later piece begins where the one before ended, so its first point is skipped. Four control
    // points at 16 steps give 17 + 16 = 33 points.
    pts.insert(pts.end(), piece.begin() + (pts.empty() ? 0 : 1), piece.end());
    start = end;
  }
  return pts;
}

// The wave swings 2 pixels to either side. The loop runs at least once, so ends with equal x still
// give two points.
TPolygon WavePoints(TPointI a, TPointI b) {
  const TPointI left = a.x <= b.x ? a : b;
  const TPointI right = a.x <= b.x ? b : a;
  TPolygon pts{left};
  double x = left.x, phase = 0;
  int k = 1;
  // The step sizes give one visible vertex every 20 steps (2.5 pixels) and a period of 120 steps.
  do {
    x += 0.1256;
    const double y = left.y - 2 * std::sin(phase);
    if (k == 1) {
      pts.push_back({static_cast<int>(std::trunc(x)), static_cast<int>(std::trunc(y))});
      k = 2;
    } else if (++k > 20) {
      k = 1;
    }
    phase += std::numbers::pi / 60;
  } while (x <= right.x);
  return pts;
}

// The first vertex sets both radius and direction. For n = 4, centre (0, 0) and vertex (10, 0),
// the rest are (0, 10), (-10, 0), (0, -10) and (10, 0) again.
TPolygon RegularPolygonVertices(TPointI c, TPointI v, int n) {
  if (n < 3 || n > 100) return {};
  const double dx = v.x - c.x, dy = v.y - c.y;
  const double r = std::hypot(dx, dy), theta0 = std::atan2(dy, dx);
  TPolygon pts;
  for (int i = 0; i < n; ++i) {
    const double a = theta0 + 2 * std::numbers::pi * i / n;
    pts.push_back({c.x + RoundI(r * std::cos(a)), c.y + RoundI(r * std::sin(a))});
  }
  pts.push_back(pts.front());
  return pts;
}

TRectF ResizeFrame(const TRectF& s, int handle, double dx, double dy, bool symmetric) {
  TRectF r = s;
  const bool left = handle == 1 || handle == 5 || handle == 8;
  const bool right = handle == 3 || handle == 6 || handle == 7;
  const bool top = handle == 2 || handle == 5 || handle == 6;
  const bool bottom = handle == 4 || handle == 7 || handle == 8;
  if (handle == 0) {
    r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
    return r;
  }
  if (left) r.left += dx;
  if (right) r.right += dx;
  if (top) r.top += dy;
  if (bottom) r.bottom += dy;
  if (symmetric) {
    const double cx = (s.left + s.right) / 2, cy = (s.top + s.bottom) / 2;
    if (left || right) {
      // Being a distance, the half size grows again once the side is dragged past the centre. A
      // frame from 0 to 100 whose right side moves by -30 becomes 30 to 70.
      const double half = std::max(2.0, std::abs((left ? r.left : r.right) - cx));
      r.left = cx - half, r.right = cx + half;
    }
    if (top || bottom) {
      const double half = std::max(2.0, std::abs((top ? r.top : r.bottom) - cy));
      r.top = cy - half, r.bottom = cy + half;
    }
  } else {
    // The dragged side stops 1 short of the opposite one, so the frame cannot turn inside out.
    if (r.right - r.left < 1) (left ? r.left : r.right) = left ? r.right - 1 : r.left + 1;
    if (r.bottom - r.top < 1) (top ? r.top : r.bottom) = top ? r.bottom - 1 : r.top + 1;
  }
  return r;
}

}  // namespace trv::wb
