/*
 * Drives a screen recording from the start button to the saved file. Arm places the frame over the
 * page, BeginRecord starts a stream over the area inside it, and StopRecording closes the stream,
 * resets the controls and may start an MP4 copy. StopRecording also cleans up after a failed start
 * and after a write failure reported by the stream. Events from the stream and copy workers are
 * queued to this object's thread, where the widgets are changed. state_, the two captions and the
 * enabled controls must stay in step, so they are changed through their setters.
 */
#include "RecordingControlUnit.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QUrl>

#include "Mp4Remux.h"
#include "Paths.h"
#include "RecordingFrameGeometry.h"
#include "SettingsUnit.h"
#include "WindowsRectUnit.h"
#include "rtmpPublishObjectUnit.h"
#include "ApplicationTitle.h"
#include "WaitPumping.h"

namespace trv {

namespace {

// The captions double as state: actBeginClassRoomExecute compares beginCaption_ and
// actPauseResumeExecute compares pauseCaption_ to choose what a click does. Any other caption
// would send the click down the else branch.
const QString kCaptionIdle = QStringLiteral("开始录课");
const QString kCaptionRecording = QStringLiteral("下课保存");
const QString kCaptionPause = QStringLiteral("暂停");
const QString kCaptionResume = QStringLiteral("继续");

// These go through WinColor before use. The first colours the resume caption; the other two
// alternate on the frame's corner with each timer tick.
constexpr int kPausedButtonColor = 5395026;
constexpr int kHighlightA = 6447871;
constexpr int kHighlightB = 9671679;

QString FromStd(const std::string& s) { return QString::fromStdString(s); }

enum class Glyph { Record, Stop, Pause };
QIcon GlyphIcon(Glyph g) {
  QPixmap pm(16, 16);
  // A new QPixmap has undefined content, so it is cleared before the shape is drawn on it.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  switch (g) {
    case Glyph::Record:
      p.setBrush(Qt::red);
      p.drawEllipse(2, 2, 12, 12);
      break;
    case Glyph::Stop:
      p.setBrush(QColor(60, 60, 60));
      p.drawRect(3, 3, 10, 10);
      break;
    case Glyph::Pause:
      p.setBrush(QColor(60, 60, 60));
      p.drawRect(3, 2, 3, 12);
      p.drawRect(10, 2, 3, 12);
      break;
  }
  return QIcon(pm);
}

// 0 gives a filled disc and any other value an outline; the timer alternates the two to make the
// light blink. SetStatus handles negative values itself by clearing the label.
QPixmap StatusIcon(int icon) {
  QPixmap pm(12, 12);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::red, 1.5));
  p.setBrush(icon == 0 ? QBrush(Qt::red) : QBrush(Qt::NoBrush));
  p.drawEllipse(1, 1, 10, 10);
  return pm;
}

// The two button classes have different properties for a flat look. qobject_cast gives null for
// the wrong class, so a button of neither kind is left alone.
void SetFlat(QAbstractButton* b, bool flat) {
  if (auto* pb = qobject_cast<QPushButton*>(b)) pb->setFlat(flat);
  if (auto* tb = qobject_cast<QToolButton*>(b)) tb->setAutoRaise(flat);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TRecordingStatusBar::TRecordingStatusBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("StatusBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  icon_ = new QLabel(this);
  icon_->setFixedSize(12, 12);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("StatusText"));
  mp4_ = new QLabel(this);
  mp4_->setObjectName(QStringLiteral("Mp4Progress"));
  mp4_->hide();
  time_ = new QLabel(this);
  time_->setObjectName(QStringLiteral("StatusTime"));
  time_->setFrameShape(QFrame::StyledPanel);
  time_->setMinimumWidth(70);
  time_->setAlignment(Qt::AlignCenter);
  row->addWidget(icon_);
  row->addWidget(text_, 1);
  row->addWidget(mp4_);
  row->addWidget(time_);
}

void TRecordingStatusBar::SetStatus(const QString& text, int icon) {
  text_->setText(text);
  text_->setAccessibleName(text);
  if (icon < 0) {
    icon_->clear();
  } else {
    icon_->setPixmap(StatusIcon(icon));
  }
}

QString TRecordingStatusBar::StatusText() const { return text_->text(); }

// The label takes up room only while there is something to tell: an empty text hides it again.
void TRecordingStatusBar::SetMp4Text(const QString& text) {
  mp4_->setText(text);
  mp4_->setAccessibleName(text);
  mp4_->setVisible(!text.isEmpty());
}

QString TRecordingStatusBar::Mp4Text() const { return mp4_->text(); }
QString TRecordingStatusBar::TimeText() const { return time_->text(); }

// Counts ticks instead of reading a clock, so paused time is left out, as the timer is stopped
// then. After three ticks counterMs_ is 3000.
void TRecordingStatusBar::AddSecond() {
  counterMs_ += 1000;
  time_->setText(FormatElapsed(counterMs_));
  time_->setAccessibleName(time_->text());
}

void TRecordingStatusBar::ResetTime() {
  counterMs_ = 0;
  time_->setText(QStringLiteral("00:00"));
  time_->setAccessibleName(time_->text());
}

// ---------------------------------------------------------------------------------------------

TRecordingControl::TRecordingControl(QWidget* dialogParent, TRecordingHost host, QObject* parent)
    : QObject(parent), dialogParent_(dialogParent), host_(std::move(host)) {
  // A parent widget owns the bar and deletes it. The destructor deletes the bar itself only if it
  // has no parent at that time.
  statusBar_ = new TRecordingStatusBar(dialogParent);
  beginCaption_ = kCaptionIdle;
  pauseCaption_ = kCaptionPause;
  TimerOnline.setInterval(1000);
  connect(&TimerOnline, &QTimer::timeout, this, [this] { TimerOnlineTimer(); });
  StatusCommand(QStringLiteral("INIT"));
}

TRecordingControl::~TRecordingControl() {
  TimerOnline.stop();
  // A copy still running is given up: it leaves no file, and its recording stays as it is.
  remuxJobs_.clear();
  // Normally stopped already (the main window stops a recording before it closes); a file
  // still open is finished here, with nobody left to tell of a failure.
  if (stream_) stream_->Stop();
  stream_.reset();
  // The frame is made without a parent, so no other object deletes it.
  delete frame_;
  if (statusBar_ && !statusBar_->parent()) delete statusBar_.data();
}

// Returns false for an empty path or a missing file; otherwise the result says whether the desktop
// took the request.
bool TRecordingControl::OpenRecordingFile(const QString& path) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// The frame is made once and reused: StopRecording only shrinks and hides it, and Arm fits it to
// the page again.
void TRecordingControl::CreateFrame() {
  if (frame_) return;
  frame_ = new TWindowsRectForm();
  frame_->setGeometry(1, 1, 1, 1);
  connect(frame_, &TWindowsRectForm::beginRecordClicked, this, [this] { BeginRecord(); });
  connect(frame_, &TWindowsRectForm::closed, this, [this] { FrameClosed(); });
  connect(frame_, &TWindowsRectForm::movedByCornerBar, this, [this] {
    // Without a stream, moving the frame needs no follow-up. During a recording both the recorded
    // rectangle's corner and the opening's corner in physical pixels are passed on; the size is
    // not, so a move keeps the picture's dimensions.
    if (!stream_) return;
    const QRect r = frame_->RecordedRect();
    const QRect source = FramePhysicalInnerRect(frame_->geometry(), frame_->devicePixelRatioF());
    stream_->Move(r.x(), r.y(), source.x(), source.y());
  });
  StatusCommand(QStringLiteral("INIT"));
  frame_->show();
  if (actBeginClassRoom_) actBeginClassRoom_->setEnabled(true);
}

// Any of the actions may be null. The captions and the state are pushed into the new actions at
// once. The pause caption is set back to its starting text, so this must not be called while a
// recording is paused.
void TRecordingControl::BindActions(QAction* beginClassRoom, QAction* pauseResume, QAction* itemRecordScreen) {
  actBeginClassRoom_ = beginClassRoom;
  actPauseResume_ = pauseResume;
  itemRecordScreen_ = itemRecordScreen;
  if (itemRecordScreen_) itemRecordScreen_->setCheckable(true);
  SetBeginCaption(beginCaption_);
  SetPauseCaption(kCaptionPause, Qt::red, true);
  SetState(state_);
}

// Sets only the icons. Captions and enabled states come from the setters, which BindActions runs,
// so buttons bound before that call get them straight away.
void TRecordingControl::BindButtons(QAbstractButton* beginClassRoom, QAbstractButton* pauseResume) {
  buttonBeginClassRoom_ = beginClassRoom;
  buttonPauseResume_ = pauseResume;
  if (buttonBeginClassRoom_) buttonBeginClassRoom_->setIcon(GlyphIcon(Glyph::Record));
  if (buttonPauseResume_) buttonPauseResume_->setIcon(GlyphIcon(Glyph::Pause));
}

void TRecordingControl::SetBeginCaption(const QString& caption) {
  beginCaption_ = caption;
  if (actBeginClassRoom_) actBeginClassRoom_->setText(caption);
  // With an action bound, the action carries the caption, and the button's own text is left alone.
  // The accessible name is set on the button either way.
  if (buttonBeginClassRoom_ && !actBeginClassRoom_) buttonBeginClassRoom_->setText(caption);
  if (buttonBeginClassRoom_) buttonBeginClassRoom_->setAccessibleName(caption);
}

void TRecordingControl::SetPauseCaption(const QString& caption, const QColor& color, bool flat) {
  pauseCaption_ = caption;
  if (actPauseResume_) actPauseResume_->setText(caption);
  if (QAbstractButton* b = buttonPauseResume_) {
    if (!actPauseResume_) b->setText(caption);
    b->setAccessibleName(caption);
    QPalette p = b->palette();
    p.setColor(QPalette::ButtonText, color);
    b->setPalette(p);
    // The icon shows what the next click does: bars for pausing, the red disc for going on.
    b->setIcon(GlyphIcon(caption == kCaptionPause ? Glyph::Pause : Glyph::Record));
    SetFlat(b, flat);
  }
}

// The enabled flags are worked out from the state, so state_ is set first. The controls are
// refreshed even when the state is the same, because BindActions relies on that for new actions.
// stateChanged goes out only for a real change, and last, so listeners find the controls up to
// date.
void TRecordingControl::SetState(State s) {
  const bool changed = s != state_;
  state_ = s;
  if (actPauseResume_) actPauseResume_->setEnabled(PauseResumeEnabled());
  if (buttonPauseResume_) buttonPauseResume_->setEnabled(PauseResumeEnabled());
  if (itemRecordScreen_) itemRecordScreen_->setEnabled(RecordScreenEnabled());
  if (actBeginClassRoom_) actBeginClassRoom_->setEnabled(BeginClassRoomEnabled());
  if (changed) emit stateChanged(s);
}

void TRecordingControl::Warn(const QString& text) {
  // Not exec(): a recording or a stop must not wait inside a nested loop for the user.
  auto* box = new QMessageBox(QMessageBox::Warning, ApplicationTitle(), text, QMessageBox::Ok, dialogParent_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Without a parent there is no window for the box to block, so it blocks the whole application
  // instead.
  box->setWindowModality(dialogParent_ ? Qt::WindowModal : Qt::ApplicationModal);
  box->show();
  emit warningShown(text);
}

void TRecordingControl::StatusCommand(const QString& command) {
  if (command == QLatin1String("INIT")) {
    statusBar_->SetStatus(QStringLiteral("   准备上课"), -1);
    statusBar_->ResetTime();
    statusBar_->hide();
    // INIT hides the bar, but a running MP4 copy reports its progress there, so the bar is brought
    // back in that case.
    ShowStatusBarIfBusy();
  } else if (command == QLatin1String("DEVICE")) {
    QStringList warnings;
    if (QString::fromStdString(ReadSetting(keys::CaptureDirectSoundGUID)).isEmpty()) {
      warnings << QStringLiteral("麦克风无效");
    }
    // The camera counts as missing only if neither an index nor a width is stored. An index of
    // "-1" with a width of "640" gives no warning.
    if (ReadSetting(keys::CaptureVideoIndex, "-1") == "-1" && ReadSetting(keys::CaptureVideoWidth, "0") == "0") {
      warnings << QStringLiteral("摄像头无效");
    }
    if (!warnings.isEmpty() && host_.showSystemMessage) {
      host_.showSystemMessage(warnings.join(QLatin1Char(',')), FromStd(ReadSetting(keys::ProductWebSite)));
    }
  } else if (command == QLatin1String("TIME")) {
    statusBar_->AddSecond();
  }
}

void TRecordingControl::actBeginClassRoomExecute() {
  if (beginCaption_ == kCaptionIdle) {
    Arm(false);
  } else {
    StopRecording();
  }
}

// Places the frame and marks the state as armed; nothing is recorded until the frame's own button
// calls BeginRecord.
void TRecordingControl::Arm(bool fromScreenItem) {
  if (!frame_) CreateFrame();
  const QRect page = host_.pageArea ? host_.pageArea() : QRect();
  // With no page to cover, it gives up before the state changes.
  if (page.isEmpty()) return;
  frame_->FitToPage(page);
  frame_->show();
  frame_->raise();
  frame_->StartBlinking();
  frame_->LayoutCommand(QStringLiteral("NEW"));
  SetState(State::Armed);

  // The camera window opens by itself only if the start did not come from the screen item, the
  // setting is on, a camera index is stored and no camera window is open. A host without
  // cameraWindowsOpen is treated as having none open.
  if (!fromScreenItem && ReadSetting(keys::AutoShowCaptureVideo, "1") == "1" &&
      ReadSetting(keys::CaptureVideoIndex, "-1") != "-1" && host_.openWebcam &&
      !(host_.cameraWindowsOpen && host_.cameraWindowsOpen())) {
    host_.openWebcam();
  }
}

void TRecordingControl::BeginRecord() {
  // A second click while recording must not start another stream over the first.
  if (!frame_ || IsRecording()) return;
  frame_->LayoutCommand(QStringLiteral("CLEAR"));

  std::string folder = ReadSetting(keys::SaveAsDirectory);
  if (folder.empty()) folder = platform::VideosFolder();
  // Checked before a stream is made and before state_ changes, so a bad folder needs no clean-up
  // and the user can try again.
  if (!QFileInfo(QString::fromStdString(folder)).isDir()) {
    Warn(QStringLiteral("无效的目录。"));
    return;
  }
  const QString fileName = RecordingFileName(QString::fromStdString(folder), QDateTime::currentDateTime());

  stream_.reset();
  const QSize screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry().size()
                                                        : QSize(1024, 768);
  // The frame is limited to the screen before it is measured, so the recorded area and the
  // physical source rectangle below both come from the corrected geometry.
  frame_->setGeometry(LimitFrameToScreen(frame_->geometry(), screen));
  const QRect area = frame_->RecordedRect();

  TScreenStreamParams params =
      ScreenStreamParamsFromSettings(area.x(), area.y(), area.width(), area.height(), fileName.toStdString());
  // The screen's own scale, and exactly the physical pixels that show through the frame.
  params.scale = frame_->devicePixelRatioF();
  const QRect source = FramePhysicalInnerRect(frame_->geometry(), params.scale);
  params.sourceX = source.x();
  params.sourceY = source.y();
  params.sourceWidth = source.width();
  params.sourceHeight = source.height();
  params.liveAddress = ReadSetting(keys::LiveAddress);
  auto stream = std::make_unique<TRTMPScreenStream>(params);
  // Stream events arrive on its worker threads; the queued call is dropped if this is gone.
  const uint64_t generation = ++streamGeneration_;
  // The kind and the text are copied into the queued call, which runs later on this thread. The
  // generation number ties the event to its recording: an event queued by recording 4 is ignored
  // once recording 5 has begun.
  stream->SetEventHandler([this, generation](const TStreamEvent& e) {
    const int kind = e.kind;
    const QString message = FromStd(e.message);
    QMetaObject::invokeMethod(
        this, [this, generation, kind, message] { OnStreamEvent(generation, kind, message); }, Qt::QueuedConnection);
  });
  fileName_ = fileName;
  if (!stream->Start()) {
    // Nothing is being recorded, so the frame must not pretend otherwise.
    const QString reason = FromStd(stream->ErrorText());
    stream->Stop();
    stream.reset();
    // Removed before StopRecording runs, which would otherwise announce the leftover file and
    // might start an MP4 copy of it.
    QFile::remove(fileName);
    // StopRecording returns at once unless a recording is on, so the state is set to Recording
    // just to let it do the usual clean-up. Listeners of stateChanged therefore see Recording and
    // then Idle after a failed start.
    SetState(State::Recording);
    StopRecording();
    Warn(QStringLiteral("创建视频失败(") + reason + QStringLiteral(")。"));
    return;
  }
  const QString notice = FromStd(stream->NoticeText());
  // stream_ takes over the stream only after a successful start. An event raised during the start
  // waits in the queue until this method returns to the event loop; by then the state is
  // Recording, so OnStreamEvent does not drop it.
  stream_ = std::move(stream);

  // INIT resets the time but also hides the bar, so it has to come before show().
  StatusCommand(QStringLiteral("INIT"));
  TimerOnline.start();
  statusBar_->show();
  SetBeginCaption(kCaptionRecording);
  if (buttonBeginClassRoom_) {
    buttonBeginClassRoom_->setIcon(GlyphIcon(Glyph::Stop));
    SetFlat(buttonBeginClassRoom_, false);
  }
  SetPauseCaption(kCaptionPause, Qt::red, true);
  SetState(State::Recording);
  if (!notice.isEmpty()) Warn(notice);
}

void TRecordingControl::TimerOnlineTimer() {
  // PhaseTag flips between 0 and 1 on each tick, and the text, the light and the corner colour
  // follow it together.
  const bool first = statusBar_->PhaseTag == 0;
  statusBar_->PhaseTag = first ? 1 : 0;
  statusBar_->SetStatus(first ? QStringLiteral("正在录课.") : QStringLiteral("正在录课..."), first ? 0 : 1);
  if (frame_) frame_->SetCornerHighlight(WinColor(first ? kHighlightA : kHighlightB));
  StatusCommand(QStringLiteral("TIME"));
}

void TRecordingControl::actPauseResumeExecute() {
  if (!IsRecording() || !stream_) return;
  if (pauseCaption_ == kCaptionPause) {
    stream_->Pause();
    // Stopping the timer freezes both the elapsed time and the blinking; the status text set next
    // stays until the recording goes on.
    TimerOnline.stop();
    statusBar_->SetStatus(QStringLiteral("录课暂停！"), 1);
    // The new caption is what makes the next click take the resume branch.
    SetPauseCaption(kCaptionResume, WinColor(kPausedButtonColor), false);
    SetState(State::Paused);
  } else {
    stream_->Resume();
    TimerOnline.start();
    statusBar_->SetStatus(QStringLiteral("正在录课."), 0);
    SetPauseCaption(kCaptionPause, Qt::red, true);
    SetState(State::Recording);
  }
}

bool TRecordingControl::StopRecording() {
  // The wait further down lets events through, so a click or a queued failure can call this method
  // again halfway. stopping_ turns that inner call away with false.
  if (stopping_ || !IsRecording()) return false;
  stopping_ = true;
  if (host_.cameraWindowsOpen && host_.closeWebcam && host_.cameraWindowsOpen()) host_.closeWebcam();
  TimerOnline.stop();
  // The last writes, the flush to the disk or the close may fail at the stop itself. Whether it
  // did is decided here: the failure's own event may still be queued, and the wait below
  // handles it as if it had come before the stop.
  QString lateFailure;
  if (stream_) {
    stream_->Stop();
    // State and error text are read before the stream is destroyed. If failureDuringStop_ is
    // already set, an earlier failure led to this stop and is reported at the end; only a failure
    // first seen now counts as late.
    if (stream_->State() == TStreamState::Failed && !failureDuringStop_) lateFailure = FromStd(stream_->ErrorText());
  }
  stream_.reset();
  // The state is still a recording one here, so a queued RecordingFailed event passes the check in
  // OnStreamEvent and fills failureDuringStop_.
  WaitPumping(100);
  // The same failure may just have been stored by its own event. Dropping it prevents a second
  // message that would present it as an earlier failure.
  if (!lateFailure.isEmpty()) failureDuringStop_.reset();
  if (frame_) {
    frame_->setGeometry(1, 1, 1, 1);
    frame_->hide();
    frame_->WindowsRectFormTools->show();
    frame_->SetCornerHighlight(Qt::red);
  }
  SetBeginCaption(kCaptionIdle);
  if (buttonBeginClassRoom_) {
    buttonBeginClassRoom_->setIcon(GlyphIcon(Glyph::Record));
    SetFlat(buttonBeginClassRoom_, true);
  }
  SetPauseCaption(kCaptionPause, Qt::red, true);
  StatusCommand(QStringLiteral("INIT"));
  // From here on, stream events that are still queued are ignored, because OnStreamEvent finds no
  // recording.
  SetState(State::Idle);
  if (!lateFailure.isEmpty()) {
    // The stop itself failed (the last writes, the flush to the disk or the close): the file is
    // not announced as created, it may not be whole on the disk; what was written stays. A
    // failure that stopped the recording earlier keeps the file written up to it, and that
    // file is announced.
    Warn(QStringLiteral("录课已停止(") + lateFailure + QStringLiteral(")。") +
         (QFileInfo::exists(fileName_) ? QStringLiteral("视频文件可能不完整。") : QString()));
  } else if (!fileName_.isEmpty() && QFileInfo::exists(fileName_)) {
    // The path goes along as the second argument. The notice comes before the MP4 copy starts, so
    // the recording is announced without waiting for the copy.
    if (host_.showSystemMessage) host_.showSystemMessage(QStringLiteral("生成视频文件：") + fileName_, fileName_);
    // A recording that ended by a failure is not copied: its disk is likely full, and the
    // teacher has been told already.
    if (!failureDuringStop_ && ReadSettingFlagUnlessZero(keys::SaveMp4Copy, "1")) StartMp4Copy(fileName_);
  }
  ReleaseScreenItem();
  stopping_ = false;
  // Told last, when the controls are back to idle and the file has been announced. The reason is
  // cleared before the message, so it cannot carry over into the next recording.
  if (failureDuringStop_) {
    const QString why = *failureDuringStop_;
    failureDuringStop_.reset();
    Warn(QStringLiteral("录课已停止(") + why + QStringLiteral(")。已录制的部分已保存。"));
  }
  return true;
}

void TRecordingControl::OnStreamEvent(uint64_t generation, int kind, const QString& message) {
  // Events queued by a recording that has ended since are of no interest any more.
  if (generation != streamGeneration_ || !IsRecording()) return;
  if (kind == TStreamEvent::MicrophoneFailed) {
    Warn(message.isEmpty() ? QString::fromUtf8(kMicrophoneFailedText) : message);
    return;
  }
  if (kind == TStreamEvent::LiveFailed) {
    // The lesson still records to its file: a notice is enough, nothing waits for the teacher.
    if (host_.showSystemMessage) host_.showSystemMessage(message, QString());
    return;
  }
  if (kind == TStreamEvent::MicrophoneLost) {
    // The recording goes on (with silence): a notice, not a box that waits for an answer.
    if (host_.showSystemMessage) {
      host_.showSystemMessage(message, QString());
      emit warningShown(message);
    } else {
      Warn(message);
    }
    return;
  }
  // Of the kinds handled here, only RecordingFailed ends the recording; the others have returned
  // above after telling the user.
  if (kind != TStreamEvent::RecordingFailed) return;
  // The stream has stopped writing (a full disk, a failed write): finish what was written so far,
  // so the teacher keeps a playable file up to that moment, and say why it ended, once, after
  // the stop (which may already be under way).
  if (!failureDuringStop_) failureDuringStop_ = message;
  // If a stop is already under way this returns at once, and the outer call reports the stored
  // reason when it finishes.
  StopRecording();
}

// Each copy gets its own id in remuxJobs_, so a new recording can be made, and its copy started,
// while an earlier copy still runs.
void TRecordingControl::StartMp4Copy(const QString& flv) {
  const QString mp4 = QString::fromStdString(Mp4PathFor(flv.toStdString()));
  const uint64_t id = ++remuxCount_;
  // Both callbacks run on the worker; what they report is handed to this thread, and dropped
  // if the control is gone by then.
  auto progress = [this](double fraction) {
    const int percent = static_cast<int>(fraction * 100);
    // The captured pointer stays valid while the worker runs, because the destructor clears
    // remuxJobs_ first and that joins each worker.
    QMetaObject::invokeMethod(
        this, [this, percent] { Mp4CopyProgress(percent); }, Qt::QueuedConnection);
  };
  auto done = [this, id, mp4](const TRemuxResult& result) {
    QMetaObject::invokeMethod(
        this, [this, id, mp4, result] { Mp4CopyDone(id, mp4, result); }, Qt::QueuedConnection);
  };
  remuxJobs_.emplace(id, std::make_unique<TMp4RemuxJob>(flv.toStdString(), mp4.toStdString(), progress, done));
  // Must follow the emplace: Mp4CopyProgress ignores calls while no job is held. It makes 0% show
  // before the worker's first report.
  Mp4CopyProgress(0);
}

void TRecordingControl::Mp4CopyProgress(int percent) {
  if (remuxJobs_.empty()) return;
  // Copies running side by side share this one text, which shows whichever reported last.
  statusBar_->SetMp4Text(QStringLiteral("正在生成MP4文件 %1%").arg(percent));
  statusBar_->show();
}

void TRecordingControl::Mp4CopyDone(uint64_t id, const QString& mp4, const TRemuxResult& result) {
  remuxJobs_.erase(id);  // joins the worker, which has nothing left to do
  // Another copy may still be reporting, so the text goes only with the last one. The bar itself
  // stays if a recording is using it.
  if (remuxJobs_.empty()) {
    statusBar_->SetMp4Text(QString());
    if (!IsRecording()) statusBar_->hide();
  }
  if (result.ok) {
    if (host_.showSystemMessage) host_.showSystemMessage(QStringLiteral("生成MP4文件：") + mp4, mp4);
  } else if (!result.cancelled) {
    // Reached only for real failures; a cancelled copy gets no box, though mp4CopyFinished still
    // reports false for it.
    Warn(QStringLiteral("生成MP4文件失败(") + FromStd(result.error) + QStringLiteral(")。FLV视频文件不受影响。"));
  }
  emit mp4CopyFinished(mp4, result.ok);
}

void TRecordingControl::ShowStatusBarIfBusy() {
  if (!remuxJobs_.empty() && statusBar_) statusBar_->show();
}

void TRecordingControl::FrameClosed() {
  // During a recording the close changes nothing here; StopRecording sets the state and releases
  // the item itself.
  if (IsRecording()) return;
  SetState(State::Idle);
  ReleaseScreenItem();
}

void TRecordingControl::ReleaseScreenItem() {
  // The check mark records that the screen item started this run, so the application is restored
  // only in that case. Unchecking it first means a second call does nothing.
  if (itemRecordScreen_ && itemRecordScreen_->isChecked()) {
    itemRecordScreen_->setChecked(false);
    if (host_.restoreApplication) host_.restoreApplication();
  }
}

void TRecordingControl::ItemRecordScreenClick() {
  if (IsRecording()) return;
  // Checked before arming, so that ReleaseScreenItem later knows it has to bring the application
  // back.
  if (itemRecordScreen_) itemRecordScreen_->setChecked(true);
  // Passing true keeps the camera window from opening by itself for a screen recording.
  Arm(true);
  if (host_.minimizeApplication) host_.minimizeApplication();
  if (host_.openScreenPen) host_.openScreenPen();
}

void TRecordingControl::PlayLastRecording() {
  QString file = fileName_;
  // The chooser opens if nothing has been recorded by this object or the file is gone. Cancelling
  // it leaves an empty path, which OpenRecordingFile turns down.
  if (file.isEmpty() || !QFileInfo::exists(file)) {
    file = QFileDialog::getOpenFileName(dialogParent_, QString(),
                                        QString::fromStdString(ReadSetting(keys::SaveAsDirectory)),
                                        QStringLiteral("视频文件 (*.flv *.mp4)"));
  }
  OpenRecordingFile(file);
}

}  // namespace trv
