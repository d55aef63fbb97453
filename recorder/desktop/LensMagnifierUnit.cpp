/*
 * Runs the single round magnifier, which draws from a stored desktop picture instead of the live
 * screen. Refresh takes the picture, SetDesktop stores it and PaintLens renders the part around
 * the lens's centre into a buffer that paintEvent merely copies. Moving the window renders the
 * buffer again from the same picture; a new picture is taken only when the drag ends.
 */
#include "LensMagnifierUnit.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>

#include "DesktopPicture.h"

namespace trv::desktop {
namespace {

QPointer<TLensMagnifierForm>& TheMagnifier() {
  static QPointer<TLensMagnifierForm> lens;
  return lens;
}

}  // namespace

TLensMagnifierForm::TLensMagnifierForm()
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      grab_(std::make_unique<TDesktopPicture>()),
      lens_(kDiameter, kDiameter, QImage::Format_RGB32) {
  setObjectName(QStringLiteral("LensMagnifierForm"));
  setWindowTitle(QStringLiteral("放大镜"));
  setAccessibleName(QStringLiteral("放大镜"));
  // Closing destroys the lens, which empties the shared pointer, so the next Open starts with a
  // fresh one.
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFixedSize(kDiameter, kDiameter);
  // A round window: the X shape mask leaves the corners to what lies behind.
  setMask(QRegion(0, 0, kDiameter, kDiameter, QRegion::Ellipse));
  setCursor(Qt::SizeAllCursor);
  lens_.fill(Qt::white);
}

TLensMagnifierForm::~TLensMagnifierForm() = default;

TLensMagnifierForm* TLensMagnifierForm::Existing() { return TheMagnifier().data(); }

TLensMagnifierForm* TLensMagnifierForm::Open(int x, int y) {
  if (!TheMagnifier()) TheMagnifier() = new TLensMagnifierForm;
  TLensMagnifierForm* f = TheMagnifier().data();
  // One negative coordinate is enough to centre the lens. On a 1920 x 1080 screen the centre is
  // (959, 539), which puts the corner at (859, 439).
  if (x < 0 || y < 0) {
    QScreen* s = QGuiApplication::primaryScreen();
    const QRect screen = s ? s->geometry() : QRect(0, 0, 1024, 768);
    x = screen.center().x() - kDiameter / 2;
    y = screen.center().y() - kDiameter / 2;
  }
  f->move(x, y);
  f->Refresh();
  return f;
}

void TLensMagnifierForm::SetDesktop(QImage picture) {
  desktop_ = std::move(picture);
  PaintLens(lens_);
  update();
}

void TLensMagnifierForm::Refresh() {
  // The lens must be gone before the grab and come back after it, or it would appear in its own
  // picture.
  HideAndWaitUntilGone(this);
  const QSize screen = grab_->ScreenSize();
  SetDesktop(screen.isEmpty() ? QImage() : grab_->Grab(QRect(QPoint(0, 0), screen)));
  show();
  raise();
}

void TLensMagnifierForm::PaintLens(QImage& out) const {
  QPainter p(&out);
  p.fillRect(out.rect(), Qt::white);
  if (desktop_.isNull()) return;
  // The area under the lens, half its size, drawn twice as large pixel by pixel.
  const double ratio = desktop_.width() / std::max(1.0, static_cast<double>(screen() ? screen()->geometry().width() : desktop_.width()));
  const QPoint centre = pos() + QPoint(kDiameter / 2, kDiameter / 2);
  const int side = kDiameter / kZoom;
  // With the lens at (300, 200) the centre is (400, 300) and the side 200 / 2 = 100, so the source
  // starts at (350, 250). At a ratio of 1.5 that becomes (525, 375) with a side of 150 picture
  // pixels.
  const QRectF source((centre.x() - side / 2) * ratio, (centre.y() - side / 2) * ratio, side * ratio, side * ratio);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.drawImage(QRectF(out.rect()), desktop_, source);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(90, 90, 90), 3));
  p.setBrush(Qt::NoBrush);
  // Inset by half the 3 pixel pen, so the ring's outer edge just touches the square.
  p.drawEllipse(QRectF(1.5, 1.5, kDiameter - 3, kDiameter - 3));
}

void TLensMagnifierForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, lens_);
}

void TLensMagnifierForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  moved_ = false;
  dragOffset_ = e->globalPosition().toPoint() - pos();
}

void TLensMagnifierForm::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  // This leads to moveEvent, which renders the lens for its new place; grabbing here instead would
  // hide the window at every step.
  move(e->globalPosition().toPoint() - dragOffset_);
  moved_ = true;
}

void TLensMagnifierForm::mouseReleaseEvent(QMouseEvent*) {
  dragging_ = false;
  // What was under the lens when the picture was taken may have changed since.
  if (moved_) Refresh();
  moved_ = false;
}

void TLensMagnifierForm::mouseDoubleClickEvent(QMouseEvent*) { close(); }

void TLensMagnifierForm::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  PaintLens(lens_);
  update();
}

}  // namespace trv::desktop
