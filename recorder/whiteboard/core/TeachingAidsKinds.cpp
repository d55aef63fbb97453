/*
 * Gives the ruler, set squares, protractor, angle gauge and compass their shapes, drags and
 * painting. A handler keeps its results in the TRulerBase it is handed: a drag changes defining
 * points such as P1 and P2, UpdateGeometry derives handles and hit polygons from them, and Paint
 * draws the result, recomputing much of it first. The compass also draws ink: BodyDrag finds the
 * new pencil position, AfterDrag draws the step and DragEnded records the stroke for undo. The
 * geometry itself sits in free functions that need no painter. InstallTeachingAids has to run
 * before these handlers take effect.
 */
#include "TeachingAidsKinds.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

namespace trv::wb {

namespace {

constexpr double kPi = std::numbers::pi;

int RoundI(double v) { return static_cast<int>(std::nearbyint(v)); }
// Turns an exact 0 into 1, so slopes can be divided and lengths never become 0. The price is an
// error of at most one pixel on horizontal and vertical edges.
double NonZero(double v) { return v == 0 ? 1.0 : v; }
// fromRgba keeps the alpha byte; the plain QColor constructor from a QRgb would ignore it and make
// the translucent fills solid.
QColor Q(TColor32 c) { return QColor::fromRgba(c); }
QPointF QP(TPointI p) { return QPointF(p.x, p.y); }
bool IsSet(TPointI p) { return p.x + p.y != 0; }

QPolygonF ToQ(const TPolygon& pts) {
  QPolygonF poly;
  poly.reserve(static_cast<qsizetype>(pts.size()));
  for (const auto& p : pts) poly << QP(p);
  return poly;
}

void Line(QPainter& p, TPointI a, TPointI b, double width, TColor32 colour) {
  // A width below 1.5 becomes 1, which also keeps a width of 0 from selecting Qt's cosmetic pen.
  p.setPen(QPen(Q(colour), width < 1.5 ? 1.0 : width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QP(a), QP(b));
}

void Polyline(QPainter& p, const TPolygon& pts, bool closed, double width, TColor32 colour) {
  p.setPen(QPen(Q(colour), width < 1.5 ? 1.0 : width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  closed ? p.drawPolygon(ToQ(pts)) : p.drawPolyline(ToQ(pts));
}

void Fill(QPainter& p, const TPolygon& pts, TColor32 colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(Q(colour));
  p.drawPolygon(ToQ(pts), Qt::OddEvenFill);
}

void CircleOutline(QPainter& p, QPointF c, double r, double width, TColor32 colour) {
  p.setPen(QPen(Q(colour), width));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, r, r);
}

// Draws from o.Handles as they stand, so a caller must have brought them up to date with the
// defining points.
void HandleCircles(QPainter& p, const TRulerBase& o) {
  for (const TRectI& r : o.Handles) {
    p.setPen(QPen(Q(o.MainColor), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(r.left, r.top, r.Width(), r.Height()));
  }
}

QFont TickFont() {
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(9);
  f.setBold(true);
  return f;
}

// Plain text whose top-left corner is at the point.
void TextAt(QPainter& p, const QFont& font, TPointI at, const QString& text, TColor32 colour) {
  p.setFont(font);
  p.setPen(Q(colour));
  // The box only fixes the top-left corner; with TextDontClip its size does not cut off longer
  // text.
  const QRectF box(at.x, at.y, 1000, 200);
  p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
}

// A label beside a-b, dist pixels off the edge, turned along it.
void EdgeLabel(QPainter& p, const TRulerLayer& layer, TPointI a, TPointI b, int dist, TColor32 colour,
               const QString& text) {
  // The second point is taken looking back from b to a, which swaps the sides, so dist is negated
  // to keep both points on the same side of the edge.
  const TPointI q1 = PerpendicularPoint(a, b, dist), q2 = PerpendicularPoint(b, a, -dist);
  const double dx = NonZero(q2.x - q1.x), dy = NonZero(q2.y - q1.y);
  QFont f = layer.LabelFont;
  f.setPointSize(10);
  p.save();
  p.setFont(f);
  p.setPen(Q(colour));
  // The text starts at the middle of the shifted edge, it is not centred there. For q1 (100, 50)
  // and q2 (300, 50), dx is 200 and dy counts as 1, so the origin moves to (200, 50) and the text
  // turns by about 0.3 degrees.
  p.translate(q1.x + std::nearbyint(0.5 * dx), q1.y + std::nearbyint(0.5 * dy));
  p.rotate(std::atan2(dy, dx) * 180 / kPi);
  p.drawText(QPointF(0, 0), text);
  p.restore();
}

// sigma (+1 or -1) picks the side of a-b on which the ticks lie. The numbers stay upright however
// the edge is turned.
void PaintScale(QPainter& p, TPointI a, TPointI b, int sigma, int margin, const TRulerBase& o) {
  const QFont font = TickFont();
  for (const TScaleTick& t : ScaleTicks(a, b, sigma, margin)) {
    if (t.major) {
      Line(p, t.inner, t.edge, 1, o.ContrastColor);
      TextAt(p, font, {t.inner.x - 3, t.inner.y + 1}, QString::number(t.number), o.MainColor);
    } else {
      Line(p, t.inner, t.edge, 1, WithAlpha(o.ContrastColor, 180));
    }
  }
}

TPolygon CirclePoints(TPointI c, int r, int segments = 32) {
  TPolygon pts;
  for (int i = 0; i < segments; ++i) {
    const double a = 2 * kPi * i / segments;
    // Each point is rounded from the exact angle, so no error builds up round the circle. The
    // first point is not repeated at the end; users of the polygon close it themselves.
    pts.push_back({c.x + RoundI(r * std::cos(a)), c.y + RoundI(r * std::sin(a))});
  }
  return pts;
}

// The ruler painter, also used for the protractor's inner ruler.
void PaintRuler(QPainter& p, const TRulerLayer& layer, TRulerBase& o, int width, bool showLength) {
  // Writes the corners, and below the handle, back into o. The protractor's temporary inner ruler
  // depends on this, because it never goes through UpdateGeometry.
  RulerCorners(o.P1, o.P2, width, o.P3, o.P4);
  Line(p, o.P1, o.P2, o.OutlineWidth, o.MainColor);
  Line(p, o.P1, o.P3, o.OutlineWidth, o.MainColor);
  Line(p, o.P3, o.P4, o.OutlineWidth, o.MainColor);
  Line(p, o.P4, o.P2, o.OutlineWidth, o.MainColor);
  PaintScale(p, o.P1, o.P2, +1, kRulerScaleMargin, o);
  o.Handles.assign(1, SquareAround(o.P2, 6));
  HandleCircles(p, o);
  // Measured along the far edge P3-P4 with a positive distance, so the label lies beyond the body
  // rather than on the scale.
  if (showLength) LengthLabel(p, layer, o.P3, o.P4, 18, o.ContrastColor);
}

// Ruler, set squares and protractor: one handle at P2 that turns and stretches the aid around P1.
class TStraightAidKind : public TKindHandler {
 public:
  void Init(TRulerBase& o, const std::string&) const override {
    o.Handles.resize(1);
    o.HitPolygons.resize(1);
  }
  // Only P2 changes here; the other corners follow in UpdateGeometry. With P1 at (100, 100), a
  // drag to (300, 103) snaps to (300, 100), which makes it easy to get an exactly horizontal or
  // vertical aid.
  void HandleDrag(TRulerBase& o, int, TPointI p, TPointI) const override { o.P2 = SnapToAnchor(p, o.P1); }
};

class TRulerKind : public TStraightAidKind {
 public:
  void UpdateGeometry(TRulerBase& o) const override {
    RulerCorners(o.P1, o.P2, kRulerWidth, o.P3, o.P4);
    o.Handles.assign(1, SquareAround(o.P2, 6));
    // The corners run round the outline. In the order P1, P2, P3, P4 the sides would cross and the
    // hit area would no longer be the rectangle.
    o.HitPolygons.assign(1, {o.P1, o.P3, o.P4, o.P2});
  }
  bool HitBody(const TRulerBase& o, TPointI p, int& part) const override {
    // Set on a miss as well, so part means something only when the result is true.
    part = 1;
    return !o.HitPolygons.empty() && PointInPolygonWinding(o.HitPolygons[0], p);
  }
  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    o.OutlineWidth = o.Selected ? 3 : 2;
    PaintRuler(ctx.painter, ctx.layer, o, kRulerWidth, ctx.highlighted);
  }
};

class TSetSquareKind : public TStraightAidKind {
 public:
  void UpdateGeometry(TRulerBase& o) const override {
    // A triangle has no fourth corner, so P4 simply repeats P3; keep the two equal wherever either
    // is set.
    o.P3 = o.P4 = SetSquareThirdPoint(o.Kind, o.P1, o.P2);
    o.Handles.assign(1, SquareAround(o.P2, 6));
    o.HitPolygons.assign(1, {o.P1, o.P3, o.P2});
  }
  bool HitBody(const TRulerBase& o, TPointI p, int& part) const override {
    part = 1;
    return !o.HitPolygons.empty() && PointInPolygonWinding(o.HitPolygons[0], p);
  }
  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    QPainter& p = ctx.painter;
    o.OutlineWidth = o.Selected ? 3 : 2;
    o.P3 = o.P4 = SetSquareThirdPoint(o.Kind, o.P1, o.P2);
    Polyline(p, {o.P1, o.P2}, false, o.OutlineWidth, o.MainColor);
    Polyline(p, {o.P1, o.P3}, false, o.OutlineWidth, o.MainColor);
    Polyline(p, {o.P3, o.P2}, false, o.OutlineWidth, o.MainColor);
    if (o.Kind == KindAcuteSetSquare) Polyline(p, {o.P4, o.P2}, false, o.OutlineWidth, o.MainColor);
    PaintScale(p, o.P1, o.P2, +1, kSetSquareScaleMargin, o);
    // Seen from P1 towards P3 the body lies on the other side than seen from P1 towards P2, hence
    // -1 to keep these ticks inside.
    PaintScale(p, o.P1, o.P3, -1, kSetSquareScaleMargin, o);
    HandleCircles(p, o);
    if (ctx.highlighted) {
      // The signs put all three labels outside the triangle: the body is on the positive side of
      // P1-P2 and P2-P3, but on the negative side of P1-P3.
      LengthLabel(p, ctx.layer, o.P1, o.P2, -18, o.ContrastColor);
      LengthLabel(p, ctx.layer, o.P1, o.P3, 18, o.ContrastColor);
      LengthLabel(p, ctx.layer, o.P2, o.P3, -18, o.ContrastColor);
    }
  }
};

class TProtractorKind : public TStraightAidKind {
 public:
  void UpdateGeometry(TRulerBase& o) const override {
    o.Handles.assign(1, SquareAround(o.P2, 6));
    // The arc alone is enough as hit polygon, since closing it from its last point to its first
    // adds the diameter P1-P2.
    o.HitPolygons.assign(1, ProtractorShape(o.P1, o.P2).arc);
  }
  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    QPainter& p = ctx.painter;
    o.OutlineWidth = o.Selected ? 3 : 2;
    const TProtractorShape s = ProtractorShape(o.P1, o.P2);
    o.HitPolygons.assign(1, s.arc);
    Polyline(p, s.arc, true, o.OutlineWidth, o.MainColor);
    CircleOutline(p, QP(s.centre), 3, 2, o.MainColor);
    const QFont font = TickFont();
    for (const TProtractorTick& t : s.ticks) {
      if (t.label >= 0) TextAt(p, font, t.inner, QString::number(t.label), o.MainColor);
      Line(p, t.inner, t.outer, 1, o.ContrastColor);
    }
    HandleCircles(p, o);
    if (ctx.highlighted) Fill(p, s.arc, WithAlpha(o.ContrastColor, 10));
    // A throwaway object on the same base line: PaintRuler overwrites P3, P4 and the handles of
    // what it paints, and here those changes must not reach o.
    TRulerBase inner;
    inner.Kind = KindRuler;
    inner.MainColor = o.MainColor;
    inner.ContrastColor = o.ContrastColor;
    inner.PenColor = o.PenColor;
    inner.PenWidth = o.PenWidth;
    inner.OutlineWidth = 2;
    inner.SetP1(o.P1);
    inner.SetP2(o.P2);
    PaintRuler(p, ctx.layer, inner, kInnerRulerWidth, false);
  }
};

class TAngleGaugeKind : public TKindHandler {
 public:
  void Init(TRulerBase& o, const std::string&) const override {
    o.Handles.resize(2);
    o.HitPolygons.resize(1);
  }
  static bool HasSecondArm(const TRulerBase& o) { return o.P3.x > 0 && o.P3.y > 0; }
  void UpdateGeometry(TRulerBase& o) const override {
    o.P4 = o.P3;
    // The order fixes the handle numbers: 1 is P3 and 2 is P1. HandleDrag and the list built in
    // Paint have to agree with it.
    o.Handles = {SquareAround(o.P3, 6), SquareAround(o.P1, 6)};
    // While there is no second arm the polygon is left empty, as a pie needs both arms.
    o.HitPolygons.assign(1, HasSecondArm(o) ? AngleGaugePie(o.P1, o.P2, o.P3) : TPolygon{});
  }
  bool CreateUp(TRulerBase& o, TPointI) const override {
    // The gauge takes two drags. The first release only notes that the second arm comes next and
    // returns false to keep the creation open; the second release ends it.
    if (!o.SecondArm) {
      o.SecondArm = true;
      return false;
    }
    return true;
  }
  void HandleDrag(TRulerBase& o, int handle, TPointI p, TPointI) const override {
    if (handle == 1) o.P3 = p;
    else if (handle == 2) o.P1 = p;
  }
  void Move(TRulerBase& o, int dx, int dy) const override {
    TKindHandler::Move(o, dx, dy);
    // Moves P3 on top of what the base class does, so the second arm travels along. P4 needs no
    // step of its own, because UpdateGeometry and Paint copy it from P3.
    o.P3 = {o.P3.x + dx, o.P3.y + dy};
  }
  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    QPainter& p = ctx.painter;
    o.OutlineWidth = o.Selected ? 3 : 2;
    o.P4 = o.P3;
    Line(p, o.P1, o.P2, o.OutlineWidth, o.MainColor);
    if (HasSecondArm(o)) {
      Line(p, o.P3, o.P2, o.OutlineWidth, o.MainColor);
      const TPolygon pie = AngleGaugePie(o.P1, o.P2, o.P3);
      o.HitPolygons.assign(1, pie);
      Polyline(p, pie, true, o.OutlineWidth, o.MainColor);
      if (ctx.highlighted) Fill(p, pie, WithAlpha(o.ContrastColor, 30));
      QFont f = ctx.layer.LabelFont;
      f.setPointSize(14);
      TextAt(p, f, {o.P2.x + 10, o.P2.y},
             QString::number(RoundI(AngleGaugeDegrees(o.P1, o.P2, o.P3))) + QStringLiteral("°"), o.ContrastColor);
      if (ctx.highlighted) {
        LengthLabel(p, ctx.layer, o.P1, o.P2, -18, o.ContrastColor);
        LengthLabel(p, ctx.layer, o.P2, o.P3, -18, o.ContrastColor);
      }
    }
    o.Handles = {SquareAround(o.P3, 6), SquareAround(o.P1, 6)};
    HandleCircles(p, o);
  }
};

// Compass parts, upright below the hinge H = P1; the picture and the hit polygons are turned by
// Angle about the needle tip P3.
class TCompassKind : public TKindHandler {
 public:
  // Each number is the index in HitPolygons plus one, so the list built in UpdateGeometry must
  // keep this order. HitPart holds these values and decides what a body drag does.
  enum : int { PartHead = 1, PartNeedleLeg = 2, PartPencilLeg = 3, PartPencil = 4, PartDragCircle = 5 };

  void Init(TRulerBase& o, const std::string& source) const override {
    o.Handles.resize(1);
    o.HitPolygons.resize(5);
  }
  void CreateDown(TRulerBase& o, TPointI p) const override {
    // A compass that already has its hinge is left alone, so a further press does not put it back
    // to its starting pose.
    if (o.P1Set) return;
    o.SetP1(p);
    o.SetP2(p);
    CompassPlaceTips(o);
    o.Angle = CompassAngle(o.P2, o.P3);
    o.PencilPrev = CompassPencilOnCanvas(o);
  }
  void CreateMove(TRulerBase& o, TPointI p, TPointI) const override {
    // P1 stays put, so the tips land where they were; the drag only turns the compass about its
    // needle tip to face the mouse.
    o.SetP2(p);
    CompassPlaceTips(o);
    o.Angle = CompassAngle(o.P2, o.P3);
  }
  void Move(TRulerBase& o, int dx, int dy) const override {
    // All four points shift alike, so Angle stays valid. PencilPrev is then set to the new place,
    // or the next swing would start its arc from where the pencil stood before the move.
    for (TPointI* q : {&o.P1, &o.P2, &o.P3, &o.P4}) *q = {q->x + dx, q->y + dy};
    o.PencilPrev = CompassPencilOnCanvas(o);
  }
  void HandleDrag(TRulerBase& o, int handle, TPointI p, TPointI) const override {
    if (handle != 1) return;
    // Turns the compass without drawing: PencilPrev follows at once, so this turn leaves no gap
    // for a later swing to ink.
    o.P2 = p;
    o.Angle = CompassAngle(o.P2, o.P3);
    o.PencilPrev = CompassPencilOnCanvas(o);
  }
  void BodyDrag(TRulerBase& o, int dx, int dy, TPointI) const override {
    switch (o.HitPart) {
      case PartHead:
      case PartNeedleLeg: Move(o, dx, dy); break;
      case PartPencilLeg:
        // Only the horizontal part of the drag changes the opening.
        CompassSpreadStep(o, dx);
        o.PencilPrev = CompassPencilOnCanvas(o);
        break;
      case PartPencil:
      case PartDragCircle:
        o.P2 = {o.DragAnchor.x + dx, o.DragAnchor.y + dy};
        // The anchor moves along with P2, so dx and dy must be the step since the last call, not
        // the distance from the press. PencilPrev is left at the old place on purpose: AfterDrag
        // needs it as the start of the ink line.
        o.DragAnchor = o.P2;
        o.Angle = CompassAngle(o.P2, o.P3);
        o.PencilTip = CompassPencilOnCanvas(o);
        break;
      default: break;
    }
  }
  // A swing or a move keeps acting on the part that was pressed, even when the pointer passes
  // over the hinge handle or another part on its way.
  void BeforeDrag(TRulerLayer& layer, TRulerBase& o) const override {
    if (layer.PressHit == ::trv::wb::HitBody) o.HitPart = layer.PressHandle;
  }
  // The arc is drawn in the drag step itself, so a repaint (or a hidden layer) never draws ink.
  void AfterDrag(TRulerLayer& layer, TRulerBase& o) const override {
    if (layer.PressHit != ::trv::wb::HitBody || (o.HitPart != PartPencil && o.HitPart != PartDragCircle)) return;
    if (!IsSet(o.PencilTip) || !layer.InkBitmap || layer.InkBitmap->isNull()) return;
    if (CompassDrawsStep(o.PencilPrev, o.PencilTip) && o.PencilPrev != o.PencilTip) {
      // The first ink of a canvas gets a snapshot of its state before, so the arc can be undone.
      if (drawing_.insert(&o).second && layer.UndoCount() == 0) layer.TakeSnapshot(*layer.InkBitmap);
      // Opened only after the snapshot above, so that snapshot shows the ink without this step.
      QPainter p(layer.InkBitmap);
      p.setRenderHint(QPainter::Antialiasing);
      Line(p, o.PencilPrev, o.PencilTip, 2, o.PenColor);
    }
    // Advances even when the step was too long to draw, so the next line starts at the pencil and
    // does not bridge the jump.
    o.PencilPrev = o.PencilTip;
  }
  void DragEnded(TRulerLayer& layer, TRulerBase& o) const override {
    // erase returns 1 only if this drag drew ink, so a swing without ink adds no history entry and
    // a whole arc becomes a single undo step.
    if (drawing_.erase(&o) && layer.InkBitmap) layer.TakeSnapshot(*layer.InkBitmap);
  }
  TCursorShape HandleCursor(const TRulerBase&, int) const override { return TCursorShape::SizeAll; }
  TCursorShape BodyCursor(const TRulerBase&, int part) const override {
    if (part == PartPencilLeg) return TCursorShape::SizeWE;
    if (part == PartPencil || part == PartDragCircle) return TCursorShape::Cross;
    return TCursorShape::SizeAll;
  }

  void UpdateGeometry(TRulerBase& o) const override {
    const int hx = o.P1.x, hy = o.P1.y;
    // P1, P3 and P4 are stored as if the compass stood upright, and are turned about P3 only for
    // use on the canvas. Turning afresh from the upright points each time keeps rounding errors
    // from adding up. P2 is already a canvas position and must not be turned.
    auto R = [&](TPointI q) { return RotateAbout(q, o.P3, o.Angle); };
    auto RP = [&](std::initializer_list<TPointI> pts) {
      TPolygon out;
      for (TPointI q : pts) out.push_back(R(q));
      return out;
    };
    o.Handles.assign(1, SquareAround(R(o.P1), 8));
    const TPointI p4 = o.P4;
    o.HitPolygons = {
        RP({{hx - 20, hy + 60}, {hx + 20, hy + 60}, {hx + 20, hy + 120}, {hx, hy + 150}, {hx - 20, hy + 120}}),
        RP({{hx - 20, hy + 120}, {hx - 30, hy + 140}, o.P3, {hx, hy + 150}}),
        RP({{hx + 20, hy + 120}, {hx + 30, hy + 140}, p4, {hx, hy + 150}}),
        RP({p4, {p4.x - 10, p4.y - 60}, {p4.x - 10, p4.y - 80}, {p4.x, p4.y - 90}, {p4.x + 10, p4.y - 80},
            {p4.x + 10, p4.y - 60}}),
        CirclePoints(o.P2, 8, 16)};
  }

  void Paint(const TPaintContext& ctx, TRulerBase& o) const override {
    QPainter& p = ctx.painter;
    o.OutlineWidth = o.Selected ? 3 : 2;
    // The fills below read HitPolygons, so these must match the current points and Angle first.
    UpdateGeometry(o);
    // Extra opacity for the current object. The strongest use is the drag circle with 50 + 200 =
    // 250, still within the 255 an alpha byte can hold.
    const int e = ctx.layer.Current == &o ? 50 : 0;
    // Head and needle leg light up together because dragging either one moves the whole compass.
    const bool headHot = o.HitPart == PartHead || o.HitPart == PartNeedleLeg;
    const int hx = o.P1.x, hy = o.P1.y;
    auto R = [&](TPointI q) { return RotateAbout(q, o.P3, o.Angle); };
    // 1 hinge handle
    HandleCircles(p, o);
    // 2 grip (drawn only)
    Fill(p, {R({hx - 10, hy + 20}), R({hx + 10, hy + 20}), R({hx + 10, hy + 60}), R({hx - 10, hy + 60})},
         WithAlpha(o.MainColor, e + (headHot ? 150 : 100)));
    // 3 head
    Fill(p, o.HitPolygons[0], WithAlpha(o.MainColor, e + (headHot || o.Selected ? 150 : 100)));
    // 4 joint
    CircleOutline(p, QP(R({hx, hy + 150})), 15, 1, WithAlpha(o.PenColor, 100));
    // 5 needle leg, 6 pencil leg
    Fill(p, o.HitPolygons[1], WithAlpha(o.MainColor, e + 100));
    Fill(p, o.HitPolygons[2], WithAlpha(o.MainColor, e + (o.HitPart == PartPencilLeg ? 150 : 120)));
    // 7 radius
    const TPointI needle = o.P3, pencil = R(o.P4);
    // Both tips keep the same height in the upright pose, so the difference in x is the full
    // radius at any Angle.
    EdgeLabel(p, ctx.layer, needle, pencil, 25, o.ContrastColor,
              CompassRadiusText(o.P4.x - o.P3.x, ScreenPixelsPerInch()));
    Line(p, needle, pencil, 1, WithAlpha(0xFFFF0000u, 50));
    // 8 pencil
    Fill(p, o.HitPolygons[3], WithAlpha(o.PenColor, e + 150));
    // 9 needle circle, 10 drag circle
    CircleOutline(p, QP(o.P3), 10, 1, WithAlpha(o.PenColor, e + 80));
    p.setPen(Qt::NoPen);
    p.setBrush(Q(WithAlpha(o.MainColor, e + 200)));
    p.drawEllipse(QP(o.P2), 8, 8);
  }

 private:
  // Compasses that drew ink in the drag now running (UI thread only).
  mutable std::unordered_set<const TRulerBase*> drawing_;
};

}  // namespace

void LengthLabel(QPainter& p, const TRulerLayer& layer, TPointI a, TPointI b, int dist, TColor32 colour) {
  // The length is measured on the shifted edge, so the text needs the same dist as the drawing.
  EdgeLabel(p, layer, a, b, dist, colour, LengthLabelText(a, b, dist));
}

std::vector<TScaleTick> ScaleTicks(TPointI a, TPointI b, int sigma, int margin) {
  // Steps s pixels along the longer axis and finds the other coordinate from the slope, so the
  // slope used never exceeds 1 and steep edges cause no jumps. For a (100, 200), b (400, 200) and
  // a margin of 20, limit is 280: the 56 ticks start at x = 105 and the large ones are numbered 0
  // to 5. An edge no longer than the margin gets none.
  const int dx = b.x - a.x, dy = b.y - a.y;
  const double l = NonZero(dy) / NonZero(dx);
  const bool yAxis = std::abs(l) > 1;
  const int f = yAxis ? dy : dx;
  const int sgn = f < 0 ? -1 : 1;
  const int limit = std::abs(f) - margin;
  std::vector<TScaleTick> ticks;
  int number = 0;
  for (int s = 5; s - 5 < limit; s += 5) {
    TScaleTick t;
    t.edge = yAxis ? TPointI{a.x + RoundI(s * sgn / l), a.y + s * sgn} : TPointI{a.x + s * sgn, a.y + RoundI(l * s * sgn)};
    // Counted from the first tick at s = 5: s = 55 is a large tick with number 1, s = 30 gets
    // length 20 and s = 35 gets 10.
    if ((s - 5) % 50 == 0) {
      t.length = 25;
      t.major = true;
      t.number = number++;
    } else {
      t.length = (s - 5) % 25 == 0 ? 20 : 10;
    }
    t.inner = PerpendicularPoint(t.edge, b, sigma * t.length);
    ticks.push_back(t);
  }
  return ticks;
}

double AidLength(TPointI a, TPointI b) {
  // The result is at least the square root of 2, even for two equal points, so callers may divide
  // by it. From (100, 100) to (400, 100) it is about 300.002, which rounding hides in the labels.
  const double dx = NonZero(b.x - a.x), dy = NonZero(b.y - a.y);
  return std::sqrt(dx * dx + dy * dy);
}

QString LengthLabelText(TPointI a, TPointI b, int dist) {
  const TPointI q1 = PerpendicularPoint(a, b, dist), q2 = PerpendicularPoint(b, a, -dist);
  return QString::number(RoundI(AidLength(q1, q2))) + QStringLiteral(" pixels");
}

void RulerCorners(TPointI p1, TPointI p2, int width, TPointI& p3, TPointI& p4) {
  p3 = PerpendicularPoint(p1, p2, width);
  // Looking back from p2 reverses the sides, so the negative width puts p4 on the same side as p3.
  p4 = PerpendicularPoint(p2, p1, -width);
}

TPointI SetSquareThirdPoint(uint8_t kind, TPointI p1, TPointI p2) {
  const double l1 = AidLength(p1, p2);
  // The right angle is at p1. With p1 and p2 350 pixels apart, the acute square gets a second leg
  // of 200 and an angle near 30 degrees at p2; the other gets 350 and 45 degrees.
  return PerpendicularPoint(p1, p2, RoundI(kind == KindAcuteSetSquare ? l1 / 1.75 : l1));
}

TProtractorShape ProtractorShape(TPointI p1, TPointI p2) {
  TProtractorShape s;
  const double dx = NonZero(p2.x - p1.x), dy = NonZero(p2.y - p1.y);
  const double d = std::sqrt(dx * dx + dy * dy);
  const int r = RoundI(d / 2);
  s.radius = r;
  s.centre = {p1.x + RoundI(dx / 2), p1.y + RoundI(dy / 2)};
  const TPointI o = s.centre;
  // Counterclockwise on screen is a falling angle in bitmap coordinates (y points down).
  const double start = std::atan2(p2.y - o.y, p2.x - o.x);
  constexpr int kSteps = 90;
  for (int i = 0; i <= kSteps; ++i) {
    // Both ends are included, giving 91 points 2 degrees apart, from the P2 end round to the P1
    // end.
    const double a = start - kPi * i / kSteps;
    s.arc.push_back({o.x + RoundI(r * std::cos(a)), o.y + RoundI(r * std::sin(a))});
  }
  const double beta = std::atan2(dy, dx) * 180 / kPi;
  // Starts one step high because the first labelled tick subtracts 10 before use: k = 1 gets 180,
  // k = 10 gets 170 and k = 180 gets 0.
  int label = 190;
  for (int k = 1; k <= 180; ++k) {
    const double theta = (k + beta) * kPi / 180;
    TProtractorTick t;
    t.degree = k;
    // Subtracting the cosine and sine starts the count at the P1 end. For p1 (100, 300) and p2
    // (500, 300) the centre is (300, 300) and r is 200, so k = 90 lands at (300, 100), the top of
    // the arc, with label 90.
    t.outer = {o.x - RoundI(r * std::cos(theta)), o.y - RoundI(r * std::sin(theta))};
    if (k % 10 == 0 || k == 1) {
      t.length = 25;
      label -= 10;
      t.label = label;
    } else {
      t.length = k % 5 == 0 ? 20 : 10;
    }
    t.inner = {o.x - RoundI((r - t.length) * std::cos(theta)), o.y - RoundI((r - t.length) * std::sin(theta))};
    s.ticks.push_back(t);
  }
  return s;
}

double AngleGaugeDegrees(TPointI p1, TPointI p2, TPointI p3) {
  // Law of cosines with the corner at p2. For p2 (300, 300), p1 (400, 300) and p3 (300, 200) the
  // cosine is about 0.0001, so the angle rounds to 90. The result lies between 0 and 180 and does
  // not depend on the order of the arms.
  const double a = AidLength(p2, p1), b = AidLength(p2, p3), c = AidLength(p1, p3);
  // Rounding can push the cosine of collinear arms just past +-1, where arccos has no value.
  const double cosine = std::clamp((a * a + b * b - c * c) / (2 * a * b), -1.0, 1.0);
  return std::acos(cosine) * 180 / kPi;
}

TPolygon AngleGaugePie(TPointI p1, TPointI p2, TPointI p3, int radius) {
  auto armPoint = [&](TPointI end) {
    const double phi = std::atan2(NonZero(p2.y - end.y), NonZero(p2.x - end.x));
    return TPointI{p2.x - RoundI(radius * std::cos(phi)), p2.y - RoundI(radius * std::sin(phi))};
  };
  const TPointI s1 = armPoint(p1), s2 = armPoint(p3);
  const double a1 = std::atan2(s1.y - p2.y, s1.x - p2.x), a2 = std::atan2(s2.y - p2.y, s2.x - p2.x);
  // The sweep runs from p1's arm to p3's, so swapping the arms gives the rest of the circle. With
  // p1 to the right of p2 and p3 straight above, a1 is 0 and a2 is -90 degrees: the sweep is 90,
  // drawn in 18 steps. Swapped, it is 270 in 54 steps. Arms in the same direction give a full
  // circle.
  double sweep = a1 - a2;  // counterclockwise on screen: the bitmap angle falls
  while (sweep <= 0) sweep += 2 * kPi;
  while (sweep > 2 * kPi) sweep -= 2 * kPi;
  // One step per 5 degrees, but at least 2, so even a narrow pie has a point on the arc between
  // its arms.
  const int steps = std::max(2, RoundI(sweep / (2 * kPi) * 72));
  TPolygon pie{s1};
  for (int i = 1; i < steps; ++i) {
    const double a = a1 - sweep * i / steps;
    pie.push_back({p2.x + RoundI(radius * std::cos(a)), p2.y + RoundI(radius * std::sin(a))});
  }
  pie.push_back(s2);
  // Ending at the corner makes the closing side run back along p1's arm, which completes the pie.
  pie.push_back(p2);
  return pie;
}

TPointI RotateAbout(TPointI q, TPointI c, double a) {
  const double x = q.x - c.x, y = q.y - c.y;
  // A positive angle turns counterclockwise on screen: a point 100 to the right of c goes to 100
  // above it at 90 degrees.
  return {RoundI(x * std::cos(a) + y * std::sin(a) + c.x), RoundI(y * std::cos(a) - x * std::sin(a) + c.y)};
}

// The x difference comes first, so the angle is measured from the vertical and is about 0 when p2
// is straight above p3. It is the angle by which RotateAbout turns the upright line above p3
// towards p2: p3 (300, 500) and p2 (400, 400) give -45 degrees, a lean to the right.
double CompassAngle(TPointI p2, TPointI p3) { return std::atan2(NonZero(p3.x - p2.x), NonZero(p3.y - p2.y)); }

void CompassPlaceTips(TRulerBase& o) {
  // LegLength is the height of the hinge above the tips, not the length along a leg. P1 (200, 100)
  // with spread 30 and length 380 gives tips at (185, 480) and (215, 480).
  o.P3 = {o.P1.x - o.LegSpread / 2, o.P1.y + o.LegLength};
  o.P4 = {o.P1.x + o.LegSpread / 2, o.P1.y + o.LegLength};
}

void CompassSpreadStep(TRulerBase& o, int d) {
  o.P4.x += d;
  // The needle tip P3 stays fixed and the spread is limited before the hinge is centred over it.
  // From P3 (185, 480), P4 (215, 480) and P1 (200, 100), a step of 10 within the limits gives P4.x
  // = 225 and P1 = (205, 105): opening the legs lowers the hinge.
  o.P4.x = o.P3.x + std::clamp(o.P4.x - o.P3.x, kCompassMinSpread, kCompassMaxSpread);
  o.P1.x = o.P3.x + (o.P4.x - o.P3.x) / 2;
  o.P1.y += d / 2;
  // Keeps the hinge height between kCompassMinHinge and LegLength above the tips, so closing the
  // legs cannot lift it beyond its starting height.
  if (o.P4.y - o.P1.y > o.LegLength) o.P1.y = o.P4.y - o.LegLength;
  if (o.P4.y - o.P1.y < kCompassMinHinge) o.P1.y = o.P4.y - kCompassMinHinge;
  o.LegSpread = o.P4.x - o.P3.x;
}

TPointI CompassPencilOnCanvas(const TRulerBase& o) { return RotateAbout(o.P4, o.P3, o.Angle); }

QString CompassRadiusText(int spreadPixels, double pixelsPerInch) {
  // A resolution of 0 or less would break the division, so 96 is used. The text is in millimetres:
  // 48 pixels at 96 per inch give r=12.7.
  if (pixelsPerInch <= 0) pixelsPerInch = 96;
  return QString::asprintf("r=%.1f", spreadPixels / pixelsPerInch * 25.4);
}

double ScreenPixelsPerInch() {
  const QScreen* s = QGuiApplication::primaryScreen();
  // Falls back to 96 when there is no primary screen.
  return s ? s->logicalDotsPerInchX() : 96.0;
}

// The limit itself is excluded: a step of (8, 6) is 10 long and drawn, one of (12, 9) is exactly
// 15 and skipped.
bool CompassDrawsStep(TPointI from, TPointI to) { return std::hypot(to.x - from.x, to.y - from.y) < 15; }

void InstallTeachingAids() {
  // One handler serves all objects of its kind, so data of a single aid belongs in TRulerBase.
  // Both set squares use the same class and tell themselves apart by o.Kind.
  RegisterKindHandler(KindRuler, std::make_unique<TRulerKind>());
  RegisterKindHandler(KindAcuteSetSquare, std::make_unique<TSetSquareKind>());
  RegisterKindHandler(KindIsoscelesSetSquare, std::make_unique<TSetSquareKind>());
  RegisterKindHandler(KindProtractor, std::make_unique<TProtractorKind>());
  RegisterKindHandler(KindAngleGauge, std::make_unique<TAngleGaugeKind>());
  RegisterKindHandler(KindCompass, std::make_unique<TCompassKind>());
}

}  // namespace trv::wb
