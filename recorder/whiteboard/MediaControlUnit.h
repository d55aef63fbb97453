#pragma once
// A music clip on a section: a small panel with a play/stop picture and the play time, playing
// its file through the program's audio output. A one-second timer shows "length / position" and
// stops the clip at its end.
#include <QColor>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;
class QMenu;
class QTimer;

namespace trv::platform {
class AudioOutput;
}

namespace trv::wb {

class TMediaControlForm : public QWidget {
  Q_OBJECT
 public:
  // A clip for `file` at `at` in `host` with the inverse of the canvas colour; nullptr when the
  // file does not exist or holds no sound that plays.
  static TMediaControlForm* Create(QWidget* host, const QString& file, QPoint at, const QColor& canvasColor,
                                   int number);
  ~TMediaControlForm() override;

  QLabel* ImageAction = nullptr;
  QLabel* LabelPlayTimeText = nullptr;
  QTimer* TimerMedia = nullptr;
  QMenu* PopupMenu = nullptr;
  int TimerCount = 0;  // seconds counted while the output did not report playing

  const QString& FilePath() const { return path_; }
  int Number() const { return number_; }
  int64_t LengthMs() const { return lengthMs_; }
  bool ShowsPlay() const { return showsPlay_; }
  platform::AudioOutput& Output() const { return *output_; }

  // A click on the action picture: play when it shows play, otherwise pause.
  void ImageActionClick();
  // "删除".
  void DeleteClip();
  // One tick of TimerMedia.
  void TimerMediaTimer();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  TMediaControlForm(QWidget* host, const QString& file, int number);
  void ShowPlayPicture(bool play);
  void StopAtEnd();

  QString path_;
  int number_ = 0;
  int64_t lengthMs_ = 0;
  bool showsPlay_ = true;
  std::unique_ptr<platform::AudioOutput> output_;
  bool dragging_ = false;
  bool moved_ = false;
  QPoint pressPos_;
  QPoint dragOffset_;
};

}  // namespace trv::wb
