/*
 * Fetches the toolkit: a check runs first, and only when it plans an update does a modal window
 * open, list the files and download them. Showing the window triggers Download, which takes the
 * install lock, stages and verifies the files one by one, and commits them together with the
 * updated installed list. cancel_ and busy_ link closing to the download: a close event during a
 * download only sets cancel_, and Download then ends the dialog itself.
 */
#include "UpdateSelfUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLockFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "InstalledList.h"
#include "UpdateInstall.h"
#include "UpdateWindowFrame.h"

namespace trv::update {
namespace {

constexpr int kHeaderHeight = 50;
constexpr int kFileColumn = 0, kNewColumn = 1, kCurrentColumn = 2, kStatusColumn = 3;

}  // namespace

int TUpdateSelfForm::Run(QWidget* parent, const QString& programFolder, const QString& title) {
  const TUpdateServer server = UpdateServerFromSettings(kToolkitEndpoint, programFolder);
  const TCheckResult check = CheckForUpdate(server, programFolder, nullptr, TSerialSeries::Toolkit);
  // A failed check and a check with nothing to fetch both count as Accepted, so the caller sees
  // Rejected only from the window itself.
  if (check.status != TCheckStatus::Checked || check.plan.result != TPlanResult::Update) return QDialog::Accepted;
  TUpdateSelfForm form(check, programFolder, title, parent);
  return form.exec();
}

TUpdateSelfForm::TUpdateSelfForm(const TCheckResult& check, const QString& programFolder, const QString& title,
                                 QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), check_(check), programFolder_(programFolder), title_(title) {
  setObjectName(QStringLiteral("TUpdateSelfForm"));
  setWindowTitle(title);
  setAccessibleName(QStringLiteral("获取视频播放工具包"));
  setFixedSize(573, 493);

  auto* icon = new QLabel(this);
  icon->setPixmap(QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_MediaPlay).pixmap(32, 32)
                                                      : QApplication::windowIcon().pixmap(32, 32));
  icon->setGeometry(12, 9, 32, 32);
  // Lets presses on the icon reach the dialog, whose mouse handlers move the window; the heading
  // is set up the same way.
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* heading = new QLabel(QStringLiteral("获取视频播放工具包"), this);
  heading->setObjectName(QStringLiteral("lblTitle"));
  QFont hf = heading->font();
  hf.setPixelSize(16);
  hf.setBold(true);
  heading->setFont(hf);
  heading->setGeometry(52, 0, 400, kHeaderHeight);
  heading->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* closeButton = new QToolButton(this);
  closeButton->setObjectName(QStringLiteral("btnClose"));
  closeButton->setText(QStringLiteral("×"));
  closeButton->setAccessibleName(QStringLiteral("关闭"));
  closeButton->setAutoRaise(true);
  closeButton->setGeometry(width() - 40, 10, 30, 30);
  connect(closeButton, &QToolButton::clicked, this, [this] { close(); });

  lvFiles_ = new QTreeWidget(this);
  lvFiles_->setObjectName(QStringLiteral("lvFiles"));
  lvFiles_->setGeometry(10, kHeaderHeight + 6, width() - 20, height() - kHeaderHeight - 6 - 34);
  lvFiles_->setColumnCount(4);
  lvFiles_->setHeaderLabels({QStringLiteral("文件名称"), QStringLiteral("最新版本"), QStringLiteral("当前版本"), QString()});
  lvFiles_->setRootIsDecorated(false);
  lvFiles_->setSelectionMode(QAbstractItemView::NoSelection);
  lvFiles_->header()->setStretchLastSection(false);
  lvFiles_->header()->setSectionResizeMode(kFileColumn, QHeaderView::Stretch);
  lvFiles_->header()->resizeSection(kNewColumn, 150);
  lvFiles_->header()->resizeSection(kCurrentColumn, 150);
  lvFiles_->header()->resizeSection(kStatusColumn, 60);
  pbProgress_ = new QProgressBar(this);
  pbProgress_->setObjectName(QStringLiteral("pbProgress"));
  pbProgress_->setTextVisible(false);
  pbProgress_->setRange(0, 100);
  pbProgress_->setGeometry(10, height() - 22, width() - 20, 12);

  const TInstalledList installed = ReadInstalledList(programFolder_);
  QFileIconProvider icons;
  // Download finds its rows by index, so they must stay in plan order; sorting the list would put
  // the status on the wrong file.
  for (const TUpdateEntry& e : check_.plan.entries) {
    auto* row = new QTreeWidgetItem(lvFiles_);
    row->setText(kFileColumn, e.file);
    row->setIcon(kFileColumn, icons.icon(QFileInfo(e.file)));
    row->setText(kNewColumn, e.version);
    // The installed list can still hold a version for a file that has since been deleted, so a
    // missing file shows none.
    const bool present = QFileInfo::exists(programFolder_ + QLatin1Char('/') + e.file);
    row->setText(kCurrentColumn, present ? installed.VersionOf(e.file) : QString());
    row->setForeground(kStatusColumn, QColor(220, 0, 0));
    QFont bold = row->font(kStatusColumn);
    bold.setBold(true);
    row->setFont(kStatusColumn, bold);
  }
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->availableGeometry();
    move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
  }
}

void TUpdateSelfForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  PaintUpdateWindowFrame(p, rect(), kHeaderHeight);
}

void TUpdateSelfForm::mousePressEvent(QMouseEvent* e) {
  // The distance from the window's corner to the pointer. Pressed at (130, 110) with the window at
  // (100, 100) it is (30, 10), so moving the pointer to (200, 150) puts the window at (170, 140).
  if (e->button() == Qt::LeftButton) dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TUpdateSelfForm::mouseMoveEvent(QMouseEvent* e) {
  if ((e->buttons() & Qt::LeftButton) && e->position().y() < kHeaderHeight)
    move(e->globalPosition().toPoint() - dragOffset_);
}

void TUpdateSelfForm::showEvent(QShowEvent*) {
  if (started_) return;
  started_ = true;
  // Deferred to the event loop, because Download returns only when it is finished and would hold
  // up the showing of the window.
  QTimer::singleShot(0, this, &TUpdateSelfForm::Download);
}

void TUpdateSelfForm::closeEvent(QCloseEvent* e) {
  cancel_ = true;
  // Download may still be on the stack, for example inside a warning box, with its lock and
  // staging folder in use. Ignoring the event leaves it to Download to end the dialog.
  if (busy_) {
    // The download loop sees the flag, stops the transfer and closes the window itself.
    e->ignore();
    return;
  }
  e->accept();
  QDialog::reject();
}

void TUpdateSelfForm::Download() {
  busy_ = true;
  // A swap an earlier crash cut short is undone first; holding the lock keeps an updater started
  // meanwhile from clearing this staging folder. While an updater installs, nothing is fetched:
  // both would swap files in the same folder.
  QLockFile installLock(InstallLockPath(programFolder_));
  // With 0 a lock does not go stale by age, so an installer that runs longer than QLockFile's
  // default of 30 seconds keeps its lock.
  installLock.setStaleLockTime(0);
  if (!installLock.tryLock(0)) {
    QMessageBox::warning(this, title_,
                         installLock.error() == QLockFile::LockFailedError
                             ? QStringLiteral("升级程序正在更新程序文件，请稍后再获取工具包。")
                             : QStringLiteral("程序所在的文件夹不可写入，无法获取工具包。"));
    busy_ = false;
    QDialog::reject();
    return;
  }
  RemoveStaleStagingFolders(programFolder_);
  // Declared after installLock and so destroyed before it: its destructor runs while the lock is
  // still held.
  TUpdateStaging staging(programFolder_);
  std::vector<TStagedFile> verified;
  // Read afresh under the lock: an updater may have changed it since the constructor read it, and
  // Commit is given the whole list to write.
  TInstalledList list = ReadInstalledList(programFolder_);
  // The files come one after the other over one kept-alive connection instead of a new
  // connection and TLS handshake for each.
  TDownloadSession downloads;
  bool allFetched = staging.IsValid();
  const auto& entries = check_.plan.entries;
  for (size_t i = 0; i < entries.size() && staging.IsValid(); ++i) {
    if (cancel_) break;
    const TUpdateEntry& e = entries[i];
    QTreeWidgetItem* row = lvFiles_->topLevelItem(static_cast<int>(i));
    row->setText(kStatusColumn, QStringLiteral("..."));
    pbProgress_->setValue(0);
    TFetchOptions options = UpdateServerFromSettings(kToolkitEndpoint).options;
    options.expectedSize = e.size;
    const QString file = staging.FileFor(static_cast<int>(i));
    const TFetchResult r = downloads.Get(e.url, options, file, &cancel_, [this](qint64 got, qint64 total) {
      // Without a known total the bar stays put, which also avoids dividing by zero; 50 of 200
      // bytes gives 25.
      if (total > 0) pbProgress_->setValue(static_cast<int>(got * 100 / total));
    });
    // Tested before the result, so a transfer the user stopped is not reported as failed.
    if (cancel_) break;
    if (!r.ok || QString::fromLatin1(r.sha256Hex) != e.sha256) {
      allFetched = false;
      QFile::remove(file);
      QMessageBox::warning(this, title_, e.file + QStringLiteral("新版本获取失败！"));
      // The remaining files are still tried, so each failure gets its message, although nothing
      // can be committed any more.
      continue;
    }
    pbProgress_->setValue(100);
    row->setText(kStatusColumn, QStringLiteral("OK"));
    verified.push_back({e.file, file});
    list.Set({e.file, e.version, e.sha256, check_.manifest.serial});
  }
  if (!staging.IsValid()) QMessageBox::warning(this, title_, QStringLiteral("程序所在的文件夹不可写入，无法获取工具包。"));
  // All or nothing, like the updater: the toolkit's files belong together, so one that failed
  // leaves every file as it was and the whole manifest is asked for again next time.
  bool committed = false;
  if (!cancel_ && allFetched && !verified.empty()) {
    // Set just before the commit, so after a failed fetch the serial on disk stays the old one.
    list.toolkitSerial = check_.manifest.serial;
    QString error;
    committed = staging.Commit(verified, SerializeInstalledList(list), &error);
    if (!committed) QMessageBox::warning(this, title_, error + QStringLiteral("\n新版本获取失败！"));
  }
  // OK meant fetched and verified, not installed, so it is taken back when the files were not
  // swapped in.
  if (!committed)
    for (int i = 0; i < lvFiles_->topLevelItemCount(); ++i)
      if (lvFiles_->topLevelItem(i)->text(kStatusColumn) == QLatin1String("OK"))
        lvFiles_->topLevelItem(i)->setText(kStatusColumn, QStringLiteral("..."));
  busy_ = false;
  // A failed fetch or commit still ends in Accepted; Rejected means that closing was requested or
  // the lock was not obtained.
  if (cancel_)
    QDialog::reject();
  else
    QDialog::accept();
}

}  // namespace trv::update
