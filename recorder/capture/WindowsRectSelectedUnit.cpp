/*
 * Lets the user mark a screen rectangle over a still picture of the desktop. Until the left button
 * is pressed, a timer polls the pointer and outlines the candidate window under it. The press
 * stops that polling, a drag may replace the outline, and the release turns whatever is outlined
 * into the selection. From then on drags move the rectangle and the edge handles resize it. shape_
 * is the shared state and stays in screen coordinates, so painting and placing child widgets first
 * map it into the dialog.
 */
#include "WindowsRectSelectedUnit.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "RecordingFrameGeometry.h"
#include "FrameHandleWidget.h"
#include "XWindowTree.h"

namespace trv {

class TPickerHandle : public TFrameHandleWidget {
 public:
  TPickerHandle(TWindowsRectSelectedForm* form, const char* name, FrameHandle which)
      : TFrameHandleWidget(form, name), form_(form), which_(which) {
    hide();
  }

 protected:
  void Dragged(const QPoint& delta) override {
    // SetShape alone does not touch the handles, so ALIGN must follow to keep them and the tool
    // panel on the changed edges.
    form_->SetShape(ResizeByHandle(form_->shape_, which_, delta));
    form_->ToolsCommand(QStringLiteral("ALIGN"));
  }

 private:
  TWindowsRectSelectedForm* form_;
  FrameHandle which_;
};

TWindowsRectSelectedForm::TWindowsRectSelectedForm(const std::vector<uint32_t>& ignore, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("WindowsRectSelectedForm"));
  setWindowTitle(QStringLiteral("自定义区域"));
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  setGeometry(screenRect);
  if (screen) desktop_ = screen->grabWindow(0);

  std::vector<CandidateWindow> windows;
  for (const platform::TopLevelWindow& w : platform::TopLevelWindows()) {
    windows.push_back({w.window, w.viewable, QRect(w.left, w.top, w.right - w.left, w.bottom - w.top)});
  }
  const qreal scale = screen ? screen->devicePixelRatio() : 1.0;
  // The limits are in device pixels: a 1280 x 720 screen geometry at a ratio of 1.5 gives 1920 x
  // 1080.
  const QSize limits(qRound(screenRect.width() * scale), qRound(screenRect.height() * scale));
  candidates_ = PickerCandidates(windows, ignore, limits);

  pTop = new TPickerHandle(this, "pTop", FrameHandle::Top);
  pLeft = new TPickerHandle(this, "pLeft", FrameHandle::Left);
  pBottom = new TPickerHandle(this, "pBottom", FrameHandle::Bottom);
  pRight = new TPickerHandle(this, "pRight", FrameHandle::Right);

  ImDrawTools = new QFrame(this);
  ImDrawTools->setObjectName(QStringLiteral("ImDrawTools"));
  ImDrawTools->setAutoFillBackground(true);
  ImDrawTools->setFrameShape(QFrame::Box);
  auto* row = new QHBoxLayout(ImDrawTools);
  row->setContentsMargins(4, 4, 4, 4);
  ButtonCancel = new QPushButton(QStringLiteral("取消"), ImDrawTools);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  ButtonOk = new QPushButton(QStringLiteral("确定"), ImDrawTools);
  ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
  row->addWidget(ButtonCancel);
  row->addWidget(ButtonOk);
  ImDrawTools->adjustSize();
  ImDrawTools->hide();
  connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);

  popup_ = new QMenu(this);
  popup_->addAction(QStringLiteral("取消"), this, &QDialog::reject);
  popup_->addAction(QStringLiteral("确定"), this, &QDialog::accept);

  TimerThread.setInterval(100);
  connect(&TimerThread, &QTimer::timeout, this, [this] { TimerThreadTimer(); });
  setCursor(Qt::CrossCursor);
}

TWindowsRectSelectedForm::~TWindowsRectSelectedForm() = default;

// Until a left click or drag has been completed, a hovered outline does not count: accepting from
// the context menu then yields an empty rectangle.
QRect TWindowsRectSelectedForm::Selection() const { return selectionMade_ ? shape_ : QRect(); }

void TWindowsRectSelectedForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  TimerThread.start();
}

void TWindowsRectSelectedForm::SetShape(const QRect& r) {
  shape_ = r;
  update();
}

void TWindowsRectSelectedForm::TimerThreadTimer() {
  const QRect r = PickWindowAt(candidates_, QCursor::pos());
  // With no candidate under the pointer the last outline stays, and an unchanged one is not
  // repainted on each tick.
  if (!r.isEmpty() && r != shape_) SetShape(r);
}

void TWindowsRectSelectedForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!desktop_.isNull()) p.drawPixmap(rect(), desktop_);
  if (shape_.isEmpty()) return;
  p.setPen(QPen(Qt::red, 2));
  p.setBrush(Qt::NoBrush);
  // The 2-pixel pen straddles its path, so the path lies one pixel in: a width of 100 becomes 98
  // and the line stays within the selection.
  p.drawRect(QRect(mapFromGlobal(shape_.topLeft()), shape_.size()).adjusted(1, 1, -1, -1));
}

void TWindowsRectSelectedForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  dragStart_ = e->globalPosition().toPoint();
  // Only showEvent starts the timer, so from here on hovering can no longer replace the rectangle.
  TimerThread.stop();
}

void TWindowsRectSelectedForm::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
  const QPoint p = e->globalPosition().toPoint();
  if (selectionMade_) {
    SetShape(shape_.translated(p - dragStart_));
    // Restarting from the current point makes each step relative: from x 100 to 110 to 115 the
    // shape moves by 10, then by 5.
    dragStart_ = p;
    ToolsCommand(QStringLiteral("HIDE"));
  } else if (const QRect r = DragRect(dragStart_, p); !r.isEmpty()) {
    // An empty DragRect never gets here, so a press without a usable drag keeps the window's
    // outline for the release to take.
    SetShape(r);
  }
}

void TWindowsRectSelectedForm::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  if (shape_.isEmpty()) return;
  selectionMade_ = true;
  // SHOW has to come first, because ALIGN skips the tool panel while it is hidden.
  ToolsCommand(QStringLiteral("SHOW"));
  ToolsCommand(QStringLiteral("ALIGN"));
}

void TWindowsRectSelectedForm::contextMenuEvent(QContextMenuEvent* e) { popup_->popup(e->globalPos()); }

void TWindowsRectSelectedForm::ToolsCommand(const QString& command) {
  if (command == QLatin1String("SHOW") || command == QLatin1String("HIDE")) {
    const bool show = command == QLatin1String("SHOW");
    for (QWidget* w : {static_cast<QWidget*>(pTop), static_cast<QWidget*>(pLeft), static_cast<QWidget*>(pBottom),
                       static_cast<QWidget*>(pRight), static_cast<QWidget*>(ImDrawTools)}) {
      w->setVisible(show);
    }
    return;
  }
  if (command != QLatin1String("ALIGN") || shape_.isEmpty()) return;
  const QRect s(mapFromGlobal(shape_.topLeft()), shape_.size());
  // Each handle is centred on its edge: for a selection at x 100 and 200 wide, a top handle 10
  // wide lands at x 195, with half its height above the edge.
  pTop->move(s.x() + (s.width() - pTop->width()) / 2, s.y() - pTop->height() / 2);
  pBottom->move(s.x() + (s.width() - pBottom->width()) / 2, s.y() + s.height() - pBottom->height() / 2);
  pLeft->move(s.x() - pLeft->width() / 2, s.y() + (s.height() - pLeft->height()) / 2);
  pRight->move(s.x() + s.width() - pRight->width() / 2, s.y() + (s.height() - pRight->height()) / 2);
  if (ImDrawTools->isVisible()) {
    ImDrawTools->move(mapFromGlobal(PickerToolsPosition(shape_, ImDrawTools->size(), size())));
    ImDrawTools->raise();
  }
}

}  // namespace trv
