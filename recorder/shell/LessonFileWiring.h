#pragma once
// Lesson files in the main window: "打开课件", "保存课件" and "另存课件..." in the main menu, the
// lesson's name with a mark for unsaved changes in the window title, the save question before
// "新建", "打开课件" and closing, the autosave and the recovery after a run that did not end.
//
// Autosave: while the lesson has changes it is written every 30 s and at every change of section
// to DataFolder()/autosave/lesson.trvlesson, from a copy taken on the window's thread (pictures
// are shared until drawn on, so the pen never waits) and written on a worker thread.
//
// The autosave folder also tells the next start how this run ended: "session" exists while the
// program runs and "recording" names the recording in progress. A start that finds them left over
// (the program was killed, crashed or lost its power) offers the autosaved lesson back and names
// the recording, which is a playable file up to its last tag.
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

class QTimer;
class QThread;

namespace trv {
class TRecordingControl;
namespace wb {
class TWhiteboard;
}
}  // namespace trv

namespace trv::shell {

class TmainForm;

// What the last run left behind, read before anything is removed.
struct TLastRun {
  bool unclean = false;      // it did not end in order
  QString autosave;          // its autosaved lesson, when there is one
  QString lessonPath;        // the file that lesson came from, if any
  QString recording;         // a recording cut short, when its file is there
};

// Looks at the autosave folder of the last run.
TLastRun ReadLastRun();
// The start of the program, before the main window shows: asks "上次的课件没有正常关闭，是否恢复？"
// when the last run left a lesson, keeps it aside on Yes and removes it on No.
TLastRun AskAboutLastRun(TLastRun last);
// After the main window shows: opens the kept lesson and names the interrupted recording.
void ResumeLastRun(TmainForm& form, const TLastRun& last);

class TLessonFileWiring : public QObject {
  Q_OBJECT
 public:
  static constexpr int kAutosaveMs = 30000;

  TLessonFileWiring(TmainForm& form, wb::TWhiteboard& board, TRecordingControl* recording);
  ~TLessonFileWiring() override;

  static QString AutosaveFolder();
  static QString AutosavePath();

  const QString& LessonPath() const { return path_; }
  bool Modified() const { return changes_ != savedAt_; }
  // Something in the lesson may have changed.
  void MarkChanged();
  QString WindowTitle() const;

  // The commands, as the menu runs them (dialogs included).
  void SaveExecute();
  void SaveAsExecute();
  void OpenExecute();
  // Saves to path / opens path; false (with a message shown) on failure.
  bool SaveTo(const QString& path);
  bool OpenFile(const QString& path, bool asRecovered = false, const QString& recoveredPath = QString());

  // Starts an autosave now when the lesson changed since the last one; false when none started.
  bool AutosaveNow();
  bool AutosaveRunning() const { return autosaveThread_ != nullptr; }
  int AutosavesDone() const { return autosavesDone_; }

 signals:
  void AutosaveFinished(bool ok);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class Answer { Save, Discard, Cancel };
  Answer AskToSave();
  // Settles unsaved changes before the lesson goes: true when it may go.
  bool SettleChanges();
  void UpdateTitle();
  void WriteSessionMarker();
  void RemoveAutosave();
  void WireCommands();
  void WireRecording(TRecordingControl* recording);

  TmainForm& form_;
  wb::TWhiteboard& board_;
  QString path_;
  uint64_t changes_ = 0;
  uint64_t savedAt_ = 0;
  uint64_t autosavedAt_ = 0;
  int sectionCount_ = 0;
  bool discarded_ = false;
  bool firstSections_ = false;  // the first sections of the run are being made
  int keyPressedOnPage_ = 0;     // a key pressed on the page and not yet released
  bool busy_ = false;      // a save or an open waits for its worker
  bool applying_ = false;  // sections are being replaced
  bool autosavePending_ = false;
  int autosavesDone_ = 0;
  QTimer* autosaveTimer_ = nullptr;
  QThread* autosaveThread_ = nullptr;
};

}  // namespace trv::shell
