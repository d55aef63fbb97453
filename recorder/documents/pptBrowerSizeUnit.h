#pragma once
// The size panel of a slide viewer ("调整大小"): a see-through rectangle over the canvas in the
// size the slide will take, with handles on its right and bottom edges, width and height fields,
// "适应画布宽度", "适应画布高度", "文档居中", "自定义" and "确 定". Unless "自定义" is ticked the
// other side follows the slide's ratio. Opened from the import button (live), every change is
// applied to the viewer at once. On opening it blinks (hidden and shown in turn every 300 ms for
// five steps, then shown) so that the teacher sees where it is.
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimer;
class QToolButton;

namespace trv::docs {

class TpptBrowerForm;

class TpptBrowerSizeForm : public QWidget {
  Q_OBJECT
 public:
  // Opens the panel for viewer at the top-left corner of dockPanel; live applies every change.
  static TpptBrowerSizeForm* Open(TpptBrowerForm& viewer, QWidget* dockPanel, bool live = true);
  ~TpptBrowerSizeForm() override;

  static constexpr int kBlinkSteps = 5;
  static constexpr int kBlinkMs = 300;
  // The opening blink is still running.
  bool Blinking() const;

  // The size being edited.
  QSize EditedSize() const { return size_; }
  // W + " x " + H, as the panel shows it.
  QString SizeText() const;

  // The handles and the fields: one side changed, the other by the ratio rule.
  void SetEditedWidth(int width);
  void SetEditedHeight(int height);
  void buttonResizeWidthClick();
  void buttonResizeHeightClick();
  void buttonResizeCenterClick();
  void ButtonOkClick();
  void Apply();

  QPushButton* ButtonOk = nullptr;
  QToolButton* ButtonClose = nullptr;
  QPushButton* buttonResizeWidth = nullptr;
  QPushButton* buttonResizeHeight = nullptr;
  QPushButton* buttonResizeCenter = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QSpinBox* EditWidth = nullptr;
  QSpinBox* EditHeight = nullptr;
  QLabel* LabelSize = nullptr;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void UpdateMask();
  TpptBrowerSizeForm(TpptBrowerForm& viewer, QWidget* dockPanel, bool live);
  void SetSize(QSize size);
  QSize CanvasArea() const;
  QRect RightHandle() const;
  QRect BottomHandle() const;

  void BlinkStep();

  QTimer* blink_ = nullptr;
  int blinkStep_ = 0;
  QWidget* toolStrip_ = nullptr;
  QWidget* sizeStrip_ = nullptr;
  QPointer<TpptBrowerForm> viewer_;
  QPointer<QWidget> dockPanel_;
  bool live_;
  QSize size_;
  bool syncing_ = false;
  int dragHandle_ = 0;  // 1 right, 2 bottom
  QPoint pressPoint_;
  QSize pressSize_;
};

}  // namespace trv::docs
