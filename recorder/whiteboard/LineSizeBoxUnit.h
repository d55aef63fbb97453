#pragma once
// The pen-size popup: a borderless, always-on-top strip with a drag handle, eight size buttons
// (1 to 8 pixels), a close button and "钢笔" (back to the pressure pen).
#include <QWidget>

class QAbstractButton;

namespace trv::wb {

class TLineSizeBoxForm : public QWidget {
  Q_OBJECT
 public:
  explicit TLineSizeBoxForm(int currentSize, QWidget* parent = nullptr);
  QAbstractButton* SizeButton(int size) const;
  // Places the popup at the button's screen left, 3 pixels above its top, and shows it.
  void PopupAbove(QWidget* button);

 signals:
  void SizeChosen(int size);
  void FountainPen();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  std::vector<QAbstractButton*> sizeButtons_;
  QPoint dragOffset_;
  bool dragging_ = false;
};

// A black disc of diameter size + 2 on a transparent square (the size buttons' picture).
QIcon SizeDiscIcon(int size);
// A black bar 32 pixels wide and size pixels high (the "粗细" button's picture).
QIcon SizeBarIcon(int size);
// A 23 x 15 swatch of a Windows colour value; pure white is painted as 0xFFFFFE.
QIcon ColorSwatchIcon(int32_t winColor);

}  // namespace trv::wb
