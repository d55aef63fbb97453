#pragma once
// The spotlight: darkens the visible canvas except for a movable, resizable square light in
// which the canvas shows 1:1. The canvas is looked up afresh on every paint and every tick, so
// a section deleted meanwhile is never touched.
#include <QImage>
#include <QRect>
#include <functional>

#include "DesktopToolWindow.h"

class QScrollArea;
class QTimer;

namespace trv::desktop {

class TLightScreenForm : public TDesktopToolWindow {
  Q_OBJECT
 public:
  // Returns the current section's canvas view, or nullptr when there is none.
  using CanvasLookup = std::function<QWidget*()>;

  explicit TLightScreenForm(CanvasLookup canvas);

  static TLightScreenForm* Open(const QRect& target, CanvasLookup canvas);
  static TLightScreenForm* Existing();

  // The light in window coordinates.
  QRect Light() const { return light_; }
  void SetLight(const QRect& r);
  void LayoutGrips() override;
  // One tick of the one-second timer: the canvas is read again.
  void Timer1Tick();
  QWidget* LightConfig() const { return pLightConfig_; }
  void ToggleLightSettings();
  void ButtonOkClick();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  // The canvas under `area` (window coordinates), or a null picture.
  QImage CanvasUnder(const QRect& area) const;

  CanvasLookup canvas_;
  QRect light_{0, 0, 150, 150};
  QImage under_;  // the canvas under the whole window, for painting the dark part ourselves
  QTimer* timer1_ = nullptr;
  QWidget* pLightConfig_ = nullptr;
  QScrollArea* lightScroll_ = nullptr;
  QRect dragStart_;
  QPoint pressGlobal_;
  bool following_ = false;
};

}  // namespace trv::desktop
