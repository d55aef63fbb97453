#pragma once
// Document import into sections.
//
// TDocumentImport is the import command ("导入文档" / "清空文档" / "调整大小") with its chooser
// panel and "insert document". TImportExForm is the import window: it runs pagepress as our own
// child (QProcess, an argument list), shows its progress, lists the pages with ticks and moves
// the ticked ones into the current section, into the section's own page folder.
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>

#include <functional>

#include "GetPPTCloudExUnit.h"

class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace trv::wb {
class TDrawForm;
class TWhiteboard;
}  // namespace trv::wb

namespace trv::docs {

// What the import needs of the main window.
struct TDocumentHost {
  QWidget* mainWindow = nullptr;
  std::function<QString()> title;
  std::function<void(const QString& text, const QString& link)> showSystemMessage;
  std::function<void(const QString& text)> showWarning;
  std::function<int()> bottomToolbarHeight;
  std::function<void()> selectPen;  // the pen tool (actsbLine)
  // Where pagepress lives: beside the program.
  std::function<QString()> pagepressPath;
};

// The page list: one row per page with a tick, " 第 N 页" and, hidden, the picture's path.
// A row dragged onto another swaps caption and path with it.
class TPageList : public QTreeWidget {
  Q_OBJECT
 public:
  explicit TPageList(QWidget* parent);
  void AddPage(int n, const QString& path);
  QString PathAt(int row) const;
  bool TickedAt(int row) const;
  void SwapRows(int a, int b);

 protected:
  void dropEvent(QDropEvent* e) override;
};

class TImportExForm : public QWidget {
  Q_OBJECT
 public:
  TImportExForm(const TDocumentHost& host, wb::TWhiteboard& board, const QString& document, QWidget* parent);
  ~TImportExForm() override;

  // The start message: runs pagepress and fills the list when it ends.
  void StartImport();
  // "开始导入": the ticked pages become the current section's pages; the window closes.
  void Transfer();
  // "另存为图片" into folder; asks before replacing files that exist there.
  void SaveAsPictures(const QString& folder);
  void SelectAll();
  void InvertSelection();
  bool Importing() const { return process_ && process_->state() != QProcess::NotRunning; }

  // Controls, by their designer names.
  TPageList* ViewFiles = nullptr;
  QLabel* LabelViewFile = nullptr;
  QWidget* InfoPanel = nullptr;
  QLabel* ProgressBarLabel = nullptr;
  QProgressBar* sGauge1 = nullptr;
  QWidget* PanelNoImagePrinter = nullptr;
  QLineEdit* InstallCommand = nullptr;
  QPushButton* ButtonNewInport = nullptr;
  QPushButton* ButtonNewInportEx = nullptr;
  QMenu* PopupMenu1 = nullptr;

  // The command that installs LibreOffice on this system.
  static QString OfficeInstallCommand();

 signals:
  void ImportFinished();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  void ReadProgress();
  void ImportEnded(int exitCode, QProcess::ExitStatus status);
  void FillList(const QStringList& pages);
  void ShowDriverMissing();
  void EndChild();

  TDocumentHost host_;
  wb::TWhiteboard& board_;
  QString document_;
  QString base_;
  bool closing_ = false;
  QProcess* process_ = nullptr;
  QByteArray output_;
  int pageCount_ = 0;
  int pagesWritten_ = 0;
  int documentPages_ = 0;  // the document's page count when it holds more than are converted
  QPoint dragOffset_;
};

class TDocumentImport : public QObject {
  Q_OBJECT
 public:
  TDocumentImport(const TDocumentHost& host, wb::TWhiteboard& board, QObject* parent);
  ~TDocumentImport() override;

  // The caption the import command shows for the current section.
  QString ImportCaption() const;
  // A click on the import command, acting by the caption it shows.
  void actInsertPointViewExecute();
  // Insert document (path, kind) on the current section; kind "PPT", "SWF" or "DOC".
  void InsertDocument(const QString& path, const QString& kind);

  TGetPPTCloudExForm* Chooser() const { return chooser_; }
  TImportExForm* ImportWindow() const { return window_; }

  // Set by the slide viewers and the cloud library once they exist. Without a slide viewer a
  // presentation is imported as pages.
  std::function<bool(wb::TDrawForm&, const QString& file, const QString& kind)> CreateViewer;
  std::function<void()> BrowseCloud;
  // The viewer size panel ("调整大小").
  std::function<void()> ShowViewerSize;

 private:
  TDocumentHost host_;
  wb::TWhiteboard& board_;
  QPointer<TGetPPTCloudExForm> chooser_;
  QPointer<TImportExForm> window_;
};

// Shows a document page on a section: the base picture is cleared first, so a short page never
// shows the page before it underneath; slides fill the canvas width from its left edge.
void ShowDocumentPage(wb::TDrawForm& form, const std::string& file);

}  // namespace trv::docs
