#pragma once
// Arithmetic of the curtain's and the spotlight's grips and of where the tools are laid over
// the canvas, kept apart from the windows.
#include <QPoint>
#include <QRect>
#include <QSize>

namespace trv::desktop {

enum class TGripEdge { Top, Left, Bottom, Right };

// The curtain and the spotlight window never get smaller than this, nor the light.
inline constexpr QSize kMinToolWindow{100, 100};
inline constexpr QSize kMinLight{20, 20};

// `start` with one edge moved by `delta` (where the mouse is now less where it was pressed),
// the opposite edge staying put; the rectangle keeps at least `minSize`, so dragging an edge
// past the opposite one stops at the minimum instead of turning the size negative.
QRect DragEdge(const QRect& start, TGripEdge edge, QPoint delta, QSize minSize);

// r moved (and, only when larger, shrunk) so that it lies inside bounds.
QRect KeepInside(QRect r, const QRect& bounds);

// The light centred on the cursor, kept inside the window.
QRect LightAt(QPoint cursor, QSize light, QSize window);

// The new size when the corner grip is dragged to `client` (window coordinates): unchanged
// unless both sides reach the minimum.
QSize CornerDragSize(QSize current, QPoint client, QSize minSize = kMinToolWindow);

// Where a tool covers the visible canvas: from the dock's top-left on the screen, the scroll
// box's size less the scroll bars shown; where the canvas is smaller than the box (and so
// centred in it) the canvas itself plus one pixel, from the canvas's own top-left.
struct TCanvasViewport {
  QPoint dockTopLeft;  // screen position of the dock panel (the scroll box's top-left)
  QSize scrollBox;     // the section's scroll box
  bool horizontalBar = false;
  bool verticalBar = false;
  int barThickness = 0;
  QSize canvas;            // the canvas view
  QPoint canvasTopLeft;    // its screen position
};
QRect ToolTargetRect(const TCanvasViewport& v, int inset);

// Top-left of a grip of the given size centred on p.
inline QPoint CenteredOn(QPoint p, QSize grip) { return p - QPoint(grip.width() / 2, grip.height() / 2); }

}  // namespace trv::desktop
