#pragma once
// The screen pen's drawing window: it covers the whole screen, shows a still picture of the
// desktop taken when it comes up, and collects handwriting over it. Strokes live in a
// TScreenPenStrokes for the program's lifetime, so they come back over the next picture.
#include <QColor>
#include <QImage>
#include <QWidget>

#include "ScreenPenStrokes.h"

namespace trv::desktop {

class TScreenPenControlForm : public QWidget {
  Q_OBJECT
 public:
  enum class EditingMode { Ink, Delete };

  explicit TScreenPenControlForm(QWidget* parent = nullptr);

  // The desktop picture to draw on (physical pixels; drawn over the whole window).
  void SetDesktop(QImage picture);
  const QImage& Desktop() const { return desktop_; }

  // Drawing attributes: a colour, a width in ink units (50 to the pixel) and a transparency
  // (0 opaque ... 255).
  QColor Color = Qt::red;
  int Width = 80;
  int Transparency = 0;
  void SetEditingMode(EditingMode mode);
  EditingMode Mode() const { return mode_; }

  TScreenPenStrokes& Strokes() { return strokes_; }
  // Deletes every stroke and repaints.
  void ClearStrokes();
  // Paints the window as it looks now into a picture of its size (for tests and benchmarks).
  QImage Render() const;

 signals:
  // Esc: the teacher wants the live desktop back.
  void cancelRequested();
  void shown();
  void hidden();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void PaintArea(QPainter& p, const QRect& area) const;
  void Erase(QPointF at);

  QImage desktop_;
  TScreenPenStrokes strokes_;
  EditingMode mode_ = EditingMode::Ink;
  bool collecting_ = false;  // ink is collected while shown
  bool drawing_ = false;
};

}  // namespace trv::desktop
