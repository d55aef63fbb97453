// Program entry of trvRecorder.
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "LessonFileWiring.h"
#include "LessonWiring.h"
#include "Paths.h"
#include "StartupUnit.h"
#include "UpdateInstall.h"
#include "mainFormUnit.h"
#include "webResourcesUnit.h"

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds only: the web engine's library frees some of its objects through a base class
// with a sized delete, which the address sanitizer would stop the program for although that
// library is not ours (ASAN_OPTIONS still overrides this).
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif

int main(int argc, char** argv) {
  trv::docs::PrepareWebEngine();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("trvRecorder"));
  QApplication::setQuitOnLastWindowClosed(false);
  trv::shell::InstallToolkitTranslations(app);

  trv::shell::SingleInstanceLock lock(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
  const trv::shell::SingleInstanceLock::Result held = lock.TryAcquire();
  if (held == trv::shell::SingleInstanceLock::Result::HeldByOther) {
    QMessageBox box(QMessageBox::Warning, trv::shell::ApplicationTitle(), QStringLiteral("请不要重复打开本软件 ^_^"),
                    QMessageBox::Ok);
    box.exec();
    return 0;
  }
  // Program files half swapped by a crashed updater or toolkit fetch are put back before any of
  // them is used; only the one running copy does it, and never while someone installs.
  if (held == trv::shell::SingleInstanceLock::Result::Acquired)
    trv::update::UndoInterruptedInstall(QCoreApplication::applicationDirPath());

  // Before anything of the last run is removed: its lesson may come back.
  const trv::shell::TLastRun lastRun = trv::shell::AskAboutLastRun(trv::shell::ReadLastRun());

  trv::shell::PreparePluginFolder(QCoreApplication::applicationDirPath(),
                                  QString::fromStdString(trv::platform::DataFolder()));

  trv::shell::TmainForm mainForm;
  new trv::shell::TLessonWiring(mainForm);  // owned by the window
  mainForm.show();
  trv::shell::ResumeLastRun(mainForm, lastRun);
  return app.exec();
}
