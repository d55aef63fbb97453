// Program entry of trvRecorder.
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "LessonWiring.h"
#include "Paths.h"
#include "StartupUnit.h"
#include "mainFormUnit.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("trvRecorder"));
  QApplication::setQuitOnLastWindowClosed(false);
  trv::shell::InstallToolkitTranslations(app);

  trv::shell::SingleInstanceLock lock(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
  if (lock.TryAcquire() == trv::shell::SingleInstanceLock::Result::HeldByOther) {
    QMessageBox box(QMessageBox::Warning, trv::shell::ApplicationTitle(), QStringLiteral("请不要重复打开本软件 ^_^"),
                    QMessageBox::Ok);
    box.exec();
    return 0;
  }

  trv::shell::PreparePluginFolder(QCoreApplication::applicationDirPath(),
                                  QString::fromStdString(trv::platform::DataFolder()));

  trv::shell::TmainForm mainForm;
  new trv::shell::TLessonWiring(mainForm);  // owned by the window
  mainForm.show();
  return app.exec();
}
