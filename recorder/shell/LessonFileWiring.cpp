/*
 * Ties the open lesson to a file on disk and keeps a second copy for the next start. Possible
 * changes raise changes_, a save or an ordinary open records in savedAt_ the count it covers, and
 * the lesson counts as modified while the two differ; autosavedAt_ plays the same part for the
 * autosave. Lesson files are normally read and written on worker threads, while capturing and
 * applying a lesson stays on the window's thread. At startup ReadLastRun has to run before the
 * wiring is constructed, because the constructor rewrites the session marker, and ResumeLastRun
 * needs the wiring in place.
 */
#include "LessonFileWiring.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include "AtomicFile.h"
#include "LessonSnapshot.h"
#include "Paths.h"
#include "RecordingControlUnit.h"
#include "StartupUnit.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

namespace trv::shell {

namespace {

const QString kFilter = QStringLiteral("课件文件 (*.trvlesson)");

QString SessionMarker() { return TLessonFileWiring::AutosaveFolder() + QStringLiteral("session"); }
QString RecordingMarker() { return TLessonFileWiring::AutosaveFolder() + QStringLiteral("recording"); }
QString RecoveredPath() { return TLessonFileWiring::AutosaveFolder() + QStringLiteral("recovered.trvlesson"); }

// A missing marker and an empty one both give an empty string, so callers that must tell them
// apart test for the file itself. Trimming takes off the newline that WriteMarker adds.
QString ReadMarker(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.read(4096)).trimmed();
}

// The folder is made first because the first marker of a fresh installation has nowhere to go yet.
// Mode 0600 keeps the path readable by its owner alone.
void WriteMarker(const QString& path, const QString& text) {
  platform::MakeFolders(TLessonFileWiring::AutosaveFolder().toStdString());
  platform::WriteFileAtomically(path.toStdString(), text.toUtf8().toStdString() + "\n", 0600);
}

// Commands that only look, move around or pick a tool: they change nothing in the lesson.
bool LeavesLessonAlone(TCommandId id) {
  using Id = TCommandId;
  // The constructor hooks MarkChanged to the commands that are not in this list, apart from the
  // two for a new lesson. A command left out therefore marks the lesson modified each time it is
  // triggered, even if it changed nothing; one listed wrongly would let a change go unsaved
  // without a question.
  static constexpr TCommandId kIds[] = {
      Id::Menu, Id::Minimize, Id::Close, Id::Exit, Id::Play, Id::OpenLesson, Id::SaveLesson, Id::SaveLessonAs,
      Id::PrevSection, Id::NextSection, Id::SectionManager, Id::Pen, Id::Highlighter, Id::Eraser,
      Id::AreaEraser, Id::PageDrag, Id::MouseDefault, Id::Select, Id::LinesPanel, Id::ShapesPanel,
      Id::AidsPanel, Id::InsertPanel, Id::LayersPanel, Id::ShapesLayers, Id::PenSize, Id::BeginClassRoom,
      Id::PauseResume, Id::RecordOptions, Id::Webcam, Id::WebcamOpen, Id::ScreenPen, Id::CaptureOptions,
      Id::VideoEditor, Id::DownloadTabletDriver, Id::DownloadPlayer, Id::DownloadInk, Id::WebSite,
      Id::Curtain, Id::Spotlight, Id::Magnifier, Id::Clock, Id::Stopwatch, Id::CountDown, Id::Calculator,
      Id::Resources, Id::PPTPages, Id::MenuScreenPen, Id::MenuCameraSetting, Id::HighCamera, Id::LogoConfig,
      Id::AreaCopy, Id::ObjectCopy, Id::Polygon, Id::ExportPdf};
  return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

// Runs work on a thread of its own while the window stays live, and waits for it.
void RunAside(const std::function<void()>& work) {
  QThread* t = QThread::create(work);
  QEventLoop loop;
  // Queued, so that a worker that finishes before loop.exec() starts still ends the loop: the quit
  // waits in the event queue. A direct call would come too early and be lost.
  QObject::connect(t, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  t->start();
  // Clicks and keys are held back until the loop ends, but timers and queued calls still run. That
  // is why SaveTo and OpenFile guard themselves with busy_.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // finished is emitted shortly before the thread has really ended, and a QThread must not be
  // deleted while it runs.
  t->wait();
  delete t;
  QApplication::restoreOverrideCursor();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
TLastRun ReadLastRun() {
  // The session marker's existence means the last run was cut off; its text is the lesson's path,
  // empty for a lesson never saved. The autosave counts only together with that marker, while an
  // interrupted recording is looked for in either case.
  TLastRun last;
  last.unclean = QFileInfo::exists(SessionMarker());
  if (last.unclean) {
    last.lessonPath = ReadMarker(SessionMarker());
    if (QFileInfo(TLessonFileWiring::AutosavePath()).isFile()) last.autosave = TLessonFileWiring::AutosavePath();
  }
  const QString recording = ReadMarker(RecordingMarker());
  if (!recording.isEmpty() && QFileInfo(recording).isFile()) last.recording = recording;
  return last;
}

TLastRun AskAboutLastRun(TLastRun last) {
  if (last.autosave.isEmpty()) return last;
  QMessageBox box(QMessageBox::Question, ApplicationTitle(), QStringLiteral("上次的课件没有正常关闭，是否恢复？"),
                  QMessageBox::NoButton);
  QPushButton* yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  // Escape and closing the box count as "否", so they remove the autosaved lesson as well.
  box.setEscapeButton(no);
  box.exec();
  if (box.clickedButton() == yes) {
    // Out of the way of this run's own autosave until it is open again.
    QFile::remove(RecoveredPath());
    // QFile::rename does not overwrite, so an older recovered file has to be gone before this.
    if (QFile::rename(last.autosave, RecoveredPath())) {
      last.autosave = RecoveredPath();
      return last;
    }
  }
  QFile::remove(last.autosave);
  last.autosave.clear();
  return last;
}

void ResumeLastRun(TmainForm& form, const TLastRun& last) {
  auto* wiring = form.findChild<TLessonFileWiring*>();
  if (wiring && !last.autosave.isEmpty()) {
    // The copy set aside is deleted only after it was opened. The original path goes along so that
    // a later save returns to the teacher's file and not to the recovered copy.
    if (wiring->OpenFile(last.autosave, true, last.lessonPath)) QFile::remove(last.autosave);
  }
  if (!last.recording.isEmpty()) {
    // Removed before the message is shown, so the same recording is not announced again at the
    // next start.
    QFile::remove(RecordingMarker());
    const QString text = QStringLiteral("上次录课意外中断，视频已保存：") + QDir::toNativeSeparators(last.recording);
    // Shown from the event loop, so startup is not held up by the box. The text is captured by
    // value because last need not live that long.
    QTimer::singleShot(0, &form, [&form, text] {
      QMessageBox box(QMessageBox::Information, ApplicationTitle(), text, QMessageBox::NoButton, &form);
      box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
      box.setTextInteractionFlags(Qt::TextSelectableByMouse);
      box.exec();
    });
  }
}

// ---------------------------------------------------------------------------------------------
QString TLessonFileWiring::AutosaveFolder() { return QString::fromStdString(platform::DataFolder()) + QStringLiteral("autosave/"); }
QString TLessonFileWiring::AutosavePath() { return AutosaveFolder() + QStringLiteral("lesson.trvlesson"); }

TLessonFileWiring::TLessonFileWiring(TmainForm& form, wb::TWhiteboard& board, TRecordingControl* recording)
    : QObject(&form), form_(form), board_(board) {
  setObjectName(QStringLiteral("LessonFileWiring"));
  // path_ is still empty here, so this replaces what the last run wrote in the marker.
  WriteSessionMarker();
  WireCommands();
  WireRecording(recording);
  qApp->installEventFilter(this);
  for (const TCommandRow& row : CommandTable()) {
    // "新建" settles the lesson's state itself.
    if (LeavesLessonAlone(row.id) || row.id == TCommandId::NewLesson || row.id == TCommandId::MenuNewLesson) continue;
    connect(form_.Action(row.id), &QAction::triggered, this, &TLessonFileWiring::MarkChanged);
  }
  // Switching sections only asks for an autosave; a different number of sections also marks a
  // change. With sectionCount_ at 3, a signal that finds 4 sections raises changes_ and stores 4,
  // and the next switch among those 4 marks nothing.
  connect(&board_, &wb::TWhiteboard::SectionChanged, this, [this] {
    if (applying_) return;
    const int count = board_.SectionCount();
    // The first sections of a run, made in one go as the window first shows, are no change of
    // the lesson.
    if (sectionCount_ == 0 && count > 0 && !firstSections_) {
      firstSections_ = true;
      // The timer fires after the current event has been handled, when the whole first batch
      // exists. Its size becomes the starting count, so a run that opens with several sections
      // still begins unmodified.
      QTimer::singleShot(0, this, [this] {
        firstSections_ = false;
        sectionCount_ = board_.SectionCount();
      });
    }
    if (firstSections_) return;
    // The change is marked before the autosave is requested; the other way round AutosaveNow could
    // find nothing new and leave the added or removed section out.
    if (count != sectionCount_) MarkChanged();
    sectionCount_ = count;
    AutosaveNow();
  });
  autosaveTimer_ = new QTimer(this);
  connect(autosaveTimer_, &QTimer::timeout, this, &TLessonFileWiring::AutosaveNow);
  autosaveTimer_->start(kAutosaveMs);
  // The end of the run: a lesson the teacher has not settled stays for the next start.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    // A running autosave writes to the same path, so it has to end before the file is written or
    // removed below.
    if (autosaveThread_) autosaveThread_->wait();
    // Written on this thread, as the program is about to end. Returning early leaves the session
    // marker in place, and that marker is what makes the next start offer this lesson.
    if (Modified() && !discarded_) {
      QString error;
      wb::WriteLessonFile(AutosavePath().toStdString(), wb::CaptureLesson(board_), error);
      return;
    }
    RemoveAutosave();
    QFile::remove(SessionMarker());
  });
  // Ask means there was nothing to settle here, Settled that the teacher saved or gave up the
  // changes, and Cancel that the question was cancelled or the lesson is still modified after the
  // save.
  form_.hooks().lessonBeforeClose = [this] {
    using C = TmainForm::Hooks::LessonClose;
    if (!Modified()) return C::Ask;
    return SettleChanges() ? C::Settled : C::Cancel;
  };
  UpdateTitle();
}

TLessonFileWiring::~TLessonFileWiring() {
  qApp->removeEventFilter(this);
  // Still set when the thread's finished handler has not run, for example because the event loop
  // ended first. The wait must come before the delete.
  if (autosaveThread_) {
    autosaveThread_->wait();
    delete autosaveThread_;
  }
}

void TLessonFileWiring::WireCommands() {
  // Queues the call, so the command returns to whoever pressed it before a dialog opens. Calls
  // still waiting are dropped if this object is destroyed.
  auto later = [this](void (TLessonFileWiring::*f)()) {
    return [this, f] { QMetaObject::invokeMethod(this, f, Qt::QueuedConnection); };
  };
  auto always = [] { return true; };
  form_.SetCommand(TCommandId::SaveLesson, later(&TLessonFileWiring::SaveExecute), always);
  form_.SetCommand(TCommandId::SaveLessonAs, later(&TLessonFileWiring::SaveAsExecute), always);
  form_.SetCommand(TCommandId::OpenLesson, later(&TLessonFileWiring::OpenExecute), always);

  // "新建" settles unsaved changes first; the question "确定新建吗？" is then not asked again.
  for (const wb::TWhiteboardCommand& c : board_.Commands()) {
    if (c.id != TCommandId::NewLesson) continue;
    auto execute = c.execute;
    form_.SetCommand(
        TCommandId::NewLesson,
        [this, execute] {
          const bool modified = Modified();
          if (modified && !SettleChanges()) return;
          // Used below to tell whether the lesson was replaced: if section 0 is still the same
          // object, the teacher answered no. QPointer turns null when the section is deleted, so a
          // new section at the same address is not mistaken for the old one.
          QPointer<wb::TDrawForm> first = board_.Section(0);
          auto confirm = board_.Confirm;
          // Answers the whiteboard's own question with yes for this one call; the saved callback
          // is put back right after it.
          if (modified) board_.Confirm = [](const QString&, bool, wb::TConfirmIcon) { return true; };
          // While this is set the SectionChanged handler does nothing, so replacing the sections
          // neither marks a change nor starts an autosave. The section count is therefore brought
          // up to date by hand below.
          applying_ = true;
          execute(board_);
          applying_ = false;
          board_.Confirm = confirm;
          if (first && first == board_.Section(0)) return;  // the teacher kept the lesson
          path_.clear();
          sectionCount_ = board_.SectionCount();
          // The new lesson starts unmodified. changes_ is not reset to 0, because an autosave
          // still running holds an earlier value of it for comparison.
          savedAt_ = changes_;
          RemoveAutosave();
          WriteSessionMarker();
          UpdateTitle();
        },
        always);
  }
}

void TLessonFileWiring::WireRecording(TRecordingControl* recording) {
  if (!recording) return;
  // The marker names the file while recording and goes away when recording ends in order, so one
  // found at startup means an interruption. While recording has no file name yet, the marker is
  // left as it is.
  connect(recording, &TRecordingControl::stateChanged, this, [recording](TRecordingControl::State) {
    if (recording->IsRecording() && !recording->LastFileName().isEmpty())
      WriteMarker(RecordingMarker(), recording->LastFileName());
    else if (!recording->IsRecording())
      QFile::remove(RecordingMarker());
  });
}

void TLessonFileWiring::MarkChanged() {
  const bool was = Modified();
  ++changes_;
  // The mark in the title appears only on the step from unmodified to modified, so later changes
  // need no update.
  if (!was) UpdateTitle();
}

// For a modified "algebra.v2.trvlesson" this gives "*algebra.v2 - " and the application title,
// since completeBaseName cuts only the last suffix. An unmodified lesson without a file shows the
// application title alone.
QString TLessonFileWiring::WindowTitle() const {
  if (path_.isEmpty() && !Modified()) return ApplicationTitle();
  const QString name = path_.isEmpty() ? QStringLiteral("未命名课件") : QFileInfo(path_).completeBaseName();
  return (Modified() ? QStringLiteral("*") : QString()) + name + QStringLiteral(" - ") + ApplicationTitle();
}

void TLessonFileWiring::UpdateTitle() {
  const QString title = WindowTitle();
  if (form_.windowTitle() != title) form_.setWindowTitle(title);
  if (QLabel* label = form_.TitleLabel(); label->text() != title) label->setText(title);
}

void TLessonFileWiring::WriteSessionMarker() { WriteMarker(SessionMarker(), path_); }

void TLessonFileWiring::RemoveAutosave() { QFile::remove(AutosavePath()); }

// Watches input to the whole application and returns false throughout, so no event is held back.
// Input on the page is taken as a change without checking whether it altered anything: a needless
// save question costs less than lost work.
bool TLessonFileWiring::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonRelease:
    case QEvent::TabletRelease:
    case QEvent::Drop: break;
    default: return false;
  }
  auto* w = qobject_cast<QWidget*>(watched);
  QWidget* dock = form_.DockPanel();
  const bool onPage = w && dock && (w == dock || dock->isAncestorOf(w));
  switch (event->type()) {
    case QEvent::KeyPress:
      if (onPage) keyPressedOnPage_ = static_cast<QKeyEvent*>(event)->key();
      break;
    case QEvent::KeyRelease: {
      // Only a key pressed on the page works on it: the release of a key that answered a question
      // box lands on the page too.
      const int key = static_cast<QKeyEvent*>(event)->key();
      // A held key counts once, at its real release. If A and then B are pressed, only the release
      // of B matches and marks the change.
      if (onPage && key == keyPressedOnPage_ && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
        keyPressedOnPage_ = 0;
        MarkChanged();
      }
      break;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::TabletRelease:
    case QEvent::Drop: {
      if (onPage) MarkChanged();
      else if (w && event->type() == QEvent::Drop && w->window() == &form_) MarkChanged();
      break;
    }
    default: break;
  }
  return false;
}

TLessonFileWiring::Answer TLessonFileWiring::AskToSave() {
  const QString name = path_.isEmpty() ? QStringLiteral("未命名课件") : QFileInfo(path_).completeBaseName();
  QMessageBox box(QMessageBox::Question, ApplicationTitle(), QStringLiteral("课件“%1”已修改，是否保存？").arg(name),
                  QMessageBox::NoButton, &form_);
  QPushButton* save = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
  QPushButton* discard = box.addButton(QStringLiteral("不保存"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box.setDefaultButton(save);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == save) return Answer::Save;
  if (box.clickedButton() == discard) return Answer::Discard;
  return Answer::Cancel;
}

bool TLessonFileWiring::SettleChanges() {
  if (!Modified()) return true;
  switch (AskToSave()) {
    case Answer::Save:
      SaveExecute();
      // Not simply true: the file dialog may have been cancelled, the write may have failed, or
      // something may have changed during the save.
      return !Modified();
    // The lesson stays modified, and this flag tells the handler at the end of the run not to keep
    // it as an autosave.
    case Answer::Discard: discarded_ = true; return true;
    default: return false;
  }
}

void TLessonFileWiring::SaveExecute() {
  if (path_.isEmpty()) SaveAsExecute();
  else SaveTo(path_);
}

void TLessonFileWiring::SaveAsExecute() {
  QString dir = path_.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                : QFileInfo(path_).absolutePath();
  if (dir.isEmpty() || !QFileInfo(dir).isDir()) dir = QDir::homePath();
  const QString name = path_.isEmpty() ? QStringLiteral("课件.trvlesson") : QFileInfo(path_).fileName();
  QFileDialog dialog(&form_, QStringLiteral("另存课件"), dir, kFilter);
  dialog.setObjectName(QStringLiteral("SaveLessonDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("trvlesson"));
  dialog.selectFile(QDir(dir).filePath(name));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  SaveTo(dialog.selectedFiles().first());
}

// Captures the lesson here, writes it on a worker and takes over the new path only after success.
// A failure leaves path_ and savedAt_ as they were, so the lesson stays modified under its old
// name.
bool TLessonFileWiring::SaveTo(const QString& path) {
  if (busy_) return false;
  busy_ = true;
  // Taken together with the copy. If it is 7 and a change during the write makes changes_ 8,
  // savedAt_ becomes 7, so the lesson remains modified and its autosave is kept.
  const uint64_t generation = changes_;
  auto lesson = std::make_shared<wb::TLesson>(wb::CaptureLesson(board_));
  QString error;
  bool ok = false;
  const std::string target = path.toStdString();
  RunAside([&] { ok = wb::WriteLessonFile(target, *lesson, error); });
  busy_ = false;
  if (!ok) {
    QMessageBox::warning(&form_, ApplicationTitle(), error);
    return false;
  }
  path_ = QFileInfo(path).absoluteFilePath();
  savedAt_ = generation;
  discarded_ = false;
  if (!Modified()) RemoveAutosave();
  WriteSessionMarker();
  UpdateTitle();
  return true;
}

void TLessonFileWiring::OpenExecute() {
  if (!SettleChanges()) return;
  QString dir = path_.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                : QFileInfo(path_).absolutePath();
  if (dir.isEmpty() || !QFileInfo(dir).isDir()) dir = QDir::homePath();
  QFileDialog dialog(&form_, QStringLiteral("打开课件"), dir, kFilter);
  dialog.setObjectName(QStringLiteral("OpenLessonDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  OpenFile(dialog.selectedFiles().first());
}

// Reads into a separate lesson first, so a file that cannot be read leaves the whiteboard
// untouched.
bool TLessonFileWiring::OpenFile(const QString& path, bool asRecovered, const QString& recoveredPath) {
  if (busy_) return false;
  busy_ = true;
  auto lesson = std::make_shared<wb::TLesson>();
  QString error;
  bool ok = false;
  const std::string source = path.toStdString();
  RunAside([&] { ok = wb::ReadLessonFile(source, platform::FilesFolder(), *lesson, error); });
  busy_ = false;
  if (!ok) {
    QMessageBox::warning(&form_, ApplicationTitle(), QStringLiteral("无法打开课件：") + error);
    return false;
  }
  applying_ = true;
  wb::ApplyLesson(board_, std::move(*lesson));
  applying_ = false;
  sectionCount_ = board_.SectionCount();
  // A recovered lesson takes the path it had before the interruption. When that is empty, "保存"
  // asks for a file name.
  path_ = asRecovered ? recoveredPath : QFileInfo(path).absoluteFilePath();
  // Makes a recovered lesson differ from savedAt_: in a run without changes so far, 1 against 0,
  // which puts the mark in the title. An ordinary open sets savedAt_ to the new value just below.
  ++changes_;
  discarded_ = false;
  if (asRecovered) {
    // Not in its file yet: it stays marked, and the next autosave keeps it again.
    autosavedAt_ = 0;
  } else {
    savedAt_ = changes_;
    RemoveAutosave();
  }
  WriteSessionMarker();
  UpdateTitle();
  return true;
}

bool TLessonFileWiring::AutosaveNow() {
  if (applying_ || !Modified() || changes_ == autosavedAt_) return false;
  // One autosave at a time, as they share a file. Requests made meanwhile, however many, leave a
  // single flag and lead to one more attempt.
  if (autosaveThread_) {
    autosavePending_ = true;
    return false;
  }
  const uint64_t generation = changes_;
  // Lesson and result are shared with the worker, which captures no pointer to this object.
  auto lesson = std::make_shared<wb::TLesson>(wb::CaptureLesson(board_));
  auto ok = std::make_shared<bool>(false);
  const std::string path = AutosavePath().toStdString();
  platform::MakeFolders(AutosaveFolder().toStdString());
  autosaveThread_ = QThread::create([lesson, ok, path] {
    QString error;
    *ok = wb::WriteLessonFile(path, *lesson, error);
  });
  autosaveThread_->setObjectName(QStringLiteral("LessonAutosave"));
  // The handler runs on this object's thread, so the members it changes need no lock.
  // autosaveThread_ is cleared before the pending autosave is started, which would otherwise be
  // refused again.
  connect(autosaveThread_, &QThread::finished, this, [this, generation, ok] {
    autosaveThread_->deleteLater();
    autosaveThread_ = nullptr;
    if (*ok) {
      autosavedAt_ = std::max(autosavedAt_, generation);
      ++autosavesDone_;
      if (!Modified()) RemoveAutosave();  // saved by the teacher meanwhile
    }
    emit AutosaveFinished(*ok);
    if (autosavePending_) {
      autosavePending_ = false;
      AutosaveNow();
    }
  });
  autosaveThread_->start(QThread::LowPriority);
  return true;
}

}  // namespace trv::shell
