/*
 * Shows a notice that slides up, stays for a while, then closes and deletes itself. Popup starts
 * both the slide and the life timer; the timer ends in close(), and closeEvent reports the slot
 * through Closed. A click only emits LinkClicked, leaving the listener to act on the link. The
 * window must be created with new, and pointers to it must be dropped once it has closed.
 */
#include "SystemMessageUnit.h"

#include <QCloseEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

#include "NotificationCascade.h"

namespace trv::shell {

TSystemMessageForm::TSystemMessageForm(const QString& title, const QString& text, const QString& link, int slot)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      title_(title), text_(text), link_(link), slot_(slot) {
  setObjectName(QStringLiteral("TSystemMessageForm"));
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAccessibleName(title + QLatin1Char(' ') + text);
  setFixedSize(NotificationCascade::kWidth, NotificationCascade::kHeight);
  if (!link_.isEmpty()) setCursor(Qt::PointingHandCursor);
  life_ = new QTimer(this);
  life_->setSingleShot(true);
  connect(life_, &QTimer::timeout, this, &QWidget::close);
}

// The window starts one full height below its place and rises in 250 ms. The life timer starts
// together with the slide, so about 5750 of the 6000 ms are spent at rest.
void TSystemMessageForm::Popup(const QPoint& topLeft) {
  move(topLeft.x(), topLeft.y() + height());
  show();
  slide_ = new QPropertyAnimation(this, "pos", this);
  slide_->setDuration(250);
  slide_->setStartValue(QPoint(topLeft.x(), topLeft.y() + height()));
  slide_->setEndValue(topLeft);
  slide_->start();
  life_->start(kShowMs);
}

void TSystemMessageForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, QColor(153, 204, 255));  // 16764057 as a settings colour value
  g.setColorAt(1, Qt::white);
  p.fillRect(rect(), g);
  p.setPen(QColor(120, 150, 190));
  // The outline is drawn one pixel beyond the rectangle's size, so without the shrink the right
  // and bottom lines would fall outside the window.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  QFont f = font();
  f.setBold(true);
  f.setPixelSize(13);
  p.setFont(f);
  p.setPen(Qt::black);
  p.drawText(QRect(8, 4, width() - 16, 22), Qt::AlignLeft | Qt::AlignVCenter, title_);
  f.setPixelSize(16);
  if (!link_.isEmpty()) f.setUnderline(true);
  // The painter holds its own copy of the font, so the changes to f count only once it is set
  // again.
  p.setFont(f);
  p.setPen(link_.isEmpty() ? QColor(Qt::black) : QColor(0, 70, 170));
  p.drawText(QRect(10, 30, width() - 20, height() - 40), Qt::AlignCenter | Qt::TextWordWrap, text_);
}

void TSystemMessageForm::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && !link_.isEmpty()) emit LinkClicked(link_);
}

void TSystemMessageForm::closeEvent(QCloseEvent* e) {
  // A window can get more than one close event before it is deleted; the flag keeps its slot from
  // being reported twice.
  if (!closedSent_) {
    closedSent_ = true;
    emit Closed(slot_);
  }
  QWidget::closeEvent(e);
}

}  // namespace trv::shell
