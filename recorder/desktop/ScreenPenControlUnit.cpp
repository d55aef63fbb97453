/*
 * Shows a desktop picture with strokes on top and turns left-button drags into ink or erasing,
 * depending on the mode. Mouse events change the stroke store, which returns the rectangle it
 * touched, and only that part is repainted. paintEvent and Render share PaintArea, so both give
 * the same image. Input counts only between showEvent and hideEvent.
 */
#include "ScreenPenControlUnit.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace trv::desktop {

TScreenPenControlForm::TScreenPenControlForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool) {
  setObjectName(QStringLiteral("ScreenPenControlForm"));
  setWindowTitle(QStringLiteral("屏幕笔画板"));
  setAccessibleName(QStringLiteral("屏幕笔画板"));
  // PaintArea covers its whole area with the picture or with white, so clearing the background
  // first would be wasted work.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::CrossCursor);
  if (QScreen* s = QGuiApplication::primaryScreen()) setGeometry(s->geometry());
}

void TScreenPenControlForm::SetDesktop(QImage picture) {
  desktop_ = std::move(picture);
  // The ratio comes from the window's present width, so the window needs its final size before
  // this call: 3840 picture pixels over a width of 1920 give 2.
  if (!desktop_.isNull() && width() > 0) desktop_.setDevicePixelRatio(static_cast<double>(desktop_.width()) / width());
  update();
}

void TScreenPenControlForm::SetEditingMode(EditingMode mode) {
  mode_ = mode;
  setCursor(mode == EditingMode::Ink ? Qt::CrossCursor : Qt::PointingHandCursor);
}

void TScreenPenControlForm::ClearStrokes() {
  strokes_.Clear();
  update();
}

void TScreenPenControlForm::PaintArea(QPainter& p, const QRect& area) const {
  if (desktop_.isNull()) {
    p.fillRect(area, Qt::white);
  } else {
    // The source is counted in picture pixels: at ratio 2, an area at x = 100 and 50 wide reads
    // 100 pixels from x = 200.
    const double ratio = desktop_.devicePixelRatio();
    const QRectF source(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio);
    p.drawImage(QRectF(area), desktop_, source);
  }
  strokes_.Render(p, area);
}

QImage TScreenPenControlForm::Render() const {
  QImage out(size(), QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  PaintArea(p, rect());
  return out;
}

void TScreenPenControlForm::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.setClipRegion(e->region());
  PaintArea(p, e->rect());
}

void TScreenPenControlForm::Erase(QPointF at) {
  const QRect gone = strokes_.HitDelete(at);
  if (!gone.isEmpty()) update(gone);
}

void TScreenPenControlForm::mousePressEvent(QMouseEvent* e) {
  if (!collecting_ || e->button() != Qt::LeftButton) return;
  // Set in delete mode too, so that dragging goes on erasing along the way.
  drawing_ = true;
  if (mode_ == EditingMode::Delete) {
    Erase(e->position());
    return;
  }
  strokes_.Begin(e->position(), Color, Width / kInkUnitsPerPixel, Transparency);
  // Begin returns no area, so the first point is added once more to learn what to repaint.
  update(strokes_.Extend(e->position()));
}

void TScreenPenControlForm::mouseMoveEvent(QMouseEvent* e) {
  if (!drawing_) return;
  if (mode_ == EditingMode::Delete)
    Erase(e->position());
  else
    update(strokes_.Extend(e->position()));
}

void TScreenPenControlForm::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) drawing_ = false;
}

void TScreenPenControlForm::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    emit cancelRequested();
    return;
  }
  QWidget::keyPressEvent(e);
}

void TScreenPenControlForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  collecting_ = true;
  emit shown();
}

void TScreenPenControlForm::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  collecting_ = false;
  // The button's release may never arrive once the window is hidden; without this, the next mouse
  // move would carry on the old stroke.
  drawing_ = false;
  emit hidden();
}

}  // namespace trv::desktop
