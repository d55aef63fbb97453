#pragma once
// The start-up update check of trvRecorder. Once per run, when the main window is first shown,
// it removes the last run's working folder, asks the update server on a worker thread whether
// newer program files are published (signed manifest, rising versions and serial) and, when so,
// waits until no recording runs, announces it, starts trvRecorderUpdate with the program's path
// and ends the program. trvRecorderUpdate then waits for this program's single-instance lock to
// be released before it changes any file.
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>

#include "UpdateSource.h"

class QThread;


namespace trv::update {

class TUpdateNewThread : public QObject {
  Q_OBJECT
 public:
  static constexpr int kAnnounceMs = 1000;
  static constexpr int kRecordingPollMs = 1000;
  inline static const QString kUpdaterName = QStringLiteral("trvRecorderUpdate");

  // What the check needs from the main window. Empty members do nothing, except endProgram,
  // which defaults to leaving the event loop without asking the windows.
  struct Host {
    std::function<bool()> recordingActive;
    std::function<void(const QString& text)> showSystemMessage;
    std::function<void()> bringToFront;
    std::function<bool(const QString& url)> openInBrowser;
    std::function<void()> endProgram;
    QString title;  // caption of message boxes
  };

  enum class Outcome {
    NotStarted,
    Checking,
    NoServer,        // no update server set: nothing asked
    NoKey,           // this build trusts no update key: nothing asked, the teacher is told
    ReadOnlyFolder,  // the program folder cannot be written: updating is off
    NothingToDo,     // no reply, no valid signed manifest, or nothing newer
    UpdaterMissing,  // newer files exist but trvRecorderUpdate is not there
    WaitingForRecording,
    HandedOver,      // trvRecorderUpdate started, the program ends
  };

  // programFolder: where trvRecorder, trvRecorderUpdate and installed.xml are (normally the
  // folder of the running executable).
  TUpdateNewThread(Host host, const QString& programFolder, QObject* parent = nullptr);
  // Stops a check in progress and joins its thread.
  ~TUpdateNewThread() override;

  // Starts the check; later calls do nothing (a restore from minimised starts nothing).
  void Start();
  Outcome State() const { return outcome_; }
  // The warning shown when the updater is missing (open until the user closes it).
  QMessageBox* Warning() const { return warning_; }

 signals:
  void StateChanged(int outcome);

 private:
  void Complete(const TCheckResult& result);
  void AnnounceWhenNoRecording();
  void HandOverWhenIdle();
  void SetState(Outcome o);

  Host host_;
  QString programFolder_;
  QThread* worker_ = nullptr;
  std::atomic<bool> cancel_{false};
  bool started_ = false;
  Outcome outcome_ = Outcome::NotStarted;
  QPointer<QMessageBox> warning_;
};

// The text shown when trvRecorderUpdate is missing, with the information site's address.
QString UpdaterMissingText(const QString& infoSite);

}  // namespace trv::update
