/*
 * Pure calculations on rectangles for the desktop tools, with no window or state involved.
 * LightAt() builds on KeepInside(); the other functions stand alone.
 */
#include "DesktopToolGeometry.h"

#include <algorithm>

namespace trv::desktop {

QRect DragEdge(const QRect& start, TGripEdge edge, QPoint delta, QSize minSize) {
  int left = start.left(), top = start.top();
  // QRect::right() is left + width - 1, so the far edges are computed here to make right - left
  // the width.
  int right = left + start.width(), bottom = top + start.height();  // exclusive
  switch (edge) {
    case TGripEdge::Top:
      top = std::min(top + delta.y(), bottom - minSize.height());
      break;
    case TGripEdge::Left:
      // With left 100, right 400 and a minimum width of 100, a delta of 250 gives min(350, 300) =
      // 300: the width stops at 100 and the right edge stays at 400.
      left = std::min(left + delta.x(), right - minSize.width());
      break;
    case TGripEdge::Bottom:
      bottom = std::max(bottom + delta.y(), top + minSize.height());
      break;
    case TGripEdge::Right:
      right = std::max(right + delta.x(), left + minSize.width());
      break;
  }
  return QRect(left, top, right - left, bottom - top);
}

QRect KeepInside(QRect r, const QRect& bounds) {
  // Shrinking comes first; otherwise a rectangle larger than bounds would stick out on one side
  // whichever way it was moved.
  r.setWidth(std::min(r.width(), bounds.width()));
  r.setHeight(std::min(r.height(), bounds.height()));
  if (r.left() < bounds.left()) r.moveLeft(bounds.left());
  if (r.top() < bounds.top()) r.moveTop(bounds.top());
  if (r.right() > bounds.right()) r.moveRight(bounds.right());
  if (r.bottom() > bounds.bottom()) r.moveBottom(bounds.bottom());
  return r;
}

QRect LightAt(QPoint cursor, QSize light, QSize window) {
  // A 100 x 100 light with the cursor at (10, 10) starts at (-40, -40) and is then moved to (0,
  // 0).
  const QRect r(cursor.x() - light.width() / 2, cursor.y() - light.height() / 2, light.width(), light.height());
  return KeepInside(r, QRect(QPoint(0, 0), window));
}

QSize CornerDragSize(QSize current, QPoint client, QSize minSize) {
  if (client.x() >= minSize.width() && client.y() >= minSize.height()) return QSize(client.x(), client.y());
  return current;
}

QRect ToolTargetRect(const TCanvasViewport& v, int inset) {
  int w = v.scrollBox.width(), h = v.scrollBox.height();
  if (v.horizontalBar) {
    w -= 2;
    h -= v.barThickness;
  }
  if (v.verticalBar) {
    w -= v.barThickness;
    h -= 2;
  }
  QPoint topLeft = v.dockTopLeft;
  if (v.canvas.width() < w) {
    // Each axis is decided separately: a canvas 500 wide in an 800 wide box gives 501 and the
    // canvas's own x, while y can still come from the dock.
    w = v.canvas.width() + 1;
    topLeft.setX(v.canvasTopLeft.x());
  }
  if (v.canvas.height() < h) {
    h = v.canvas.height() + 1;
    topLeft.setY(v.canvasTopLeft.y());
  }
  // The size stays at least 1 x 1 even when the bars take up the whole box.
  return QRect(topLeft + QPoint(inset, inset), QSize(std::max(w, 1), std::max(h, 1)));
}

}  // namespace trv::desktop
