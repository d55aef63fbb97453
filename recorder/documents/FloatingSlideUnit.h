#pragma once
// A small floating slide window on a section: a title strip that moves the window when dragged,
// the file name, a close button, a size grip, and the slides of a TSlideShow painted below the
// strip, scaled to the window. The "PPT" window (NewPPTControlUnit) and the "动画" window
// (NewFlashControlUnit) build their buttons on it.
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "SlideShowUnit.h"

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace trv::docs {

class TFloatingSlideForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTitleHeight = 34;

  TSlideShow& Show() { return *show_; }
  const TSlideShow& Show() const { return *show_; }
  // The slide pane: the window below its title strip.
  QRect SlideRect() const;
  // The picture of the current slide as the window last received it.
  const QImage& Picture() const { return picture_; }
  QLabel* TitleLabel = nullptr;
  QToolButton* ButtonClose = nullptr;

 signals:
  void Failed(const QString& why);

 protected:
  // parent: the section's scroll box; tempFolder: where a presentation is converted.
  TFloatingSlideForm(const QString& file, const QString& tempFolder, const QColor& strip, QWidget* parent);
  // The strip's row of buttons, for the derived windows.
  QHBoxLayout* Buttons() const { return buttons_; }
  // Called once the show answers; the derived window may fit its height to the slides.
  virtual void ShowReady();
  // Paints what lies over the slide (ink of the "PPT" window).
  virtual void PaintOverSlide(QPainter& p, const QRect& slide) {}

  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  TSlideShow* show_ = nullptr;
  QImage picture_;
  QColor strip_;
  QHBoxLayout* buttons_ = nullptr;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace trv::docs
