#pragma once
// Where a press on the frameless main window moves or sizes it. Zones are tested in a fixed
// order so that corners win over edges.
namespace trv::shell {

enum class HitZone { None, TopLeft, BottomRight, TopRight, BottomLeft, Top, Left, Right, Bottom };

inline constexpr int kHitBorder = 10;

// (x, y) in window coordinates of a window width x height.
HitZone HitTestZone(int x, int y, int width, int height, int border = kHitBorder);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

// The window geometry after dragging zone by (dx, dy) from start; width and height stay at
// least minWidth x minHeight, the opposite edge stays put.
Geometry ResizeByZone(HitZone zone, const Geometry& start, int dx, int dy, int minWidth, int minHeight);

// The size grip: the window's bottom-right corner follows the cursor (screen coordinates).
Geometry ResizeByGrip(const Geometry& window, int cursorX, int cursorY, int minWidth, int minHeight);

}  // namespace trv::shell
