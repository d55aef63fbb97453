#pragma once
// The white title strip of the frameless option dialogs: the application icon, the caption and
// a close button "关闭". Pressing and dragging the strip moves its window (through the window
// manager when there is one, by hand otherwise).
#include <QPoint>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace trv::shell {

class TDialogTitleStrip : public QWidget {
  Q_OBJECT
 public:
  TDialogTitleStrip(const QString& caption, QWidget* parent);

  QLabel* Caption = nullptr;
  QToolButton* ButtonClose = nullptr;

 signals:
  void CloseClicked();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  bool dragging_ = false;
  QPoint grabOffset_;
};

// The "确定" / "取消" row at the bottom of the option dialogs, right-aligned, "确定" the default.
void AddOkCancelRow(QWidget* dialog, QBoxLayout* body, QPushButton*& ok, QPushButton*& cancel);

}  // namespace trv::shell
