#pragma once
// The floating "PPT" window of the insert bar: a presentation in a small window on the section
// with its own pen. "上一页" / "下一页" step the slides; "画笔" writes on the slide in the chosen
// colour ("红", "蓝", "绿", "黑"), "橡皮擦" erases, "箭头" puts the pointer back. Ink belongs to its
// slide and comes back with it.
#include <map>

#include "FloatingSlideUnit.h"

class QToolButton;

namespace trv::docs {

class TNewPPTControlForm : public TFloatingSlideForm {
  Q_OBJECT
 public:
  enum class TPointer { Arrow = 0, Pen = 2, Eraser = 5 };
  static constexpr int kWidth = 504, kHeight = 409;

  // A new window inside scrollBoxViewport at (1, 1), or at (51, 51) when one is there already.
  static TNewPPTControlForm* Open(const QString& file, const QString& tempFolder, QWidget* scrollBoxViewport);

  TPointer PointerType() const { return pointer_; }
  QColor PointerColor() const { return color_; }
  // The ink of slide n, in the slide picture's coordinates (null when the slide has none).
  QImage InkOf(int n) const;

  QToolButton* SpeedButton3 = nullptr;  // arrow
  QToolButton* ButtonSetPen = nullptr;
  QToolButton* SpeedButton1 = nullptr;  // eraser
  QToolButton* SpeedButton4 = nullptr;  // previous
  QToolButton* SpeedButton5 = nullptr;  // next
  QToolButton* PanelRed = nullptr;
  QToolButton* PanelBlue = nullptr;
  QToolButton* PanelGreen = nullptr;
  QToolButton* PanelBlack = nullptr;

 protected:
  void ShowReady() override;
  void PaintOverSlide(QPainter& p, const QRect& slide) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  TNewPPTControlForm(const QString& file, const QString& tempFolder, QWidget* parent);
  QPointF ToInk(QPointF windowPoint) const;
  QImage& CurrentInk();
  void InkAt(QPointF from, QPointF to);

  TPointer pointer_ = TPointer::Arrow;
  QColor color_ = Qt::red;
  std::map<int, QImage> ink_;
  bool drawing_ = false;
  QPointF last_;
};

}  // namespace trv::docs
