#pragma once
// TWindowsRectSelectedForm: the full-screen region picker behind "自定义区域". It follows the
// pointer with the outline of the smallest top-level window under it; a click takes that window's
// rectangle, a drag draws a rectangle of its own, and the handles and a drag inside a selection
// adjust it. "确定" accepts the selection (screen coordinates), "取消" rejects it.
//
// Without a compositor a window cannot be truly see-through and still take the pointer, so the
// picker shows a picture of the screen taken just before it opens.
#include <QDialog>
#include <QPixmap>
#include <QTimer>

#include <cstdint>
#include <vector>

class QFrame;
class QMenu;
class QPushButton;

namespace trv {

class TPickerHandle;

class TWindowsRectSelectedForm : public QDialog {
  Q_OBJECT

 public:
  // ignore: windows never offered as candidates (the recording frame's own).
  explicit TWindowsRectSelectedForm(const std::vector<uint32_t>& ignore = {}, QWidget* parent = nullptr);
  ~TWindowsRectSelectedForm() override;

  // The chosen rectangle in screen coordinates; empty when nothing was chosen.
  QRect Selection() const;
  bool HasSelection() const { return selectionMade_; }

  // "SHOW" / "HIDE" the handles and tool panel; "ALIGN" places them on the selection.
  void ToolsCommand(const QString& command);

  QFrame* ImDrawTools = nullptr;
  QPushButton* ButtonOk = nullptr;
  QPushButton* ButtonCancel = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  friend class TPickerHandle;
  void TimerThreadTimer();
  void SetShape(const QRect& r);

  std::vector<QRect> candidates_;
  QPixmap desktop_;
  QRect shape_;  // ShapeSelected, screen coordinates; empty while hidden
  bool selectionMade_ = false;
  bool dragging_ = false;
  QPoint dragStart_;
  TPickerHandle* pTop = nullptr;
  TPickerHandle* pLeft = nullptr;
  TPickerHandle* pBottom = nullptr;
  TPickerHandle* pRight = nullptr;
  QMenu* popup_ = nullptr;
  QTimer TimerThread;
};

}  // namespace trv
