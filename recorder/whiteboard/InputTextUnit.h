#pragma once
// Text boxes on a section: "文 字" starts a box that the teacher drags; the text-entry window
// TInputTextForm then opens over it (and again on a double press on a finished box). The window
// is made once per whiteboard and reused for every box.
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>

#include <vector>

#include "WhiteboardUnit.h"

class QPlainTextEdit;
class QPushButton;

namespace trv::wb {

class TDrawForm;
class TRulerLayer;
class TRulerBase;

class TInputTextForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kButtonColumn = 28;
  static constexpr int kMinWidth = 100, kMinHeight = 50;

  explicit TInputTextForm(QWidget* owner);
  ~TInputTextForm() override;

  // Places the window over the box, fills the memo from the box and remembers the box.
  void EditText(TDrawForm& section, TRulerLayer& layer, TRulerBase& object);
  // "确定": the memo's text, font and colour go into the remembered box (when it still exists),
  // then the window closes.
  void Confirm();
  // "字体": the font dialog preset with the memo's font and colour.
  void ChooseFont();
  // The size grip's rule: never narrower than 100 or lower than 50.
  static QSize GripSize(QSize current, QPoint delta);

  // The box being edited, or nullptr when it was deleted (or its section closed).
  TRulerBase* EditedObject() const;

  QPlainTextEdit* Memo = nullptr;
  QPushButton* FontButton = nullptr;
  QPushButton* OkButton = nullptr;
  QWidget* ImageResize = nullptr;
  QColor MemoColor;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void SetMemoColor(const QColor& c);
  void Forget();

  QPointer<TDrawForm> section_;
  TRulerLayer* layer_ = nullptr;
  TRulerBase* object_ = nullptr;
  QPointer<QWidget> watchedCanvas_;
  QPoint gripPress_;
  QMetaObject::Connection sectionGone_;
};

// Installs the whiteboard's text editor hook (one TInputTextForm per whiteboard, owned by its
// dock panel) and returns "文 字" and "公式" for the main window's wiring.
std::vector<TWhiteboardCommand> TextCommands(TWhiteboard& board);

// The whiteboard's text-entry window once it was made, else nullptr (tests look at it).
TInputTextForm* InputTextForm(TWhiteboard& board);

}  // namespace trv::wb
