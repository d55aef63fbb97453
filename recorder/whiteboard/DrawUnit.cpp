/*
 * Implements one whiteboard section: a scrollable canvas made of a base bitmap and a stack of
 * layers, and the mouse handling that draws on it. TCanvasView turns Qt events into calls on
 * TDrawForm and composes the picture; TDrawForm chooses by tool what a press, move and release do,
 * and changes the ink bitmap. Previews such as the selection frame or a highlighter stroke are
 * painted over the picture and reach the ink on release. The tool state belongs to the board, not
 * to the section. For documents, every page has its own object layer and ink, swapped by
 * SwitchDocumentPage.
 */
#include "DrawUnit.h"

#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabletEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "InkBitmapFile.h"
#include "InkPresenter.h"
#include "PageImage.h"
#include "Paths.h"
#include "SettingsUnit.h"
#include "WhiteboardUnit.h"

namespace trv::wb {

namespace {

uint8_t ShiftOf(Qt::KeyboardModifiers m) {
  uint8_t s = 0;
  if (m & Qt::ShiftModifier) s |= ShiftShift;
  if (m & Qt::ControlModifier) s |= ShiftCtrl;
  if (m & Qt::AltModifier) s |= ShiftAlt;
  return s;
}

// Any button other than left and right is passed on as the middle one.
uint8_t ButtonOf(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return ButtonLeft;
    case Qt::RightButton: return ButtonRight;
    default: return ButtonMiddle;
  }
}

Qt::CursorShape QtCursor(TCursorShape c) {
  switch (c) {
    case TCursorShape::Cross: return Qt::CrossCursor;
    case TCursorShape::SizeAll: return Qt::SizeAllCursor;
    case TCursorShape::SizeNWSE: return Qt::SizeFDiagCursor;
    case TCursorShape::SizeNESW: return Qt::SizeBDiagCursor;
    case TCursorShape::SizeNS: return Qt::SizeVerCursor;
    case TCursorShape::SizeWE: return Qt::SizeHorCursor;
    default: return Qt::ArrowCursor;
  }
}

constexpr int kFrameHandle = 8;

// The rectangle spanned by two points, right and bottom exclusive.
QRect SpanRect(QPoint a, QPoint b) {
  // Dragging from (10, 5) to (4, 9) gives left 4, top 5, width 6, height 4. A press without
  // movement gives an empty rectangle.
  const int l = std::min(a.x(), b.x()), t = std::min(a.y(), b.y());
  return QRect(l, t, std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
}

// The cursors that the program once carried as resources, drawn here.
QCursor PenCursor(bool fine) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1.5));
  p.drawLine(QPointF(2, 30), QPointF(fine ? 22 : 24, fine ? 10 : 8));
  p.setBrush(Qt::black);
  p.drawEllipse(QPointF(2, 30), 1.5, 1.5);
  // The hot spot is the dot at the lower left end of the line, so the ink appears at the pen's
  // tip.
  return QCursor(pm, 2, 30);
}

QCursor EraserCursor() {
  QPixmap pm(26, 26);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(QColor(255, 255, 255, 160));
  p.drawRect(0, 0, 24, 24);
  // The hot spot is the top left corner because EraseSquare clears 24 pixels to the right of and
  // below the mouse position; the outline shows the area that will go.
  return QCursor(pm, 0, 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
TCanvasView::TCanvasView(TDrawForm* form) : QWidget(form), form_(form) {
  // Qt may skip clearing the background, since Compose fills the whole rectangle with the canvas
  // colour first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_TabletTracking);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("画布"));
}

// Draws the canvas content without previews, from the bottom layer to the top one. Layers that
// were moved or resized are drawn whole, so the caller must have set a clip to r, as both Paint
// and Grab do.
void TCanvasView::Compose(QPainter& p, const QRect& r) const {
  const TDrawForm& f = *form_;
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(r, f.CanvasColor);
  if (!f.BaseBitmap.isNull()) p.drawImage(r.topLeft(), f.BaseBitmap, r);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  for (TLayerId id : f.LayerOrder()) {
    // The object layer is no TBitmapLayer and Layer() returns null for it, so it is handled here,
    // with its selection band on top.
    if (id == TLayerId::Object) {
      if (f.ObjectLayer && !f.ObjectLayer->Hidden()) {
        p.drawImage(r.topLeft(), f.ObjectLayer->Bitmap(), r);
        if (f.ObjectLayer->BandVisible()) {
          const TRectI b = f.ObjectLayer->BandRect();
          p.fillRect(QRect(b.left, b.top, b.Width(), b.Height()), QColor::fromRgba(f.ObjectLayer->BandColor()));
        }
      }
      continue;
    }
    const TBitmapLayer* l = f.Layer(id);
    if (!l || !l->Visible || l->Bitmap.isNull()) continue;
    // A layer that covers its own size from the origin needs just the part inside r copied; any
    // other is scaled into its Location.
    if (l->Location.topLeft() == QPointF(0, 0) && l->Location.size() == QSizeF(l->Bitmap.size())) {
      p.drawImage(r.topLeft(), l->Bitmap, r);
    } else {
      p.drawImage(l->Location, l->Bitmap);
    }
  }
}

// The shift puts the corner of r at (0, 0) of the new picture, while Compose goes on using canvas
// coordinates. Compose is called and not Paint, so the selection frame and the dashed area outline
// are absent from the copy.
QImage TCanvasView::Grab(const QRect& r) const {
  QImage out(r.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.translate(-r.topLeft());
  p.setClipRect(r);
  Compose(p, r);
  return out;
}

void TCanvasView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  // Part by part: the ink shown at once under the pen comes back here as a region of many small
  // pieces along the stroke, whose bounding rectangle may be most of the canvas.
  const QRegion& region = e->region();
  // Composing runs through all layers for each piece, so beyond 64 pieces one pass over the
  // bounding rectangle takes their place.
  if (region.rectCount() > 64) {
    Paint(p, e->rect());
  } else {
    for (const QRect& r : region) Paint(p, r);
  }
}

// Draws the composed canvas and then the previews. It serves paintEvent and also the ink
// presenter, through the callback given to it in the form's constructor, so both show the same
// picture. The clip is intersected in order to keep one the painter already has.
void TCanvasView::Paint(QPainter& p, const QRect& r) const {
  p.save();
  p.setClipRect(r, Qt::IntersectClip);
  Compose(p, r);
  const TDrawForm& f = *form_;
  // The stroke is still just a list of points here; CanvasMouseUp or InkCollectorStroke draws it
  // into the ink later.
  if (f.HighlightLayer && f.StrokeLine.size() > 0) {
    const TToolState& t = form_->Board().Tool;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(WithAlpha(OpaqueColor(t.PenColor), 100)), 20, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.drawPolyline(f.StrokeLine.data(), static_cast<int>(f.StrokeLine.size()));
  }
  if (f.SelectedLayer) {
    const QRectF fr = f.SelectionFrameRect();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 1, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(fr);
    p.setBrush(Qt::white);
    p.setPen(QPen(Qt::black, 1));
    const QPointF pts[8] = {{fr.left(), fr.center().y()},  {fr.center().x(), fr.top()}, {fr.right(), fr.center().y()},
                            {fr.center().x(), fr.bottom()}, fr.topLeft(),                fr.topRight(),
                            fr.bottomRight(),               fr.bottomLeft()};
    for (const QPointF& c : pts) p.drawRect(QRectF(c.x() - kFrameHandle / 2, c.y() - kFrameHandle / 2, kFrameHandle, kFrameHandle));
  }
  if (f.ShapeRectMoveVisible && !f.ShapeRectMove.isEmpty()) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(f.ShapeRectMoveColor, f.ShapeRectMovePenWidth, Qt::DashDotLine));
    p.drawRect(f.ShapeRectMove);
  }
  p.restore();
}

void TCanvasView::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  // The pressure comes from the last tablet event; with a plain mouse it is 0.
  form_->CanvasMouseDown(e->button(), e->modifiers(), pos.x(), pos.y(), tabletDown_ ? PressureStep(tabletPressure_) : 0,
                         e->timestamp());
}

void TCanvasView::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  form_->CanvasMouseMove(e->modifiers(), pos.x(), pos.y(), tabletDown_ ? PressureStep(tabletPressure_) : 0);
}

void TCanvasView::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  form_->CanvasMouseUp(e->button(), e->modifiers(), pos.x(), pos.y());
  // Also ends the pen state here, in case the left button is up and no tablet release was seen;
  // otherwise later mouse strokes would go on using the old pressure.
  if (!(e->buttons() & Qt::LeftButton)) tabletDown_ = false;
}

// Qt sends the double click in place of the second press. It is passed on as a press after the
// floating area is put down, or the second of two quick strokes would have no start.
void TCanvasView::mouseDoubleClickEvent(QMouseEvent* e) {
  form_->CanvasDoubleClick();
  mousePressEvent(e);
}

// Tablet events are left unaccepted so Qt delivers them again as mouse events; only their
// pressure is taken from here.
void TCanvasView::tabletEvent(QTabletEvent* e) {
  tabletPressure_ = e->pressure();
  if (e->type() == QEvent::TabletPress) tabletDown_ = true;
  if (e->type() == QEvent::TabletRelease) tabletDown_ = false;
  e->ignore();
}

void TCanvasView::wheelEvent(QWheelEvent* e) {
  form_->CanvasWheel(e->angleDelta().y());
  e->accept();
}

void TCanvasView::contextMenuEvent(QContextMenuEvent* e) {
  if (form_->Board().Tool.ToolMode != ToolObject) return;
  form_->Board().ShowObjectMenu(*form_, e->globalPos());
}

// ---------------------------------------------------------------------------------------------
TDrawForm::TDrawForm(TWhiteboard& board, QWidget* parent) : QWidget(parent), board_(board) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  ScrollBox = new QScrollArea(this);
  ScrollBox->setFrameShape(QFrame::NoFrame);
  ScrollBox->setWidgetResizable(false);
  ScrollBox->verticalScrollBar()->setSingleStep(50);
  ScrollBox->horizontalScrollBar()->setSingleStep(50);
  layout->addWidget(ScrollBox);
  container_ = new QWidget;
  container_->setAutoFillBackground(true);
  ScrollBox->setWidget(container_);
  PaintBox = new TCanvasView(this);
  PaintBox->setParent(container_);
  // The presenter paints through PaintBox, so PaintBox must exist before the first call of the
  // callback.
  inkPresenter_ = new TInkPresenter(PaintBox, [this](QPainter& p, const QRect& r) { PaintBox->Paint(p, r); });
  ShapePaintBoxDrag = new QWidget(container_);
  ShapePaintBoxDrag->setFixedSize(10, 10);
  ShapePaintBoxDrag->setAutoFillBackground(true);
  ShapePaintBoxDrag->setCursor(Qt::SizeFDiagCursor);
  ShapePaintBoxDrag->setToolTip(QStringLiteral("注：改变画布大小内容将丢失."));
  ShapePaintBoxDrag->setAccessibleName(QStringLiteral("画布大小"));
  ShapePaintBoxDrag->installEventFilter(this);

  // The properties are read again for each new section, as they give its size and colour. The tool
  // state is shared, so making a section puts the whole board's tool back to ToolNone.
  board_.ReadCanvasProperty();
  board_.Tool.ToolMode = ToolNone;
  const TCanvasProperty& prop = board_.CanvasProperty;
  const QColor color = QColor::fromRgb(OpaqueColor(prop.BackColor));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, color);
  setPalette(pal);
  container_->setPalette(pal);
  setAutoFillBackground(true);
  ResetCanvas(prop.Width, prop.Height, color);
  ApplyToolCursor();
  CenterCanvas();
}

TDrawForm::~TDrawForm() {
  // The viewer goes first: it stops its workers before the canvas it draws into is gone.
  delete DocViewer.data();
  // The section's pages live in its own folder, which goes with it; pages of other sections stay.
  PageImages.clear();
  if (!PagesFolder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(PagesFolder, ec);
  }
  FreeLayers();
}

// ownedLayers_ owns the object layers; PageLayers and ObjectLayer merely point into it and are
// emptied first. ObjectLayer is null afterwards until MakeObjectLayer(true) runs.
void TDrawForm::FreeLayers() {
  PageLayers.clear();
  ObjectLayer = nullptr;
  ownedLayers_.clear();
}

const TBitmapLayer* TDrawForm::Layer(TLayerId id) const {
  switch (id) {
    case TLayerId::Grid: return &GridLayer;
    case TLayerId::Ink: return &InkLayer;
    case TLayerId::Logo: return &LogoLayer;
    case TLayerId::Float: return &FloatLayer;
    default: return nullptr;
  }
}

// order_ lists the layers from bottom to top. The id is erased before it is added, so it stands in
// the list once.
void TDrawForm::BringToFront(TLayerId id) {
  std::erase(order_, id);
  order_.push_back(id);
}

void TDrawForm::SendToBack(TLayerId id) {
  std::erase(order_, id);
  order_.insert(order_.begin(), id);
}

namespace {

// A blank picture of the size; a picture of that size that is not shared with anyone keeps its
// memory, so that a section made anew (opening a lesson) costs no fresh pages.
void Blank(QImage& image, int width, int height, QImage::Format format, QRgb fill) {
  if (image.size() != QSize(width, height) || image.format() != format || !image.isDetached())
    image = NewPageImage(width, height, format);
  image.fill(fill);
}

}  // namespace

// Makes the section anew: the ink, the objects and the object layers of all document pages are
// lost, while PageImages and PageNumber stay. The calls below leave the order, from the bottom, as
// Grid, Ink, Logo, Float, Object. Sizes below 1 are raised to 1, so the bitmaps are not asked for
// with an empty size.
void TDrawForm::ResetCanvas(int width, int height, const QColor& color) {
  width = std::max(1, width);
  height = std::max(1, height);
  FreeLayers();
  order_.clear();
  SelectedLayer = nullptr;
  PaintBox->resize(width, height);
  CanvasColor = color;
  Blank(BaseBitmap, width, height, QImage::Format_ARGB32_Premultiplied, color.rgb());
  PlaceGrip();

  Blank(InkLayer.Bitmap, width, height, kInkFormat, 0);
  InkLayer.Location = QRectF(0, 0, width, height);
  InkLayer.Visible = true;
  InkLayer.Tag = 0;
  order_.push_back(TLayerId::Ink);
  LogoLayer = TBitmapLayer{QImage(), QRectF(), true, -4};
  order_.push_back(TLayerId::Logo);
  Blank(GridLayer.Bitmap, width, height, QImage::Format_ARGB32_Premultiplied, 0);
  GridLayer.Location = QRectF(0, 0, width, height);
  GridLayer.Visible = true;
  GridLayer.Tag = -5;
  SendToBack(TLayerId::Grid);
  if (board_.DrawGridOverlay) board_.DrawGridOverlay(*this);
  FloatLayer = TBitmapLayer{QImage(), QRectF(), false, -1};
  order_.push_back(TLayerId::Float);
  MakeObjectLayer(true);
  order_.push_back(TLayerId::Object);
  SelectedLayer = nullptr;
  // A slide viewer draws its slide again on the new base.
  if (DocViewer) DocViewer->ViewerRefresh();
  UpdateCanvas();
}

// Makes an object layer owned by this form. It keeps a pointer to the ink layer's Bitmap member,
// which stays valid when the image in it is replaced. The callbacks capture the form, so the layer
// must not outlive it. With makeCurrent false the caller has to set ObjectLayer itself.
TRulerLayer* TDrawForm::MakeObjectLayer(bool makeCurrent) {
  auto layer = std::make_unique<TRulerLayer>(PaintBox->width(), PaintBox->height(), trv::platform::FilesFolder());
  TRulerLayer* l = layer.get();
  l->InkBitmap = &InkLayer.Bitmap;
  l->CanvasColor = ToWinColor(CanvasColor.rgb());
  l->OnChanged = [this] { PaintBox->update(); };
  l->OnCursor = [this](TCursorShape c) { PaintBox->setCursor(QtCursor(c)); };
  l->OnEditText = [this](TRulerBase& o) {
    if (board_.EditText) board_.EditText(*this, o);
  };
  ownedLayers_.push_back(std::move(layer));
  if (makeCurrent) ObjectLayer = l;
  return l;
}

void TDrawForm::PlaceGrip() {
  const QRect v = PaintBox->geometry();
  ShapePaintBoxDrag->move(v.left() + v.width() - 10, v.top() + v.height() - 10);
  QPalette pal = ShapePaintBoxDrag->palette();
  pal.setColor(QPalette::Window, CanvasColor.darker(130));
  ShapePaintBoxDrag->setPalette(pal);
  // Grip and canvas are siblings in the container; without raising it the canvas could cover the
  // grip.
  ShapePaintBoxDrag->raise();
}

// Centres a canvas smaller than the viewport and lets a larger one scroll. In a viewport 1000
// wide, a canvas of 800 is placed at 100 in a container of 1000; one of 1200 is placed at 0 in a
// container of 1200. maximumViewportSize leaves scroll bars out of account, so their coming and
// going does not shift the result.
void TDrawForm::CenterCanvas() {
  const QSize vp = ScrollBox->maximumViewportSize();
  const int w = PaintBox->width(), h = PaintBox->height();
  const int left = w < vp.width() ? (vp.width() - w) / 2 : 0;
  const int top = h < vp.height() ? (vp.height() - h) / 2 : 0;
  container_->resize(std::max(vp.width(), left + w), std::max(vp.height(), top + h));
  PaintBox->move(left, top);
  PlaceGrip();
  if (isVisible()) PaintBox->update();
}

void TDrawForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  CenterCanvas();
}

void TDrawForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  PaintBox->setFocus();
}

void TDrawForm::UpdateCanvas(const QRect& r) { PaintBox->update(r); }
void TDrawForm::PresentCanvas(const QRect& r) {
  // When the presenter declines, the area is repainted the ordinary way by a paint event.
  if (!inkPresenter_->Present(r)) UpdateCanvas(r);
}
void TDrawForm::UpdateCanvas() { PaintBox->update(); }

void TDrawForm::ApplyCursor(Qt::CursorShape shape) {
  PaintBox->setCursor(shape);
}

void TDrawForm::ApplyToolCursor() {
  // Styles "5" (hidden) and "4" (arrow) override the tool's cursor. Of the other values, "1"
  // selects the finer pen.
  const std::string style = ReadCursorDefault();
  if (style == "5") {
    PaintBox->setCursor(Qt::BlankCursor);
    return;
  }
  if (style == "4") {
    PaintBox->setCursor(Qt::ArrowCursor);
    return;
  }
  switch (board_.Tool.ToolMode) {
    case ToolPen: PaintBox->setCursor(PenCursor(style == "1")); break;
    case ToolEraser:
    case ToolAreaEraser: PaintBox->setCursor(EraserCursor()); break;
    case ToolPageDrag: PaintBox->setCursor(Qt::OpenHandCursor); break;
    case ToolHighlighter: PaintBox->setCursor(Qt::IBeamCursor); break;
    case ToolAreaCopy:
    case ToolAreaMove: PaintBox->setCursor(Qt::CrossCursor); break;
    default: PaintBox->setCursor(Qt::ArrowCursor); break;
  }
}

// Drops an unfinished area outline and the pressed state whatever the mode. Mode 0 also brings the
// ink above the other layers and takes the object layer out of object mode; mode 2 adds just a
// repaint.
void TDrawForm::SetDrawingMode(int mode) {
  ShapeRectMoveVisible = false;
  ShapeRectMove = QRect();
  MouseDownFlag = false;
  if (mode == 0) {
    BringToFront(TLayerId::Ink);
    if (isVisible()) UpdateCanvas();
    if (ObjectLayer) ObjectLayer->SetObjectMode(false);
  } else if (mode == 2) {
    UpdateCanvas();
  }
}

// The floating area is put down first, even when the call then returns false because the tool
// state does not use Windows ink. In that case InkActive is left as it was.
bool TDrawForm::SetInkMode(bool on) {
  DropFloatingArea();
  if (!board_.Tool.UseWindowsInk) return false;
  InkActive = on;
  inkDown_ = false;
  return on;
}

void TDrawForm::RecordSnapshot() {
  if (ObjectLayer) ObjectLayer->TakeSnapshot(InkLayer.Bitmap);
}

void TDrawForm::DropFloatingArea() {
  // Any floating area goes back, however small: keeping tiny ones afloat lost them at the next
  // area move.
  if (!FloatLayer.Visible || FloatLayer.Bitmap.isNull()) return;
  {
    // The area is drawn into its current Location, so one that was resized is scaled into the ink.
    // The block ends the painter before the layers change and the snapshot is taken, and the
    // snapshot comes last so that it holds the merged ink.
    QPainter p(&InkLayer.Bitmap);
    p.drawImage(FloatLayer.Location.toRect(), FloatLayer.Bitmap);
  }
  WrapInSelectionFrame(nullptr);
  FloatLayer.Visible = false;
  FloatLayer.Bitmap = QImage();
  SendToBack(TLayerId::Float);
  UpdateCanvas();
  RecordSnapshot();
}

void TDrawForm::WrapInSelectionFrame(TBitmapLayer* layer) {
  if (layer == SelectedLayer) return;
  SelectedLayer = layer;
  // A handle held on the former layer must not go on dragging the new one.
  frameHandle_ = -1;
  UpdateCanvas();
}

QRectF TDrawForm::SelectionFrameRect() const { return SelectedLayer ? SelectedLayer->Location : QRectF(); }

// Returns -1 outside the frame, 0 for moving it, 1 to 4 for the left, top, right and bottom
// handles, and 5 to 8 for the top left, top right, bottom right and bottom left corners.
// CanvasMouseMove passes the number to ResizeFrame, so the order of the points must not change.
int TDrawForm::SelectionFrameHandleAt(QPointF p) const {
  if (!SelectedLayer) return -1;
  const QRectF fr = SelectionFrameRect();
  const QPointF pts[8] = {{fr.left(), fr.center().y()},  {fr.center().x(), fr.top()}, {fr.right(), fr.center().y()},
                          {fr.center().x(), fr.bottom()}, fr.topLeft(),                fr.topRight(),
                          fr.bottomRight(),               fr.bottomLeft()};
  // A frame too small to show its handles apart is moved from anywhere inside it.
  const bool small = fr.width() < 3 * kFrameHandle || fr.height() < 3 * kFrameHandle;
  if (small && fr.contains(p)) return 0;
  // Corners before sides.
  for (int i : {4, 5, 6, 7, 0, 1, 2, 3}) {
    // Half a handle plus one pixel of tolerance: a press up to 5 pixels from the handle's centre
    // counts.
    if (std::abs(p.x() - pts[i].x()) <= kFrameHandle / 2 + 1 && std::abs(p.y() - pts[i].y()) <= kFrameHandle / 2 + 1)
      return i + 1;
  }
  return fr.contains(p) ? 0 : -1;
}

// The inner block ends the painter before the bitmap is shown. The rectangle presented is wider
// than the line on all sides by half its width plus 2, so a pen of 6 gives 5 pixels for the round
// ends and the soft edge.
void TDrawForm::DrawPenSegment(QPointF from, QPointF to, double width) {
  {
    QPainter p(&InkLayer.Bitmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(OpaqueColor(board_.Tool.PenColor)), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(from, to);
  }
  const double m = width / 2 + 2;
  PresentCanvas(QRectF(from, to).normalized().adjusted(-m, -m, m, m).toAlignedRect());
}

// Draws one mouse step as three pieces whose width runs from the last pressure towards the new
// one. From width 2 to pressure 8 the pieces take 2, 4 and 6, each drawn one pixel wider; 8 is
// then the start of the next step.
void TDrawForm::PressureStroke(int x, int y, int pressure) {
  TToolState& t = board_.Tool;
  double x0 = t.LastStrokeX, y0 = t.LastStrokeY;
  const double w0 = t.LastStrokeWidth;
  const double dx = (x - x0) / 3, dy = (y - y0) / 3, dw = (pressure - w0) / 3;
  QRectF dirty(QPointF(x0, y0), QPointF(x, y));
  double width = 1;
  {
    QPainter p(&InkLayer.Bitmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = QColor::fromRgba(OpaqueColor(t.PenColor));
    for (int k = 0; k < 3; ++k) {
      const double w = w0 + k * dw;
      // A width of 0, as at a start without pressure, keeps the width used before, which is 1 for
      // the first piece.
      if (w > 0) width = w;
      // The piece is filled at its width and outlined by one antialiased pixel.
      p.setPen(QPen(c, width + 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawLine(QPointF(x0, y0), QPointF(x0 + dx, y0 + dy));
      x0 += dx;
      y0 += dy;
    }
  }
  // The margin uses the larger of both pressures, so the thicker end of the stroke is inside the
  // area shown.
  const double m = std::max(w0, static_cast<double>(pressure)) / 2 + 3;
  PresentCanvas(dirty.normalized().adjusted(-m, -m, m, m).toAlignedRect());
  t.LastStrokeX = x0;
  t.LastStrokeY = y0;
  t.LastStrokeWidth = pressure;
}

void TDrawForm::EraseSquare(int x, int y) {
  const QRect sq(x, y, 24, 24);
  QPainter p(&InkLayer.Bitmap);
  // Clear makes the ink transparent, so the paper below shows again; painting in the canvas colour
  // would hide it.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.fillRect(sq, Qt::transparent);
  p.end();
  PresentCanvas(sq);
}

void TDrawForm::CanvasMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int x, int y, int pressure,
                                std::optional<uint64_t> pressedAtMs) {
  // The upper limit is the width itself, one past the last pixel, so an area dragged to the edge
  // can include the last column and row.
  x = std::clamp(x, 0, InkLayer.Bitmap.width());
  y = std::clamp(y, 0, InkLayer.Bitmap.height());
  TToolState& t = board_.Tool;
  // A selection frame comes before every tool. A press on it starts a move or resize from the
  // remembered position and rectangle; a press outside it goes on to the current tool and leaves
  // the frame in place.
  if (SelectedLayer && button == Qt::LeftButton) {
    frameHandle_ = SelectionFrameHandleAt(QPointF(x, y));
    if (frameHandle_ >= 0) {
      frameStart_ = QPointF(x, y);
      frameStartRect_ = SelectedLayer->Location;
      return;
    }
  }
  // While ink is active, the stroke is gathered as points and shown with the highlighter preview;
  // the other tools are not reached.
  if (InkActive) {
    if (button == Qt::LeftButton) {
      inkDown_ = true;
      inkStroke_.assign(1, QPointF(x, y));
      StrokeLine = inkStroke_;
      HighlightLayer = true;
    }
    return;
  }
  if (t.ToolMode == ToolObject) {
    if (ObjectLayer) ObjectLayer->HandleMouseDown(ButtonOf(button), ShiftOf(mods), x, y, pressedAtMs);
    return;
  }
  HighlightLayer = false;
  if (t.ToolMode == ToolHighlighter) {
    StrokeLine.assign(1, QPointF(x, y));
    HighlightLayer = true;
  }
  // Starting point of the area tools and of the first pen segment. The press itself draws no ink;
  // that begins with the first move.
  StartPoint = LastPoint = QPoint(x, y);
  if (t.ToolMode == ToolPen) {
    StrokeLine.clear();
    t.LastStrokeX = x;
    t.LastStrokeY = y;
    t.LastStrokeWidth = pressure;
    if (button != Qt::LeftButton) return;  // only the left button writes
  }
  MouseDownFlag = true;
  if (t.ToolMode == ToolPageDrag) {
    // Taken in viewport coordinates, because canvas coordinates shift under the mouse as soon as
    // the page scrolls.
    StartPoint = PaintBox->mapTo(ScrollBox->viewport(), QPoint(x, y));
    SavedScrollY = ScrollBox->verticalScrollBar()->value();
  }
}

void TDrawForm::CanvasMouseMove(Qt::KeyboardModifiers mods, int x, int y, int pressure) {
  x = std::clamp(x, 0, InkLayer.Bitmap.width());
  y = std::clamp(y, 0, InkLayer.Bitmap.height());
  TToolState& t = board_.Tool;
  if (SelectedLayer && frameHandle_ >= 0) {
    const bool ctrl = mods & Qt::ControlModifier;
    // The new frame is worked out from the rectangle at the press and the whole distance since
    // then, so rounding does not add up over many moves. Ctrl has an effect on the handles but not
    // on moving.
    const TRectF s{frameStartRect_.left(), frameStartRect_.top(), frameStartRect_.right(), frameStartRect_.bottom()};
    const TRectF r = ResizeFrame(s, frameHandle_ == 0 ? 0 : frameHandle_, x - frameStart_.x(), y - frameStart_.y(),
                                 ctrl && frameHandle_ != 0);
    const QRect before = SelectedLayer->Location.toAlignedRect();
    SelectedLayer->Location = QRectF(QPointF(r.left, r.top), QPointF(r.right, r.bottom));
    // The old and new places are repainted together, widened by 8 pixels because the handles stand
    // out from the frame.
    UpdateCanvas(before.united(SelectedLayer->Location.toAlignedRect()).adjusted(-8, -8, 8, 8));
    return;
  }
  if (t.ToolMode == ToolPageDrag && MouseDownFlag) {
    const QPoint sp = PaintBox->mapTo(ScrollBox->viewport(), QPoint(x, y));
    // Pressed at 300 with the bar at 200, a move to 250 sets the bar to 250: the page follows the
    // hand.
    ScrollBox->verticalScrollBar()->setValue(SavedScrollY + StartPoint.y() - sp.y());
    return;
  }
  if (InkActive) {
    if (inkDown_) {
      inkStroke_.emplace_back(x, y);
      StrokeLine = inkStroke_;
      // The press stored the first point, so there are at least two here. The margin of 12 is half
      // the preview's width of 20 plus 2.
      UpdateCanvas(QRectF(inkStroke_[inkStroke_.size() - 2], QPointF(x, y)).normalized().adjusted(-12, -12, 12, 12).toAlignedRect());
    }
    return;
  }
  if (t.ToolMode == ToolObject) {
    if (ObjectLayer) ObjectLayer->HandleMouseMove(ShiftOf(mods), x, y);
    return;
  }
  // Points on the left or top edge, where clamping also puts positions beyond it, are skipped.
  // LastPoint keeps its value, so the stroke goes on from the last point inside.
  if (x <= 0 || y <= 0) return;
  if (MouseDownFlag) {
    switch (t.ToolMode) {
      case ToolPen:
        if (t.PenKind == PenFixed) {
          DrawPenSegment(LastPoint, QPoint(x, y), t.PenSize);
        } else {
          PressureStroke(x, y, pressure);
        }
        break;
      case ToolHighlighter: {
        const QPointF last = StrokeLine.empty() ? QPointF(x, y) : StrokeLine.back();
        // A repeated position is not stored again.
        if (StrokeLine.empty() || last != QPointF(x, y)) StrokeLine.emplace_back(x, y);
        UpdateCanvas(QRectF(last, QPointF(x, y)).normalized().adjusted(-12, -12, 12, 12).toAlignedRect());
        break;
      }
      case ToolEraser: EraseSquare(x, y); break;
      case ToolAreaMove:
      case ToolAreaCopy:
      case ToolAreaEraser: {
        const QRect before = ShapeRectMove;
        ShapeRectMove = SpanRect(StartPoint, QPoint(x, y));
        ShapeRectMoveVisible = true;
        ShapeRectMoveColor = t.ToolMode == ToolAreaEraser ? QColor::fromRgb(OpaqueColor(t.PenColor)) : QColor(Qt::red);
        ShapeRectMovePenWidth = t.ToolMode == ToolAreaMove ? 2 : t.ToolMode == ToolAreaCopy ? 3 : 1;
        // The former outline is included, or its dashes would stay on the screen when the
        // rectangle shrinks.
        UpdateCanvas(before.united(ShapeRectMove).adjusted(-4, -4, 4, 4));
        break;
      }
      default: break;
    }
  }
  LastPoint = QPoint(x, y);
}

// Draws the stroke gathered while ink was active, then clears the preview and takes a snapshot.
// The highlighter's 510 units come to 510 * 96 / 2540, about 19.3 pixels, close to the preview's
// 20. The points are drawn as one polyline, so translucent colour does not darken at the joints,
// and a single point becomes a dot.
void TDrawForm::InkCollectorStroke() {
  // The collected stroke goes into the ink in one piece, like a finished ink stroke.
  const TToolState& t = board_.Tool;
  {
    QPainter p(&InkLayer.Bitmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Ink widths are in 0.01 mm; the screen has 96 pixels per inch.
    const double px = InkHighlighter ? 510 * 96 / 2540.0 : t.PenSize * TToolState::InkWidthFactor * 96 / 2540.0;
    const QColor c = QColor::fromRgba(InkHighlighter ? WithAlpha(OpaqueColor(t.PenColor), 100) : OpaqueColor(t.PenColor));
    p.setPen(QPen(c, std::max(1.0, px), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (inkStroke_.size() == 1) p.drawPoint(inkStroke_[0]);
    else p.drawPolyline(inkStroke_.data(), static_cast<int>(inkStroke_.size()));
  }
  inkStroke_.clear();
  StrokeLine.clear();
  HighlightLayer = false;
  UpdateCanvas();
  RecordSnapshot();
}

void TDrawForm::CanvasMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers mods, int x, int y) {
  // Stands before all the returns below, so it runs for each release whatever the tool.
  inkPresenter_->Commit();
  x = std::clamp(x, 0, InkLayer.Bitmap.width());
  y = std::clamp(y, 0, InkLayer.Bitmap.height());
  TToolState& t = board_.Tool;
  // Letting go ends the drag, but the layer stays afloat and selected until DropFloatingArea puts
  // it into the ink.
  if (SelectedLayer && frameHandle_ >= 0) {
    frameHandle_ = -1;
    return;
  }
  if (InkActive) {
    if (inkDown_ && button == Qt::LeftButton) {
      inkDown_ = false;
      InkCollectorStroke();
    }
    return;
  }
  if (t.ToolMode == ToolObject) {
    if (ObjectLayer) ObjectLayer->HandleMouseUp(ButtonOf(button), ShiftOf(mods), x, y);
    return;
  }
  // The flag is cleared before any tool acts; the steps below use wasDown to ignore a release
  // whose press did not start here, such as the right button with the pen.
  const bool wasDown = MouseDownFlag;
  MouseDownFlag = false;
  if (HighlightLayer) {
    HighlightLayer = false;
    if (StrokeLine.size() > 0) {
      QPainter p(&InkLayer.Bitmap);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(QColor::fromRgba(WithAlpha(OpaqueColor(t.PenColor), 100)), 20, Qt::SolidLine, Qt::RoundCap,
                    Qt::RoundJoin));
      // Two passes give a denser mark than the preview.
      for (int pass = 0; pass < 2; ++pass) {
        // Each pass covers 100 of 255, about 39 percent; two together cover 1 - (155 / 255)²,
        // about 63 percent.
        if (StrokeLine.size() == 1) p.drawPoint(StrokeLine[0]);
        else p.drawPolyline(StrokeLine.data(), static_cast<int>(StrokeLine.size()));
      }
    }
    StrokeLine.clear();
    UpdateCanvas();
  }
  if (t.ToolMode == ToolAreaEraser && t.AreaEraserFlag && wasDown) {
    const QRect before = ShapeRectMove;
    ShapeRectMoveVisible = false;
    ShapeRectMove = QRect();
    // Spanned to LastPoint, the last position CanvasMouseMove accepted, so it equals the outline
    // last shown. The release position itself is not used.
    const QRect r = SpanRect(StartPoint, LastPoint);
    QPainter p(&InkLayer.Bitmap);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillRect(r, Qt::transparent);
    p.end();
    UpdateCanvas(before.united(r).adjusted(-4, -4, 4, 4));
  }
  if ((t.ToolMode == ToolAreaMove || t.ToolMode == ToolAreaCopy) && wasDown) {
    const QRect r = ShapeRectMove;
    ShapeRectMoveVisible = false;
    ShapeRectMove = QRect();
    // A click without a drag leaves nothing to move or copy, so neither the floating layer nor the
    // clipboard is touched.
    if (r.width() < 1 || r.height() < 1) {
      UpdateCanvas();
      board_.ObjectModeExecute();
      return;
    }
    if (t.ToolMode == ToolAreaMove) {
      // An area still afloat is put into the ink first. Otherwise the next line would overwrite
      // its only picture, and the new area could not include it.
      DropFloatingArea();
      FloatLayer.Bitmap = InkLayer.Bitmap.copy(r);
      FloatLayer.Location = QRectF(r);
      FloatLayer.Visible = true;
      BringToFront(TLayerId::Float);
      {
        // Cleared after the copy was taken, so the ink is now in the floating layer alone. Paper
        // and objects are not lifted.
        QPainter p(&InkLayer.Bitmap);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(r, Qt::transparent);
      }
      WrapInSelectionFrame(&FloatLayer);
      // With no tool set, a press beside the frame does not start another area.
      t.ToolMode = ToolNone;
      PaintBox->setCursor(Qt::ArrowCursor);
      UpdateCanvas();
    } else {
      PaintBox->repaint();  // the rectangle is gone from the picture before it is copied
      // Unlike the move, which takes just the ink, this copies the composed picture with paper,
      // objects and logo.
      QApplication::clipboard()->setImage(PaintBox->Grab(r));
      board_.ObjectModeExecute();
      if (board_.ShowSystemMessage)
        board_.ShowSystemMessage(QStringLiteral("区域图像已复制"), QString::fromStdString(ReadSetting(keys::ProductWebSite)));
    }
    return;
  }
  if ((t.ToolMode == ToolPen || t.ToolMode == ToolEraser || t.ToolMode == ToolHighlighter) && wasDown) RecordSnapshot();
}

void TDrawForm::CanvasDoubleClick() { DropFloatingArea(); }

void TDrawForm::CanvasWheel(int delta) {
  QScrollBar* bar = ScrollBox->verticalScrollBar();
  // A wheel event scrolls by 25 whatever the size of delta; just its sign counts.
  bar->setValue(bar->value() + (delta < 0 ? 25 : -25));
}

// Handles the grip that resizes the canvas. While it is dragged just the view changes size; the
// bitmaps follow on release, and only after the user agrees to lose the ink. Returning true keeps
// the handled events from the grip itself.
bool TDrawForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched != ShapePaintBoxDrag) return QWidget::eventFilter(watched, e);
  switch (e->type()) {
    case QEvent::MouseButtonPress:
      gripDown_ = static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
      return true;
    case QEvent::MouseMove: {
      if (!gripDown_) return true;
      // The grip and the view are siblings in the scroll box's container.
      const QPoint pos =
          PaintBox->mapFromParent(ShapePaintBoxDrag->mapToParent(static_cast<QMouseEvent*>(e)->position().toPoint()));
      // Positions below 100 in either direction are ignored, so the grip cannot make the canvas
      // smaller than 100 by 100.
      if (pos.x() < 100 || pos.y() < 100) return true;
      PaintBox->resize(pos.x(), pos.y());
      PlaceGrip();
      return true;
    }
    case QEvent::MouseButtonRelease: {
      if (!gripDown_) return true;
      gripDown_ = false;
      if (board_.Confirm(QStringLiteral("调整画布大小导致书写轨迹丢失，是否继续？"), false, TConfirmIcon::Question)) {
        ResetCanvas(PaintBox->width(), PaintBox->height(), QColor::fromRgb(OpaqueColor(board_.CanvasProperty.BackColor)));
      } else {
        // The base bitmap still has the old size, which undoes the drag.
        PaintBox->resize(BaseBitmap.size());
      }
      CenterCanvas();
      return true;
    }
    default: return QWidget::eventFilter(watched, e);
  }
}

// ---------------------------------------------------------------------------------------------
int TDrawForm::CurrentPage() const {
  // Page pictures take precedence: the viewer answers just when there are none. Pages count from
  // 1, and 0 means no document.
  if (PageImages.empty() && DocViewer) return DocViewer->ViewerCurrentSlide();
  return PageImages.empty() ? 0 : PageNumber;
}

int TDrawForm::PageCount() const {
  if (PageImages.empty() && DocViewer) return DocViewer->ViewerSlideCount();
  return static_cast<int>(PageImages.size());
}

// The layer's number is part of the name, so pages with different numbers keep their ink in
// different files.
std::string TDrawForm::InkFileName(const TRulerLayer& layer) const {
  return trv::platform::FilesFolder() + "Ink" + std::to_string(layer.Number()) + ".bmp";
}

// Brings ink and objects into line with the page now shown, so PageNumber or the viewer's slide
// must change before the call. Going from page 1 to 3 of 5 for the first time stores the current
// layer at index 0, saves its ink, hides it, and puts a new layer at index 2 over empty ink. Going
// back to 1 shows the first layer and loads its ink file again.
void TDrawForm::SwitchDocumentPage() {
  if (!ReadDocWritePath() || !ObjectLayer) return;
  const int a = CurrentPage(), b = InkPageNumber;
  // Nothing to do without a document, when the page's ink is already shown, or when no page is on
  // record for the ink.
  if (a == 0 || a == b || b == 0) return;
  const int count = PageCount();
  if (a > count) return;
  if (PageLayers.empty()) {
    // The layer on the canvas belongs to the page whose ink is shown, which after a canvas
    // reset need not be page 1.
    PageLayers.assign(count, nullptr);
    PageLayers[std::clamp(b, 1, count) - 1] = ObjectLayer;
  } else if (static_cast<int>(PageLayers.size()) < count) {
    PageLayers.resize(count, nullptr);
  }
  trv::platform::MakeFolders(trv::platform::FilesFolder());
  // Must come before the fill and before ObjectLayer changes: the file name is taken from the
  // outgoing layer and the bitmap is shared by all pages.
  SaveInkFile(InkFileName(*ObjectLayer), InkLayer.Bitmap);
  ObjectLayer->SetHidden(true);
  InkLayer.Bitmap.fill(Qt::transparent);
  if (TRulerLayer* next = PageLayers[a - 1]) {
    ObjectLayer = next;
    ObjectLayer->SetHidden(false);
    LoadInkFile(InkFileName(*next), InkLayer.Bitmap);
  } else {
    ObjectLayer = MakeObjectLayer(false);
    PageLayers[a - 1] = ObjectLayer;
  }
  InkPageNumber = a;
  UpdateCanvas();
}

void TDrawForm::ClearDocument() {
  InkPageNumber = 1;
  // Every layer of the document's pages goes, the one on the canvas too.
  FreeLayers();
  // FreeLayers left ObjectLayer null; the section needs an object layer without a document too.
  MakeObjectLayer(true);
  for (const std::string& f : PageImages) {
    std::error_code ec;
    // The overload with an error code does not throw, so a picture that cannot be deleted does not
    // stop the clearing.
    std::filesystem::remove(f, ec);
  }
  PageImages.clear();
  if (!PagesFolder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(PagesFolder, ec);
    PagesFolder.clear();
  }
  DocumentPath.clear();
  PageNumber = 0;
  BaseBitmap.fill(CanvasColor.rgb());
  UpdateCanvas();
}

// Goes back one page, or one step in the viewer; false means there is no earlier page. PageNumber
// changes even when the picture file is missing, and the old picture then stays. Ink and objects
// are not switched here; that takes a call of SwitchDocumentPage.
bool TDrawForm::PreviousStep() {
  if (PageImages.empty() && DocViewer) {
    DocViewer->ViewerPreviousStep();
    return true;
  }
  if (PageImages.empty() || PageNumber - 1 < 1) return false;
  --PageNumber;
  if (QFile::exists(QString::fromStdString(PageImages[PageNumber - 1])) && board_.LoadPageImage)
    board_.LoadPageImage(*this, PageImages[PageNumber - 1]);
  return true;
}

// The counterpart of PreviousStep; it returns false on the last page.
bool TDrawForm::NextStep() {
  if (PageImages.empty() && DocViewer) {
    DocViewer->ViewerNextStep();
    return true;
  }
  if (PageImages.empty() || PageNumber + 1 > PageCount()) return false;
  ++PageNumber;
  if (QFile::exists(QString::fromStdString(PageImages[PageNumber - 1])) && board_.LoadPageImage)
    board_.LoadPageImage(*this, PageImages[PageNumber - 1]);
  return true;
}

void TDrawForm::FillPageMenu(QMenu* menu) {
  if (PageImages.empty() && DocViewer) {
    // The slides of a viewer: one radio item per slide, rebuilt each time (a show may still be
    // loading when the menu first opens).
    menu->clear();
    auto* group = new QActionGroup(menu);
    const int current = DocViewer->ViewerCurrentSlide();
    for (int n = 1; n <= DocViewer->ViewerSlideCount(); ++n) {
      QAction* a = menu->addAction(DocViewer->ViewerPageCaption(n));
      a->setCheckable(true);
      a->setActionGroup(group);
      a->setData(n);
      a->setChecked(n == current);
      connect(a, &QAction::triggered, this, [this, n] {
        // Checked again at the click, as the viewer may be gone or page pictures loaded since the
        // menu was filled.
        if (!DocViewer || !PageImages.empty()) return;
        DocViewer->ViewerGoToSlide(n);
        SwitchDocumentPage();
      });
    }
    return;
  }
  // Page pictures fill the menu just once, while it is empty, and later calls merely move the
  // mark. For another document the caller must pass an empty menu, or the old entries remain.
  if (menu->actions().isEmpty()) {
    auto* group = new QActionGroup(menu);
    for (int n = 1; n <= PageCount(); ++n) {
      QAction* a = menu->addAction(QStringLiteral("  第 %1 页").arg(n));
      a->setCheckable(true);
      a->setActionGroup(group);
      a->setToolTip(QString::fromStdString(PageImages[n - 1]));
      a->setData(n);
      connect(a, &QAction::triggered, this, [this, n] {
        if (PageImages.empty() || n > PageCount()) return;
        if (!QFile::exists(QString::fromStdString(PageImages[n - 1]))) return;
        if (board_.LoadPageImage) board_.LoadPageImage(*this, PageImages[n - 1]);
        // Set before SwitchDocumentPage, which reads the page through CurrentPage and would
        // otherwise find no change.
        PageNumber = n;
        SwitchDocumentPage();
      });
    }
  }
  for (QAction* a : menu->actions()) a->setChecked(a->data().toInt() == PageNumber);
}

}  // namespace trv::wb
