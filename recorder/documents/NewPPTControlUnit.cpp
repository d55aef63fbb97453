/*
 * Shows slides in a floating window and lets the user draw on them. Each slide number has its own
 * transparent ink image, made at the first stroke and laid over the slide when painting, so the
 * slide picture itself is never altered. Mouse positions pass through ToInk before they reach that
 * image. The strip buttons change slides or set the pointer mode, which decides whether a press
 * draws, erases or goes to the base class.
 */
#include "NewPPTControlUnit.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include <cmath>

namespace trv::docs {
namespace {

// Pen and eraser sizes count pixels of the ink image, so on screen they scale with the slide.
constexpr int kPenWidth = 3;
constexpr int kEraserSide = 24;

QToolButton* StripButton(QWidget* parent, const QString& caption, const QColor& colour = {}) {
  auto* b = new QToolButton(parent);
  b->setText(caption);
  b->setAccessibleName(caption);
  b->setAutoRaise(true);
  // A default QColor is invalid, which leaves the plain buttons unstyled.
  if (colour.isValid()) {
    b->setStyleSheet(QStringLiteral("QToolButton { background: %1; color: white; min-width: 16px; }").arg(colour.name()));
  }
  return b;
}

}  // namespace

TNewPPTControlForm* TNewPPTControlForm::Open(const QString& file, const QString& tempFolder,
                                             QWidget* scrollBoxViewport) {
  // Looked up before the new window is created, since that window could otherwise find itself. Any
  // further window lands at (51, 51) too.
  const bool another = scrollBoxViewport && scrollBoxViewport->findChild<TNewPPTControlForm*>(
                                                QString(), Qt::FindDirectChildrenOnly) != nullptr;
  auto* w = new TNewPPTControlForm(file, tempFolder, scrollBoxViewport);
  w->move(another ? QPoint(51, 51) : QPoint(1, 1));
  w->show();
  w->raise();
  w->Show().Start();
  return w;
}

TNewPPTControlForm::TNewPPTControlForm(const QString& file, const QString& tempFolder, QWidget* parent)
    : TFloatingSlideForm(file, tempFolder, QColor(235, 240, 250), parent) {
  setObjectName(QStringLiteral("NewPPTControlForm"));
  resize(kWidth, kHeight);
  setWindowOpacity(190.0 / 255.0);
  QHBoxLayout* strip = Buttons();
  int at = 1;  // after the title
  // Each call takes the next place in the strip, so the order of the calls is the order on screen.
  auto add = [&](QToolButton* b) {
    strip->insertWidget(at++, b);
    return b;
  };
  SpeedButton4 = add(StripButton(this, QStringLiteral("上一页")));
  SpeedButton5 = add(StripButton(this, QStringLiteral("下一页")));
  SpeedButton3 = add(StripButton(this, QStringLiteral("箭头")));
  ButtonSetPen = add(StripButton(this, QStringLiteral("画笔")));
  SpeedButton1 = add(StripButton(this, QStringLiteral("橡皮擦")));
  PanelRed = add(StripButton(this, QStringLiteral("红"), Qt::red));
  PanelBlue = add(StripButton(this, QStringLiteral("蓝"), Qt::blue));
  PanelGreen = add(StripButton(this, QStringLiteral("绿"), QColor(0, 128, 0)));
  PanelBlack = add(StripButton(this, QStringLiteral("黑"), QColor(6, 6, 6)));  // 394758 as a colour value
  connect(SpeedButton4, &QToolButton::clicked, this, [this] { Show().Previous(); });
  connect(SpeedButton5, &QToolButton::clicked, this, [this] { Show().Next(); });
  connect(SpeedButton3, &QToolButton::clicked, this, [this] { pointer_ = TPointer::Arrow; });
  connect(ButtonSetPen, &QToolButton::clicked, this, [this] { pointer_ = TPointer::Pen; });
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { pointer_ = TPointer::Eraser; });
  for (QToolButton* b : {PanelRed, PanelBlue, PanelGreen, PanelBlack}) {
    // These values repeat the button backgrounds set above; change both together so a button draws
    // in the colour it shows.
    const QColor c = b == PanelRed ? QColor(Qt::red) : b == PanelBlue ? QColor(Qt::blue)
                                                     : b == PanelGreen ? QColor(0, 128, 0)
                                                                       : QColor(6, 6, 6);
    // The colour is captured by value because c ends with each loop pass. Choosing a colour also
    // leaves arrow or eraser mode for the pen.
    connect(b, &QToolButton::clicked, this, [this, c] {
      color_ = c;
      pointer_ = TPointer::Pen;
    });
  }
}

void TNewPPTControlForm::ShowReady() {
  // The window takes the slides' shape below its title strip.
  const double ratio = Show().HeightPerWidth();
  // A width of 400 and a ratio of 0.75 give 300 for the slide, plus the title strip and 3 more
  // pixels.
  resize(width(), static_cast<int>(std::nearbyint(width() * ratio)) + kTitleHeight + 3);
  TFloatingSlideForm::ShowReady();
}

// Uses find, so asking about a slide without ink returns a null image and adds no entry.
QImage TNewPPTControlForm::InkOf(int n) const {
  auto it = ink_.find(n);
  return it == ink_.end() ? QImage() : it->second;
}

// Creates the ink on first use, at the picture's size, or at the slide's on-screen size while
// there is no picture. The size then stays fixed for that slide; later window resizes only change
// the scaling.
QImage& TNewPPTControlForm::CurrentInk() {
  QImage& ink = ink_[Show().Current()];
  const QSize size = Picture().isNull() ? SlideRect().size() : Picture().size();
  if (ink.isNull()) {
    ink = QImage(size, QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
  }
  return ink;
}

// Maps a window point to ink pixels. With a slide 400 wide and ink 800 wide, a point 100 right of
// the slide's left edge becomes x = 200. The early return avoids dividing by an empty slide area.
QPointF TNewPPTControlForm::ToInk(QPointF p) const {
  const QRect slide = SlideRect();
  auto it = ink_.find(Show().Current());
  const QSize size = it != ink_.end() ? it->second.size() : slide.size();
  if (slide.width() <= 0 || slide.height() <= 0) return {};
  return QPointF((p.x() - slide.left()) * size.width() / slide.width(),
                 (p.y() - slide.top()) * size.height() / slide.height());
}

void TNewPPTControlForm::InkAt(QPointF from, QPointF to) {
  // Must come before ToInk, which reads the ink's size from the entry made here.
  QImage& ink = CurrentInk();
  QPainter p(&ink);
  p.setRenderHint(QPainter::Antialiasing);
  if (pointer_ == TPointer::Pen) {
    p.setPen(QPen(color_, kPenWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(ToInk(from), ToInk(to));
  } else {
    // Clear mode wipes the pixels; painting transparent in the normal mode would leave the ink
    // unchanged. The square is centred on the end point: at (100, 50) it spans x 88 to 112 and y
    // 38 to 62.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    const QPointF c = ToInk(to);
    p.fillRect(QRectF(c.x() - kEraserSide / 2.0, c.y() - kEraserSide / 2.0, kEraserSide, kEraserSide), Qt::transparent);
  }
  update(SlideRect());
}

void TNewPPTControlForm::PaintOverSlide(QPainter& p, const QRect& slide) {
  auto it = ink_.find(Show().Current());
  if (it == ink_.end() || it->second.isNull()) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(slide, it->second);
}

void TNewPPTControlForm::mousePressEvent(QMouseEvent* e) {
  const QPointF at = e->position();
  if (e->button() == Qt::LeftButton && pointer_ != TPointer::Arrow && SlideRect().contains(at.toPoint()) &&
      Show().Loaded()) {
    drawing_ = true;
    last_ = at;
    // Both ends are the same point, so the eraser acts on the press itself, before any movement.
    InkAt(at, at);
    return;
  }
  TFloatingSlideForm::mousePressEvent(e);
}

void TNewPPTControlForm::mouseMoveEvent(QMouseEvent* e) {
  // A stroke goes on when the mouse leaves the slide; whatever falls outside the ink image is
  // clipped.
  if (drawing_) {
    InkAt(last_, e->position());
    last_ = e->position();
    return;
  }
  TFloatingSlideForm::mouseMoveEvent(e);
}

void TNewPPTControlForm::mouseReleaseEvent(QMouseEvent* e) {
  drawing_ = false;
  TFloatingSlideForm::mouseReleaseEvent(e);
}

}  // namespace trv::docs
