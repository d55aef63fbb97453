#pragma once
// What the curtain and the spotlight share: a borderless always-on-top tool window in one
// colour, red grips on its edges that report drags, a corner grip that resizes the window
// (never below 100 x 100), a close button, a context menu and a settings panel with an opacity
// slider. See-through only where a compositing manager runs; otherwise each tool paints its own
// translucency or stays opaque.
#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "DesktopToolGeometry.h"

class QMenu;
class QPushButton;
class QScrollBar;
class QToolButton;

namespace trv::desktop {

// A small square grip that reports where the mouse is (screen coordinates) while it is dragged.
class TToolGrip : public QWidget {
  Q_OBJECT
 public:
  TToolGrip(QWidget* parent, const QString& name, QSize size, Qt::CursorShape cursor, QColor color);

 signals:
  void dragStarted(QPoint globalPos);
  void dragged(QPoint globalPos);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QColor color_;
  bool down_ = false;
};

class TDesktopToolWindow : public QWidget {
  Q_OBJECT
 public:
  TDesktopToolWindow(const QString& name, const QString& caption, int alpha, QSize gripSize);

  QColor Color() const { return color_; }
  void SetColor(const QColor& c);
  int Alpha() const { return alpha_; }
  void SetAlpha(int alpha);
  bool SeeThrough() const { return seeThrough_; }

  TToolGrip* Grip(TGripEdge edge) const { return grips_[static_cast<int>(edge)]; }
  TToolGrip* CornerGrip() const { return shapeDrag_; }
  QWidget* SettingsPanel() const { return panelTransparent_; }
  QScrollBar* Slider() const { return sliderValue_; }
  QMenu* ContextMenu() const { return menu_; }
  // Resizes the window (the corner grip's message); ignored below the minimum.
  void ResizeTo(QSize size);
  virtual void LayoutGrips() = 0;

 protected:
  // The settings panel is centred, its slider shows the alpha; shown or hidden in turn.
  void ToggleSettings();
  // The colour dialog for the window colour, with stay-on-top dropped while it is open.
  void ChooseColor(const QString& title);
  void resizeEvent(QResizeEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;

  QColor color_{176, 176, 176};
  int alpha_ = 255;
  bool seeThrough_ = false;
  TToolGrip* grips_[4] = {};
  TToolGrip* shapeDrag_ = nullptr;
  QToolButton* buttonClose_ = nullptr;
  QWidget* panelTransparent_ = nullptr;
  QScrollBar* sliderValue_ = nullptr;
  QPushButton* buttonOk_ = nullptr;
  QMenu* menu_ = nullptr;
};

}  // namespace trv::desktop
