/*
 * Draws the caption strip that stands in for a window frame and builds the button row of a dialog.
 * A left press first asks the platform to run the move; if that is refused, the press stores an
 * offset that later mouse moves subtract from the pointer position until the release. The strip
 * closes nothing itself: its button is passed on as CloseClicked, and the dialog decides what
 * follows.
 */
#include "DialogTitleStrip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QWindow>

#include "ShellIcons.h"

namespace trv::shell {

TDialogTitleStrip::TDialogTitleStrip(const QString& caption, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TitleStrip"));
  // A plain child widget shows its parent's background, so the white set below appears only with
  // this switched on.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setFixedHeight(30);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 2, 2, 2);
  row->setSpacing(6);
  auto* icon = new QLabel(this);
  icon->setPixmap(ShellIcon(QStringLiteral("app")).pixmap(18, 18));
  // The mouse passes through the icon and the caption, so a press on either reaches the strip and
  // can start a drag.
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(icon);
  Caption = new QLabel(caption, this);
  Caption->setObjectName(QStringLiteral("TitleLabel"));
  QFont f = Caption->font();
  f.setBold(true);
  Caption->setFont(f);
  Caption->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(Caption);
  row->addStretch(1);
  ButtonClose = new QToolButton(this);
  ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
  ButtonClose->setIcon(ShellIcon(QStringLiteral("close")));
  ButtonClose->setAutoRaise(true);
  ButtonClose->setToolTip(QStringLiteral("关闭"));
  ButtonClose->setAccessibleName(QStringLiteral("关闭"));
  row->addWidget(ButtonClose);
  connect(ButtonClose, &QToolButton::clicked, this, &TDialogTitleStrip::CloseClicked);
}

void TDialogTitleStrip::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  QWidget* w = window();
  // A window manager that moves windows itself keeps the move smooth and within its rules.
  if (w->windowHandle() && w->windowHandle()->startSystemMove()) return;
  dragging_ = true;
  // Both points are in screen coordinates: a press at (500, 310) on a window at (400, 300) stores
  // (100, 10), and a pointer at (520, 330) then puts the window at (420, 320).
  grabOffset_ = e->globalPosition().toPoint() - w->pos();
}

void TDialogTitleStrip::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_) window()->move(e->globalPosition().toPoint() - grabOffset_);
}

void TDialogTitleStrip::mouseReleaseEvent(QMouseEvent* e) {
  dragging_ = false;
  QWidget::mouseReleaseEvent(e);
}

// Hands both buttons back through ok and cancel with no click connected, so the caller must wire
// them.
void AddOkCancelRow(QWidget* dialog, QBoxLayout* body, QPushButton*& ok, QPushButton*& cancel) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  ok = new QPushButton(QStringLiteral("确定"), dialog);
  ok->setObjectName(QStringLiteral("ButtonOK"));
  ok->setDefault(true);
  cancel = new QPushButton(QStringLiteral("取消"), dialog);
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  body->addLayout(buttons);
}

}  // namespace trv::shell
