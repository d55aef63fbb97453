#pragma once
// The updater window's soft shadow: two 5-pixel strips that follow the window's right and bottom
// edges. Dragging the right strip changes the window's width, the bottom strip its height.
#include <QPointer>
#include <QWidget>

namespace trv::updater {

class TShadowForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kStrip = 5;
  enum class Edge { Right, Bottom };
  TShadowForm(QWidget* owner, Edge edge);
  // Places the strip along the owner's current geometry.
  void Follow();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QPointer<QWidget> owner_;
  Edge edge_;
  bool dragging_ = false;
  QPoint startCursor_;
  QSize startSize_;
};

}  // namespace trv::updater
