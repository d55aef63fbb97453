#pragma once
// The toolkit fetcher: before the video player or the video editor is used, a modal window
// fetches the video playback toolkit's files that are missing or outdated. Same rules as the
// program update: a signed manifest of the toolkit's own series over HTTPS, rising versions and
// serial, plain names, every file checked for size and SHA-256 in a staging folder, then all
// files swapped in together with installed.xml, or none when one failed. It runs inside
// trvRecorder, so a manifest naming a program file is refused: only the updater replaces those,
// once trvRecorder has ended. No downloaded file is ever run or made executable.
#include <QDialog>
#include <QString>
#include <atomic>

#include "UpdateSource.h"

class QProgressBar;
class QTreeWidget;

namespace trv::update {

class TUpdateSelfForm : public QDialog {
  Q_OBJECT
 public:
  // Checks the toolkit manifest and, when files need fetching, shows the window modally until
  // they are fetched (Accepted) or the window is closed (Rejected). Returns Accepted at once,
  // showing nothing, when nothing needs fetching or no valid manifest came.
  static int Run(QWidget* parent, const QString& programFolder, const QString& title);

  TUpdateSelfForm(const TCheckResult& check, const QString& programFolder, const QString& title,
                  QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;

 private:
  void Download();

  TCheckResult check_;
  QString programFolder_;
  QString title_;
  QTreeWidget* lvFiles_ = nullptr;
  QProgressBar* pbProgress_ = nullptr;
  std::atomic<bool> cancel_{false};
  bool started_ = false;
  bool busy_ = false;
  QPoint dragOffset_;
};

}  // namespace trv::update
