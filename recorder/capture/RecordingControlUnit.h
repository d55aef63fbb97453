#pragma once
// TRecordingControl: the recording commands of the main window and the recording frame they
// drive. One instance lives as long as the main window.
//
// How the main window wires it:
//
//   control_ = new TRecordingControl(this, host, this);   // host: see TRecordingHost below
//   // The start timer's tick creates the (hidden, 1 x 1) frame once:
//   control_->CreateFrame();
//   // Commands; captions, glyphs and colours are then kept up to date by the control:
//   SetCommand("actBeginClassRoom", [=] { control_->actBeginClassRoomExecute(); },
//              [=] { return control_->BeginClassRoomEnabled(); });
//   SetCommand("actPauseResume", [=] { control_->actPauseResumeExecute(); },
//              [=] { return control_->PauseResumeEnabled(); });
//   SetCommand("ItemRecordScreen", [=] { control_->ItemRecordScreenClick(); },
//              [=] { return control_->RecordScreenEnabled(); });
//   connect(buttonPlay, &QPushButton::clicked, [=] { control_->PlayLastRecording(); });
//   control_->BindActions(actBeginClassRoom, actPauseResume, ItemRecordScreen);
//   control_->BindButtons(buttonBeginClassRoom, buttonPauseResume);
//   bottomLayout->addWidget(control_->StatusBar());
//   // Window dragging by the toolbars is allowed only while !control_->IsRecording().
//   // Closing, after the user confirmed: if (control_->IsRecording()) control_->StopRecording();
//
// A notice "生成视频文件：" + file name goes to host.showSystemMessage with the file as its link;
// the main window opens a clicked link with TRecordingControl::OpenRecordingFile. Right after it,
// unless "同时保存MP4文件" is off, an MP4 copy is written beside the file on a worker thread, its
// progress in the status bar, and announced with "生成MP4文件：" + its name when done.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

class QAction;
class QAbstractButton;
class QLabel;

namespace trv {

namespace keys {
// An MP4 copy beside every finished recording unless "0" (on by default); "同时保存MP4文件".
inline constexpr std::string_view SaveMp4Copy = "SaveMp4Copy";
}  // namespace keys

class TMp4RemuxJob;
class TRTMPScreenStream;
struct TRemuxResult;
struct TStreamEvent;
class TWindowsRectForm;

// What the control needs from the main window. Every member may be left empty.
struct TRecordingHost {
  // The whiteboard page in screen coordinates: the dock panel's point (1, 1) and the current
  // canvas size limited to the visible part of the dock panel. Empty when no section is current
  // (arming then does nothing).
  std::function<QRect()> pageArea;
  // The slide-in notice (title "系统消息"); link is a file path or a web address, may be empty.
  std::function<void(const QString& text, const QString& link)> showSystemMessage;
  std::function<void()> minimizeApplication;
  std::function<void()> restoreApplication;
  // "打开屏幕笔": the screen pen, opened for a screen recording.
  std::function<void()> openScreenPen;
  // The webcam window: whether it or the document camera is open, opening it, closing it.
  std::function<bool()> cameraWindowsOpen;
  std::function<void()> openWebcam;
  std::function<void()> closeWebcam;
};

// The recording status bar: panel 0 holds an icon and the status text, panel 1 the elapsed time.
class TRecordingStatusBar : public QWidget {
  Q_OBJECT

 public:
  explicit TRecordingStatusBar(QWidget* parent = nullptr);
  void SetStatus(const QString& text, int icon);  // icon -1: none
  QString StatusText() const;
  QString TimeText() const;
  int64_t Counter() const { return counterMs_; }
  // Adds one second to the counter and shows it.
  void AddSecond();
  void ResetTime();
  // The MP4 copy's progress beside the recording status; empty hides it.
  void SetMp4Text(const QString& text);
  QString Mp4Text() const;
  int PhaseTag = 0;  // which of the two "正在录课" looks comes next

 private:
  QLabel* icon_;
  QLabel* text_;
  QLabel* mp4_;
  QLabel* time_;
  int64_t counterMs_ = 0;
};

class TRecordingControl : public QObject {
  Q_OBJECT

 public:
  enum class State { Idle, Armed, Recording, Paused };

  // dialogParent: the window message boxes belong to (the main window); may be null.
  TRecordingControl(QWidget* dialogParent, TRecordingHost host, QObject* parent = nullptr);
  ~TRecordingControl() override;

  // Creates the frame once: 1 x 1 at (1, 1), status "INIT", shown (effectively invisible).
  void CreateFrame();
  TWindowsRectForm* Frame() const { return frame_; }
  TRecordingStatusBar* StatusBar() const { return statusBar_; }

  void BindActions(QAction* beginClassRoom, QAction* pauseResume, QAction* itemRecordScreen);
  void BindButtons(QAbstractButton* beginClassRoom, QAbstractButton* pauseResume);

  // "开始录课" arms the frame around the page; "下课保存" stops and saves.
  void actBeginClassRoomExecute();
  // "暂停" / "继续".
  void actPauseResumeExecute();
  // "屏幕录制": arm without the webcam, minimise the application and open the screen pen.
  void ItemRecordScreenClick();
  // "播放": the last recording when it exists, otherwise a chosen FLV file.
  void PlayLastRecording();

  // The frame's "开始录课".
  void BeginRecord();
  // Stops a running recording: finishes the file, returns to Idle and shows the notice. Only
  // the first call stops; a second press or a failure event while the stop runs (its waits
  // process window messages) changes nothing, so the notice is shown once. False when there
  // was nothing to stop.
  bool StopRecording();

  // Status commands "INIT", "DEVICE" and "TIME".
  void StatusCommand(const QString& command);

  bool IsRecording() const { return state_ == State::Recording || state_ == State::Paused; }
  State CurrentState() const { return state_; }
  bool BeginClassRoomEnabled() const { return frame_ != nullptr; }
  bool PauseResumeEnabled() const { return IsRecording(); }
  bool RecordScreenEnabled() const { return !IsRecording(); }
  QString BeginClassRoomCaption() const { return beginCaption_; }
  QString PauseResumeCaption() const { return pauseCaption_; }
  // The file of the current or last recording.
  QString LastFileName() const { return fileName_; }
  // Whether an MP4 copy of a finished recording is still being written.
  bool Mp4CopyRunning() const { return !remuxJobs_.empty(); }

  // Opens a recording with the desktop's player.
  static bool OpenRecordingFile(const QString& path);
  // The caption of every message box: "Mirevo" + "V" + version.

 signals:
  void stateChanged(State state);
  // A warning shown to the user (also shown in a message box).
  void warningShown(const QString& text);
  // An MP4 copy has ended: mp4 is its path, ok whether it was written.
  void mp4CopyFinished(const QString& mp4, bool ok);

 private:
  void Arm(bool fromScreenItem);
  void TimerOnlineTimer();
  void SetBeginCaption(const QString& caption);
  void SetPauseCaption(const QString& caption, const QColor& color, bool flat);
  void SetState(State s);
  void Warn(const QString& text);
  void OnStreamEvent(uint64_t generation, int kind, const QString& message);
  void FrameClosed();
  void ReleaseScreenItem();
  void StartMp4Copy(const QString& flv);
  void Mp4CopyProgress(int percent);
  void Mp4CopyDone(uint64_t id, const QString& mp4, const TRemuxResult& result);
  void ShowStatusBarIfBusy();

  QPointer<QWidget> dialogParent_;
  TRecordingHost host_;
  TWindowsRectForm* frame_ = nullptr;
  QPointer<TRecordingStatusBar> statusBar_;
  std::unique_ptr<TRTMPScreenStream> stream_;
  uint64_t streamGeneration_ = 0;  // which recording the stream's queued events belong to
  bool stopping_ = false;
  std::optional<QString> failureDuringStop_;  // why the recording ended by itself, shown once the stop is done
  QString fileName_;
  QTimer TimerOnline;
  State state_ = State::Idle;
  QString beginCaption_;
  QString pauseCaption_;
  QPointer<QAction> actBeginClassRoom_;
  QPointer<QAction> actPauseResume_;
  QPointer<QAction> itemRecordScreen_;
  QPointer<QAbstractButton> buttonBeginClassRoom_;
  QPointer<QAbstractButton> buttonPauseResume_;
  // MP4 copies of finished recordings, each on its own thread; joined when done or at the end.
  std::map<uint64_t, std::unique_ptr<TMp4RemuxJob>> remuxJobs_;
  uint64_t remuxCount_ = 0;
};

}  // namespace trv
