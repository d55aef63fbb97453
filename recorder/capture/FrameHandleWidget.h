#pragma once
// The red 10 x 10 squares on the edges of the recording frame and the region picker: a drag
// reports how far the pointer moved from where it was pressed.
#include <QMouseEvent>
#include <QPalette>
#include <QWidget>

namespace trv {

class TFrameHandleWidget : public QWidget {
 public:
  TFrameHandleWidget(QWidget* parent, const char* name) : QWidget(parent) {
    setObjectName(QLatin1String(name));
    setFixedSize(10, 10);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::red);
    setPalette(p);
  }

 protected:
  virtual void Dragged(const QPoint& delta) = 0;
  void mousePressEvent(QMouseEvent* e) override { down_ = e->position().toPoint(); }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (e->buttons() & Qt::LeftButton) Dragged(e->position().toPoint() - down_);
  }

 private:
  QPoint down_;
};

}  // namespace trv
