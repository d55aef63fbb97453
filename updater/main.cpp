// trvRecorderUpdate: fetches the files the update server announces, installs them all at once
// and starts trvRecorder again.
#include <QApplication>
#include <QLockFile>

#include "UpdateInstall.h"
#include "mainFormUnit.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("trvRecorderUpdate"));
  QApplication::setApplicationDisplayName(trv::updater::UpdaterTitle());
  QApplication::setQuitOnLastWindowClosed(false);

  // One updater at a time: a second one would race the first over the same files. A folder
  // where the lock cannot be made cannot be updated either; the window says so.
  QLockFile self(trv::update::InstallLockPath(QCoreApplication::applicationDirPath()));
  self.setStaleLockTime(0);
  if (!self.tryLock(0) && self.error() == QLockFile::LockFailedError) return 3;

  const QStringList args = QCoreApplication::arguments();
  trv::updater::TmainForm form(args.size() > 1 ? args.at(1) : QString());
  form.show();
  app.exec();
  return form.ExitCode();
}
