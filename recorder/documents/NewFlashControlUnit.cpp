/*
 * Plays a slide file as a timed show in a floating window. A repeating timer drives it: each tick
 * moves one slide on or, at the end, calls Stop. One button toggles between the two states, and
 * the timer's own activity is the only record of which state holds.
 */
#include "NewFlashControlUnit.h"

#include <QHBoxLayout>
#include <QRandomGenerator>
#include <QToolButton>

namespace trv::docs {

TNewFlashControlForm* TNewFlashControlForm::Open(const QString& file, const QString& tempFolder,
                                                 QWidget* scrollBoxViewport) {
  auto* w = new TNewFlashControlForm(file, tempFolder, scrollBoxViewport);
  QRandomGenerator* random = QRandomGenerator::global();
  w->move(20 + random->bounded(100), 20 + random->bounded(100));
  w->show();
  w->raise();
  w->Show().Start();
  return w;
}

TNewFlashControlForm::TNewFlashControlForm(const QString& file, const QString& tempFolder, QWidget* parent)
    : TFloatingSlideForm(file, tempFolder, Qt::white, parent) {
  setObjectName(QStringLiteral("NewFlashControlForm"));
  resize(kWidth, kHeight);
  SpeedButton1 = new QToolButton(this);
  SpeedButton1->setText(QStringLiteral("播 放"));
  SpeedButton1->setAccessibleName(SpeedButton1->text());
  SpeedButton1->setAutoRaise(true);
  Buttons()->insertWidget(1, SpeedButton1);
  connect(SpeedButton1, &QToolButton::clicked, this, &TNewFlashControlForm::SpeedButton1Click);
  timer_.setInterval(kSlideMs);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // The end is tested before stepping, so the last slide also keeps its full time. With 3 slides
    // from the first, ticks at 3 s and 6 s step on and the one at 9 s stops.
    if (Show().Current() >= Show().Count()) {
      Stop();
      return;
    }
    Show().Next();
  });
}

void TNewFlashControlForm::SpeedButton1Click() {
  if (!Playing()) {
    // Played from the start again once it had reached the end.
    if (Show().Loaded() && Show().Current() >= Show().Count()) Show().GoTo(1);
    timer_.start();
    SpeedButton1->setText(QStringLiteral("暂 停"));
  } else {
    Stop();
  }
  SpeedButton1->setAccessibleName(SpeedButton1->text());
}

// Shared by the button and the timer, so the caption returns to "播 放" however playing ends.
void TNewFlashControlForm::Stop() {
  timer_.stop();
  SpeedButton1->setText(QStringLiteral("播 放"));
  SpeedButton1->setAccessibleName(SpeedButton1->text());
}

}  // namespace trv::docs
