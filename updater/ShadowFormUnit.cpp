/*
 * Places and paints a strip window beside its owner and turns drags on it into resizes of the
 * owner. A press stores the cursor and the owner's size, and each move works from that pair. The
 * strip does not track the owner by itself, so the owner has to call Follow() after it moves or
 * resizes.
 */
#include "ShadowFormUnit.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace trv::updater {

TShadowForm::TShadowForm(QWidget* owner, Edge edge)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      owner_(owner),
      edge_(edge) {
  setObjectName(edge == Edge::Right ? QStringLiteral("ShadowRight") : QStringLiteral("ShadowBottom"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setCursor(edge == Edge::Right ? Qt::SizeHorCursor : Qt::SizeVerCursor);
}

void TShadowForm::Follow() {
  if (!owner_) return;
  const QRect g = owner_->frameGeometry();
  // The right strip also fills the corner: for a 574x472 owner at (100, 100) it covers y 105 to
  // 576, while the bottom strip covers x 105 to 673.
  if (edge_ == Edge::Right)
    setGeometry(g.right() + 1, g.top() + kStrip, kStrip, g.height());
  else
    setGeometry(g.left() + kStrip, g.bottom() + 1, g.width() - kStrip, kStrip);
}

void TShadowForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const bool right = edge_ == Edge::Right;
  QLinearGradient fade(0, 0, right ? width() : 0, right ? 0 : height());
  fade.setColorAt(0, QColor(70, 70, 70));
  fade.setColorAt(1, QColor(160, 160, 160));
  p.fillRect(rect(), fade);
}

void TShadowForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !owner_) return;
  dragging_ = true;
  startCursor_ = e->globalPosition().toPoint();
  startSize_ = owner_->size();
}

void TShadowForm::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_ || !owner_) return;
  // Screen coordinates, because the strip moves under the cursor as the owner resizes.
  const QPoint d = e->globalPosition().toPoint() - startCursor_;
  QSize s = startSize_;
  if (edge_ == Edge::Right)
    s.setWidth(std::max(owner_->minimumWidth(), s.width() + d.x()));
  else
    s.setHeight(std::max(owner_->minimumHeight(), s.height() + d.y()));
  owner_->resize(s);
}

void TShadowForm::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

}  // namespace trv::updater
