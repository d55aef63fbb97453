/*
 * Carries one update from the server check to the restart of the main program. Showing the window
 * posts Listing, which fills the list; Fetching then downloads into a staging folder, Install
 * swaps the files in under the main program's lock, and Finish records the outcome, restarts the
 * program and begins the countdown to close(). Nested event loops keep the window responsive, so a
 * close can arrive in the middle of a step: while busy_ is set it only raises cancel_, which the
 * steps poll, and finished_ makes Finish act once.
 */
#include "mainFormUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLockFile>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "InstalledList.h"
#include "Paths.h"
#include "ShadowFormUnit.h"
#include "UpdateInstall.h"
#include "UpdateWindowFrame.h"

namespace trv::updater {
namespace {

// Shared by the painted frame, the drag zone and the top of the file list, so that the three stay
// aligned.
constexpr int kHeaderHeight = 57;
constexpr int kFileColumn = 0, kNewColumn = 1, kCurrentColumn = 2, kStatusColumn = 3;
// Name of the main program in this folder; its single-instance lock is named after it.
const char* const kMainProgramName = "trvRecorder";

// Waits in a nested event loop, so paints, clicks and closes are handled before it returns.
// Callers must expect cancel_ to have changed afterwards.
void WaitPumping(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

QString MainProgramLockPath() {
  // The lock lives in the data folder, which a user who never ran trvRecorder does not have yet.
  platform::MakeFolders(platform::DataFolder());
  return QString::fromStdString(platform::InstanceLockPath(kMainProgramName));
}

// Covers the refused plans only: Listing handles UpToDate and Update before it asks for a text.
// Results without a case of their own get the general "not a manifest" message.
QString PlanFailureText(const update::TUpdatePlan& plan) {
  switch (plan.result) {
    case update::TPlanResult::Stale:
      return QStringLiteral("服务器的升级清单不比已安装的新，已忽略。");
    case update::TPlanResult::Downgrade:
      return plan.badFile + QStringLiteral(" 的版本比已安装的旧，已拒绝。");
    case update::TPlanResult::BadEntry:
      return QStringLiteral("升级清单中的文件 \"") + plan.badFile + QStringLiteral("\" 不合规，已拒绝。");
    case update::TPlanResult::OtherProduct:
      return QStringLiteral("服务器返回的升级清单不是本程序的（\"") + plan.badFile + QStringLiteral("\"），已拒绝。");
    default:
      return QStringLiteral("服务器返回的不是升级清单。");
  }
}

}  // namespace

QString UpdaterTitle() { return QStringLiteral("Mirevo升级程序(2018版)"); }

TmainForm::TmainForm(const QString& mainProgram, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), mainProgram_(mainProgram) {
  setObjectName(QStringLiteral("TmainForm"));
  setWindowTitle(UpdaterTitle());
  setAccessibleName(UpdaterTitle());
  // The window is still hidden here, so Qt holds the resize event back until it is shown.
  // resizeEvent relies on that, since it uses the child widgets without null checks.
  resize(574, 472);
  setMinimumSize(400, 300);
  setWindowIcon(QApplication::windowIcon());

  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("pnlHeader"));
  // Lets presses on the header fall through to the form, whose mousePressEvent starts the window
  // drag. The icon and the title need the same.
  header->setAttribute(Qt::WA_TransparentForMouseEvents);
  header->setGeometry(0, 0, width(), kHeaderHeight);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("imgIcon"));
  icon->setGeometry(12, 12, 34, 33);
  icon->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(34, 33));
  icon->setScaledContents(true);
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  lblTitle_ = new QLabel(UpdaterTitle(), this);
  lblTitle_->setObjectName(QStringLiteral("lblTitle"));
  lblTitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont tf = lblTitle_->font();
  tf.setPixelSize(16);
  tf.setBold(true);
  lblTitle_->setFont(tf);
  lblTitle_->setGeometry(56, 0, 400, kHeaderHeight);
  btnTitleClose_ = new QToolButton(this);
  btnTitleClose_->setObjectName(QStringLiteral("btnTitleClose"));
  btnTitleClose_->setText(QStringLiteral("×"));
  btnTitleClose_->setAccessibleName(QStringLiteral("关闭"));
  btnTitleClose_->setAutoRaise(true);
  connect(btnTitleClose_, &QToolButton::clicked, this, [this] { close(); });

  auto* headings = new QLabel(this);
  headings->setObjectName(QStringLiteral("lblHeadings"));
  lvFiles_ = new QTreeWidget(this);
  lvFiles_->setObjectName(QStringLiteral("lvFiles"));
  lvFiles_->setAccessibleName(QStringLiteral("文件列表"));
  lvFiles_->setColumnCount(4);
  lvFiles_->setHeaderLabels({QStringLiteral("文件名称"), QStringLiteral("最新版本"), QStringLiteral("当前版本"), QString()});
  lvFiles_->setRootIsDecorated(false);
  lvFiles_->header()->setStretchLastSection(false);
  lvFiles_->header()->setSectionResizeMode(kFileColumn, QHeaderView::Stretch);
  lvFiles_->header()->resizeSection(kNewColumn, 150);
  lvFiles_->header()->resizeSection(kCurrentColumn, 150);
  lvFiles_->header()->resizeSection(kStatusColumn, 60);
  lvFiles_->setSelectionMode(QAbstractItemView::NoSelection);
  headings->hide();

  pbProgress_ = new QProgressBar(this);
  pbProgress_->setObjectName(QStringLiteral("pbProgress"));
  pbProgress_->setTextVisible(false);
  pbProgress_->setRange(0, 100);
  pbProgress_->setValue(0);
  pbProgress_->setStyleSheet(QStringLiteral(
      "QProgressBar{border:1px solid #9ab;background:#eef;} QProgressBar::chunk{background:qlineargradient(x1:0,y1:0,"
      "x2:0,y2:1,stop:0 #7bd,stop:1 #28c);}"));

  pnlInfo_ = new QWidget(this);
  pnlInfo_->setObjectName(QStringLiteral("pnlInfo"));
  pnlInfo_->setAutoFillBackground(true);
  pnlInfo_->setStyleSheet(QStringLiteral("#pnlInfo{background:#fdfdfd;border:1px solid #aaa;border-right:5px solid #555;"
                                         "border-bottom:5px solid #555;}"));
  auto* infoLayout = new QVBoxLayout(pnlInfo_);
  lblInfo_ = new QLabel(pnlInfo_);
  lblInfo_->setObjectName(QStringLiteral("lblInfo"));
  lblInfo_->setAlignment(Qt::AlignCenter);
  lblInfo_->setWordWrap(true);
  btnClose_ = new QPushButton(QStringLiteral("关 闭"), pnlInfo_);
  btnClose_->setObjectName(QStringLiteral("btnClose"));
  connect(btnClose_, &QPushButton::clicked, this, [this] { close(); });
  infoLayout->addStretch(1);
  infoLayout->addWidget(lblInfo_);
  infoLayout->addSpacing(12);
  infoLayout->addWidget(btnClose_, 0, Qt::AlignHCenter);
  infoLayout->addStretch(1);
  pnlInfo_->hide();

  countdown_ = new QTimer(this);
  countdown_->setInterval(1000);
  connect(countdown_, &QTimer::timeout, this, &TmainForm::CountdownTick);

  // The strips are top-level windows without a Qt parent, so the unique_ptr members are what
  // delete them.
  shadowRight_ = std::make_unique<TShadowForm>(this, TShadowForm::Edge::Right);
  shadowBottom_ = std::make_unique<TShadowForm>(this, TShadowForm::Edge::Bottom);

  if (QScreen* s = QGuiApplication::primaryScreen()) {
    // The available area may start away from (0, 0), for instance beside a panel, hence the added
    // g.x() and g.y(). On a 1920 pixel wide area starting at 0 the window lands at x = (1920 -
    // 574) / 2 = 673.
    const QRect g = s->availableGeometry();
    move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
  }
}

// Defined here and not in the header, because the unique_ptr members need the complete TShadowForm
// and TUpdateStaging types to delete them.
TmainForm::~TmainForm() = default;

QString TmainForm::ProgramFolder() const { return QCoreApplication::applicationDirPath(); }

void TmainForm::resizeEvent(QResizeEvent*) {
  btnTitleClose_->setGeometry(width() - 40, 12, 30, 30);
  // The 30 pixels left under the list hold the progress bar. At a height of 472 the list takes y
  // 65 to 441 and the bar y 452 to 463.
  lvFiles_->setGeometry(10, kHeaderHeight + 8, width() - 20, height() - kHeaderHeight - 8 - 30);
  pbProgress_->setGeometry(10, height() - 20, width() - 20, 12);
  pnlInfo_->setGeometry(width() / 2 - 170, height() / 2 - 70, 340, 140);
  if (shadowRight_) shadowRight_->Follow();
  if (shadowBottom_) shadowBottom_->Follow();
}

void TmainForm::moveEvent(QMoveEvent*) {
  if (shadowRight_) shadowRight_->Follow();
  if (shadowBottom_) shadowBottom_->Follow();
}

void TmainForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  update::PaintUpdateWindowFrame(p, rect(), kHeaderHeight);
}

void TmainForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && e->position().y() < kHeaderHeight) {
    dragging_ = true;
    // Keeps the grip point relative to the frame's corner, which is also what move() positions, so
    // the window does not jump on the first move.
    dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
  }
}

void TmainForm::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_ && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - dragOffset_);
}

void TmainForm::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void TmainForm::showEvent(QShowEvent*) {
  if (shadowRight_) {
    shadowRight_->Follow();
    shadowRight_->show();
    shadowBottom_->Follow();
    shadowBottom_->show();
  }
  // A window can be shown more than once, but the update must start only once. The zero timer runs
  // Listing from the event loop, after show() has returned.
  if (started_) return;
  started_ = true;
  QTimer::singleShot(0, this, &TmainForm::Listing);
}

void TmainForm::closeEvent(QCloseEvent* e) {
  if (busy_) {
    // A fetch or the wait in progress: it stops at its next step and puts nothing in place.
    RequestCancel();
    // Listing or Fetching is still on the call stack, so the window has to stay. Once that step
    // sees cancel_ it clears busy_ and calls Finish, which posts a new close().
    e->ignore();
    return;
  }
  if (!finished_) {
    RequestCancel();
    Finish(false, QStringLiteral("已取消升级。"));
    return;
  }
  countdown_->stop();
  shadowRight_->hide();
  shadowBottom_->hide();
  e->accept();
  // Needed because main() turns off quitting on the last closed window; without it app.exec()
  // would not return.
  QCoreApplication::quit();
}

// Only raises the flag and shows it in the title. The work ends where cancel_ is next polled, or
// inside the check or download that was given its address.
void TmainForm::RequestCancel() {
  cancel_ = true;
  setWindowTitle(QStringLiteral("CANCEL"));
  lblTitle_->setText(QStringLiteral("CANCEL"));
}

void TmainForm::ShowInfo(const QString& text, bool blue) {
  lblInfo_->setText(text);
  lblInfo_->setStyleSheet(blue ? QStringLiteral("color:#1040c0;") : QStringLiteral("color:#202020;"));
  pnlInfo_->show();
  pnlInfo_->raise();
}

// ---------------------------------------------------------------- listing

void TmainForm::Listing() {
  // Set before the first wait, so that a close during it becomes a cancel request.
  busy_ = true;
  WaitPumping(600);
  update::RemoveStaleStagingFolders(ProgramFolder());
  const update::TUpdateServer server = update::UpdateServerFromSettings(update::kProgramFilesEndpoint, ProgramFolder());
  check_ = update::CheckForUpdate(server, ProgramFolder(), &cancel_);
  // Cleared before any call to Finish: closeEvent refuses to close while busy_ is set, including
  // the close() that Finish or the countdown issues.
  busy_ = false;
  // Tested before the status, so a cancelled check is not reported as an unreachable server.
  if (cancel_) return Finish(false, QStringLiteral("已取消升级。"));
  switch (check_.status) {
    case update::TCheckStatus::NoServer:
      return Finish(false, QStringLiteral("没有设置升级服务器，无法升级。"));
    case update::TCheckStatus::NoKey:
      return Finish(false, update::NoUpdateKeyText());
    case update::TCheckStatus::Unreachable:
      return Finish(false, QStringLiteral("无法连接到服务器,操作失败(请检查网络是否正常)."));
    case update::TCheckStatus::BadSignature:
      return Finish(false, QStringLiteral("升级清单的签名无效，已拒绝。"));
    case update::TCheckStatus::Cancelled:
      return Finish(false, QStringLiteral("已取消升级。"));
    case update::TCheckStatus::Checked:
      break;
  }
  if (check_.plan.result == update::TPlanResult::UpToDate) {
    // Stays for the countdown's first second, then the countdown text replaces it.
    ShowInfo(QStringLiteral("您使用的版本是最新的，\r\n无需升级。"), false);
    return Finish(true, {});
  }
  if (check_.plan.result != update::TPlanResult::Update) return Finish(false, PlanFailureText(check_.plan));

  const update::TInstalledList installed = update::ReadInstalledList(ProgramFolder());
  QFileIconProvider icons;
  // Rows follow the order of plan.entries. Fetching finds the row and the staged file of an entry
  // by the same index, so the list must not be sorted or given extra rows.
  for (const update::TUpdateEntry& e : check_.plan.entries) {
    auto* row = new QTreeWidgetItem(lvFiles_);
    row->setText(kFileColumn, e.file);
    row->setText(kNewColumn, e.version);
    // A file missing from disk shows no current version, even when the installed list still
    // records one.
    const bool present = QFileInfo::exists(ProgramFolder() + QLatin1Char('/') + e.file);
    row->setText(kCurrentColumn, present ? installed.VersionOf(e.file) : QString());
    // The icon of the file type comes from the name alone: no file is written to look it up.
    row->setIcon(kFileColumn, icons.icon(QFileInfo(e.file)));
    row->setForeground(kStatusColumn, QColor(220, 0, 0));
    QFont bold = row->font(kStatusColumn);
    bold.setBold(true);
    row->setFont(kStatusColumn, bold);
    row->setData(kFileColumn, Qt::UserRole, e.url);
  }
  QCoreApplication::processEvents();
  // Gives the filled list a moment to paint before the downloads begin.
  WaitPumping(10);
  QTimer::singleShot(0, this, &TmainForm::Fetching);
}

// ---------------------------------------------------------------- fetching

void TmainForm::Fetching() {
  busy_ = true;
  // From here on, each way out clears busy_ and resets staging_ before it calls Finish, which may
  // start the main program.
  staging_ = std::make_unique<update::TUpdateStaging>(ProgramFolder());
  if (!staging_->IsValid()) {
    busy_ = false;
    staging_.reset();
    return Finish(false, QStringLiteral("程序文件夹不可写，无法升级。"));
  }
  // The files come one after the other over one kept-alive connection.
  update::TDownloadSession downloads;
  const auto& entries = check_.plan.entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (cancel_) break;
    const update::TUpdateEntry& e = entries[i];
    QTreeWidgetItem* row = lvFiles_->topLevelItem(static_cast<int>(i));
    row->setText(kStatusColumn, QStringLiteral("..."));
    lvFiles_->scrollToItem(row);
    pbProgress_->setValue(0);
    update::TFetchOptions options = update::UpdateServerFromSettings(update::kProgramFilesEndpoint).options;
    // The expected size goes into the download itself, while the SHA-256 is compared below once
    // the file is complete.
    options.expectedSize = e.size;
    options.timeoutMs = 15000;
    const update::TFetchResult r =
        downloads.Get(e.url, options, staging_->FileFor(static_cast<int>(i)), &cancel_, [this](qint64 got, qint64 total) {
          // The total can be zero or less when no length is known, so the bar then stays put.
          // Multiplying first keeps the integer division useful: 512 of 2048 bytes gives 51200 /
          // 2048 = 25.
          if (total > 0) pbProgress_->setValue(static_cast<int>(got * 100 / total));
        });
    // Comes before the result check, so that an aborted download counts as a cancel and not as a
    // failed file.
    if (cancel_) break;
    // The hash comparison is case-sensitive, so both sides must use the same hex case. One bad
    // file ends the whole update; nothing has been swapped in yet, because Install runs only after
    // the loop.
    if (!r.ok || QString::fromLatin1(r.sha256Hex) != e.sha256) {
      busy_ = false;
      staging_.reset();
      return Finish(false, e.file + QStringLiteral("新版本获取失败！"));
    }
    pbProgress_->setValue(100);
    row->setText(kStatusColumn, QStringLiteral("OK"));
    // Paints the finished row and lets a waiting close set cancel_ before the next file starts.
    QCoreApplication::processEvents();
  }
  // Catches both breaks above, and also a close that was handled after the last file.
  if (cancel_) {
    busy_ = false;
    staging_.reset();
    return Finish(false, QStringLiteral("已取消升级。"));
  }
  QString failure;
  // busy_ stays set across Install, because its wait for the main program runs the event loop and
  // a close must still turn into a cancel.
  const bool installed = Install(&failure);
  busy_ = false;
  staging_.reset();
  Finish(installed, failure);
}

bool TmainForm::WaitForMainProgramToEnd() {
  QLockFile probe(MainProgramLockPath());
  // Zero switches off the age test. With Qt's default of 30 seconds, the lock of a program that
  // has been running longer could be taken for a leftover.
  probe.setStaleLockTime(0);
  // Probes about every 200 ms, so up to 60000 / 200 = 300 times. A false result means either
  // timeout or cancel, and Install tells them apart by cancel_.
  for (int waited = 0; waited < kMainProgramWaitMs && !cancel_; waited += 200) {
    if (probe.tryLock(0)) {
      // Released at once, since this is only a test; Install takes the lock again for the swap.
      probe.unlock();
      return true;
    }
    WaitPumping(200);
  }
  return false;
}

bool TmainForm::Install(QString* failure) {
  if (!WaitForMainProgramToEnd()) {
    *failure = cancel_ ? QStringLiteral("已取消升级。") : QStringLiteral("主程序仍在运行，无法升级。");
    return false;
  }
  // Held while the files change so that trvRecorder cannot start half way through.
  QLockFile lock(MainProgramLockPath());
  lock.setStaleLockTime(0);
  // The main program may have started again since the probe let go of the lock, so this can fail
  // even after a successful wait.
  if (!lock.tryLock(2000)) {
    *failure = QStringLiteral("主程序仍在运行，无法升级。");
    return false;
  }
  // The new list starts from the installed one, so that files this update does not touch keep
  // their records.
  update::TInstalledList list = update::ReadInstalledList(ProgramFolder());
  std::vector<update::TStagedFile> files;
  const auto& entries = check_.plan.entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    files.push_back({entries[i].file, staging_->FileFor(static_cast<int>(i))});
    list.Set({entries[i].file, entries[i].version, entries[i].sha256, check_.manifest.serial, true});
  }
  list.serial = check_.manifest.serial;
  QString error;
  // The files and the list that describes them go into one commit, so the recorded versions belong
  // to the files put in place.
  if (!staging_->Commit(files, update::SerializeInstalledList(list), &error)) {
    *failure = QStringLiteral("无法替换文件（") + error + QStringLiteral("）。");
    return false;
  }
  // Returning destroys the QLockFile and frees the lock. That must happen before Finish, or
  // StartMainProgram would find the lock held by this very process and start nothing.
  return true;
}

// ---------------------------------------------------------------- the end

void TmainForm::StartMainProgram() {
  // The argument only decides whether to start anything. What gets started is the program of the
  // fixed name in this folder, not the path that was passed in.
  if (mainProgram_.isEmpty()) return;
  const QString program = ProgramFolder() + QLatin1Char('/') + QLatin1String(kMainProgramName);
  if (!QFileInfo(program).isExecutable()) return;
  // Never a second copy: when the lock is still held the program is running already.
  QLockFile probe(MainProgramLockPath());
  probe.setStaleLockTime(0);
  if (!probe.tryLock(0)) return;
  // Released before the start, so that the new process can take the lock itself.
  probe.unlock();
  QProcess::startDetached(program, {}, ProgramFolder());
}

void TmainForm::Finish(bool success, const QString& failureText) {
  // Later calls change nothing: the first outcome, its exit code and its program start stand.
  if (finished_) return;
  finished_ = true;
  exitCode_ = success ? 0 : 1;
  failure_ = failureText;
  // Runs after failures and cancels too, so the user gets the recorder back without waiting for
  // the countdown.
  StartMainProgram();
  // The close is posted and not called directly, because Finish can itself be running inside
  // closeEvent.
  if (cancel_) {
    // The close button ends the program at once.
    QTimer::singleShot(0, this, [this] { close(); });
    return;
  }
  if (!success) {
    ShowInfo(failure_ + QStringLiteral("\n升级未完成，程序未作任何改动。"), false);
  }
  lblInfo_->move(lblInfo_->x(), lblInfo_->y() + 8);
  count_ = kCountdownStart;
  countdown_->start();
}

void TmainForm::CountdownTick() {
  // Counts down before showing, so a start value of 8 first displays 7 after one second, then 1 on
  // the seventh tick, and closes on the eighth.
  --count_;
  if (count_ < 1) {
    countdown_->stop();
    close();
    return;
  }
  // An empty failure text is the only sign of success here, so callers that report a failure must
  // pass a text, or the window would announce a completed update.
  if (failure_.isEmpty())
    ShowInfo(QStringLiteral("升级完毕，%1 秒后关闭...").arg(count_), true);
  else
    ShowInfo(failure_ + QStringLiteral("\n升级未完成，程序未作任何改动。%1 秒后关闭...").arg(count_), false);
}

}  // namespace trv::updater
