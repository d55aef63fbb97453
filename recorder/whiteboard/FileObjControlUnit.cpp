/*
 * Puts a file on a host widget as a fixed-size panel that can be dragged, opened or removed.
 * Create is the way in: it checks the file, builds the panel and shows it. A double click on the
 * icon and the first menu entry both end in OpenFile, which looks at the file again, runs it past
 * IsRunnableFile and ConfirmRunnable, and only then hands it to the desktop. Dragging is a small
 * state machine over dragging_ and dragOffset_, set by the press, used by the moves and ended by
 * the release.
 */
#include "FileObjControlUnit.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "PictureLoader.h"

namespace trv::wb {

// The tests run from cheap to costly: permission bits, then the name, then the content. One hit is
// enough, so a script without the executable bit is still caught by its suffix or its first bytes.
bool IsRunnableFile(const QString& path) {
  const QFileInfo info(path);
  if (info.isExecutable()) return true;
  // suffix() gives only the part after the last dot and is lower-cased first, so "notes.txt.SH" is
  // looked up as "sh". New entries must be in lower case without a dot.
  static const QStringList kRunnableSuffixes = {
      "desktop", "sh", "bash", "zsh", "csh", "ksh", "py", "pyc", "pl", "rb", "php", "js", "jar", "run", "bin",
      "appimage", "exe", "com", "bat", "cmd", "msi", "vbs", "ps1", "scr", "lnk", "deb", "rpm", "flatpakref", "snap"};
  if (kRunnableSuffixes.contains(info.suffix().toLower())) return true;
  // MatchContent ignores the file name, so a program renamed to "photo.jpg" is still recognised.
  // inherits() also accepts types derived from the listed ones.
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchContent);
  for (const char* m : {"application/x-executable", "application/x-sharedlib", "application/x-shellscript",
                        "application/x-desktop", "application/x-msdownload", "application/x-ms-dos-executable",
                        "application/x-pie-executable", "application/x-elf"})
    if (mime.inherits(QLatin1String(m))) return true;
  // Catches scripts whose interpreter has no entry above. A file that cannot be read counts as not
  // runnable at this last step.
  QFile f(path);
  return f.open(QIODevice::ReadOnly) && f.read(2) == "#!";
}

std::function<bool(QWidget*, const QString&)> TFileObjControlForm::ConfirmRunnable = [](QWidget* parent,
                                                                                      const QString& path) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("打开附件"),
                  QStringLiteral("这个附件是可以运行的程序或脚本，打开它会运行其中的程序：\n\n%1\n\n"
                                 "只有确定它来源可靠时才打开。确定要打开吗？")
                      .arg(path),
                  QMessageBox::Yes | QMessageBox::No, parent);
  // Pressing Enter without reading the question must not start a program.
  box.setDefaultButton(QMessageBox::No);
  box.setObjectName(QStringLiteral("ConfirmRunnableAttachment"));
  return box.exec() == QMessageBox::Yes;
};

// Directories are refused as well as missing files. The path is made absolute, so a later change
// of the working directory does not affect OpenFile. show() is needed because a child added to a
// visible parent starts hidden.
TFileObjControlForm* TFileObjControlForm::Create(QWidget* host, const QString& file, QPoint at) {
  if (!host || !QFileInfo(file).isFile()) return nullptr;
  auto* form = new TFileObjControlForm(host, QFileInfo(file).absoluteFilePath());
  form->move(at);
  form->show();
  form->raise();
  return form;
}

TFileObjControlForm::TFileObjControlForm(QWidget* host, const QString& file) : QWidget(host), path_(file) {
  setObjectName(QStringLiteral("FileObjControl"));
  // DeleteAttachment relies on this: close() also destroys the panel, while the file on disk stays
  // untouched.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedSize(147, 37);
  const QFileInfo info(file);
  setToolTip(info.fileName());
  setAccessibleName(QStringLiteral("附件 ") + info.fileName());

  PanelFileObjControl_image = new QLabel(this);
  PanelFileObjControl_image->setGeometry(2, 2, 32, 32);
  PanelFileObjControl_image->setPixmap(QFileIconProvider().icon(info).pixmap(32, 32));
  if (PanelFileObjControl_image->pixmap().isNull())
    PanelFileObjControl_image->setPixmap(QFileIconProvider().icon(QFileIconProvider::File).pixmap(32, 32));
  // The labels let the mouse through, so presses on them reach the panel and positions arrive in
  // panel coordinates, as the drag and the icon test expect.
  PanelFileObjControl_image->setAttribute(Qt::WA_TransparentForMouseEvents);

  PanelFileObjControl_filename = new QLabel(info.fileName(), this);
  PanelFileObjControl_filename->setGeometry(38, 2, 106, 16);
  PanelFileObjControl_filename->setToolTip(file);
  PanelFileObjControl_filename->setAttribute(Qt::WA_TransparentForMouseEvents);

  PanelFileObjControl_filesize = new QLabel(QString::fromStdString(FileSizeText(info.size())), this);
  PanelFileObjControl_filesize->setGeometry(38, 19, 106, 16);
  PanelFileObjControl_filesize->setAttribute(Qt::WA_TransparentForMouseEvents);
  for (QLabel* l : {PanelFileObjControl_filename, PanelFileObjControl_filesize}) {
    QFont f = l->font();
    f.setPixelSize(12);
    l->setFont(f);
  }

  PopupMenu = new QMenu(this);
  PopupMenu->addAction(QStringLiteral("打开附件"), this, [this] { OpenFile(); });
  PopupMenu->addAction(QStringLiteral("删除附件"), this, [this] { DeleteAttachment(); });
}

bool TFileObjControlForm::OpenFile() {
  if (!QFileInfo(path_).isFile()) {
    QMessageBox::warning(this, QStringLiteral("打开附件"), QStringLiteral("附件文件已不存在：\n%1").arg(path_));
    return false;
  }
  // An empty ConfirmRunnable counts as a refusal, so a runnable file is not opened without an
  // answer.
  if (IsRunnableFile(path_) && !(ConfirmRunnable && ConfirmRunnable(this, path_))) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path_));
}

void TFileObjControlForm::DeleteAttachment() { close(); }

void TFileObjControlForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  dragOffset_ = e->position().toPoint();
  raise();
}

void TFileObjControlForm::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_ || !parentWidget()) return;
  // Keeps the grabbed point under the pointer. A panel at (100, 50) grabbed at (10, 5) with the
  // pointer now at (30, 5) goes to (130, 55) - (10, 5) = (120, 50).
  QPoint p = mapToParent(e->position().toPoint()) - dragOffset_;
  const QSize room = parentWidget()->size() - size();
  // In a host smaller than the panel the room is negative, for instance 100 - 147 = -47. The inner
  // max turns that into 0, because std::clamp needs an upper bound not below the lower one.
  p.setX(std::clamp(p.x(), 0, std::max(0, room.width())));
  p.setY(std::clamp(p.y(), 0, std::max(0, room.height())));
  move(p);
}

void TFileObjControlForm::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void TFileObjControlForm::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && PanelFileObjControl_image->geometry().contains(e->position().toPoint()))
    OpenFile();
}

void TFileObjControlForm::contextMenuEvent(QContextMenuEvent* e) { PopupMenu->popup(e->globalPos()); }

void TFileObjControlForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0xF4, 0xF6, 0xF9));
  p.setPen(QColor(0x9A, 0xA5, 0xB5));
  // A one-pixel outline is drawn one pixel past the right and bottom of its rectangle, so it is
  // shrunk to stay inside the panel.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace trv::wb
