#pragma once
// Draws the eye to a button: its caption turns red and back eight times, 300 ms each way, then
// the remembered colour returns. Runs on the user-interface thread's timer, so painting never
// races with the colour changes; frees itself when done or when the button goes away.
#include <QColor>
#include <QObject>
#include <QPointer>

class QAbstractButton;
class QTimer;

namespace trv::shell {

class TFlashButtonStyle : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFlashes = 8;
  static constexpr int kPhaseMs = 300;

  static TFlashButtonStyle* Start(QAbstractButton* button);

 private:
  explicit TFlashButtonStyle(QAbstractButton* button);
  void Step();
  void SetCaptionColor(const QColor& c);

  QPointer<QAbstractButton> button_;
  QColor remembered_;
  QTimer* timer_;
  int phase_ = 0;
};

}  // namespace trv::shell
