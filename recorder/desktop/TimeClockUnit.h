#pragma once
// The clock, the stopwatch and the count-down: small always-on-top windows of one class in one
// of three modes. A Qt timer owned by the window drives the face; what it shows comes from the
// monotonic clock (TTimeClockCounter) or, for the clock, from the real time of day.
#include <QTime>
#include <QWidget>

#include "TimeClockCounter.h"

class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class QToolButton;

namespace trv::desktop {

class TTimeClockFace;

class TTimeClockForm : public QWidget {
  Q_OBJECT
 public:
  explicit TTimeClockForm(TTimeClockMode mode, QWidget* parent = nullptr);
  ~TTimeClockForm() override;

  // A new window of the mode, shown at topLeft (the clock starts at once); it frees itself
  // when closed.
  static TTimeClockForm* Open(TTimeClockMode mode, QPoint topLeft);
  // How far below the given point each mode's window opens.
  static int OpenOffset(TTimeClockMode mode);

  TTimeClockMode Mode() const { return counter_.Mode(); }
  const TTimeClockCounter& Counter() const { return counter_; }
  // The text the face shows now.
  QString FaceText() const;
  QWidget* Face() const;

  void buttonStartClick();
  void buttonPauseClick();    // "重置"
  void buttonSettingClick();  // "设置倒计时"
  void buttonSettingOkClick();  // "确定"
  QSpinBox* Spin(const QString& objectName) const;

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  friend class TTimeClockFace;
  void Tick();
  void ShowStartPicture(bool running);

  TTimeClockCounter counter_;
  TTimeClockFace* face_ = nullptr;
  QWidget* panelStopwatch_ = nullptr;
  QWidget* panelSetting_ = nullptr;
  QToolButton* buttonStart_ = nullptr;
  QToolButton* buttonPause_ = nullptr;
  QToolButton* buttonSetting_ = nullptr;
  QTimer* tick_ = nullptr;
  QString shown_;
  bool startAfterSetting_ = false;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace trv::desktop
