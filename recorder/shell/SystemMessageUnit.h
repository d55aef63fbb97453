#pragma once
// The slide-in notice: a small window that rises from below its place at the bottom right of
// the work area, stays a few seconds and goes. A click on the text opens its link.
#include <QString>
#include <QWidget>

class QPropertyAnimation;
class QTimer;

namespace trv::shell {

class TSystemMessageForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kShowMs = 6000;

  TSystemMessageForm(const QString& title, const QString& text, const QString& link, int slot);
  int Slot() const { return slot_; }
  const QString& Text() const { return text_; }
  // Slides in to topLeft.
  void Popup(const QPoint& topLeft);

 signals:
  void LinkClicked(const QString& link);
  void Closed(int slot);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void closeEvent(QCloseEvent*) override;

 private:
  QString title_, text_, link_;
  int slot_;
  QTimer* life_;
  QPropertyAnimation* slide_ = nullptr;
  bool closedSent_ = false;
};

}  // namespace trv::shell
