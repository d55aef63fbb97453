/*
 * Turns a document into page pictures and puts them on the current whiteboard section.
 * TDocumentImport decides what the insert command does and opens either the slide viewer or a
 * TImportExForm. The form runs pagepress as a child process, follows its progress lines and lists
 * the pages it wrote in a TPageList; Transfer then moves the ticked ones into a folder of the
 * section's own. Control runs StartImport, ReadProgress, ImportEnded, FillList, Transfer. process_
 * is non-null just while a child belongs to the form; EndChild gives up that child when the form
 * closes or is destroyed.
 */
#include "ImportExUnit.h"

#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>

#include "BackgroundUnit.h"
#include "DocumentConverter.h"
#include "DocumentPages.h"
#include "DrawUnit.h"
#include "GetPPTCloudExUnit.h"
#include "PageBackgrounds.h"
#include "Paths.h"
#include "WhiteboardUnit.h"

namespace trv::docs {
namespace {

namespace fs = std::filesystem;

QString Str(const std::string& s) { return QString::fromStdString(s); }
std::string Std(const QString& s) { return s.toStdString(); }

// A new folder of its own for one section's pages: digits only, so no folder name ever makes a
// page look like a slide.
std::string NewSectionFolder() {
  // The process id and a running number give names such as 4711-1, 4711-2. The result ends in a
  // slash because MovePage simply appends the file name.
  static int counter = 0;
  const std::string root = SectionPagesRoot();
  trv::platform::MakeFolders(root);
  for (;;) {
    const std::string dir = root + std::to_string(getpid()) + "-" + std::to_string(++counter) + "/";
    std::error_code ec;
    // create_directory returns false without an error when the folder already exists, and the loop
    // then tries the next number. A real error ends it with an empty path, which Transfer treats
    // as no page written.
    if (fs::create_directory(dir, ec)) return dir;
    if (ec) return {};
  }
}

// Moves a page into the section's folder (a copy where a move is not possible).
std::string MovePage(const std::string& page, const std::string& folder) {
  const std::string target = folder + fs::path(page).filename().string();
  std::error_code ec;
  // rename fails between file systems; the copy then leaves the page in the import folder as well.
  // An empty result tells Transfer to count the page as not imported.
  fs::rename(page, target, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(page, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return {};
  }
  return target;
}

constexpr int kPathRole = Qt::UserRole + 1;
// How long pagepress gets to end by itself after the import window closed.
constexpr int kChildGraceMs = 15000;

}  // namespace

void ShowDocumentPage(wb::TDrawForm& form, const std::string& file) {
  if (form.BaseBitmap.isNull() || !QFileInfo::exists(Str(file))) return;
  // Wiped first, because a page that does not cover the canvas would leave parts of the previous
  // one around it.
  form.BaseBitmap.fill(form.CanvasColor.rgb());
  wb::LoadPageImage(form, file, IsSlidePageFile(file) ? wb::kPageImageFitMode : 0);
  form.UpdateCanvas();
}

// ---------------------------------------------------------------------------------------------
TPageList::TPageList(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("ViewFiles"));
  setAccessibleName(QStringLiteral("文档页面"));
  setColumnCount(2);
  setHeaderHidden(true);
  // The hidden column holds the file path as text; PathAt reads it, and SwapRows exchanges it
  // together with the visible caption.
  hideColumn(1);
  setRootIsDecorated(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragDropMode(QAbstractItemView::InternalMove);
  setDefaultDropAction(Qt::MoveAction);
}

void TPageList::AddPage(int n, const QString& path) {
  auto* item = new QTreeWidgetItem(this);
  item->setText(0, QStringLiteral(" 第 %1 页").arg(n));
  item->setText(1, path);
  item->setData(0, kPathRole, path);
  // Without the drop flag Qt does not offer a page as the parent of another, which keeps the list
  // flat.
  item->setFlags((item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled) & ~Qt::ItemIsDropEnabled);
  item->setCheckState(0, Qt::Checked);
}

// topLevelItem returns null for a row out of range, so the answer is an empty path here and false
// in TickedAt.
QString TPageList::PathAt(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item ? item->text(1) : QString();
}

bool TPageList::TickedAt(int row) const {
  const QTreeWidgetItem* item = topLevelItem(row);
  return item && item->checkState(0) == Qt::Checked;
}

// The row order is the page order of the import, since Transfer reads from top to bottom. Only
// texts change places, the items stay: swapping rows 0 and 2 of pages 1, 2, 3 gives 3, 2, 1, each
// caption still naming its own file. The selection follows the dragged page to row b.
void TPageList::SwapRows(int a, int b) {
  QTreeWidgetItem* x = topLevelItem(a);
  QTreeWidgetItem* y = topLevelItem(b);
  if (!x || !y || x == y) return;
  for (int column : {0, 1}) {
    const QString t = x->text(column);
    x->setText(column, y->text(column));
    y->setText(column, t);
  }
  setCurrentItem(y);
  y->setSelected(true);
}

void TPageList::dropEvent(QDropEvent* e) {
  // Rows swap; they are never moved or nested.
  QTreeWidgetItem* target = itemAt(e->position().toPoint());
  QTreeWidgetItem* source = currentItem();
  // After a move action the view would delete the dragged row itself; with the ignore action both
  // rows remain, and SwapRows does the work.
  e->setDropAction(Qt::IgnoreAction);
  e->accept();
  if (!target || !source) return;
  SwapRows(indexOfTopLevelItem(source), indexOfTopLevelItem(target));
}

// ---------------------------------------------------------------------------------------------
TImportExForm::TImportExForm(const TDocumentHost& host, wb::TWhiteboard& board, const QString& document,
                             QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), host_(host), board_(board), document_(document) {
  setObjectName(QStringLiteral("ImportExForm"));
  setWindowTitle(host_.title ? host_.title() : QStringLiteral("文档导入"));
  setAccessibleName(QStringLiteral("文档导入"));
  setAttribute(Qt::WA_DeleteOnClose);
  resize(360, 520);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 6);

  auto* strip = new QHBoxLayout;
  auto* title = new QLabel(QStringLiteral("文档导入"), this);
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  strip->addWidget(title);
  strip->addStretch(1);
  auto* closeButton = new QToolButton(this);
  closeButton->setText(QStringLiteral("×"));
  closeButton->setAccessibleName(QStringLiteral("关闭"));
  closeButton->setAutoRaise(true);
  connect(closeButton, &QToolButton::clicked, this, &QWidget::close);
  strip->addWidget(closeButton);
  layout->addLayout(strip);

  LabelViewFile = new QLabel(QStringLiteral("文档页面（0）"), this);
  LabelViewFile->setObjectName(QStringLiteral("LabelViewFile"));
  layout->addWidget(LabelViewFile);
  ViewFiles = new TPageList(this);
  layout->addWidget(ViewFiles, 1);

  InfoPanel = new QWidget(this);
  auto* info = new QVBoxLayout(InfoPanel);
  info->setContentsMargins(0, 0, 0, 0);
  ProgressBarLabel = new QLabel(InfoPanel);
  ProgressBarLabel->setObjectName(QStringLiteral("ProgressBarLabel"));
  ProgressBarLabel->setWordWrap(true);
  sGauge1 = new QProgressBar(InfoPanel);
  sGauge1->setObjectName(QStringLiteral("sGauge1"));
  sGauge1->setAccessibleName(QStringLiteral("导入进度"));
  sGauge1->setFormat(QStringLiteral("%p%"));
  sGauge1->hide();
  info->addWidget(ProgressBarLabel);
  info->addWidget(sGauge1);
  layout->addWidget(InfoPanel);

  PanelNoImagePrinter = new QWidget(this);
  PanelNoImagePrinter->setObjectName(QStringLiteral("PanelNoImagePrinter"));
  auto* notice = new QVBoxLayout(PanelNoImagePrinter);
  notice->setContentsMargins(0, 0, 0, 0);
  notice->addWidget(new QLabel(QStringLiteral("文档导入驱动未安装 "), PanelNoImagePrinter));
  auto* link = new QLabel(QStringLiteral("<a href=\"#\">单击下载安装...</a>"), PanelNoImagePrinter);
  link->setAccessibleName(QStringLiteral("单击下载安装..."));
  notice->addWidget(link);
  InstallCommand = new QLineEdit(OfficeInstallCommand(), PanelNoImagePrinter);
  InstallCommand->setReadOnly(true);
  InstallCommand->setAccessibleName(QStringLiteral("安装命令"));
  notice->addWidget(InstallCommand);
  connect(link, &QLabel::linkActivated, this, [this] {
    if (host_.showSystemMessage) host_.showSystemMessage(QStringLiteral("注意：文档导入驱动下载安装后，请重启软件。"), {});
    // There is no installer to download here: the package manager installs the driver, so the
    // command goes to the clipboard, ready to paste into a terminal.
    QApplication::clipboard()->setText(OfficeInstallCommand());
    InstallCommand->selectAll();
  });
  PanelNoImagePrinter->hide();
  layout->addWidget(PanelNoImagePrinter);

  auto* buttons = new QHBoxLayout;
  ButtonNewInport = new QPushButton(QStringLiteral("开始导入"), this);
  ButtonNewInport->setObjectName(QStringLiteral("ButtonNewInport"));
  ButtonNewInport->setAccessibleName(ButtonNewInport->text());
  ButtonNewInportEx = new QPushButton(QStringLiteral("▼"), this);
  ButtonNewInportEx->setObjectName(QStringLiteral("ButtonNewInportEx"));
  ButtonNewInportEx->setAccessibleName(QStringLiteral("页面菜单"));
  ButtonNewInportEx->setFixedWidth(28);
  ButtonNewInport->setEnabled(false);
  ButtonNewInportEx->setEnabled(false);
  buttons->addStretch(1);
  buttons->addWidget(ButtonNewInport);
  buttons->addWidget(ButtonNewInportEx);
  layout->addLayout(buttons);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopupMenu1->addAction(QStringLiteral("另存为图片"), this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("请选择目录"));
    if (!folder.isEmpty()) SaveAsPictures(folder);
  });
  PopupMenu1->addAction(QStringLiteral("打开临目录"), this,
                        [] { QDesktopServices::openUrl(QUrl::fromLocalFile(Str(ImportFolder()))); });
  PopupMenu1->addAction(QStringLiteral("全选"), this, &TImportExForm::SelectAll);
  PopupMenu1->addAction(QStringLiteral("反选"), this, &TImportExForm::InvertSelection);
  connect(ButtonNewInport, &QPushButton::clicked, this, [this] {
    // Transfer closes the window, which deletes itself; starting from the event loop lets the
    // button finish its click first.
    QTimer::singleShot(0, this, &TImportExForm::Transfer);
  });
  connect(ButtonNewInportEx, &QPushButton::clicked, this, [this] { PopupMenu1->popup(QCursor::pos()); });
}

// A plain delete, as in ~TDocumentImport, does not pass through closeEvent, so the child is ended
// here too; after a close process_ is already null.
TImportExForm::~TImportExForm() { EndChild(); }

QString TImportExForm::OfficeInstallCommand() {
  return QStringLiteral(
      "sudo apt-get install --no-install-recommends libreoffice-writer libreoffice-impress libreoffice-calc");
}

// Checks are made in order: the document, LibreOffice for Office files, pagepress itself. Each
// failed check returns before a process exists, so ImportFinished is not emitted for it.
void TImportExForm::StartImport() {
  closing_ = false;
  if (!QFileInfo(document_).isFile()) return;
  ProgressBarLabel->setText(QStringLiteral("正在导入，请稍后..."));
  // Office files need LibreOffice; PDFs and pictures do not.
  if (DetectDocumentKind(Std(document_)) == DocumentKind::Office && OfficeProgram().empty()) {
    ShowDriverMissing();
    return;
  }
  const QString program = host_.pagepressPath ? host_.pagepressPath()
                                              : QCoreApplication::applicationDirPath() + QStringLiteral("/pagepress");
  if (!QFileInfo(program).isExecutable()) {
    if (host_.showSystemMessage) host_.showSystemMessage(QStringLiteral("pagepress 缺失"), {});
    ProgressBarLabel->clear();
    return;
  }
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  // The prefix goes into both base_ and pagepress's arguments, so ImportEnded can pick this run's
  // pages out of the import folder. It is a steady clock reading in milliseconds, which sets apart
  // two imports of the same document in one session.
  const QString prefix = QString::number(static_cast<unsigned long long>(ticks));
  base_ = Str(PageBaseName(Std(document_), Std(prefix)));
  process_ = new QProcess(this);
  process_->setProgram(program);
  // An argument list: the document's name reaches pagepress as one argument, whatever it holds.
  process_->setArguments({QFileInfo(document_).absoluteFilePath(), prefix});
  // Progress lines and the error text are read separately: ReadProgress parses standard output,
  // ImportEnded shows standard error.
  process_->setProcessChannelMode(QProcess::SeparateChannels);
  connect(process_, &QProcess::readyReadStandardOutput, this, &TImportExForm::ReadProgress);
  connect(process_, &QProcess::finished, this, &TImportExForm::ImportEnded);
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
    // QProcess sends no finished signal when the program cannot start, so the end is reported by
    // hand. A crash still sends finished and must not be handled twice.
    if (e == QProcess::FailedToStart) ImportEnded(-1, QProcess::CrashExit);
  });
  sGauge1->setRange(0, 0);  // busy until pagepress knows the page count
  sGauge1->show();
  process_->start();
}

// Output arrives in arbitrary pieces, so only whole lines are taken and a rest stays in output_:
// after "page 3", a newline and "pa", page 3 is handled and "pa" waits for the next call.
void TImportExForm::ReadProgress() {
  output_ += process_->readAllStandardOutput();
  int nl;
  while ((nl = output_.indexOf('\n')) >= 0) {
    const QByteArray line = output_.left(nl).trimmed();
    output_.remove(0, nl + 1);
    if (line.startsWith("limited ")) {
      documentPages_ = line.mid(8).toInt();
    } else if (line.startsWith("pages ")) {
      pageCount_ = line.mid(6).toInt();
      // A range of 0 to 0 would put the bar back into its busy state, hence at least 1.
      sGauge1->setRange(0, std::max(1, pageCount_));
    } else if (line.startsWith("page ")) {
      pagesWritten_ = line.mid(5).toInt();
      sGauge1->setValue(pagesWritten_);
      ProgressBarLabel->setText(QStringLiteral("正在导入（%1），请稍后...").arg(pagesWritten_));
    }
  }
}

void TImportExForm::ImportEnded(int exitCode, QProcess::ExitStatus status) {
  if (!process_) return;
  ReadProgress();
  const QString err = QString::fromUtf8(process_->readAllStandardError()).trimmed();
  // deleteLater, because this slot runs from a signal of that very object.
  process_->deleteLater();
  process_ = nullptr;
  if (closing_) return;
  sGauge1->hide();
  if (exitCode == kNoOfficeDriver) ShowDriverMissing();
  // Pages are collected whatever the exit code, so an import that broke off still offers those it
  // managed to write.
  const QStringList pages = [&] {
    QStringList list;
    for (const std::string& p : CollectPages(ImportFolder(), Std(base_))) list << Str(p);
    return list;
  }();
  FillList(pages);
  if (status != QProcess::NormalExit || exitCode != kPagesWritten) {
    // Fewer pages than the document holds, a locked PDF, a failed write: never silently.
    QString text = err;
    // The text pagepress wrote itself comes first. Without one a positive exit code selects the
    // message; a code of 0 or less, such as the -1 of a failed start, becomes kPageFailed.
    if (text.isEmpty()) text = Str(FailureMessage(exitCode > 0 ? exitCode : kPageFailed, Std(document_)));
    if (exitCode != kNoOfficeDriver && host_.showWarning) host_.showWarning(text);
  } else if (documentPages_ > pages.size() && host_.showWarning) {
    // With "limited 300" reported and 200 pages found, the message gets 300 and 200.
    host_.showWarning(Str(PageLimitMessage(documentPages_, static_cast<int>(pages.size()))));
  }
  emit ImportFinished();
}

void TImportExForm::ShowDriverMissing() {
  QPalette p = ProgressBarLabel->palette();
  p.setColor(QPalette::WindowText, Qt::red);
  ProgressBarLabel->setPalette(p);
  ProgressBarLabel->setText(QStringLiteral("文档导入驱动不存在，请安装。"));
  PanelNoImagePrinter->show();
}

void TImportExForm::FillList(const QStringList& pages) {
  // While the driver notice is visible, the red text of ShowDriverMissing stays.
  if (!PanelNoImagePrinter->isVisible()) ProgressBarLabel->clear();
  LabelViewFile->setText(QStringLiteral("文档页面（%1）").arg(pages.size()));
  ViewFiles->clear();
  for (int i = 0; i < pages.size(); ++i) ViewFiles->AddPage(i + 1, pages[i]);
  ButtonNewInport->setEnabled(!pages.isEmpty());
  ButtonNewInportEx->setEnabled(!pages.isEmpty());
}

void TImportExForm::SelectAll() {
  for (int i = 0; i < ViewFiles->topLevelItemCount(); ++i) ViewFiles->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void TImportExForm::InvertSelection() {
  for (int i = 0; i < ViewFiles->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ViewFiles->topLevelItem(i);
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
}

// Files are named by row, not by page caption: the first row becomes 1 with its own suffix, such
// as 1.png. Ticks play no part. Clashes are gathered before anything is written, so the question
// is asked once and Cancel leaves the folder as it was.
void TImportExForm::SaveAsPictures(const QString& folder) {
  QStringList sources, targets, existing;
  for (int i = 0; i < ViewFiles->topLevelItemCount(); ++i) {
    const QString source = ViewFiles->PathAt(i);
    const QString target = QDir(folder).filePath(QString::number(i + 1) + QLatin1Char('.') + QFileInfo(source).suffix());
    sources << source;
    targets << target;
    if (QFileInfo::exists(target)) existing << QFileInfo(target).fileName();
  }
  bool replace = true;
  if (!existing.isEmpty()) {
    const auto answer = QMessageBox::question(
        this, windowTitle(),
        QStringLiteral("目录中已有同名文件：%1\n是否替换？").arg(existing.join(QStringLiteral("、"))),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
    if (answer == QMessageBox::Cancel) return;
    replace = answer == QMessageBox::Yes;
  }
  QStringList failed;
  for (int i = 0; i < sources.size(); ++i) {
    if (QFileInfo::exists(targets[i])) {
      if (!replace) continue;
      // QFile::copy refuses an existing target.
      QFile::remove(targets[i]);
    }
    if (!QFile::copy(sources[i], targets[i])) failed << QFileInfo(targets[i]).fileName();
  }
  if (!failed.isEmpty() && host_.showWarning)
    host_.showWarning(QStringLiteral("以下图片没有保存：") + failed.join(QStringLiteral("、")));
}

void TImportExForm::Transfer() {
  if (ViewFiles->topLevelItemCount() == 0) return;
  wb::TDrawForm* section = board_.CurrentSection();
  if (!section) return;
  std::vector<std::string> taken;
  for (int i = 0; i < ViewFiles->topLevelItemCount(); ++i)
    if (ViewFiles->TickedAt(i) && QFileInfo::exists(ViewFiles->PathAt(i))) taken.push_back(Std(ViewFiles->PathAt(i)));
  // The canvas is measured on the first page that is taken, without decoding it.
  QSize first;
  for (const std::string& p : taken) {
    // Read before the move, as the paths in taken stop being valid afterwards. Pages whose size
    // cannot be read are passed over; if none can be read, first stays empty or invalid.
    first = QImageReader(Str(p)).size();
    if (first.isValid() && !first.isEmpty()) break;
  }
  // The section is changed from here on. With nothing ticked, DocumentPath is all that is set
  // before the window closes.
  section->ClearDocument();
  section->DocumentPath = Std(document_);
  if (!taken.empty()) {
    const std::string folder = NewSectionFolder();
    std::vector<std::string> moved;
    for (const std::string& p : taken) {
      const std::string m = folder.empty() ? std::string() : MovePage(p, folder);
      if (!m.empty()) moved.push_back(m);
    }
    section->PagesFolder = folder;
    section->PageImages = moved;
    const int height = DocumentCanvasHeight(first.width(), first.height());
    // Without a usable height the canvas is not reset, and the first page is drawn on the one
    // already there.
    if (!moved.empty() && height > 0) {
      section->ResetCanvas(kCanvasWidth, height, section->CanvasColor);
      if (board_.ApplyLogo) board_.ApplyLogo(*section);
      section->PageNumber = 1;
      ShowDocumentPage(*section, moved.front());
      section->CenterCanvas();
    } else if (!moved.empty()) {
      section->PageNumber = 1;
      ShowDocumentPage(*section, moved.front());
    }
    if (moved.size() != taken.size() && host_.showWarning)
      host_.showWarning(QStringLiteral("有 %1 页没有导入：无法写入页面文件夹。").arg(taken.size() - moved.size()));
  }
  close();
}

void TImportExForm::EndChild() {
  if (!process_) return;
  QProcess* child = process_;
  // Cleared and disconnected first, so a finished signal during the ending cannot reach
  // ImportEnded and its use of the form.
  process_ = nullptr;
  child->disconnect(this);
  // A child that is not running sends no finished signal, so it is deleted at once.
  if (child->state() == QProcess::NotRunning) {
    delete child;
    return;
  }
  // Only our own child is ended. On SIGTERM pagepress stops, also in the middle of a page that
  // takes long to draw, ends its LibreOffice group and removes its private folders; nobody waits
  // for that. The child is kept by the application until it has ended (killed if it has not
  // within the grace time), so it is reaped and never left behind.
  child->setParent(QCoreApplication::instance());
  connect(child, &QProcess::finished, child, &QObject::deleteLater);
  // The child is the timer's context: if it has ended and been deleted earlier, the kill is not
  // run.
  QTimer::singleShot(kChildGraceMs, child, [child] { child->kill(); });
  child->terminate();
}

void TImportExForm::closeEvent(QCloseEvent* e) {
  closing_ = true;
  EndChild();
  QWidget::closeEvent(e);
}

void TImportExForm::mousePressEvent(QMouseEvent* e) {
  // The offset runs from the frame corner to the cursor in screen coordinates: corner (500, 200)
  // and cursor (520, 210) give (20, 10), and a cursor at (620, 260) later puts the corner at (600,
  // 250).
  dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TImportExForm::mouseMoveEvent(QMouseEvent* e) {
  if (e->buttons() & Qt::LeftButton) move(e->globalPosition().toPoint() - dragOffset_);
}

// ---------------------------------------------------------------------------------------------
TDocumentImport::TDocumentImport(const TDocumentHost& host, wb::TWhiteboard& board, QObject* parent)
    : QObject(parent), host_(host), board_(board) {
  setObjectName(QStringLiteral("DocumentImport"));
  // Page files of sections that no longer exist: only one copy of the program runs, so every
  // folder left there belongs to an earlier run.
  std::error_code ec;
  // The error code form does not throw on a file system error, and a missing folder counts as
  // nothing removed.
  fs::remove_all(SectionPagesRoot(), ec);
}

TDocumentImport::~TDocumentImport() {
  if (window_) delete window_.data();
}

// The caption is also the state: actInsertPointViewExecute and InsertDocument compare it with
// these same texts, so a wording must be changed in every place. Imported pages are tested before
// a viewer.
QString TDocumentImport::ImportCaption() const {
  const wb::TDrawForm* f = board_.CurrentSection();
  if (f && !f->PageImages.empty()) return QStringLiteral("清空文档");
  if (f && f->DocViewer) return QStringLiteral("调整大小");
  return QStringLiteral("导入文档");
}

void TDocumentImport::actInsertPointViewExecute() {
  const QString caption = ImportCaption();
  if (caption == QStringLiteral("清空文档")) {
    if (wb::TDrawForm* f = board_.CurrentSection()) f->ClearDocument();
    return;
  }
  if (caption == QStringLiteral("调整大小")) {
    if (ShowViewerSize) ShowViewerSize();
    return;
  }
  if (host_.selectPen) host_.selectPen();
  QWidget* main = host_.mainWindow;
  if (!chooser_) {
    chooser_ = new TGetPPTCloudExForm(main);
    chooser_->onInsert = [this](const QString& file, const QString& kind) { InsertDocument(file, kind); };
    chooser_->onCloud = [this] {
      if (BrowseCloud) BrowseCloud();
    };
    // Depends on whether BrowseCloud is set when the chooser is built; setting it later does not
    // change the button.
    chooser_->ButtonCloudDoc->setEnabled(static_cast<bool>(BrowseCloud));
    chooser_->adjustSize();
    // Placed by the bottom edge: with a toolbar height of 40 the margin is 5 + 80 = 85, and a
    // chooser 180 high in a main window of 900 lands at y 635. adjustSize comes first, as the
    // height is needed.
    const int bottom = 5 + 2 * (host_.bottomToolbarHeight ? host_.bottomToolbarHeight() : 0);
    if (main) chooser_->move(2, main->height() - bottom - chooser_->height());
  }
  chooser_->show();
  chooser_->raise();
  if (main) {
    main->raise();
    main->activateWindow();
  }
}

void TDocumentImport::InsertDocument(const QString& path, const QString& kind) {
  wb::TDrawForm* section = board_.CurrentSection();
  if (!section) return;
  // One document per section: a file chosen for a section that already shows one (the chooser
  // stays open while the teacher turns to another section) is refused aloud, not dropped.
  if (section->DocViewer) {
    if (host_.showWarning) host_.showWarning(QStringLiteral("本小节已有文档存在，插入失败。"));
    return;
  }
  // A section that already holds imported pages ends here without a message.
  if (ImportCaption() != QStringLiteral("导入文档")) return;
  // A movie file is known by its bytes, whatever its name; nothing here can play it.
  if (IsMovieFile(path.toStdString())) {
    if (host_.showWarning) host_.showWarning(QString::fromStdString(MovieFileMessage(path.toStdString())));
    return;
  }
  if ((kind == QLatin1String("PPT") || kind == QLatin1String("SWF")) && CreateViewer) {
    if (QFileInfo(path).isFile()) CreateViewer(*section, path, kind);
    section->CenterCanvas();
    return;
  }
  // Without a slide viewer a presentation, and a slide file that is no movie, come in as pages.
  if (QFileInfo(path).isFile()) {
    // One import at a time: a new one ends the window (and the child) of the one before.
    if (window_) window_->close();
    QWidget* main = host_.mainWindow;
    auto* w = new TImportExForm(host_, board_, path, main);
    window_ = w;
    if (main) w->move(main->geometry().center() - QPoint(w->width() / 2, w->height() / 2));
    w->show();
    // Started from the event loop, with the window already shown; if the window is deleted before
    // that, the call is dropped.
    QTimer::singleShot(0, w, &TImportExForm::StartImport);
  }
  section->CenterCanvas();
}

}  // namespace trv::docs
