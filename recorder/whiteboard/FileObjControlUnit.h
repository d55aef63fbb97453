#pragma once
// An attachment on a section: a small panel standing for a file (its icon, name and size) that
// the teacher moves with the mouse and opens with a double click on the icon or "打开附件".
//
// Files are opened through the desktop's file associations, never run directly; a file that
// would run as a program (executable, script, .desktop launcher) is opened only after the
// teacher confirmed a question that shows its full path.
#include <QPoint>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;

namespace trv::wb {

// Whether opening the file through the desktop may run code: executable bits, launchers,
// scripts and programs by name or by content.
bool IsRunnableFile(const QString& path);

class TFileObjControlForm : public QWidget {
  Q_OBJECT
 public:
  // A panel for `file` at `at` in `host`; nullptr when the file does not exist.
  static TFileObjControlForm* Create(QWidget* host, const QString& file, QPoint at);

  const QString& FilePath() const { return path_; }
  QLabel* PanelFileObjControl_image = nullptr;
  QLabel* PanelFileObjControl_filename = nullptr;
  QLabel* PanelFileObjControl_filesize = nullptr;
  QMenu* PopupMenu = nullptr;

  // "打开附件": opens the file through the desktop (asking first for runnable files). Returns
  // whether it was handed to the desktop.
  bool OpenFile();
  // "删除附件".
  void DeleteAttachment();

  // Asks whether to open a runnable file; the default shows a Yes/No question.
  static std::function<bool(QWidget* parent, const QString& path)> ConfirmRunnable;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  TFileObjControlForm(QWidget* host, const QString& file);
  QString path_;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace trv::wb
