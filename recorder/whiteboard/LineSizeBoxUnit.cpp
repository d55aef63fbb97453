/*
 * Paints small size and colour icons and runs a frameless strip for choosing a pen size. A click
 * on a size or on the pen button emits the matching signal and then closes the strip, so the
 * receiver acts on the signal and need not hide the popup. With no title bar to hold, the strip is
 * moved by its left margin: the press handler decides whether a drag begins and records the grip,
 * and the move handler uses both.
 */
#include "LineSizeBoxUnit.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "WbColor.h"

namespace trv::wb {

QIcon SizeDiscIcon(int size) {
  QPixmap pm(12, 12);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  // Size 8 gives a diameter of 10, which leaves one pixel free on each side of the 12-pixel
  // square.
  const double d = size + 2;
  p.drawEllipse(QRectF((12 - d) / 2, (12 - d) / 2, d, d));
  return QIcon(pm);
}

QIcon SizeBarIcon(int size) {
  QPixmap pm(32, 10);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  // The division drops the remainder: size 3 starts at row 3 and fills rows 3 to 5.
  p.fillRect(QRect(0, (10 - size) / 2, 32, size), Qt::black);
  return QIcon(pm);
}

QIcon ColorSwatchIcon(int32_t winColor) {
  QPixmap pm(23, 15);
  TColor32 c = OpaqueColor(winColor);
  if ((c & 0xFFFFFF) == 0xFFFFFF) c = 0xFFFFFFFE;
  pm.fill(QColor::fromRgba(c));
  return QIcon(pm);
}

TLineSizeBoxForm::TLineSizeBoxForm(int currentSize, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("LineSizeBoxForm"));
  setWindowOpacity(253.0 / 255.0);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 2, 2, 2);  // the left margin is the dragging strip
  row->setSpacing(1);
  for (int size = 1; size <= 8; ++size) {
    auto* b = new QToolButton(this);
    b->setIcon(SizeDiscIcon(size));
    b->setCheckable(true);
    b->setAutoExclusive(true);
    b->setChecked(size == currentSize);
    b->setAccessibleName(QStringLiteral("粗细 %1").arg(size));
    b->setToolTip(QString::number(size));
    connect(b, &QToolButton::clicked, this, [this, size] {
      emit SizeChosen(size);
      close();
    });
    row->addWidget(b);
    // Buttons are stored in size order, so size n sits at index n - 1, which SizeButton relies on.
    sizeButtons_.push_back(b);
  }
  auto* pen = new QToolButton(this);
  pen->setText(QStringLiteral("钢笔"));
  connect(pen, &QToolButton::clicked, this, [this] {
    emit FountainPen();
    close();
  });
  row->addWidget(pen);
  auto* closeButton = new QToolButton(this);
  closeButton->setText(QStringLiteral("×"));
  closeButton->setAccessibleName(QStringLiteral("关闭"));
  connect(closeButton, &QToolButton::clicked, this, &QWidget::close);
  row->addWidget(closeButton);
}

QAbstractButton* TLineSizeBoxForm::SizeButton(int size) const {
  return size >= 1 && size <= 8 ? sizeButtons_[size - 1] : nullptr;
}

void TLineSizeBoxForm::PopupAbove(QWidget* button) {
  adjustSize();
  if (button) {
    const QPoint topLeft = button->mapToGlobal(QPoint(0, 0));
    move(topLeft.x(), topLeft.y() - 3);
  }
  show();
  raise();
}

void TLineSizeBoxForm::mousePressEvent(QMouseEvent* e) {
  dragging_ = e->button() == Qt::LeftButton && e->position().x() < 10;
  // Measured from the window's corner in screen coordinates, so the point that was gripped stays
  // under the cursor during the move.
  dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TLineSizeBoxForm::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_ && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - dragOffset_);
}

}  // namespace trv::wb
