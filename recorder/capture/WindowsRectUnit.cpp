/*
 * Draws and drives the window that frames the recorded screen area. Its geometry changes through
 * drags, the option menu, the region picker and page fitting; a change of size ends in Relayout,
 * which places the child widgets and then rebuilds the window mask from them. Pure moves through
 * BeginDrag and DragTo need no new mask, since the children keep their places inside the frame.
 * Grip resizing and the picker go through queued calls, so their work runs after the current event
 * has returned. A timer blinks the start button and then shows the frame.
 */
#include "WindowsRectUnit.h"

#include <QActionGroup>
#include <QApplication>
#include <QEventLoop>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "FrameHandleWidget.h"
#include "RecordingFrameGeometry.h"
#include "WindowsRectSelectedUnit.h"
#include "XDisplayModes.h"
#include "WaitPumping.h"

namespace trv {

// The lowest byte is red: kBlinkOnColor, 4227327 or 0x4080FF, becomes red 255, green 128, blue 64.
QColor WinColor(int value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }

namespace {

// The frame's background colour; everything painted in it lies outside the window's shape.
constexpr int kTransparentColor = 657930;
constexpr int kBlinkOnColor = 4227327;
constexpr int kBlinkOffColor = 723967;
constexpr int kBarLength = 80;

void SetButtonLook(QPushButton* b, const QColor& text, bool flat) {
  QPalette p = b->palette();
  p.setColor(QPalette::ButtonText, text);
  b->setPalette(p);
  b->setFlat(flat);
}

QSize ScreenSize() {
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().size() : QSize(1024, 768);
}

QPixmap GripPicture() {
  QPixmap pm(16, 16);
  pm.fill(Qt::white);
  QPainter p(&pm);
  p.setPen(QPen(Qt::red, 2));
  for (int i = 4; i <= 12; i += 4) p.drawLine(16 - i, 15, 15, 16 - i);
  return pm;
}

QIcon ClosePicture() {
  QPixmap pm(12, 12);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(80, 80, 80), 2));
  p.drawLine(2, 2, 10, 10);
  p.drawLine(10, 2, 2, 10);
  return QIcon(pm);
}

}  // namespace

// The visible corner marks; pressing one drags the whole frame.
class TCornerBar : public QWidget {
 public:
  TCornerBar(TWindowsRectForm* frame, const char* name, bool vertical)
      : QWidget(frame), frame_(frame), vertical_(vertical) {
    setObjectName(QLatin1String(name));
    setCursor(Qt::SizeAllCursor);
  }
  void SetHighlight(const QColor& c) {
    highlight_ = c;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The gradient runs across the bar's thickness, not its length: left to right for a vertical
    // bar, top to bottom for a horizontal one.
    QLinearGradient g(0, 0, vertical_ ? width() : 0, vertical_ ? 0 : height());
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, highlight_);
    p.fillRect(rect(), g);
  }
  void mousePressEvent(QMouseEvent* e) override {
    // Global coordinates are needed because the bar moves with the frame, so positions local to it
    // would shift during the drag.
    if (e->button() == Qt::LeftButton) frame_->BeginDrag(e->globalPosition().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (e->buttons() & Qt::LeftButton) frame_->DragTo(e->globalPosition().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !frame_->dragging_) return;
    frame_->dragging_ = false;
    frame_->Relayout();
    // Sent once on release, not for each move, so listeners see the final position; a click
    // without a drag sends it too.
    emit frame_->movedByCornerBar();
  }

 private:
  TWindowsRectForm* frame_;
  bool vertical_;
  QColor highlight_ = Qt::red;
};

// A red square in the middle of an edge; dragging it moves that edge.
class TEdgeHandle : public TFrameHandleWidget {
 public:
  TEdgeHandle(TWindowsRectForm* frame, const char* name, FrameHandle which)
      : TFrameHandleWidget(frame, name), frame_(frame), which_(which) {
    setCursor(which == FrameHandle::Top || which == FrameHandle::Bottom ? Qt::SizeVerCursor
                                                                        : Qt::SizeHorCursor);
  }

 protected:
  void Dragged(const QPoint& delta) override {
    frame_->setGeometry(ResizeByHandle(frame_->geometry(), which_, delta));
    frame_->Relayout();
  }

 private:
  TWindowsRectForm* frame_;
  FrameHandle which_;
};

TWindowsRectForm::TWindowsRectForm(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("WindowsRectForm"));
  setWindowTitle(QStringLiteral("录课区域"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowOpacity(200 / 255.0);

  const struct {
    const char* name;
    bool vertical;
  } bars[8] = {{"RzSeparatorLeftTop", true},       {"RzSeparatorTopLeft", false},
               {"RzSeparatorTopRight", false},     {"RzSeparatorRightTop", true},
               {"RzSeparatorRightBottom", true},   {"RzSeparatorBottomRight", false},
               {"RzSeparatorBottomLeft", false},   {"RzSeparatorLeftBottom", true}};
  // The index is the bar's identity: Relayout places cornerBars_[0] to [7] by number, so this
  // table and that code must keep the same order.
  for (int i = 0; i < 8; ++i) cornerBars_[i] = new TCornerBar(this, bars[i].name, bars[i].vertical);

  pTop = new TEdgeHandle(this, "pTop", FrameHandle::Top);
  pLeft = new TEdgeHandle(this, "pLeft", FrameHandle::Left);
  pBottom = new TEdgeHandle(this, "pBottom", FrameHandle::Bottom);
  pRight = new TEdgeHandle(this, "pRight", FrameHandle::Right);

  ImageDrag = new QLabel(this);
  ImageDrag->setObjectName(QStringLiteral("ImageDrag"));
  ImageDrag->setPixmap(GripPicture());
  ImageDrag->setFixedSize(16, 16);
  ImageDrag->setCursor(Qt::SizeFDiagCursor);
  ImageDrag->setAccessibleName(QStringLiteral("调整大小"));
  ImageDrag->installEventFilter(this);

  LabelCanvasInfo = new QLabel(this);
  LabelCanvasInfo->setObjectName(QStringLiteral("LabelCanvasInfo"));
  QPalette red = LabelCanvasInfo->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  red.setColor(QPalette::Window, Qt::white);
  LabelCanvasInfo->setPalette(red);
  LabelCanvasInfo->setAutoFillBackground(true);

  WindowsRectFormTools = new QFrame(this);
  WindowsRectFormTools->setObjectName(QStringLiteral("WindowsRectFormTools"));
  WindowsRectFormTools->setFixedSize(265, 85);
  WindowsRectFormTools->setFrameShape(QFrame::Box);
  WindowsRectFormTools->setAutoFillBackground(true);
  QPalette panel = WindowsRectFormTools->palette();
  panel.setColor(QPalette::Window, QColor(240, 240, 240));
  WindowsRectFormTools->setPalette(panel);
  WindowsRectFormTools->installEventFilter(this);

  LabelInfo = new QLabel(qApp->applicationDisplayName(), WindowsRectFormTools);
  LabelInfo->setObjectName(QStringLiteral("LabelInfo"));
  QFont bold = LabelInfo->font();
  bold.setBold(true);
  LabelInfo->setFont(bold);
  LabelInfo->setGeometry(8, 4, 249, 20);
  LabelInfo->installEventFilter(this);

  ButtonBeginRecord = new QPushButton(QStringLiteral("开始录课"), WindowsRectFormTools);
  ButtonBeginRecord->setObjectName(QStringLiteral("ButtonBeginRecord"));
  QFont big = ButtonBeginRecord->font();
  big.setPointSize(big.pointSize() + 4);
  big.setBold(true);
  ButtonBeginRecord->setFont(big);
  ButtonBeginRecord->setGeometry(8, 28, 170, 48);
  connect(ButtonBeginRecord, &QPushButton::clicked, this, [this] { emit beginRecordClicked(); });

  SpeedButton1 = new QToolButton(WindowsRectFormTools);
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setText(QStringLiteral("选项"));
  SpeedButton1->setToolTip(QStringLiteral("选项"));
  SpeedButton1->setAccessibleName(QStringLiteral("选项"));
  SpeedButton1->setGeometry(186, 28, 44, 48);

  ButtonRecordClose = new QToolButton(WindowsRectFormTools);
  ButtonRecordClose->setObjectName(QStringLiteral("ButtonRecordClose"));
  ButtonRecordClose->setIcon(ClosePicture());
  ButtonRecordClose->setToolTip(QStringLiteral("关闭"));
  ButtonRecordClose->setAccessibleName(QStringLiteral("关闭"));
  ButtonRecordClose->setGeometry(236, 4, 22, 22);
  connect(ButtonRecordClose, &QToolButton::clicked, this, [this] { ButtonRecordCloseClick(); });

  pmOption = new QMenu(this);
  pmOption->setObjectName(QStringLiteral("pmOption"));
  pmOption->addAction(QStringLiteral("全屏"), this, [this] { FullScreen(); });
  pmOption->addAction(QStringLiteral("自定义区域"), this, [this] { PostRunPicker(); });
  pmOption->addSeparator();
  ItemOtherRegions = pmOption->addMenu(QStringLiteral("其它区域"));
  connect(pmOption, &QMenu::aboutToShow, this, [this] { FillOtherRegions(); });
  connect(SpeedButton1, &QToolButton::clicked, this, [this] {
    pmOption->popup(SpeedButton1->mapToGlobal(QPoint(0, SpeedButton1->height())));
  });

  TimerThread.setInterval(300);
  connect(&TimerThread, &QTimer::timeout, this, [this] { TimerThreadTimer(); });

  // The frame starts as a single pixel at (1, 1), the same state the close button returns it to.
  // Relayout uses the child widgets created above, so it must come after them.
  setGeometry(1, 1, 1, 1);
  Relayout();
}

TWindowsRectForm::~TWindowsRectForm() = default;

QRect TWindowsRectForm::RecordedRect() const { return FrameInnerRect(geometry()); }

void TWindowsRectForm::SetCornerHighlight(const QColor& color) {
  for (TCornerBar* b : cornerBars_) b->SetHighlight(color);
}

void TWindowsRectForm::LayoutCommand(const QString& command) {
  const bool show = command == QLatin1String("NEW");
  if (show || command == QLatin1String("CLEAR")) {
    // The corner bars are not in this list and stay visible after CLEAR.
    for (QWidget* w : {static_cast<QWidget*>(pTop), static_cast<QWidget*>(pBottom), static_cast<QWidget*>(pLeft),
                       static_cast<QWidget*>(pRight), static_cast<QWidget*>(WindowsRectFormTools),
                       static_cast<QWidget*>(LabelCanvasInfo), static_cast<QWidget*>(ImageDrag)}) {
      w->setVisible(show);
    }
  }
  // Must follow the visibility change, because the mask is built from the children that are not
  // hidden.
  Relayout();
}

// The steps build on each other: the size label is fitted to its text before it is placed left of
// the grip, and the mask is computed after that, from the final child geometry. Call this
// explicitly after changing the geometry of a hidden frame, since Qt holds back the resize event
// until the widget is shown.
void TWindowsRectForm::Relayout() {
  const int w = width(), h = height();
  pTop->move((w - pTop->width()) / 2, 0);
  pBottom->move((w - pBottom->width()) / 2, h - pBottom->height());
  pLeft->move(0, (h - pLeft->height()) / 2);
  pRight->move(w - pRight->width(), (h - pRight->height()) / 2);

  // The bars keep their corners; the left ones are thinned against the recorded area once the
  // frame has been fitted to a page, so they do not cover the page's own edge.
  const int thick = kFrameMargin, len = kBarLength;
  // In a fitted frame the bars at the left corners shrink to 2 pixels at offset 8; at the bottom,
  // a height of 600 puts the bar at y 592. The right-hand bars keep the full margin.
  const int leftX = thinLeftBars_ ? 8 : 0, leftW = thinLeftBars_ ? 2 : thick;
  const int topY = thinLeftBars_ ? 8 : 0, topH = thinLeftBars_ ? 2 : thick;
  const int bottomY = thinLeftBars_ ? h - 8 : h - thick, bottomH = thinLeftBars_ ? 2 : thick;
  cornerBars_[0]->setGeometry(leftX, 0, leftW, len);                 // LeftTop
  cornerBars_[1]->setGeometry(0, topY, len, topH);                   // TopLeft
  cornerBars_[2]->setGeometry(w - len, 0, len, thick);               // TopRight
  cornerBars_[3]->setGeometry(w - thick, 0, thick, len);             // RightTop
  cornerBars_[4]->setGeometry(w - thick, h - len, thick, len);       // RightBottom
  cornerBars_[5]->setGeometry(w - len, h - thick, len, thick);       // BottomRight
  cornerBars_[6]->setGeometry(0, bottomY, len, bottomH);             // BottomLeft
  cornerBars_[7]->setGeometry(leftX, h - len, leftW, len);           // LeftBottom

  LabelCanvasInfo->setText(SizeText(size()));
  LabelCanvasInfo->adjustSize();
  ImageDrag->move(w - thick - ImageDrag->width(), h - thick - ImageDrag->height());
  LabelCanvasInfo->move(ImageDrag->x() - LabelCanvasInfo->width() - 2,
                        h - thick - LabelCanvasInfo->height());
  LabelInfo->setText(ReadyText(size()));
  CenterTools();
  UpdateShape();
  // Lets the new layout be painted at once. User input stays queued, but timers and queued calls
  // can run here, before Relayout returns, so callers must not count on the frame's state being
  // untouched afterwards.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TWindowsRectForm::CenterTools() {
  WindowsRectFormTools->move((width() - WindowsRectFormTools->width()) / 2,
                             (height() - WindowsRectFormTools->height()) / 2);
}

void TWindowsRectForm::UpdateShape() {
  QRegion shape;
  for (QObject* o : children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // The test is isHidden and not isVisible because the children of a hidden frame all count as
    // not visible, which would leave the mask empty. isWindow leaves out the pmOption popup, a
    // child object but a window of its own.
    if (w && !w->isWindow() && !w->isHidden()) shape += w->geometry();
  }
  // An empty mask would mean "no mask" (the whole window); keep one pixel instead.
  if (shape.isEmpty()) shape = QRegion(0, 0, 1, 1);
  setMask(shape);
}

void TWindowsRectForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  Relayout();
}

void TWindowsRectForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), WinColor(kTransparentColor));
}

void TWindowsRectForm::BeginDrag(const QPoint& globalPos) {
  dragging_ = true;
  dragStartGlobal_ = globalPos;
  dragStartPos_ = pos();
}

void TWindowsRectForm::DragTo(const QPoint& globalPos) {
  // The position is derived from the start of the drag, so skipped moves do not add up to an
  // error: a frame at (100, 50) pressed at (300, 200) goes to (120, 40) when the pointer reaches
  // (320, 190).
  if (dragging_) move(dragStartPos_ + globalPos - dragStartGlobal_);
}

void TWindowsRectForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) BeginDrag(e->globalPosition().toPoint());
}

void TWindowsRectForm::mouseMoveEvent(QMouseEvent* e) {
  if (e->buttons() & Qt::LeftButton) DragTo(e->globalPosition().toPoint());
}

void TWindowsRectForm::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

bool TWindowsRectForm::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseMove &&
      e->type() != QEvent::MouseButtonRelease) {
    return QWidget::eventFilter(watched, e);
  }
  auto* me = static_cast<QMouseEvent*>(e);
  const QPoint global = me->globalPosition().toPoint();
  if (watched == ImageDrag) {
    if (e->type() == QEvent::MouseMove && (me->buttons() & Qt::LeftButton)) {
      // The pointer's place inside the frame becomes the new size: at (640, 480) the frame becomes
      // 640 x 480. If either value is below 100 the move is ignored, so (90, 400) changes nothing.
      const QPoint p = mapFromGlobal(global);
      if (p.x() >= 100 && p.y() >= 100) PostFrameSize(p.x(), p.y());
    }
    return true;
  }
  // The tool panel and its label move the frame like its background.
  if (e->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
    BeginDrag(global);
  } else if (e->type() == QEvent::MouseMove && (me->buttons() & Qt::LeftButton)) {
    DragTo(global);
  } else if (e->type() == QEvent::MouseButtonRelease) {
    dragging_ = false;
  }
  return true;
}

void TWindowsRectForm::PostFrameSize(int width, int height) {
  // Queuing keeps the resize and Relayout's event processing out of the mouse event that caused
  // them. The frame is the context object, so a call still waiting when it is destroyed is
  // dropped.
  QMetaObject::invokeMethod(
      this,
      [this, width, height] {
        resize(width, height);
        Relayout();
      },
      Qt::QueuedConnection);
}

void TWindowsRectForm::PostRunPicker() {
  // RunPicker runs a modal loop; queued, it starts after the menu action has returned.
  QMetaObject::invokeMethod(this, [this] { RunPicker(); }, Qt::QueuedConnection);
}

void TWindowsRectForm::FitToPage(const QRect& page) {
  const FrameFit fit = FitFrameToPage(geometry(), page);
  if (!fit.changed) return;
  setGeometry(fit.frame);
  // setGeometry may already have laid out the frame with thick bars, so another Relayout follows
  // the flag. Nothing resets the flag, so the left bars stay thin after later geometry changes.
  thinLeftBars_ = true;
  Relayout();
}

void TWindowsRectForm::StartBlinking() {
  blinkCount_ = 0;
  TimerThread.start();
}

void TWindowsRectForm::TimerThreadTimer() {
  ++blinkCount_;
  if (blinkCount_ <= 7) {
    raise();
    // Odd ticks light the button and even ones dim it, so ticks 1, 3, 5 and 7 are lit. At 300 ms a
    // tick, the eighth arrives after about 2.4 seconds and ends the sequence with the button still
    // in its lit look.
    const bool on = blinkCount_ % 2 == 1;
    SetButtonLook(ButtonBeginRecord, WinColor(on ? kBlinkOnColor : kBlinkOffColor), !on);
    return;
  }
  TimerThread.stop();
  blinkCount_ = 0;
  // INIT changes no child's visibility, so whatever NEW or CLEAR last set is what appears.
  LayoutCommand(QStringLiteral("INIT"));
  show();
}

void TWindowsRectForm::FullScreen() {
  setGeometry(FullScreenFrame(ScreenSize()));
  Relayout();
}

void TWindowsRectForm::ChooseDisplayMode(int width, int height) {
  setGeometry(DisplayModeFrame(width, height));
  Relayout();
}

void TWindowsRectForm::FillOtherRegions() {
  // aboutToShow fires on each opening of the menu and would otherwise add the modes again.
  if (otherRegionsFilled_) return;
  otherRegionsFilled_ = true;
  auto* group = new QActionGroup(ItemOtherRegions);
  for (const platform::DisplayMode& m : platform::PrimaryDisplayModes()) {
    QAction* a = ItemOtherRegions->addAction(QStringLiteral("%1 x %2").arg(m.width).arg(m.height));
    a->setCheckable(true);
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, m] { ChooseDisplayMode(m.width, m.height); });
  }
}

void TWindowsRectForm::RunPicker() {
  // The picker photographs the screen in its constructor, so the frame has to be hidden, and the
  // desktop given half a second to repaint, before the picker is created.
  hide();
  WaitPumping(500);
  TWindowsRectSelectedForm picker;
  if (picker.exec() == QDialog::Accepted && !picker.Selection().isEmpty()) {
    // The selection is the area to record, so the frame is laid around it. Cancelling, or
    // accepting an empty selection, keeps the old geometry, and the frame reappears either way.
    setGeometry(FrameAroundInner(picker.Selection()));
    CenterTools();
    Relayout();
  }
  show();
}

void TWindowsRectForm::ButtonRecordCloseClick() {
  // Left running, a blink in progress would reach its last tick and show the frame again.
  TimerThread.stop();
  blinkCount_ = 0;
  setGeometry(1, 1, 1, 1);
  emit closed();
}

}  // namespace trv
