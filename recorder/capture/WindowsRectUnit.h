#pragma once
// TWindowsRectForm: the recording frame, a borderless always-on-top window marking the screen
// rectangle that is recorded. Its recorded area is its inner rectangle (FrameInnerRect); only the
// corner bars, the edge handles, the size label, the resize grip and the tool panel are part of
// the window. Everything else is cut out of the window's shape, so the inner area is truly
// see-through and clicks there reach the window below (the whiteboard keeps taking the pen) even
// on an X server without a compositor.
//
// The frame only knows about its own window; the recording itself is driven by
// TRecordingControl (RecordingControlUnit), which listens to the signals below.
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QFrame;

namespace trv {

// A Windows colour value (0x00BBGGRR) as a QColor.
QColor WinColor(int value);

class TCornerBar;
class TEdgeHandle;

class TWindowsRectForm : public QWidget {
  Q_OBJECT

 public:
  explicit TWindowsRectForm(QWidget* parent = nullptr);
  ~TWindowsRectForm() override;

  // Layout commands: "NEW" shows the handles, tool panel, labels and grip; "CLEAR" hides them;
  // anything else ("INIT") only re-lays out.
  void LayoutCommand(const QString& command);
  // Makes the frame frame the given page rectangle (screen coordinates) unless it frames it
  // already or is taller than it; thins the left corner bars when it moves.
  void FitToPage(const QRect& page);
  // Blinks the start button seven times, then shows the frame in its "INIT" layout.
  void StartBlinking();
  bool Blinking() const { return TimerThread.isActive(); }

  // Recorded area in screen coordinates.
  QRect RecordedRect() const;
  // Corner-bar highlight while recording.
  void SetCornerHighlight(const QColor& color);

  // The queued forms of the window's two private messages: a new size from the resize grip, and
  // running the region picker.
  void PostFrameSize(int width, int height);
  void PostRunPicker();

  // Menu commands of pmOption.
  void FullScreen();
  void ChooseDisplayMode(int width, int height);

  QPushButton* ButtonBeginRecord = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QToolButton* ButtonRecordClose = nullptr;
  QLabel* LabelInfo = nullptr;
  QLabel* LabelCanvasInfo = nullptr;
  QLabel* ImageDrag = nullptr;
  QFrame* WindowsRectFormTools = nullptr;
  QMenu* pmOption = nullptr;
  QMenu* ItemOtherRegions = nullptr;

 signals:
  void beginRecordClicked();
  // The close button set the frame to 1 x 1.
  void closed();
  // The frame was dragged by a corner bar (the recorded area moved).
  void movedByCornerBar();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend class TCornerBar;
  friend class TEdgeHandle;
  void Relayout();
  void UpdateShape();
  void CenterTools();
  void TimerThreadTimer();
  void FillOtherRegions();
  void RunPicker();
  void ButtonRecordCloseClick();
  void BeginDrag(const QPoint& globalPos);
  void DragTo(const QPoint& globalPos);

  std::array<TCornerBar*, 8> cornerBars_{};
  TEdgeHandle* pTop = nullptr;
  TEdgeHandle* pLeft = nullptr;
  TEdgeHandle* pBottom = nullptr;
  TEdgeHandle* pRight = nullptr;
  QTimer TimerThread;
  int blinkCount_ = 0;
  bool thinLeftBars_ = false;
  bool otherRegionsFilled_ = false;
  bool dragging_ = false;
  QPoint dragStartGlobal_;
  QPoint dragStartPos_;
};

}  // namespace trv
