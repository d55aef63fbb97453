#pragma once
// A stand-in for the main window around TRecordingControl: a white page that takes red strokes,
// and the recording buttons with the main window's captions. Tests and the demo drive it through
// real X input and the accessibility names of its buttons.
#include <QWidget>

#include <QStringList>

class QAction;
class QLabel;
class QToolButton;

namespace trv {
class TRecordingControl;

class TStrokePage : public QWidget {
 public:
  explicit TStrokePage(QWidget* parent = nullptr);
  int Strokes() const { return strokes_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QImage ink_;
  QPoint last_;
  int strokes_ = 0;
};

class TRecordingHostWindow : public QWidget {
 public:
  explicit TRecordingHostWindow(QWidget* parent = nullptr);
  ~TRecordingHostWindow() override;

  TRecordingControl* Control() const { return control_; }
  TStrokePage* Page() const { return page_; }
  QToolButton* ButtonBeginClassRoom() const { return buttonBeginClassRoom_; }
  QToolButton* ButtonPauseResume() const { return buttonPauseResume_; }
  QToolButton* ButtonRecordScreen() const { return buttonRecordScreen_; }
  QAction* ItemRecordScreen() const { return itemRecordScreen_; }
  // The texts and links given to the system-message pop-up, oldest first.
  const QStringList& Notices() const { return notices_; }

 private:
  TStrokePage* page_;
  TRecordingControl* control_;
  QToolButton* buttonBeginClassRoom_;
  QToolButton* buttonPauseResume_;
  QToolButton* buttonRecordScreen_;
  QAction* itemRecordScreen_;
  QLabel* notice_;
  QStringList notices_;
};

}  // namespace trv
