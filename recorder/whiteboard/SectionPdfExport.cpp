/*
 * Exports whiteboard sections to a PDF with one page per section, each page as large as its
 * canvas. The dialog collects the scope and the path, and its acceptance gathers the sections and
 * starts the writing. Each section is flattened to an image, and the parts that differ from the
 * page colour are then placed on the PDF page. The document grows in a temporary file beside the
 * target and takes the target's name once it is complete. The outcome goes to the caller's
 * callbacks, since the dialog is still open when the export call returns.
 */
#include "SectionPdfExport.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>

#include "DrawUnit.h"
#include "WhiteboardUnit.h"

namespace trv::wb {

namespace {

// ExactMatch keeps a canvas that is close to a standard paper size from being snapped to it, and
// zero margins let the drawing start at the page corner.
QPageLayout CanvasPage(const QSize& canvas) {
  return QPageLayout(QPageSize(QSizeF(canvas), QPageSize::Point, QString(), QPageSize::ExactMatch),
                     QPageLayout::Portrait, QMarginsF(0, 0, 0, 0));
}

QSize CanvasSize(const TDrawForm& f) { return f.BaseBitmap.isNull() ? f.PaintBox->size() : f.BaseBitmap.size(); }

// Draws the page picture: the page colour as a plain fill, then what lies on it as pictures of
// the runs of rows that hold more than that colour, each cut to the columns that do. A lesson's
// page is mostly empty, and every byte of a picture is compressed on the way into the file. Runs
// are never adjacent, so no seam between two pictures can show in a viewer's zoom.
void DrawPage(QPainter& painter, const QImage& page, QRgb colour) {
  // The top byte is forced to opaque here and in the pixel comparisons, so a difference in alpha
  // alone never counts as content.
  colour |= 0xFF000000u;
  painter.fillRect(page.rect(), QColor::fromRgb(colour));
  const int w = page.width(), h = page.height();
  constexpr int kJoinRows = 8;  // runs closer than this are one picture
  // Widens left and right to cover the row's content and returns true, or leaves both alone and
  // returns false for a blank row. Calling it row after row therefore gathers the columns of a
  // whole run. It reads pixels as QRgb, so the page must be in a 32-bit format.
  auto rowSpan = [&](int y, int& left, int& right) {
    const QRgb* row = reinterpret_cast<const QRgb*>(page.constScanLine(y));
    int x0 = 0;
    while (x0 < w && (row[x0] | 0xFF000000u) == colour) ++x0;
    if (x0 == w) return false;
    // The scan from the right needs no bound, because the pixel at x0 is known to differ and stops
    // it.
    int x1 = w - 1;
    while ((row[x1] | 0xFF000000u) == colour) --x1;
    left = std::min(left, x0);
    right = std::max(right, x1);
    return true;
  };
  int y = 0;
  while (y < h) {
    int left = w, right = -1;
    while (y < h && !rowSpan(y, left, right)) ++y;
    if (y == h) break;
    const int top = y;
    int bottom = y, empty = 0;
    // With content in rows 10, 11 and 15, the gap of three is bridged and one picture covers rows
    // 10 to 15. With content in rows 10, 11 and 20, the eight blank rows 12 to 19 end the run, so
    // the first picture covers rows 10 and 11 and the next starts at 20. Blank rows at the end of
    // a run stay out, as bottom moves on content alone.
    for (++y; y < h && empty < kJoinRows; ++y) {
      if (rowSpan(y, left, right)) {
        bottom = y;
        empty = 0;
      } else {
        ++empty;
      }
    }
    const QRect run(QPoint(left, top), QPoint(right, bottom));
    painter.drawImage(run.topLeft(), page.copy(run));
    // Continues just below the last row drawn; the blank rows already counted are skipped again at
    // the top of the loop.
    y = bottom + 1;
  }
}

}  // namespace

// Needs a non-null error, which is filled in on failure and left alone on success. The sections
// must not be null and must stay alive during the call.
bool WriteSectionsPdf(const std::vector<const TDrawForm*>& sections, const QString& path, QString* error) {
  if (sections.empty()) {
    *error = QStringLiteral("没有可导出的小节");
    return false;
  }
  const QFileInfo target(path);
  // For lesson.pdf this is .lesson.pdf.part in the same folder, so the final rename does not cross
  // folders. A leftover from an earlier run is removed first.
  const QString temp = target.absoluteDir().filePath(QLatin1Char('.') + target.fileName() + QStringLiteral(".part"));
  QFile::remove(temp);
  {
    // Writer and painter live in an inner scope, so the file is closed before its size is checked
    // and it is renamed.
    QPdfWriter writer(temp);
    writer.setCreator(QStringLiteral("Mirevo"));
    // One point per canvas pixel: the page is exactly the canvas.
    writer.setResolution(72);
    // Beginning to paint opens the first page, so its size must be set beforehand. Later pages
    // likewise get their layout before newPage, which applies it.
    writer.setPageLayout(CanvasPage(CanvasSize(*sections.front())));
    QPainter painter;
    if (!painter.begin(&writer)) {
      *error = QStringLiteral("无法创建文件 ") + path;
      return false;
    }
    // Ink and pictures as they are (Flate), not as JPEG: hand-writing must stay sharp.
    painter.setRenderHint(QPainter::LosslessImageRendering);
    for (size_t i = 0; i < sections.size(); ++i) {
      const TDrawForm& f = *sections[i];
      const QSize size = CanvasSize(f);
      if (i > 0) {
        writer.setPageLayout(CanvasPage(size));
        if (!writer.newPage()) {
          painter.end();
          *error = QStringLiteral("写入PDF失败");
          QFile::remove(temp);
          return false;
        }
      }
      // The page flattened first, as the screen shows it: drawn layer by layer, each layer
      // would be a canvas-sized picture with its own alpha mask, several times the bytes to
      // compress for the same look.
      QImage page(size, QImage::Format_RGB32);
      {
        // This painter has its own scope so that it has finished with the image before DrawPage
        // reads the pixels.
        QPainter flat(&page);
        f.PaintBox->Compose(flat, page.rect());
      }
      DrawPage(painter, page, f.CanvasColor.rgb());
    }
    if (!painter.end()) {
      *error = QStringLiteral("写入PDF失败");
      QFile::remove(temp);
      return false;
    }
  }
  QFile written(temp);
  if (!written.exists() || written.size() == 0) {
    *error = QStringLiteral("写入PDF失败");
    QFile::remove(temp);
    return false;
  }
  // QFile::rename does not replace an existing file, so the old target has to go first. That
  // happens after the new document is known to exist and not to be empty.
  QFile::remove(path);
  if (!written.rename(path)) {
    *error = QStringLiteral("无法保存文件 ") + path + QStringLiteral(" (") + written.errorString() + QLatin1Char(')');
    QFile::remove(temp);
    return false;
  }
  return true;
}

TPdfExportDialog::TPdfExportDialog(const QString& suggestedPath, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PdfExportDialog"));
  setWindowTitle(QStringLiteral("导出PDF"));
  auto* outer = new QVBoxLayout(this);
  AllSections = new QRadioButton(QStringLiteral("全部小节"), this);
  AllSections->setObjectName(QStringLiteral("AllSections"));
  // Radio buttons with the same parent exclude one another, so checking this one gives the pair a
  // definite choice from the start.
  AllSections->setChecked(true);
  CurrentSectionOnly = new QRadioButton(QStringLiteral("当前小节"), this);
  CurrentSectionOnly->setObjectName(QStringLiteral("CurrentSectionOnly"));
  outer->addWidget(AllSections);
  outer->addWidget(CurrentSectionOnly);
  auto* fileRow = new QHBoxLayout;
  FileEdit = new QLineEdit(suggestedPath, this);
  FileEdit->setObjectName(QStringLiteral("FileEdit"));
  FileEdit->setMinimumWidth(320);
  auto* browse = new QPushButton(QStringLiteral("浏览..."), this);
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getSaveFileName(this, windowTitle(), FileEdit->text(), QStringLiteral("PDF (*.pdf)"));
    if (!chosen.isEmpty()) FileEdit->setText(chosen);
  });
  fileRow->addWidget(FileEdit, 1);
  fileRow->addWidget(browse);
  outer->addLayout(fileRow);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("buttonOk"));
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("buttonCancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  outer->addWidget(buttons);
}

bool TPdfExportDialog::CurrentOnly() const { return CurrentSectionOnly->isChecked(); }

QString TPdfExportDialog::Path() const {
  QString p = FileEdit->text().trimmed();
  // The suffix test ignores case: lesson.PDF stays as it is, while lesson.v2 becomes
  // lesson.v2.pdf. An empty entry stays empty, and the export then does nothing.
  if (!p.isEmpty() && !p.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) p += QStringLiteral(".pdf");
  return p;
}

// Returns as soon as the dialog is shown. The callbacks are copied into the accept handler, so
// they must remain callable until the dialog is gone; either may be empty.
void ExportPdfExecute(TWhiteboard& board, QWidget* parent, std::function<void(const QString&, const QString&)> done,
                      std::function<void(const QString&)> warn) {
  if (board.SectionCount() == 0) return;
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  const QString suggested =
      QDir(folder).filePath(QStringLiteral("课件") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")) +
                            QStringLiteral(".pdf"));
  auto* dialog = new TPdfExportDialog(suggested, parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The board can be destroyed while the dialog is open, so the handler holds a guarded pointer
  // and gives up if it has become null.
  QPointer<TWhiteboard> boardRef(&board);
  QObject::connect(dialog, &QDialog::accepted, dialog, [dialog, boardRef, done, warn] {
    if (!boardRef) return;
    const QString path = dialog->Path();
    if (path.isEmpty()) return;
    // Sections are collected on acceptance, so those added or removed while the dialog was open
    // are accounted for. If none is found, WriteSectionsPdf reports that as an error and it goes
    // to warn.
    std::vector<const TDrawForm*> sections;
    if (dialog->CurrentOnly()) {
      if (const TDrawForm* f = boardRef->CurrentSection()) sections.push_back(f);
    } else {
      for (int i = 0; i < boardRef->SectionCount(); ++i) {
        if (const TDrawForm* f = boardRef->Section(i)) sections.push_back(f);
      }
    }
    QString error;
    if (WriteSectionsPdf(sections, path, &error)) {
      if (done) done(QStringLiteral("生成PDF文件：") + path, path);
    } else if (warn) {
      warn(QStringLiteral("导出PDF失败(") + error + QStringLiteral(")。"));
    }
  });
  dialog->open();
}

}  // namespace trv::wb
