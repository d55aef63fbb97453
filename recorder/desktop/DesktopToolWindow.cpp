/*
 * Implements a frameless window that stays on top, with coloured grips, a close button, an opacity
 * panel and a popup menu. A grip only reports global mouse positions through its signals; the
 * corner grip's are turned into a new window size here. Opacity goes through SetAlpha(), whether
 * it comes from the constructor or the scroll bar, and size changes end in LayoutGrips().
 */
#include "DesktopToolWindow.h"

#include <QColorDialog>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "DesktopPicture.h"

namespace trv::desktop {

TToolGrip::TToolGrip(QWidget* parent, const QString& name, QSize size, Qt::CursorShape cursor, QColor color)
    : QWidget(parent), color_(color) {
  setObjectName(name);
  setAccessibleName(name);
  setFixedSize(size);
  setCursor(cursor);
}

void TToolGrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), color_);
}

void TToolGrip::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  down_ = true;
  // Positions are global because the grip moves along with the edge it drags; in its own
  // coordinates the same pointer movement would appear to shrink or jump.
  emit dragStarted(e->globalPosition().toPoint());
}

void TToolGrip::mouseMoveEvent(QMouseEvent* e) {
  if (down_) emit dragged(e->globalPosition().toPoint());
}

void TToolGrip::mouseReleaseEvent(QMouseEvent* e) {
  // Reports the final position as well, so the drag ends exactly where the button was released.
  if (down_) emit dragged(e->globalPosition().toPoint());
  down_ = false;
}

TDesktopToolWindow::TDesktopToolWindow(const QString& name, const QString& caption, int alpha, QSize gripSize)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool) {
  setObjectName(name);
  setWindowTitle(caption);
  setAccessibleName(caption);
  // Closing deletes the object, so it must be created with new, and a plain pointer to it dangles
  // after a close.
  setAttribute(Qt::WA_DeleteOnClose);
  // Raising itself on a timer must never take the keyboard from what the teacher types into.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Must be set before SetAlpha(), which reads it. It is asked once, so a compositor started later
  // has no effect on this window.
  seeThrough_ = CanBeSeeThrough();
  SetAlpha(alpha);

  // The grips are stored in the order top, left, bottom, right, the same as in TGripEdge.
  const struct {
    const char* name;
    Qt::CursorShape cursor;
  } grips[] = {{"pTop", Qt::SizeVerCursor}, {"pLeft", Qt::SizeHorCursor}, {"pBottom", Qt::SizeVerCursor},
               {"pRight", Qt::SizeHorCursor}};
  for (int i = 0; i < 4; ++i)
    grips_[i] = new TToolGrip(this, QLatin1String(grips[i].name), gripSize, grips[i].cursor, Qt::red);
  shapeDrag_ = new TToolGrip(this, QStringLiteral("ShapeDrag"), QSize(16, 16), Qt::SizeFDiagCursor, QColor(90, 90, 90));
  connect(shapeDrag_, &TToolGrip::dragged, this, [this](QPoint global) {
    // The top-left corner stays put, so the pointer in window coordinates is the new size: with
    // the window at (200, 100) and the pointer at (650, 400) it becomes 450 x 300. At (650, 150)
    // the height would be 50, below the minimum, and the size stays as it was.
    const QSize size = CornerDragSize(this->size(), mapFromGlobal(global));
    if (size != this->size()) ResizeTo(size);
  });

  buttonClose_ = new QToolButton(this);
  buttonClose_->setObjectName(QStringLiteral("ButtonRecordClose"));
  buttonClose_->setText(QStringLiteral("关闭"));
  buttonClose_->setAccessibleName(QStringLiteral("关闭"));
  buttonClose_->setFocusPolicy(Qt::NoFocus);
  buttonClose_->adjustSize();
  connect(buttonClose_, &QToolButton::clicked, this, &QWidget::close);

  panelTransparent_ = new QWidget(this);
  panelTransparent_->setObjectName(QStringLiteral("PanelTransparent"));
  panelTransparent_->setAutoFillBackground(true);
  auto* col = new QVBoxLayout(panelTransparent_);
  sliderValue_ = new QScrollBar(Qt::Horizontal, panelTransparent_);
  sliderValue_->setObjectName(QStringLiteral("SliderValue"));
  sliderValue_->setAccessibleName(QStringLiteral("透明度"));
  // The range matches the clamp in SetAlpha(). It is set before valueChanged is connected, because
  // raising the minimum moves the value from 0 to 1 and would otherwise reset the window's alpha
  // to 1.
  sliderValue_->setRange(1, 255);
  sliderValue_->setPageStep(30);
  col->addWidget(sliderValue_);
  connect(sliderValue_, &QScrollBar::valueChanged, this, &TDesktopToolWindow::SetAlpha);
  buttonOk_ = new QPushButton(QStringLiteral("确定"), panelTransparent_);
  buttonOk_->setObjectName(QStringLiteral("ButtonOk"));
  panelTransparent_->hide();

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("PopupMenu"));
}

void TDesktopToolWindow::SetColor(const QColor& c) {
  // An invalid colour, such as a cancelled dialog returns, leaves the old one in place.
  if (!c.isValid()) return;
  color_ = c;
  update();
}

void TDesktopToolWindow::SetAlpha(int alpha) {
  alpha_ = std::clamp(alpha, 1, 255);
  // An alpha of 128 becomes an opacity of about 0.5. Without a compositor only alpha_ is kept and
  // the window is repainted.
  if (seeThrough_) setWindowOpacity(alpha_ / 255.0);
  update();
}

void TDesktopToolWindow::ResizeTo(QSize size) {
  // A size too small on either side is refused as a whole, not clamped.
  if (size.width() < kMinToolWindow.width() || size.height() < kMinToolWindow.height()) return;
  resize(size);
  // A hidden window gets its resize event only when it is shown, so the grips are placed here at
  // once.
  LayoutGrips();
}

void TDesktopToolWindow::ToggleSettings() {
  if (panelTransparent_->isVisible()) {
    panelTransparent_->hide();
    return;
  }
  // Setting the value may call SetAlpha() through valueChanged, but with the alpha already in
  // force, so nothing changes.
  sliderValue_->setValue(alpha_);
  panelTransparent_->move((width() - panelTransparent_->width()) / 2, (height() - panelTransparent_->height()) / 2);
  panelTransparent_->show();
  panelTransparent_->raise();
}

void TDesktopToolWindow::ChooseColor(const QString& title) {
  QPointer<TDesktopToolWindow> self(this);
  // Queued, so the caller, a menu action for example, returns before the dialog opens its own
  // event loop.
  QMetaObject::invokeMethod(
      this,
      [self, title] {
        if (!self) return;
        // Staying on top is dropped so that the window does not cover the dialog. Changing a
        // window flag hides the widget, hence the show() after each change.
        self->setWindowFlag(Qt::WindowStaysOnTopHint, false);
        self->show();
        const QColor c = QColorDialog::getColor(self->color_, self, title);
        // The window can be closed and deleted while the dialog runs; the QPointer is then null
        // and no member may be touched.
        if (!self) return;
        if (c.isValid()) self->SetColor(c);
        self->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        self->show();
      },
      Qt::QueuedConnection);
}

void TDesktopToolWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  shapeDrag_->move(width() - shapeDrag_->width(), height() - shapeDrag_->height());
  buttonClose_->move(width() - buttonClose_->width() - 2, 2);
  // A hidden panel needs no move, as ToggleSettings() centres it each time it is shown.
  if (panelTransparent_->isVisible())
    panelTransparent_->move((width() - panelTransparent_->width()) / 2, (height() - panelTransparent_->height()) / 2);
  LayoutGrips();
}

void TDesktopToolWindow::contextMenuEvent(QContextMenuEvent* e) { menu_->popup(e->globalPos()); }

}  // namespace trv::desktop
