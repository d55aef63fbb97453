#pragma once
// The floating "动画" window of the insert bar. No movie player exists here: a file of the old
// movie format is refused before this window opens. A slide file (a PDF, whatever its name)
// plays as a slide show: "播 放" steps on by itself every few seconds and shows "暂 停", which
// stops it again; at the last slide it stops.
#include <QTimer>

#include "FloatingSlideUnit.h"

class QToolButton;

namespace trv::docs {

class TNewFlashControlForm : public TFloatingSlideForm {
  Q_OBJECT
 public:
  static constexpr int kWidth = 381, kHeight = 282;
  static constexpr int kSlideMs = 3000;

  // A new window inside scrollBoxViewport at (20 + a random number below 100) on both axes,
  // stopped.
  static TNewFlashControlForm* Open(const QString& file, const QString& tempFolder, QWidget* scrollBoxViewport);

  bool Playing() const { return timer_.isActive(); }
  void SpeedButton1Click();

  QToolButton* SpeedButton1 = nullptr;

 private:
  TNewFlashControlForm(const QString& file, const QString& tempFolder, QWidget* parent);
  void Stop();

  QTimer timer_;
};

}  // namespace trv::docs
