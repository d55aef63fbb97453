#pragma once
// The updater's one window. It asks the update server for the signed manifest, lists the files
// that need an update, downloads each into a staging folder and checks its size and SHA-256,
// waits until trvRecorder has ended (its single-instance lock is free), swaps all files in at
// once, writes installed.xml, starts trvRecorder again from this program's folder and closes
// after a countdown. On any failure or a cancel the program folder stays as it was and the old
// program is started again.
#include <QString>
#include <QWidget>
#include <atomic>
#include <memory>

#include "UpdateSource.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace trv::update {
class TUpdateStaging;
}

namespace trv::updater {

class TShadowForm;

// "Mirevo升级程序(2018版)"
QString UpdaterTitle();

class TmainForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCountdownStart = 8;
  static constexpr int kMainProgramWaitMs = 60000;

  // mainProgram: argument 1, the path trvRecorder was started from; when empty (the updater was
  // started by hand) no program is started at the end.
  explicit TmainForm(const QString& mainProgram, QWidget* parent = nullptr);
  ~TmainForm() override;

  // 0 when the files were updated or nothing needed it, 1 after a failure or a cancel.
  int ExitCode() const { return exitCode_; }

 protected:
  void showEvent(QShowEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void moveEvent(QMoveEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  void Listing();
  void Fetching();
  // Waits for trvRecorder to end and swaps the staged files in; false with *failure set when not.
  bool Install(QString* failure);
  bool WaitForMainProgramToEnd();
  void StartMainProgram();
  void Finish(bool success, const QString& failureText);
  void CountdownTick();
  void ShowInfo(const QString& text, bool blue);
  void RequestCancel();
  QString ProgramFolder() const;

  QString mainProgram_;
  QLabel* lblTitle_ = nullptr;
  QToolButton* btnTitleClose_ = nullptr;
  QTreeWidget* lvFiles_ = nullptr;
  QProgressBar* pbProgress_ = nullptr;
  QWidget* pnlInfo_ = nullptr;
  QLabel* lblInfo_ = nullptr;
  QPushButton* btnClose_ = nullptr;
  QTimer* countdown_ = nullptr;
  std::unique_ptr<TShadowForm> shadowRight_, shadowBottom_;
  std::unique_ptr<update::TUpdateStaging> staging_;
  // One manager for the whole run, so that the files share their connections to the server.
  update::TCheckResult check_;
  std::atomic<bool> cancel_{false};
  bool busy_ = false;
  bool started_ = false;
  bool finished_ = false;
  int count_ = kCountdownStart;
  int exitCode_ = 1;
  QString failure_;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace trv::updater
