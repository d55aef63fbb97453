#pragma once
// The curtain: a coloured window laid over the visible canvas that the teacher pulls open from
// any side. See-through at its alpha where a compositing manager runs, opaque otherwise.
#include <QRect>

#include "DesktopToolWindow.h"

class QTimer;

namespace trv::desktop {

class TDragScreenForm : public TDesktopToolWindow {
  Q_OBJECT
 public:
  TDragScreenForm();

  // The one curtain, made when missing, placed on `target` and shown; its raising timer
  // starts again.
  static TDragScreenForm* Open(const QRect& target);
  static TDragScreenForm* Existing();

  void LayoutGrips() override;
  QTimer* RaisingTimer() const { return timerThread_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void TimerThreadTick();

  QTimer* timerThread_ = nullptr;
  int ticks_ = 0;
  QRect dragStart_;
  QPoint pressGlobal_;
  bool moving_ = false;
};

}  // namespace trv::desktop
