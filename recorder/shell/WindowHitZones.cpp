/*
 * Turns a press point into a border zone and a drag into a new window geometry, using plain
 * integers and no stored state. The caller keeps the geometry from the start of the drag and
 * passes the whole movement since then, not the last step.
 */
#include "WindowHitZones.h"

#include <algorithm>

namespace trv::shell {
namespace {

// Right and bottom are exclusive, so neighbouring zones share no pixel.
bool In(int x, int y, int left, int top, int right, int bottom) {
  return x >= left && x < right && y >= top && y < bottom;
}

}  // namespace

// In an 800 x 600 window with border 10, (795, 5) is TopRight. In a window narrower than two
// borders the corners overlap and the earlier test wins.
HitZone HitTestZone(int x, int y, int w, int h, int b) {
  if (!In(x, y, 0, 0, w, h)) return HitZone::None;
  if (In(x, y, 0, 0, b, b)) return HitZone::TopLeft;
  if (In(x, y, w - b, h - b, w, h)) return HitZone::BottomRight;
  if (In(x, y, w - b, 0, w, b)) return HitZone::TopRight;
  if (In(x, y, 0, h - b, b, h)) return HitZone::BottomLeft;
  if (In(x, y, b, 0, w - b, b)) return HitZone::Top;
  if (In(x, y, 0, b, b, h - b)) return HitZone::Left;
  if (In(x, y, w - b, b, w, h - b)) return HitZone::Right;
  if (In(x, y, b, h - b, w - b, h)) return HitZone::Bottom;
  return HitZone::None;
}

Geometry ResizeByZone(HitZone zone, const Geometry& s, int dx, int dy, int minW, int minH) {
  const bool left = zone == HitZone::Left || zone == HitZone::TopLeft || zone == HitZone::BottomLeft;
  const bool right = zone == HitZone::Right || zone == HitZone::TopRight || zone == HitZone::BottomRight;
  const bool top = zone == HitZone::Top || zone == HitZone::TopLeft || zone == HitZone::TopRight;
  const bool bottom = zone == HitZone::Bottom || zone == HitZone::BottomLeft || zone == HitZone::BottomRight;
  Geometry g = s;
  if (right) g.width = std::max(minW, s.width + dx);
  if (bottom) g.height = std::max(minH, s.height + dy);
  if (left) {
    g.width = std::max(minW, s.width - dx);
    // Uses the clamped width to hold the right edge: x 100, width 300, dx 250 and minimum 200 give
    // width 200 and x 200, edge still 400.
    g.x = s.x + s.width - g.width;
  }
  if (top) {
    g.height = std::max(minH, s.height - dy);
    g.y = s.y + s.height - g.height;
  }
  return g;
}

Geometry ResizeByGrip(const Geometry& w, int cursorX, int cursorY, int minW, int minH) {
  return {w.x, w.y, std::max(minW, cursorX - w.x), std::max(minH, cursorY - w.y)};
}

}  // namespace trv::shell
