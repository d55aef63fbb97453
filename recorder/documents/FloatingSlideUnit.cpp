/*
 * Draws a slide show inside a movable child window and keeps the show's picture width in step with
 * the window. TSlideShow answers by signal: Ready asks for pictures at the current width, Picture
 * is stored and repainted, Failure is passed on through Failed and closes the window. Until a
 * first picture arrives, painting shows a waiting text. Derived windows add buttons to the strip,
 * paint over the slide and may override ShowReady.
 */
#include "FloatingSlideUnit.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSizeGrip>
#include <QToolButton>
#include <QVBoxLayout>

namespace trv::docs {

TFloatingSlideForm::TFloatingSlideForm(const QString& file, const QString& tempFolder, const QColor& strip,
                                       QWidget* parent)
    : QWidget(parent), strip_(strip) {
  setAttribute(Qt::WA_DeleteOnClose);
  setAutoFillBackground(false);
  setAccessibleName(QFileInfo(file).fileName());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 0, 0, 0);
  layout->setSpacing(0);
  auto* title = new QWidget(this);
  title->setFixedHeight(kTitleHeight);
  buttons_ = new QHBoxLayout(title);
  buttons_->setContentsMargins(0, 0, 2, 0);
  buttons_->setSpacing(2);
  TitleLabel = new QLabel(QFileInfo(file).fileName(), title);
  TitleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  buttons_->addWidget(TitleLabel, 1);
  ButtonClose = new QToolButton(title);
  ButtonClose->setText(QStringLiteral("×"));
  ButtonClose->setAccessibleName(QStringLiteral("关闭"));
  ButtonClose->setAutoRaise(true);
  buttons_->addWidget(ButtonClose);
  // The title strip leaves its mouse to the window, which moves with it.
  layout->addWidget(title);
  layout->addStretch(1);
  auto* grip = new QHBoxLayout;
  grip->addStretch(1);
  grip->addWidget(new QSizeGrip(this), 0, Qt::AlignBottom | Qt::AlignRight);
  layout->addLayout(grip);
  connect(ButtonClose, &QToolButton::clicked, this, &QWidget::close);

  show_ = new TSlideShow(file, tempFolder, this);
  connect(show_, &TSlideShow::Ready, this, &TFloatingSlideForm::ShowReady);
  connect(show_, &TSlideShow::Picture, this, [this](int, const QImage& picture) {
    picture_ = picture;
    update(SlideRect());
  });
  connect(show_, &TSlideShow::Failure, this, [this](const QString& why) {
    // Emitted before close(), since the window is set to delete itself on closing.
    emit Failed(why);
    close();
  });
}

QRect TFloatingSlideForm::SlideRect() const { return QRect(0, kTitleHeight, width(), height() - kTitleHeight); }

void TFloatingSlideForm::ShowReady() { show_->SetPictureWidth(width()); }

void TFloatingSlideForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, 0, width(), kTitleHeight), strip_);
  const QRect slide = SlideRect();
  p.fillRect(slide, Qt::white);
  if (!picture_.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(slide, picture_);
  } else {
    p.setPen(Qt::darkGray);
    p.drawText(slide, Qt::AlignCenter, QStringLiteral("正在载入，请稍后..."));
  }
  // The order counts: the overlay covers the slide, and the frame drawn last stays visible above
  // both.
  PaintOverSlide(p, slide);
  p.setPen(QColor(160, 160, 160));
  // drawRect with a one-pixel pen reaches one pixel past the given size, so a 200 by 100 window
  // needs 199 by 99.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TFloatingSlideForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Resizes can arrive before the show is loaded; ShowReady then supplies the width.
  if (show_ && show_->Loaded()) show_->SetPictureWidth(width());
}

void TFloatingSlideForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && e->position().y() < kTitleHeight) {
    dragging_ = true;
    dragOffset_ = e->position().toPoint();
    raise();
  }
}

void TFloatingSlideForm::mouseMoveEvent(QMouseEvent* e) {
  // move() takes parent coordinates. With the cursor at (300, 250) in the parent and a press at
  // (20, 10) in the strip, the window goes to (280, 240).
  if (dragging_ && parentWidget()) move(parentWidget()->mapFromGlobal(e->globalPosition().toPoint()) - dragOffset_);
}

void TFloatingSlideForm::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

}  // namespace trv::docs
