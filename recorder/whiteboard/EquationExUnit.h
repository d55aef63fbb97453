#pragma once
// The formula editor "公式编辑器": the teacher types LaTeX, a preview follows after a short
// pause (typeset on a worker, so the window never waits), and "确 定(O)" puts the formula on the
// section as a picture in the pen colour.
#include <QDialog>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

#include "WhiteboardUnit.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace trv::wb {

class TFormulaWorker;
struct TFormulaResult;

class TEquationExForm : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 798, kClientHeight = 655;
  static constexpr int kPreviewPauseMs = 400;

  explicit TEquationExForm(QWidget* parent = nullptr);
  ~TEquationExForm() override;

  // The formula to start with and the colour ("#RRGGBB") it is drawn in.
  void SetFormula(const QString& latex, const QString& colourText);
  QString Formula() const;
  // The picture of the current formula once typeset (null before, or after an error).
  const QImage& Picture() const { return picture_; }
  QString ErrorText() const;
  // Whether a preview is being typeset.
  bool Busy() const { return waitingTicket_ != shownTicket_; }

  QPlainTextEdit* Edit = nullptr;
  QLabel* Preview = nullptr;
  QLabel* ErrorLine = nullptr;
  QPushButton* OkButton = nullptr;
  QToolButton* CloseButton = nullptr;
  QWidget* TitleStrip = nullptr;

 signals:
  void PreviewReady();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void StartPreview();
  void Delivered(uint64_t ticket, const TFormulaResult& result);
  void OkPressed();

  QColor colour_;
  QImage picture_;
  QString pictureFormula_;
  QString waitingFormula_;
  QTimer* pause_ = nullptr;
  uint64_t waitingTicket_ = 0;
  uint64_t shownTicket_ = 0;
  bool okPending_ = false;
  std::unique_ptr<TFormulaWorker> worker_;
};

// "公式": opens the editor over the main window as the settings place it, remembers the formula
// and position on "确 定(O)" and inserts the picture into the current section.
void ShowEquationEditor(TWhiteboard& board);

// "#" and the colour as six upper-case hexadecimal digits, red first.
QString ColourText(QColor c);

}  // namespace trv::wb
