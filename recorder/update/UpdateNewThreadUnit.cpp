#include "UpdateNewThreadUnit.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <filesystem>

#include "Paths.h"
#include "SettingsUnit.h"

namespace trv::update {

QString UpdaterMissingText(const QString& infoSite) {
  return QStringLiteral("系统检查到您的Mirevo有异常？请重新安装或联系软件合作商。") + QStringLiteral("\n\n") +
         QStringLiteral("也可以打开网址 ") + infoSite + QStringLiteral(" 咨询。");
}

TUpdateNewThread::TUpdateNewThread(Host host, const QString& programFolder, QObject* parent)
    : QObject(parent), host_(std::move(host)), programFolder_(programFolder) {
  // exit(), not quit(): quit() first asks every window to close, and the main window answers
  // with its "quit?" question.
  if (!host_.endProgram) host_.endProgram = [] { QCoreApplication::exit(0); };
}

TUpdateNewThread::~TUpdateNewThread() {
  cancel_ = true;
  if (worker_) {
    worker_->wait();
    delete worker_;
  }
  if (warning_) delete warning_.data();
}

void TUpdateNewThread::SetState(Outcome o) {
  outcome_ = o;
  emit StateChanged(static_cast<int>(o));
}

void TUpdateNewThread::Start() {
  if (started_) return;
  started_ = true;

  // The last run's working files (ink pictures, import pages). Removed here, before the first
  // sections of this run are made, so that nothing of the open lesson can be hit.
  std::error_code ec;
  std::filesystem::remove_all(platform::FilesFolder(), ec);

  const TUpdateServer server = UpdateServerFromSettings(kProgramFilesEndpoint, programFolder_);
  if (server.manifestUrl.isEmpty()) return SetState(Outcome::NoServer);
  if (server.publicKey.isEmpty()) {
    // An update server is set, but this build could not trust anything it sends.
    if (host_.showSystemMessage) host_.showSystemMessage(NoUpdateKeyText());
    return SetState(Outcome::NoKey);
  }
  if (::access(QFile::encodeName(programFolder_).constData(), W_OK) != 0) {
    if (host_.showSystemMessage)
      host_.showSystemMessage(QStringLiteral("程序所在的文件夹不可写入，自动升级已停用。"));
    return SetState(Outcome::ReadOnlyFolder);
  }
  SetState(Outcome::Checking);
  const QString folder = programFolder_;
  worker_ = QThread::create([this, server, folder] {
    const TCheckResult result = CheckForUpdate(server, folder, &cancel_);
    // Only the completion runs on the user-interface thread; dropped if this object is gone.
    QMetaObject::invokeMethod(this, [this, result] { Complete(result); }, Qt::QueuedConnection);
  });
  worker_->setObjectName(QStringLiteral("TUpdateNewThread"));
  worker_->start();
}

void TUpdateNewThread::Complete(const TCheckResult& result) {
  if (result.status != TCheckStatus::Checked || result.plan.result != TPlanResult::Update)
    return SetState(Outcome::NothingToDo);
  AnnounceWhenNoRecording();
}

void TUpdateNewThread::AnnounceWhenNoRecording() {
  // Nothing pops up over a running lesson recording (it would end up in the video), and the
  // recording is never cut short: everything waits until it has stopped.
  if (host_.recordingActive && host_.recordingActive()) {
    if (outcome_ != Outcome::WaitingForRecording) SetState(Outcome::WaitingForRecording);
    QTimer::singleShot(kRecordingPollMs, this, &TUpdateNewThread::AnnounceWhenNoRecording);
    return;
  }
  const QString updater = programFolder_ + QLatin1Char('/') + kUpdaterName;
  if (!QFileInfo(updater).isExecutable()) {
    const QString site = QString::fromStdString(ReadSetting(keys::InfoSite)).trimmed();
    // Not modal: the program keeps running and the lesson stays usable behind the message.
    auto* box = new QMessageBox(QMessageBox::Warning, host_.title, UpdaterMissingText(site), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    warning_ = box;
    box->open();
    if (host_.openInBrowser && !site.isEmpty()) host_.openInBrowser(site);
    return SetState(Outcome::UpdaterMissing);
  }
  if (host_.showSystemMessage) host_.showSystemMessage(QStringLiteral("系统检测到新版本，需要升级。"));
  if (host_.bringToFront) host_.bringToFront();
  QTimer::singleShot(kAnnounceMs, this, &TUpdateNewThread::HandOverWhenIdle);
}

void TUpdateNewThread::HandOverWhenIdle() {
  // A recording started during the announcement: wait for it to stop as well.
  if (host_.recordingActive && host_.recordingActive()) {
    if (outcome_ != Outcome::WaitingForRecording) SetState(Outcome::WaitingForRecording);
    QTimer::singleShot(kRecordingPollMs, this, &TUpdateNewThread::HandOverWhenIdle);
    return;
  }
  const QString updater = programFolder_ + QLatin1Char('/') + kUpdaterName;
  const QString self = QCoreApplication::applicationFilePath();
  if (!QProcess::startDetached(updater, {self}, programFolder_)) return SetState(Outcome::NothingToDo);
  SetState(Outcome::HandedOver);
  host_.endProgram();
}

}  // namespace trv::update
