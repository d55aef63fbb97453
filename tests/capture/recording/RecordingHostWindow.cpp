/*
 * Puts a drawable page above a row of buttons and connects both to a TRecordingControl. Button
 * presses travel through QActions, or straight from a click, into the control's methods; the
 * control gets callbacks for the page's screen rectangle, for notices and for minimising or
 * restoring the window. The constructor creates the control before the actions and buttons, then
 * hands these over once they exist. The page keeps its red strokes in an image of its own, which
 * paint events lay over white.
 */
#include "RecordingHostWindow.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

#include "RecordingControlUnit.h"

namespace trv {

TStrokePage::TStrokePage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("page"));
  setAccessibleName(QStringLiteral("白板"));
  setMinimumSize(400, 300);
  setCursor(Qt::CrossCursor);
}

// White is painted here and not stored in ink_, which stays transparent where nothing was drawn
// and null until the first press.
void TStrokePage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  if (!ink_.isNull()) p.drawImage(0, 0, ink_);
}

void TStrokePage::mousePressEvent(QMouseEvent* e) {
  // The ink image follows the widget's size at a press, not at a resize. Old ink is copied
  // unscaled to the top left corner, so a smaller page crops it. The first press also lands here,
  // because a null image has size 0 x 0.
  if (ink_.size() != size()) {
    QImage grown(size(), QImage::Format_ARGB32_Premultiplied);
    grown.fill(Qt::transparent);
    // The temporary painter ends with this statement, so nothing is painting on the image when it
    // is assigned to ink_.
    QPainter(&grown).drawImage(0, 0, ink_);
    ink_ = grown;
  }
  last_ = e->position().toPoint();
  // Counts presses of whichever mouse button, even when no move follows and no ink appears.
  ++strokes_;
}

void TStrokePage::mouseMoveEvent(QMouseEvent* e) {
  // A null image cannot be painted on, so a move that no press came before is dropped.
  if (!(e->buttons() & Qt::LeftButton) || ink_.isNull()) return;
  QPainter p(&ink_);
  p.setPen(QPen(Qt::red, 8, Qt::SolidLine, Qt::RoundCap));
  // Each move adds one segment from the previous point; the round caps overlap at the joints, so a
  // bent stroke shows no gaps.
  p.drawLine(last_, e->position().toPoint());
  last_ = e->position().toPoint();
  update();
}

void TStrokePage::mouseReleaseEvent(QMouseEvent*) {}

TRecordingHostWindow::TRecordingHostWindow(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("MirevoV 录课"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  page_ = new TStrokePage(this);
  column->addWidget(page_, 1);

  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(4, 2, 4, 2);
  column->addWidget(bar);

  TRecordingHost host;
  // Worked out at each call, so the rectangle is right after the window has moved or changed size.
  host.pageArea = [this] { return QRect(page_->mapToGlobal(QPoint(0, 0)), page_->size()); };
  host.showSystemMessage = [this](const QString& text, const QString& link) {
    notices_ << text;
    // notice_ gets its value further down in this constructor, so the control must not send a
    // message before that.
    notice_->setText(text);
    notice_->setAccessibleName(text);
    std::printf("%s\n", text.toUtf8().constData());
    // Output to a pipe or file is block buffered; the flush lets a reader see each notice at once.
    std::fflush(stdout);
  };
  host.minimizeApplication = [this] { showMinimized(); };
  host.restoreApplication = [this] { showNormal(); };
  control_ = new TRecordingControl(this, host, this);

  auto* actBeginClassRoom = new QAction(this);
  actBeginClassRoom->setObjectName(QStringLiteral("actBeginClassRoom"));
  auto* actPauseResume = new QAction(this);
  actPauseResume->setObjectName(QStringLiteral("actPauseResume"));
  itemRecordScreen_ = new QAction(QStringLiteral("屏幕录制"), this);
  itemRecordScreen_->setObjectName(QStringLiteral("ItemRecordScreen"));
  // With control_ as the context object, Qt drops the connection when the control is destroyed, so
  // the lambda cannot run on a dead pointer.
  connect(actBeginClassRoom, &QAction::triggered, control_, [this] { control_->actBeginClassRoomExecute(); });
  connect(actPauseResume, &QAction::triggered, control_, [this] { control_->actPauseResumeExecute(); });
  connect(itemRecordScreen_, &QAction::triggered, control_, [this] { control_->ItemRecordScreenClick(); });

  buttonBeginClassRoom_ = new QToolButton(bar);
  buttonBeginClassRoom_->setObjectName(QStringLiteral("buttonBeginClassRoom"));
  // The button takes its text, icon and enabled state from the action, so a change to the action
  // shows on the button too.
  buttonBeginClassRoom_->setDefaultAction(actBeginClassRoom);
  buttonBeginClassRoom_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  buttonRecordScreen_ = new QToolButton(bar);
  buttonRecordScreen_->setObjectName(QStringLiteral("buttonRecordScreen"));
  buttonRecordScreen_->setArrowType(Qt::DownArrow);
  buttonRecordScreen_->setAccessibleName(QStringLiteral("录课选项"));
  auto* pmRecordOption = new QMenu(buttonRecordScreen_);
  pmRecordOption->addAction(itemRecordScreen_);
  buttonRecordScreen_->setMenu(pmRecordOption);
  // popup(), not the button's own exec(): no nested event loop while the menu is open.
  connect(buttonRecordScreen_, &QToolButton::clicked, pmRecordOption, [this, pmRecordOption] {
    pmRecordOption->popup(buttonRecordScreen_->mapToGlobal(QPoint(0, buttonRecordScreen_->height())));
  });
  buttonPauseResume_ = new QToolButton(bar);
  buttonPauseResume_->setObjectName(QStringLiteral("buttonPauseResume"));
  buttonPauseResume_->setDefaultAction(actPauseResume);
  buttonPauseResume_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto* buttonPlay = new QToolButton(bar);
  buttonPlay->setText(QStringLiteral("播放"));
  connect(buttonPlay, &QToolButton::clicked, control_, [this] { control_->PlayLastRecording(); });
  notice_ = new QLabel(bar);
  row->addWidget(buttonBeginClassRoom_);
  row->addWidget(buttonRecordScreen_);
  row->addWidget(buttonPauseResume_);
  row->addWidget(buttonPlay);
  row->addWidget(notice_, 1);
  row->addWidget(control_->StatusBar());

  control_->BindActions(actBeginClassRoom, actPauseResume, itemRecordScreen_);
  control_->BindButtons(buttonBeginClassRoom_, buttonPauseResume_);
  control_->CreateFrame();
}

TRecordingHostWindow::~TRecordingHostWindow() = default;

}  // namespace trv
