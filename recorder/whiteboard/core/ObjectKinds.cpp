// The built-in kinds of the object layer: lines, points, rectangles, ellipses, polygons and
// regular polygons, plus plain stand-ins for the teaching aids, pictures and text boxes until
// their own units register the real ones.
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>
#include <numbers>

#include "TeachingAidUnit.h"
#include "PictureLoader.h"
#include "TeachingAidsKinds.h"

namespace trv::wb {

namespace {

// fromRgba keeps the alpha byte; the QColor constructor that takes the same number would ignore it
// and paint opaque.
QColor Q(TColor32 c) { return QColor::fromRgba(c); }
QPointF QP(TPointI p) { return QPointF(p.x, p.y); }

QPolygonF ToQPolygon(const TPolygon& pts) {
  QPolygonF poly;
  poly.reserve(static_cast<qsizetype>(pts.size()));
  for (const auto& p : pts) poly << QP(p);
  return poly;
}

// Antialiased polyline; from 1.5 pixels on a thick line with rounded joins.
void Polyline(QPainter& p, const TPolygon& pts, bool closed, double width, TColor32 colour) {
  QPen pen(Q(colour), width < 1.5 ? 1.0 : width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  // Without this a closed outline would be filled with whatever brush the painter last held.
  p.setBrush(Qt::NoBrush);
  const QPolygonF poly = ToQPolygon(pts);
  closed ? p.drawPolygon(poly) : p.drawPolyline(poly);
}

// The even-odd rule matches PointInPolygonEvenOdd, so a polygon that crosses itself has its hole
// in the same place when painted and when hit.
void Fill(QPainter& p, const TPolygon& pts, TColor32 colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(Q(colour));
  p.drawPolygon(ToQPolygon(pts), Qt::OddEvenFill);
}

void HandleSquares(QPainter& p, const TRulerBase& o, size_t count) {
  p.setPen(Qt::NoPen);
  p.setBrush(Q(o.ContrastColor));
  // Taking the smaller count lets callers ask for more squares than the object has handles at the
  // moment.
  for (size_t i = 0; i < std::min(count, o.Handles.size()); ++i) {
    const TRectI& r = o.Handles[i];
    p.drawRect(QRectF(r.left, r.top, r.Width(), r.Height()));
  }
}

// The two back corners lie at size from the tip, 0.45 radians (about 26 degrees) either side of
// the line back towards from. When both points are the same the angle is 0 and the head points
// right.
void ArrowHead(QPainter& p, TPointI tip, TPointI from, double size, TColor32 colour) {
  const double a = std::atan2(tip.y - from.y, tip.x - from.x);
  const QPointF t = QP(tip);
  QPolygonF head;
  head << t << t - QPointF(size * std::cos(a - 0.45), size * std::sin(a - 0.45))
       << t - QPointF(size * std::cos(a + 0.45), size * std::sin(a + 0.45));
  p.setPen(Qt::NoPen);
  p.setBrush(Q(colour));
  p.drawPolygon(head);
}

// A line's length label; none when both ends of the label come out at (0, 0).
void LineLengthLabel(QPainter& p, const TRulerLayer& layer, TPointI a, TPointI b, int dist, TColor32 colour) {
  // Seen from b the perpendicular changes sides, so the second distance is negated to bring both
  // label ends to the same side of the line.
  const TPointI q1 = PerpendicularPoint(a, b, dist), q2 = PerpendicularPoint(b, a, -dist);
  if (q1 == TPointI{} && q2 == TPointI{}) return;
  LengthLabel(p, layer, a, b, dist, colour);
}

// Styles 1 to 3 add arrow heads, 4 keeps the line vertical, 5 and 6 keep it horizontal, and 6 is
// drawn as a wave. CreateMove and HandleDrag both have to apply the direction rule, or a later
// drag would tilt the line.
class TLineKind : public TKindHandler {
 public:
  void Init(TRulerBase& o, const std::string&) const override {
    o.Handles.resize(2);
    o.HitPolygons.resize(1);
  }
  void UpdateGeometry(TRulerBase& o) const override {
    o.Handles.resize(2);
    o.Handles[0] = SquareAround(o.P1, o.PenWidth + 1);
    o.Handles[1] = SquareAround(o.P2, o.PenWidth + 1);
    // Widens the area that can be hit: a pen of width 1 gets 6 pixels on either side. The second
    // pair of corners is measured from P2 back to P1, which swaps the sides and lets the four
    // corners run round the strip without crossing.
    const int w = o.PenWidth + 5;
    o.HitPolygons.assign(1, {PerpendicularPoint(o.P1, o.P2, w), PerpendicularPoint(o.P1, o.P2, -w),
                             PerpendicularPoint(o.P2, o.P1, w), PerpendicularPoint(o.P2, o.P1, -w)});
  }
  void CreateMove(TRulerBase& o, TPointI p, TPointI) const override {
    if (o.Style == 4) o.SetP2({o.P1.x, p.y});
    else if (o.Style == 5 || o.Style == 6) o.SetP2({p.x, o.P1.y});
    else o.SetP2(SnapToAnchor(p, o.P1));
  }
  void HandleDrag(TRulerBase& o, int handle, TPointI p, TPointI) const override {
    TPointI& target = handle == 1 ? o.P1 : o.P2;
    // Handle numbers start at 1, so handle 1 belongs to Handles[0]. The reference above already
    // points to P2 for an unknown number, and this return keeps it from being written.
    if (handle != 1 && handle != 2) return;
    if (o.Style != 5 && o.Style != 6) target.y = p.y;
    if (o.Style != 4) target.x = p.x;
  }
  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    QPainter& p = ctx.painter;
    const int width = o.PenWidth + (ctx.highlighted ? 1 : 0);
    // Label and end circles are drawn first, so that the line lies over them.
    if (ctx.highlighted) {
      LineLengthLabel(p, ctx.layer, o.P1, o.P2, -18, o.ContrastColor);
      p.setPen(QPen(Q(o.MainColor), o.PenWidth + 1));
      p.setBrush(Qt::NoBrush);
      for (const TRectI& r : o.Handles) p.drawEllipse(QRectF(r.left, r.top, r.Width(), r.Height()));
    }
    // WavePoints stays at the height of the left end, which fits because this style is kept
    // horizontal. A wave has no arrow heads.
    if (o.Style == 6) {
      Polyline(p, WavePoints(o.P1, o.P2), false, width, o.MainColor);
      return;
    }
    Polyline(p, {o.P1, o.P2}, false, width, o.MainColor);
    if (o.Style == 1 || o.Style == 3) ArrowHead(p, o.P1, o.P2, width + 6, o.MainColor);
    if (o.Style == 2 || o.Style == 3) ArrowHead(p, o.P2, o.P1, width + 6, o.MainColor);
  }
};

// Uses P1 alone, so it counts as placed without P2 and moves just that point. It has no handles;
// highlighting shows as a rise in opacity from 200 to 255.
class TPointKind : public TKindHandler {
 public:
  void Init(TRulerBase& o, const std::string&) const override { o.HitPolygons.resize(1); }
  bool IsPlaced(const TRulerBase& o) const override { return o.P1Set; }
  void UpdateGeometry(TRulerBase& o) const override {
    // The hit square reaches 4 pixels beyond the painted radius on each side, which makes a small
    // point easier to catch.
    const TRectI r = SquareAround(o.P1, o.PenWidth + 5);
    o.HitPolygons.assign(1, {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}});
  }
  void Move(TRulerBase& o, int dx, int dy) const override { o.P1 = {o.P1.x + dx, o.P1.y + dy}; }
  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    const double r = o.PenWidth + 1;
    ctx.painter.setPen(Qt::NoPen);
    ctx.painter.setBrush(Q(WithAlpha(o.MainColor, ctx.highlighted ? 255 : 200)));
    ctx.painter.drawEllipse(QP(o.P1), r, r);
  }
};

// Kinds 8 to 11: P1 and P2 span the box, eight handles on corners and edge middles.
class TBoxKind : public TKindHandler {
 public:
  void Init(TRulerBase& o, const std::string&) const override {
    o.Handles.resize(8);
    o.HitPolygons.resize(1);
  }
  // Pictures and text boxes share this class but are never held square, whatever their style
  // number.
  bool KeepSquare(const TRulerBase& o) const { return (o.Kind == KindRect || o.Kind == KindEllipse) && o.Style == 2; }
  void UpdateGeometry(TRulerBase& o) const override {
    // The handles and the outline below read P3, P4 and the edge middles, so the box points are
    // brought up to date first.
    o.UpdateBoxPoints();
    const int half = o.PenWidth + 2;
    // This order fixes the handle numbers that HandleCursor and HandleDrag switch on: 1 to 4 are
    // the corners P1 to P4, then 5 top, 6 right, 7 bottom and 8 left.
    const TPointI pts[8] = {o.P1, o.P2, o.P3, o.P4, o.EdgeMids[0], o.EdgeMids[1], o.EdgeMids[2], o.EdgeMids[3]};
    o.Handles.resize(8);
    for (int i = 0; i < 8; ++i) o.Handles[i] = SquareAround(pts[i], half);
    o.HitPolygons.assign(1, Outline(o));
  }
  // P1 and P2 are opposite corners, so the path goes by way of P3 and P4 to avoid crossing itself.
  // Subclasses override this to change the hit polygon and the painted shape together.
  virtual TPolygon Outline(const TRulerBase& o) const { return {o.P1, o.P3, o.P2, o.P4}; }
  TCursorShape HandleCursor(const TRulerBase&, int handle) const override {
    switch (handle) {
      case 1: case 2: return TCursorShape::SizeNWSE;
      case 3: case 4: return TCursorShape::SizeNESW;
      case 5: case 7: return TCursorShape::SizeNS;
      default: return TCursorShape::SizeWE;
    }
  }
  // Uses the larger of the two signed offsets for both directions. From a press at (0, 0), a
  // pointer at (30, 10) gives (30, 30), while (-30, -10) gives (-10, -10).
  static TPointI Squared(TPointI p, TPointI press) {
    const int dx = p.x - press.x, dy = p.y - press.y;
    if (dy < dx) p.y = press.y + dx;
    else p.x = press.x + dy;
    return p;
  }
  void CreateMove(TRulerBase& o, TPointI p, TPointI press) const override {
    if (KeepSquare(o)) {
      o.SetP2(Squared(p, press));
    } else {
      o.SetP2(SnapToAnchor(p, o.P1));
    }
    o.P3 = {o.P2.x, o.P1.y};
    o.P4 = {o.P1.x, o.P2.y};
  }
  // Moves the dragged corner or edge along with the corners that share its sides. Where a limit
  // applies, a pointer at or past the opposite side stops 10 pixels before it: with P2.x at 200,
  // dragging the left edge to 250 gives 190. This keeps P1 at the upper left of P2.
  void HandleDrag(TRulerBase& o, int handle, TPointI p, TPointI press) const override {
    int x = p.x, y = p.y;
    const bool sq = KeepSquare(o);
    switch (handle) {
      case 1:
        if (sq) {
          const TPointI s = Squared(p, press);
          x = s.x, y = s.y;
        } else {
          if (x >= o.P2.x) x = o.P2.x - 10;
          if (y >= o.P2.y) y = o.P2.y - 10;
        }
        o.P1 = {x, y}, o.P3.y = y, o.P4.x = x;
        break;
      case 2:
        if (sq) {
          const TPointI s = Squared(p, press);
          x = s.x, y = s.y;
        } else {
          if (o.P1.x >= x) x = o.P1.x + 10;
          if (o.P1.y >= y) y = o.P1.y + 10;
        }
        o.P2 = {x, y}, o.P3.x = x, o.P4.y = y;
        break;
      case 3:
        if (y >= o.P4.y) y = o.P4.y - 10;
        if (!sq) {
          if (o.P4.x >= x) x = o.P4.x + 10;
          o.P1.y = y, o.P2.x = x, o.P3 = {x, y};
        } else {
          // The height decides and the width follows. With P4 at (100, 300) and y = 180, the right
          // side goes to 100 + 300 - 180 = 220, a square of 120.
          o.P1.y = y, o.P2.x = o.P4.x + o.P4.y - o.P1.y, o.P3 = {o.P2.x, y};
        }
        break;
      case 4:
        if (x >= o.P3.x) x = o.P3.x - 10;
        if (!sq) {
          if (o.P3.y >= y) y = o.P3.y + 10;
          o.P1.x = x, o.P2.y = y, o.P4 = {x, y};
        } else {
          // Here the width decides. With P3 at (300, 100) and x = 180, the bottom goes to 300 +
          // 100 - 180 = 220, again a square of 120.
          o.P1.x = x, o.P2.y = o.P3.x + o.P3.y - o.P1.x, o.P4 = {x, o.P2.y};
        }
        break;
      case 5:
        if (y >= o.P2.y) y = o.P2.y - 10;
        o.P1.y = y, o.P3.y = y;
        break;
      case 6:
        if (o.P1.x >= x) x = o.P1.x + 10;
        o.P2.x = x, o.P3.x = x;
        break;
      case 7:
        if (o.P1.y >= y) y = o.P1.y + 10;
        o.P2.y = y, o.P4.y = y;
        break;
      case 8:
        if (x >= o.P2.x) x = o.P2.x - 10;
        o.P1.x = x, o.P4.x = x;
        break;
      default:
        break;
    }
    o.UpdateBoxPoints();
  }
  void Move(TRulerBase& o, int dx, int dy) const override {
    TKindHandler::Move(o, dx, dy);
    o.UpdateBoxPoints();
  }
  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    const TColor32 k = WithAlpha(o.ContrastColor, o.Alpha);
    const TPolygon outline = Outline(o);
    Polyline(ctx.painter, outline, true, o.PenWidth, k);
    if (o.Filled) Fill(ctx.painter, outline, k);
    // A square shows its four corners only, since moving a single edge would break the equal
    // sides. The squares come last so that a fill does not cover them.
    if (ctx.highlighted) HandleSquares(ctx.painter, o, KeepSquare(o) ? 4 : 8);
  }
};

class TRectKind : public TBoxKind {
 public:
  // UpdateGeometry takes its hit polygon from here as well, so the rounded corners of style 1 are
  // also outside the area that can be hit.
  TPolygon Outline(const TRulerBase& o) const override {
    if (o.Style == 1) return RoundRectPoints(o.P1, o.P2);
    return TBoxKind::Outline(o);
  }
};

class TEllipseKind : public TBoxKind {
 public:
  TPolygon Outline(const TRulerBase& o) const override { return EllipsePoints(o.P1, o.P2); }
  // Unlike the rectangle, the handle squares lie beneath the outline, and the outline grows by 1
  // while highlighted.
  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    const TColor32 k = WithAlpha(o.ContrastColor, o.Alpha);
    if (ctx.highlighted) HandleSquares(ctx.painter, o, KeepSquare(o) ? 4 : 8);
    const TPolygon outline = Outline(o);
    Polyline(ctx.painter, outline, true, o.PenWidth + (ctx.highlighted ? 1 : 0), k);
    if (o.Filled) Fill(ctx.painter, outline, k);
  }
};

// Pictures (kind 10): the bitmap stretched into the box from P1 to P2, eight red handle squares
// while current or selected. A stretched picture is scaled once per box size and kept, so that
// repainting a page of large pictures costs one blit each.
class TPictureKind : public TBoxKind {
 public:
  void Init(TRulerBase& o, const std::string& source) const override {
    TBoxKind::Init(o, source);
    // An empty source or the word PASTE loads nothing and leaves Picture as it was.
    if (!source.empty() && source != "PASTE") {
      TPictureLoad loaded = LoadPicture(QString::fromStdString(source));
      o.Picture = std::move(loaded.image);
    }
    o.SetP1({10, 10});
  }
  // A picture that has its bitmap needs no second corner yet, because CreateUp derives it from the
  // bitmap's size.
  bool IsPlaced(const TRulerBase& o) const override { return o.P1Set && (o.P2Set || !o.Picture.isNull()); }
  bool CreateUp(TRulerBase& o, TPointI) const override {
    // Starts the box at natural size: a bitmap of 640 by 480 with P1 at (10, 10) puts P2 at (650,
    // 490). An object without a bitmap keeps the corner it was given.
    if (!o.Picture.isNull()) o.SetP2({o.P1.x + o.Picture.width(), o.P1.y + o.Picture.height()});
    return true;
  }
  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    if (!o.P1Set || !o.P2Set) return;
    const TRectI r = NormalizedRect(o.P1, o.P2);
    if (!o.Picture.isNull() && r.Width() > 0 && r.Height() > 0) {
      const QSize box(r.Width(), r.Height());
      // At natural size the bitmap is drawn directly and takes no place in the cache.
      if (box == o.Picture.size()) {
        ctx.painter.drawImage(QPoint(r.left, r.top), o.Picture);
      } else {
        const QImage& scaled = Scaled(o.Picture, box);
        // A null result stands for a box too large to keep scaled; the painter then stretches the
        // original on each repaint.
        if (scaled.isNull()) ctx.painter.drawImage(QRect(QPoint(r.left, r.top), box), o.Picture);
        else ctx.painter.drawImage(QPoint(r.left, r.top), scaled);
      }
    }
    if (ctx.highlighted) {
      ctx.painter.setPen(Qt::NoPen);
      ctx.painter.setBrush(Q(o.MainColor));
      for (const TRectI& h : o.Handles) ctx.painter.drawRect(QRectF(h.left, h.top, h.Width(), h.Height()));
    }
  }

 private:
  struct TScaled {
    // The key changes when the image's contents change, so an edited picture does not find its old
    // scaled copy.
    qint64 key = 0;
    QSize size;
    QImage image;
  };
  // The reference is good only until the next call, because adding or erasing an entry can move
  // the others. Entries leave in the order they came, not by last use, and while a picture is
  // resized each new size takes an entry.
  const QImage& Scaled(const QImage& src, QSize box) const {
    for (TScaled& c : cache_)
      if (c.key == src.cacheKey() && c.size == box) return c.image;
    if (cache_.size() >= kCacheEntries) cache_.erase(cache_.begin());
    // Multiplied in 64 bits so that a very large box cannot overflow. The null image is stored
    // like any other, so the size is found again without an attempt to scale.
    const bool huge = static_cast<int64_t>(box.width()) * box.height() > kMaxPixels;
    cache_.push_back({src.cacheKey(), box,
                      huge ? QImage() : src.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)});
    return cache_.back().image;
  }
  static constexpr size_t kCacheEntries = 32;
  // Mutable because Paint is const. One handler serves the pictures of its table and there is no
  // lock, so painting must stay on one thread.
  mutable std::vector<TScaled> cache_;
};

// Stand-in for text boxes until the text unit registers its editor and painter.
class TTextKind : public TBoxKind {
 public:
  void Init(TRulerBase& o, const std::string& source) const override {
    TBoxKind::Init(o, source);
    o.TextFont = QFont(QStringLiteral("宋体"));
    // Set in pixels rather than points, so the screen's resolution setting does not change the
    // size of the text.
    o.TextFont.setPixelSize(20);
    o.TextFont.setBold(true);
  }
  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    const TRectI r = NormalizedRect(o.P1, o.P2);
    const QRectF box(r.left, r.top, r.Width(), r.Height());
    // The background is capped at alpha 60 to keep the text readable: 255 is painted as 60, while
    // 30 stays 30.
    if (o.Filled) ctx.painter.fillRect(box, Q(WithAlpha(o.ContrastColor, std::min(o.Alpha, 60))));
    ctx.painter.setFont(o.TextFont);
    ctx.painter.setPen(Q(o.MainColor));
    ctx.painter.drawText(box.adjusted(4, 4, -4, -4), Qt::TextWordWrap, QString::fromStdString(o.Text));
    if (ctx.highlighted) HandleSquares(ctx.painter, o, 8);
  }
};

// Styles 4 and 6 have four points and the others three. Style 5 derives its third corner, and 6
// and 7 are drawn as curves controlled by the points.
class TPolygonKind : public TKindHandler {
 public:
  void Init(TRulerBase& o, const std::string&) const override {
    o.Handles.resize(4);
    o.HitPolygons.resize(1);
  }
  static bool FourPoints(const TRulerBase& o) { return o.Style == 4 || o.Style == 6; }
  void UpdateGeometry(TRulerBase& o) const override {
    if (o.Style == 5) {
      // The third corner stands at P1, square to P1-P2 and as far away as P2 is: (0, 0) and (30,
      // 40) give (-40, 30). It is derived again on each update, so it follows P1 and P2 whatever a
      // drag of handle 3 wrote.
      const double len = std::hypot(o.P2.x - o.P1.x, o.P2.y - o.P1.y);
      o.P3 = o.P4 = PerpendicularPoint(o.P1, o.P2, std::nearbyint(len));
    }
    // P3 is created beside P1 and P4 beside P2, so P4 comes before P3 here; in numerical order the
    // sides would cross.
    o.HitPolygons.assign(1, FourPoints(o) ? TPolygon{o.P1, o.P2, o.P4, o.P3} : TPolygon{o.P1, o.P2, o.P3});
    const int half = o.PenWidth + 2;
    o.Handles = {SquareAround(o.P1, half), SquareAround(o.P2, half), SquareAround(o.P3, half), SquareAround(o.P4, half)};
  }
  void CreateMove(TRulerBase& o, TPointI p, TPointI) const override {
    o.SetP2(p);
    if (FourPoints(o)) {
      // The opposite signs put both points on the same side of P1-P2, 120 pixels away, since the
      // second call looks back along the line.
      o.P3 = PerpendicularPoint(o.P1, o.P2, 120);
      o.P4 = PerpendicularPoint(o.P2, o.P1, -120);
    } else {
      // Lies below or above P1 at the pointer's height, which makes a right angle at P3. For style
      // 5 UpdateGeometry replaces it.
      o.P3 = {o.P1.x, p.y};
    }
  }
  void HandleDrag(TRulerBase& o, int handle, TPointI p, TPointI) const override {
    TPointI* pts[4] = {&o.P1, &o.P2, &o.P3, &o.P4};
    if (handle >= 1 && handle <= 4) *pts[handle - 1] = p;
  }
  void Move(TRulerBase& o, int dx, int dy) const override {
    for (TPointI* q : {&o.P1, &o.P2, &o.P3, &o.P4}) *q = {q->x + dx, q->y + dy};
  }
  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    QPainter& p = ctx.painter;
    o.OutlineWidth = ctx.highlighted ? 3 : 2;
    const TColor32 k = WithAlpha(o.ContrastColor, o.Alpha);
    switch (o.Style) {
      // The spline starts at P1 and ends at P4, with P3 and P2 bending it, while the Bezier runs
      // from P1 to P2 with P3 bending it. Both keep the straight polygon of their points as the
      // hit area.
      case 6: Polyline(p, QuadraticSplinePoints({o.P1, o.P3, o.P2, o.P4}), false, o.OutlineWidth, k); break;
      case 7: Polyline(p, BezierPoints(o.P1, o.P3, o.P2), false, o.OutlineWidth, k); break;
      default: Polyline(p, o.HitPolygons[0], true, o.OutlineWidth, k); break;
    }
    if (ctx.highlighted) HandleSquares(p, o, FourPoints(o) ? 4 : 3);
    if (o.Filled) Fill(p, o.HitPolygons[0], k);
  }
};

// P1 is the centre, P2 the first vertex, and Style the number of corners.
class TRegularPolygonKind : public TKindHandler {
 public:
  void Init(TRulerBase& o, const std::string&) const override {
    // Clamped because a negative style would turn into an enormous unsigned size. UpdateGeometry
    // later builds the real list.
    o.Handles.resize(std::clamp(o.Style, 0, 100));
    o.HitPolygons.resize(1);
  }
  void UpdateGeometry(TRulerBase& o) const override {
    TPolygon v = RegularPolygonVertices(o.P1, o.P2, o.Style);
    o.Handles.clear();
    // The outline repeats its first vertex, which must not get a second handle. Writing the test
    // as i + 1 also copes with the empty outline of a style outside 3 to 100, where size() - 1
    // would wrap round.
    for (size_t i = 0; i + 1 < v.size(); ++i) o.Handles.push_back(SquareAround(v[i], o.PenWidth + 2));
    o.HitPolygons.assign(1, std::move(v));
  }
  // The handle number is not used: whichever vertex is taken, P2 goes to the pointer, so the
  // polygon turns and scales about its centre.
  void HandleDrag(TRulerBase& o, int, TPointI p, TPointI) const override { o.P2 = SnapToAnchor(p, o.P1); }
  void Move(TRulerBase& o, int dx, int dy) const override {
    for (TPointI* q : {&o.P1, &o.P2, &o.P3, &o.P4}) *q = {q->x + dx, q->y + dy};
  }
  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    o.OutlineWidth = ctx.highlighted ? 3 : 2;
    const TColor32 k = WithAlpha(o.ContrastColor, o.Alpha);
    // Drawn as an open line because the points already end where they began.
    Polyline(ctx.painter, o.HitPolygons[0], false, o.OutlineWidth, k);
    if (ctx.highlighted) HandleSquares(ctx.painter, o, o.Handles.size());
    if (o.Filled) Fill(ctx.painter, o.HitPolygons[0], k);
  }
};

// Stand-in for the teaching aids (kinds 0 to 5) until their unit registers them: a bar from P1
// to P2 with one handle at P2.
class TAidStandIn : public TKindHandler {
 public:
  void Init(TRulerBase& o, const std::string&) const override {
    o.Handles.resize(o.Kind == KindAngleGauge ? 2 : 1);
    o.HitPolygons.resize(1);
  }
  void UpdateGeometry(TRulerBase& o) const override {
    o.Handles.assign(1, SquareAround(o.P2, 6));
    // The angle gauge's handles are P3 and then P1, the order HandleDrag relies on when it maps
    // handle 1 to P3.
    if (o.Kind == KindAngleGauge) o.Handles = {SquareAround(o.P3, 6), SquareAround(o.P1, 6)};
    o.HitPolygons.assign(1, {PerpendicularPoint(o.P1, o.P2, 30), PerpendicularPoint(o.P1, o.P2, -30),
                             PerpendicularPoint(o.P2, o.P1, 30), PerpendicularPoint(o.P2, o.P1, -30)});
  }
  // The kinds up to the isosceles set square use the winding rule and report part 1, even on a
  // miss; the rest go through the base handler's test.
  bool HitBody(const TRulerBase& o, TPointI p, int& part) const override {
    if (o.Kind <= KindIsoscelesSetSquare) {
      part = 1;
      return PointInPolygonWinding(o.HitPolygons[0], p);
    }
    return TKindHandler::HitBody(o, p, part);
  }
  // An angle gauge takes two releases. The first sets SecondArm and returns false, so creation
  // goes on with the second arm; the next one returns true and ends it.
  bool CreateUp(TRulerBase& o, TPointI) const override {
    if (o.Kind != KindAngleGauge) return true;
    if (!o.SecondArm) {
      o.SecondArm = true;
      return false;
    }
    return true;
  }
  void HandleDrag(TRulerBase& o, int handle, TPointI p, TPointI) const override {
    if (o.Kind == KindAngleGauge) (handle == 1 ? o.P3 : o.P1) = p;
    else o.P2 = SnapToAnchor(p, o.P1);
  }
  void Move(TRulerBase& o, int dx, int dy) const override {
    TKindHandler::Move(o, dx, dy);
    // The base move does not cover these extra points: P3 matters for the gauge and the compass,
    // P4 for the compass alone. Left behind, they would distort the aid when it is moved.
    if (o.Kind == KindAngleGauge || o.Kind == KindCompass) o.P3 = {o.P3.x + dx, o.P3.y + dy};
    if (o.Kind == KindCompass) o.P4 = {o.P4.x + dx, o.P4.y + dy};
  }
  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    o.OutlineWidth = ctx.highlighted ? 3 : 2;
    Polyline(ctx.painter, o.HitPolygons[0], true, o.OutlineWidth, o.MainColor);
  }
};

}  // namespace

// Assignment replaces a handler that is already in the table, so units that register their own
// kinds must do so after this call.
void InstallBuiltinKinds(std::map<uint8_t, std::unique_ptr<TKindHandler>>& t) {
  for (uint8_t k = KindRuler; k <= KindCompass; ++k) t[k] = std::make_unique<TAidStandIn>();
  t[KindLine] = std::make_unique<TLineKind>();
  t[KindPoint] = std::make_unique<TPointKind>();
  t[KindRect] = std::make_unique<TRectKind>();
  t[KindEllipse] = std::make_unique<TEllipseKind>();
  t[KindPicture] = std::make_unique<TPictureKind>();
  t[KindText] = std::make_unique<TTextKind>();
  t[KindPolygon] = std::make_unique<TPolygonKind>();
  t[KindRegularPolygon] = std::make_unique<TRegularPolygonKind>();
}

}  // namespace trv::wb
