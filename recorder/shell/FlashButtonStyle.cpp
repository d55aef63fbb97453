/*
 * Blinks a button's caption by swapping one palette colour on a repeating timer owned, through
 * this object, by the button, so callers need not keep the returned pointer.
 */
#include "FlashButtonStyle.h"

#include <QAbstractButton>
#include <QTimer>

namespace trv::shell {

TFlashButtonStyle* TFlashButtonStyle::Start(QAbstractButton* button) {
  if (!button) return nullptr;
  return new TFlashButtonStyle(button);
}

TFlashButtonStyle::TFlashButtonStyle(QAbstractButton* button) : QObject(button), button_(button) {
  remembered_ = button->palette().color(QPalette::ButtonText);
  timer_ = new QTimer(this);
  timer_->setInterval(kPhaseMs);
  connect(timer_, &QTimer::timeout, this, &TFlashButtonStyle::Step);
  SetCaptionColor(Qt::red);
  timer_->start();
}

void TFlashButtonStyle::SetCaptionColor(const QColor& c) {
  if (!button_) return;
  QPalette pal = button_->palette();
  pal.setColor(QPalette::ButtonText, c);
  button_->setPalette(pal);
}

void TFlashButtonStyle::Step() {
  ++phase_;
  // The constructor already showed the first red, so odd phases restore the colour and even ones
  // redden it; step 16 ends the run after about 4.8 seconds.
  if (!button_ || phase_ >= kFlashes * 2) {
    SetCaptionColor(remembered_);
    timer_->stop();
    deleteLater();
    return;
  }
  SetCaptionColor(phase_ % 2 == 0 ? QColor(Qt::red) : remembered_);
}

}  // namespace trv::shell
