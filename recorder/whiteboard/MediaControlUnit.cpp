/*
 * Shows a small panel that plays one sound file, shows its time and can be dragged within its
 * host. Creation opens the file once to prove that it plays and to learn its length; the first
 * click on the action picture opens it again. While the clip plays, a timer refreshes the time and
 * detects the end, either from the output's own reports or from a count of ticks. The flag behind
 * the action picture doubles as the play state, so picture and flag are changed together in one
 * method.
 */
#include "MediaControlUnit.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "AudioOutput.h"
#include "PictureLoader.h"

namespace trv::wb {

namespace {

QPixmap ActionPicture(bool play, const QColor& fg) {
  QPixmap pm(32, 33);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(fg, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(3, 3.5, 26, 26));
  p.setPen(Qt::NoPen);
  p.setBrush(fg);
  if (play) {
    QPainterPath tri;
    tri.moveTo(13, 10);
    tri.lineTo(23, 16.5);
    tri.lineTo(13, 23);
    tri.closeSubpath();
    p.drawPath(tri);
  } else {
    p.drawRect(QRectF(11.5, 11, 9, 11));
  }
  return pm;
}

QString TimeText(int64_t ms) { return QString::fromStdString(PlayTimeText(ms)); }

}  // namespace

TMediaControlForm* TMediaControlForm::Create(QWidget* host, const QString& file, QPoint at, const QColor& canvasColor,
                                             int number) {
  if (!host || !QFileInfo(file).isFile()) return nullptr;
  auto* clip = new TMediaControlForm(host, QFileInfo(file).absoluteFilePath(), number);
  if (!clip->output_->Open(clip->path_.toStdString())) {
    delete clip;  // a file that does not play makes no clip
    return nullptr;
  }
  clip->lengthMs_ = clip->output_->LengthMs();
  clip->output_->Close();  // opened again when played
  // The panel takes the inverse of the canvas and its text the contrast to that: a white canvas
  // gives a black panel with white text. The palette must be set before ShowPlayPicture, which
  // reads the text colour from it.
  const QColor back(255 - canvasColor.red(), 255 - canvasColor.green(), 255 - canvasColor.blue());
  QPalette pal = clip->palette();
  pal.setColor(QPalette::Window, back);
  const QColor fg = back.lightness() > 128 ? Qt::black : Qt::white;
  pal.setColor(QPalette::WindowText, fg);
  clip->setPalette(pal);
  clip->setAutoFillBackground(true);
  clip->LabelPlayTimeText->setText(TimeText(clip->lengthMs_));
  clip->ShowPlayPicture(true);
  clip->move(at);
  clip->show();
  clip->raise();
  return clip;
}

TMediaControlForm::TMediaControlForm(QWidget* host, const QString& file, int number)
    : QWidget(host), path_(file), number_(number), output_(std::make_unique<platform::AudioOutput>()) {
  setObjectName(QStringLiteral("MediaControl"));
  // Closing the panel destroys it, so a pointer to a clip must not be used after DeleteClip.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(152, 33);
  setToolTip(QFileInfo(file).fileName());
  setAccessibleName(QStringLiteral("音乐 ") + QFileInfo(file).fileName());
  ImageAction = new QLabel(this);
  ImageAction->setGeometry(0, 0, 32, 33);
  // Both labels let the mouse through, so presses on them reach the panel's own handlers, which
  // tell a click from a drag.
  ImageAction->setAttribute(Qt::WA_TransparentForMouseEvents);
  LabelPlayTimeText = new QLabel(QStringLiteral("00:00"), this);
  LabelPlayTimeText->setGeometry(36, 0, 114, 33);
  LabelPlayTimeText->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont f = LabelPlayTimeText->font();
  f.setPixelSize(13);
  LabelPlayTimeText->setFont(f);
  TimerMedia = new QTimer(this);
  TimerMedia->setInterval(1000);
  connect(TimerMedia, &QTimer::timeout, this, &TMediaControlForm::TimerMediaTimer);
  PopupMenu = new QMenu(this);
  PopupMenu->addAction(QStringLiteral("删除"), this, [this] { DeleteClip(); });
}

// Defined here because the header only declares AudioOutput, and unique_ptr needs the complete
// type to delete it.
TMediaControlForm::~TMediaControlForm() = default;

void TMediaControlForm::ShowPlayPicture(bool play) {
  showsPlay_ = play;
  ImageAction->setPixmap(ActionPicture(play, palette().color(QPalette::WindowText)));
  ImageAction->setAccessibleName(play ? QStringLiteral("播放") : QStringLiteral("停止"));
}

void TMediaControlForm::ImageActionClick() {
  if (showsPlay_) {
    // A paused clip is still open and goes straight to Play. If opening or playing fails, the play
    // picture stays and the timer does not start.
    if (!output_->IsOpen() && !output_->Open(path_.toStdString())) return;
    if (!output_->Play()) return;
    ShowPlayPicture(false);
    TimerMedia->start();
  } else {
    output_->Pause();
    ShowPlayPicture(true);
    TimerMedia->stop();
  }
}

void TMediaControlForm::StopAtEnd() {
  output_->Stop();
  ShowPlayPicture(true);
  TimerMedia->stop();
  TimerCount = 0;
}

void TMediaControlForm::TimerMediaTimer() {
  const QString length = TimeText(lengthMs_);
  if (output_->IsPlaying()) {
    const int64_t pos = output_->PositionMs();
    // The time shown runs a second ahead of the position: at 2000 ms it is the text for 3000 ms.
    LabelPlayTimeText->setText(length + QStringLiteral(" / ") + TimeText(pos + 1000));
    // A length of 0 is not taken as an end here, or the clip would stop at its first tick.
    if (lengthMs_ > 0 && pos >= lengthMs_) StopAtEnd();
    return;
  }
  if (output_->Finished()) {
    LabelPlayTimeText->setText(length + QStringLiteral(" / ") + length);
    StopAtEnd();
    return;
  }
  // The output does not report playing (no sound server): count the seconds ourselves.
  ++TimerCount;
  LabelPlayTimeText->setText(length + QStringLiteral(" / ") + TimeText(int64_t{TimerCount} * 1000));
  // A clip of 2500 ms stops at the third tick, when the count reaches 3000.
  if (int64_t{TimerCount} * 1000 >= lengthMs_) StopAtEnd();
}

void TMediaControlForm::DeleteClip() {
  // The timer stops first, so no tick reaches the closed output before the panel is destroyed.
  TimerMedia->stop();
  output_->Close();
  close();
}

void TMediaControlForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  pressPos_ = e->position().toPoint();
  dragOffset_ = pressPos_;
  moved_ = false;
  raise();
}

void TMediaControlForm::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_ || !parentWidget()) return;
  QPoint p = mapToParent(e->position().toPoint()) - dragOffset_;
  // The panel stays wholly inside its host: in a host 800 wide, a panel of 152 gets an x of 0 to
  // 648. The inner max keeps the clamp's upper bound from falling below 0 when the host is smaller
  // than the panel.
  const QSize room = parentWidget()->size() - size();
  p.setX(std::clamp(p.x(), 0, std::max(0, room.width())));
  p.setY(std::clamp(p.y(), 0, std::max(0, room.height())));
  // Once set, the flag lasts until the next press, so dragging away and back does not count as a
  // click.
  if (p != pos()) moved_ = true;
  move(p);
}

void TMediaControlForm::mouseReleaseEvent(QMouseEvent* e) {
  if (!dragging_) return;
  dragging_ = false;
  // A click without a move on the action picture plays or pauses.
  if (!moved_ && ImageAction->geometry().contains(pressPos_))
    ImageActionClick();
}

void TMediaControlForm::contextMenuEvent(QContextMenuEvent* e) { PopupMenu->popup(e->globalPos()); }

}  // namespace trv::wb
