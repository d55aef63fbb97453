/*
 * Runs the single curtain window, which is filled with one colour and can be moved by its surface
 * or resized by its four edge grips. Open places and shows it, then starts a short series of timer
 * ticks that raise it again and put its grips back. A grip drag changes the geometry recorded at
 * the press, while a drag on the surface only moves the window.
 */
#include "DragScreenUnit.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace trv::desktop {
namespace {

// The pointer becomes null when the curtain is destroyed, so the next Open builds a new one.
QPointer<TDragScreenForm>& TheCurtain() {
  static QPointer<TDragScreenForm> curtain;
  return curtain;
}

// Five ticks of 300 ms: the raising ends about 1.5 seconds after the last Open.
constexpr int kRaisingMs = 300;
constexpr int kRaisingTicks = 5;

}  // namespace

TDragScreenForm::TDragScreenForm()
    : TDesktopToolWindow(QStringLiteral("DragScreenForm"), QStringLiteral("幕布"), 200, QSize(12, 12)) {
  panelTransparent_->setFixedSize(337, 84);
  auto* col = static_cast<QVBoxLayout*>(panelTransparent_->layout());
  col->insertWidget(0, new QLabel(QStringLiteral("设置透明度"), panelTransparent_));
  col->addWidget(buttonOk_, 0, Qt::AlignRight);
  connect(buttonOk_, &QPushButton::clicked, panelTransparent_, &QWidget::hide);

  menu_->addAction(QStringLiteral("拉幕颜色"), this, [this] { ChooseColor(QStringLiteral("拉幕颜色")); });
  menu_->addAction(QStringLiteral("透明度"), this, [this] { ToggleSettings(); });
  menu_->addAction(QStringLiteral("取消"), this, &QWidget::close);

  for (int i = 0; i < 4; ++i) {
    const auto edge = static_cast<TGripEdge>(i);
    // The drag works from the geometry at the press and the whole distance since then, not from
    // step to step, so limiting to the minimum size does not add up errors along the way.
    connect(grips_[i], &TToolGrip::dragStarted, this, [this](QPoint g) {
      dragStart_ = geometry();
      pressGlobal_ = g;
    });
    connect(grips_[i], &TToolGrip::dragged, this, [this, edge](QPoint g) {
      setGeometry(DragEdge(dragStart_, edge, g - pressGlobal_, kMinToolWindow));
      LayoutGrips();
    });
  }

  timerThread_ = new QTimer(this);
  timerThread_->setObjectName(QStringLiteral("TimerThread"));
  timerThread_->setInterval(kRaisingMs);
  connect(timerThread_, &QTimer::timeout, this, &TDragScreenForm::TimerThreadTick);
}

TDragScreenForm* TDragScreenForm::Existing() { return TheCurtain().data(); }

TDragScreenForm* TDragScreenForm::Open(const QRect& target) {
  if (!TheCurtain()) TheCurtain() = new TDragScreenForm;
  TDragScreenForm* f = TheCurtain().data();
  f->setGeometry(QRect(target.topLeft(), target.size().expandedTo(kMinToolWindow)));
  f->show();
  f->raise();
  // A curtain that is already open gets the full series of ticks again.
  f->ticks_ = 0;
  f->timerThread_->start();
  f->LayoutGrips();
  return f;
}

void TDragScreenForm::LayoutGrips() {
  const int w = width(), h = height();
  auto* top = grips_[0];
  auto* left = grips_[1];
  auto* bottom = grips_[2];
  auto* right = grips_[3];
  // Each grip is centred on its side and lies wholly inside the window: at a width of 400, a 12
  // wide grip goes to x = 200 - 6 = 194.
  top->move(w / 2 - top->width() / 2, 0);
  left->move(0, h / 2 - left->height() / 2);
  bottom->move(w / 2 - bottom->width() / 2, h - bottom->height());
  right->move(w - right->width(), h / 2 - right->height() / 2);
}

void TDragScreenForm::TimerThreadTick() {
  // Above the other stay-on-top windows that show up while a lesson starts; raised, never
  // activated, so the keyboard stays where it is.
  ++ticks_;
  raise();
  if (ticks_ % 2 == 0) {
    LayoutGrips();
    show();
  }
  if (ticks_ >= kRaisingTicks) {
    timerThread_->stop();
    ticks_ = 0;
    LayoutGrips();
    show();
  }
}

void TDragScreenForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), color_);
}

void TDragScreenForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  moving_ = true;
  // Here the field holds the distance from the window's corner to the mouse, not a screen position
  // as in a grip drag; each press sets it anew for its own use.
  pressGlobal_ = e->globalPosition().toPoint() - pos();
}

void TDragScreenForm::mouseMoveEvent(QMouseEvent* e) {
  if (moving_) move(e->globalPosition().toPoint() - pressGlobal_);
}

void TDragScreenForm::mouseReleaseEvent(QMouseEvent*) { moving_ = false; }

}  // namespace trv::desktop
