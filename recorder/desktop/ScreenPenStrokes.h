#pragma once
// The handwriting of the screen pen: strokes with their colour, width and transparency, kept
// apart from any window so that adding, erasing whole strokes, clearing and painting can be
// used and tested on their own.
#include <QColor>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <vector>

class QPainter;

namespace trv::desktop {

struct TPenStroke {
  std::vector<QPointF> points;
  QColor color = Qt::red;  // opaque
  double width = 3;        // pixels
  int transparency = 0;    // 0 opaque ... 255 invisible
  QRectF bounds;           // the points' box grown by half the width
};

class TScreenPenStrokes {
 public:
  // Starts a new stroke at p, drawn on top of the others.
  void Begin(QPointF p, const QColor& color, double width, int transparency);
  // Adds a point to the stroke begun last; returns the area that changed on the screen.
  QRect Extend(QPointF p);
  // Appends a finished stroke.
  void Add(TPenStroke stroke);
  // Removes the topmost stroke within reach of p (a touch removes a whole stroke) and returns
  // the area it covered; empty when nothing was there.
  QRect HitDelete(QPointF p, double reach = 3);
  // Removes every stroke; returns the area they covered.
  QRect Clear();
  // Paints the strokes that meet `area` (the painter may be clipped to it).
  void Render(QPainter& painter, const QRect& area) const;

  size_t Count() const { return strokes_.size(); }
  const TPenStroke& At(size_t i) const { return strokes_[i]; }

 private:
  std::vector<TPenStroke> strokes_;
};

// Ink widths are given in the pen's own unit: 50 to the pixel, so the width menu's "3px"
// (150) draws three pixels wide.
constexpr double kInkUnitsPerPixel = 50.0;

}  // namespace trv::desktop
