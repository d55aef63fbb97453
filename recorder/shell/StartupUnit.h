#pragma once
// Start-up pieces of the program: the single-instance lock, the application title, the plug-in
// folder and the splash window shown until the whiteboard is ready.
#include <QLockFile>
#include <QString>
#include <QWidget>
#include <memory>

#include "ApplicationTitle.h"

class QCoreApplication;
class QTimer;
class QTranslator;

namespace trv::shell {

using trv::ApplicationTitle;
using trv::ApplicationTitleFor;

// One running copy per data folder: a lock file named after the executable in the data folder,
// whose working files ("files/") a second copy would otherwise clear under the first.
class SingleInstanceLock {
 public:
  enum class Result { Acquired, HeldByOther, Unavailable };
  explicit SingleInstanceLock(const QString& executableName);
  // Unavailable means the lock file could not be made at all; the program then starts anyway.
  Result TryAcquire();
  QString Path() const { return path_; }

 private:
  QString path_;
  std::unique_ptr<QLockFile> lock_;
};

// Creates dataFolder/plugins/ and copies the plug-in library found beside the program into it,
// never overwriting one already there. Failures are ignored: the program runs without it.
void PreparePluginFolder(const QString& programFolder, const QString& dataFolder);
inline constexpr const char* kPluginLibraryName = "NPSWF32_24_0_0_189.dll";

// The toolkit's own dialogs (colour, folder, file) and standard buttons read Chinese like the
// rest of the program: installs Qt's base-module translation from where Qt keeps its
// translations. Returns the installed translator (owned by app), or null when the translations
// are not installed; the dialogs then read English.
QTranslator* InstallToolkitTranslations(QCoreApplication& app);

// The splash window: small, borderless, on top, centred, with a spinning arc.
class TStartupForm : public QWidget {
  Q_OBJECT
 public:
  explicit TStartupForm(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;

 private:
  QTimer* spin_;
  int angle_ = 0;
  QPoint dragOffset_;
  bool dragging_ = false;
};

}  // namespace trv::shell
