#pragma once
// "导出PDF...": the sections of the lesson as a PDF, one page per section at the canvas's size
// (one PDF point per canvas pixel), each drawn by the same composition the canvas view paints on
// screen: page background and imported page, grid, ink, logo, floating area and objects.
#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class QLineEdit;
class QRadioButton;

namespace trv::wb {

class TDrawForm;
class TWhiteboard;

// Writes the sections in order. The file is written under a temporary name and renamed when
// complete, so a failure leaves no half PDF (and an older file of that name as it was).
bool WriteSectionsPdf(const std::vector<const TDrawForm*>& sections, const QString& path, QString* error);

// The dialog: which sections ("全部小节", the default, or "当前小节") and the file.
class TPdfExportDialog : public QDialog {
  Q_OBJECT
 public:
  TPdfExportDialog(const QString& suggestedPath, QWidget* parent = nullptr);
  bool CurrentOnly() const;
  QString Path() const;

  QRadioButton* AllSections = nullptr;
  QRadioButton* CurrentSectionOnly = nullptr;
  QLineEdit* FileEdit = nullptr;
};

// Runs the command: the dialog (not blocking the caller), then the export. done(text, file) is
// the notice for a written file; warn(text) a failure for a message box.
void ExportPdfExecute(TWhiteboard& board, QWidget* parent, std::function<void(const QString&, const QString&)> done,
                      std::function<void(const QString&)> warn);

}  // namespace trv::wb
