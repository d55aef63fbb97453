/*
 * Draws marks into a transparent overlay image and works out window heights for camera pictures.
 * Down, Move and Up turn view points into overlay points with ToPicture and share start_, last_
 * and drawing_ through a drag. Pen strokes go into the overlay as the mouse moves, while shapes,
 * arrows and erased areas reach it only in Up; until then PaintPreview shows them on the view.
 * SetPictureSize must have been given a real size first, because Down ignores input while there is
 * no overlay.
 */
#include "HighCameraPaintUnit.h"

#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace trv {

std::array<QPoint, 2> ArrowHeadCorners(QPoint s, QPoint e) {
  // Screen y grows downwards; the angle is measured with y pointing up.
  const double a = std::atan2(-(e.y() - s.y()), e.x() - s.x());
  const double k = 25.0 * std::numbers::pi / 180.0;
  auto corner = [&](double angle) {
    // Steps back from E against the line's direction; the y term is added because screen y is
    // flipped. For S = (0,0), E = (100,0) the corners are (91,-4) and (91,4).
    return QPoint(static_cast<int>(std::nearbyint(e.x() - 10.0 * std::cos(angle))),
                  static_cast<int>(std::nearbyint(e.y() + 10.0 * std::sin(angle))));
  };
  return {corner(a - k), corner(a + k)};
}

void DrawArrow(QPoint s, QPoint e, QPainter& canvas) {
  // Equal points have no direction; atan2(0, 0) would yield a head pointing right.
  if (s == e) return;
  canvas.drawLine(s, e);
  const auto c = ArrowHeadCorners(s, e);
  canvas.drawPolygon(QPolygon({e, c[0], c[1]}));
}

int HighCameraRatioHeight(int canvasWidth, int num, int den, int stripHeight) {
  if (canvasWidth <= 0 || num <= 0 || den <= 0) return stripHeight;
  // Multiplying as double before dividing avoids integer overflow and truncation: 800 wide at 16:9
  // with a strip of 40 gives 450 + 40 = 490.
  return static_cast<int>(std::nearbyint(static_cast<double>(canvasWidth) * den / num)) + stripHeight;
}

int HighCameraWindowHeight(int windowWidth, int cameraWidth, int cameraHeight) {
  if (cameraWidth <= 0 || cameraHeight <= 0) return static_cast<int>(std::nearbyint(windowWidth * 9.0 / 16.0));
  return static_cast<int>(std::nearbyint(static_cast<double>(windowWidth) * cameraHeight / cameraWidth));
}

void THighCameraAnnotations::SetPictureSize(QSize size) {
  // An unchanged size returns early, so repeated calls neither reallocate nor resample the marks.
  if (size.isEmpty() || size == overlay_.size()) return;
  // A new picture size keeps what was drawn, stretched onto the new picture.
  QImage next(size, QImage::Format_ARGB32_Premultiplied);
  next.fill(Qt::transparent);
  if (!overlay_.isNull()) {
    QPainter p(&next);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint(0, 0), size), overlay_);
  }
  overlay_ = next;
}

void THighCameraAnnotations::Clear() {
  if (!overlay_.isNull()) overlay_.fill(Qt::transparent);
}

QPoint THighCameraAnnotations::ToPicture(QPoint v, QSize view) const {
  if (view.isEmpty() || overlay_.isNull()) return v;
  // Points dragged outside the view stick to its edge. With a view 400 wide and an overlay 1600
  // wide, x = 100 becomes 400 and x = -5 becomes 0.
  const int x = std::clamp(v.x(), 0, view.width()), y = std::clamp(v.y(), 0, view.height());
  return {static_cast<int>(std::nearbyint(static_cast<double>(x) * overlay_.width() / view.width())),
          static_cast<int>(std::nearbyint(static_cast<double>(y) * overlay_.height() / view.height()))};
}

double THighCameraAnnotations::PenScale(QSize view) const {
  if (view.isEmpty() || overlay_.isNull()) return 1.0;
  return static_cast<double>(overlay_.width()) / view.width();
}

void THighCameraAnnotations::ApplyPen(QPainter& p, QSize view) const {
  p.setRenderHint(QPainter::Antialiasing);
  // PenWidth is in view pixels, so it grows with the picture: 2 in a view 400 wide becomes 8 on an
  // overlay 1600 wide. The floor of 1 keeps lines visible when the overlay is smaller than the
  // view.
  p.setPen(QPen(PenColor, std::max(1.0, PenWidth * PenScale(view)), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

namespace {
// The rectangle with corners a and b, whichever way it was dragged.
QRect Corners(QPoint a, QPoint b) {
  // QRect counts both corners as inside: (10,5) and (4,9) give a rectangle 7 wide and 5 high, and
  // equal points give a single pixel.
  return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())), QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}
}  // namespace

void THighCameraAnnotations::DrawShape(QPainter& p, QPoint a, QPoint b) const {
  const QRect r = Corners(a, b);
  if (Tool == THighCameraTool::Rectangle) p.drawRect(r);
  else if (Tool == THighCameraTool::Ellipse) p.drawEllipse(r);
}

void THighCameraAnnotations::Down(QPoint v, QSize view) {
  if (Tool == THighCameraTool::Pointer || overlay_.isNull()) return;
  drawing_ = true;
  // Both points start equal, so the first pen segment begins at the press and a shape starts with
  // no extent.
  start_ = last_ = ToPicture(v, view);
  if (Tool == THighCameraTool::Pen) {  // a click leaves a dot
    QPainter painter(&overlay_);
    ApplyPen(painter, view);
    painter.drawPoint(start_);
  }
}

void THighCameraAnnotations::Move(QPoint v, QSize view) {
  const QPoint p = ToPicture(v, view);
  if (drawing_ && Tool == THighCameraTool::Pen) {
    QPainter painter(&overlay_);
    ApplyPen(painter, view);
    painter.drawLine(last_, p);
  }
  // For the other tools this is the only effect of a move; PaintPreview reads the new end point.
  last_ = p;
}

void THighCameraAnnotations::Up(QPoint v, QSize view) {
  if (!drawing_) return;
  // Brings last_ to the release point and draws the pen's final segment. It runs before the
  // painter below is made, as an image can have only one active painter.
  Move(v, view);
  QPainter painter(&overlay_);
  switch (Tool) {
    case THighCameraTool::AreaEraser:
      // Clear mode wipes the pixels; under the default mode, painting with a transparent colour
      // would change nothing.
      painter.setCompositionMode(QPainter::CompositionMode_Clear);
      painter.fillRect(Corners(start_, last_), Qt::transparent);
      break;
    case THighCameraTool::Rectangle:
    case THighCameraTool::Ellipse:
      ApplyPen(painter, view);
      painter.setBrush(Qt::NoBrush);
      DrawShape(painter, start_, last_);
      break;
    case THighCameraTool::Arrow:
      ApplyPen(painter, view);
      painter.setBrush(PenColor);
      DrawArrow(start_, last_, painter);
      break;
    default:
      break;
  }
  drawing_ = false;
}

void THighCameraAnnotations::PaintPreview(QPainter& p, QSize view) const {
  // Pen strokes are already in the overlay and need no preview.
  if (!drawing_ || Tool == THighCameraTool::Pen || overlay_.isNull() || view.isEmpty()) return;
  p.save();
  // Lets the stored overlay points be drawn on the view as they are. It also cancels PenScale
  // along the width: 8 overlay pixels at a factor of 0.25 show as 2.
  p.scale(static_cast<double>(view.width()) / overlay_.width(), static_cast<double>(view.height()) / overlay_.height());
  if (Tool == THighCameraTool::AreaEraser) {
    // A pen of width 0 is cosmetic: one pixel wide whatever the scale.
    p.setPen(QPen(Qt::white, 0, Qt::DashDotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(Corners(start_, last_));
  } else {
    ApplyPen(p, view);
    if (Tool == THighCameraTool::Arrow) {
      p.setBrush(PenColor);
      DrawArrow(start_, last_, p);
    } else {
      p.setBrush(Qt::NoBrush);
      DrawShape(p, start_, last_);
    }
  }
  p.restore();
}

}  // namespace trv
