/*
 * Keeps the strokes in drawing order and paints, extends and hit-tests them. Each stroke carries a
 * bounding box that includes half the pen width, and painting and erasing use it to skip strokes
 * that are too far away. Begin opens a stroke and Extend lengthens the last one, so an Add in
 * between would redirect the following points. The changing calls other than Begin and Add return
 * the area to repaint.
 */
#include "ScreenPenStrokes.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace trv::desktop {
namespace {

QRectF Around(QPointF p, double half) { return QRectF(p.x() - half, p.y() - half, 2 * half, 2 * half); }

// Projects `p` onto the line and limits `t` to the segment. For a = (0, 0) and b = (10, 0), the
// point (5, 3) gives t = 0.5 and distance 3, while (13, 4) has t cut from 1.3 to 1 and distance 5.
// Equal ends give the distance to that point.
double SegmentDistance(QPointF p, QPointF a, QPointF b) {
  const QPointF ab = b - a;
  const double len2 = ab.x() * ab.x() + ab.y() * ab.y();
  double t = len2 > 0 ? ((p.x() - a.x()) * ab.x() + (p.y() - a.y()) * ab.y()) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const QPointF d = p - (a + t * ab);
  return std::hypot(d.x(), d.y());
}

// Antialiasing reaches one pixel beyond the pen.
QRect Covered(const QRectF& r) { return r.toAlignedRect().adjusted(-2, -2, 2, 2); }

QPen StrokePen(const TPenStroke& s) {
  QColor c = s.color;
  // Transparency runs opposite to alpha: 0 becomes 255 and 200 becomes 55.
  c.setAlpha(255 - std::clamp(s.transparency, 0, 255));
  QPen pen(c, s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  return pen;
}

}  // namespace

void TScreenPenStrokes::Begin(QPointF p, const QColor& color, double width, int transparency) {
  TPenStroke s;
  s.points.push_back(p);
  s.color = color;
  s.width = std::max(width, 1.0);
  s.transparency = transparency;
  s.bounds = Around(p, s.width / 2);
  strokes_.push_back(std::move(s));
}

QRect TScreenPenStrokes::Extend(QPointF p) {
  if (strokes_.empty()) return {};
  TPenStroke& s = strokes_.back();
  // Copied, not referenced, since push_back may move the points in memory.
  const QPointF last = s.points.back();
  s.points.push_back(p);
  const QRectF seg = Around(last, s.width / 2).united(Around(p, s.width / 2));
  s.bounds = s.bounds.united(seg);
  return Covered(seg);
}

void TScreenPenStrokes::Add(TPenStroke stroke) {
  if (stroke.points.empty()) return;
  // The box is worked out here, so whatever the caller put into `bounds` is overwritten.
  QRectF b = Around(stroke.points.front(), stroke.width / 2);
  for (QPointF p : stroke.points) b = b.united(Around(p, stroke.width / 2));
  stroke.bounds = b;
  strokes_.push_back(std::move(stroke));
}

QRect TScreenPenStrokes::HitDelete(QPointF p, double reach) {
  // Newest first, so the stroke on top goes, and at most one per call. Testing before the
  // decrement lets the unsigned index reach 0 without wrapping.
  for (size_t i = strokes_.size(); i-- > 0;) {
    const TPenStroke& s = strokes_[i];
    if (!s.bounds.adjusted(-reach, -reach, reach, reach).contains(p)) continue;
    // A stroke 10 wide with a reach of 3 is hit up to 8 from its middle line.
    const double limit = s.width / 2 + reach;
    bool hit = s.points.size() == 1 && SegmentDistance(p, s.points[0], s.points[0]) <= limit;
    for (size_t k = 1; !hit && k < s.points.size(); ++k) hit = SegmentDistance(p, s.points[k - 1], s.points[k]) <= limit;
    if (!hit) continue;
    // Taken before the erase, after which `s` no longer refers to this stroke.
    const QRect area = Covered(s.bounds);
    strokes_.erase(strokes_.begin() + static_cast<std::ptrdiff_t>(i));
    return area;
  }
  return {};
}

QRect TScreenPenStrokes::Clear() {
  QRect area;
  for (const TPenStroke& s : strokes_) area = area.united(Covered(s.bounds));
  strokes_.clear();
  return area;
}

void TScreenPenStrokes::Render(QPainter& painter, const QRect& area) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  const QRectF reach = QRectF(area).adjusted(-2, -2, 2, 2);
  for (const TPenStroke& s : strokes_) {
    if (!s.bounds.intersects(reach)) continue;
    painter.setPen(StrokePen(s));
    if (s.points.size() == 1) {
      painter.drawPoint(s.points.front());
      continue;
    }
    // Only the runs of segments that reach the area are stroked, so that a long stroke costs
    // what its visible part costs; each run is one path, so a see-through stroke does not
    // darken where its segments meet.
    const double half = s.width / 2;
    size_t k = 1;
    while (k < s.points.size()) {
      auto meets = [&](size_t i) {
        return Around(s.points[i - 1], half).united(Around(s.points[i], half)).intersects(reach);
      };
      if (!meets(k)) {
        ++k;
        continue;
      }
      // Segment k joins points k - 1 and k. If only segments 2 and 3 meet the area, `first` is 1
      // and the loop stops at k = 4, so the 3 points 1 to 3 are drawn.
      const size_t first = k - 1;
      while (k < s.points.size() && meets(k)) ++k;
      painter.drawPolyline(s.points.data() + first, static_cast<int>(k - first));
    }
  }
  painter.restore();
}

}  // namespace trv::desktop
