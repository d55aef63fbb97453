#pragma once
// The screen pen's floating toolbar: pen, highlighter, eraser, clear, width, colour, cancel and
// close, over the drawing window TScreenPenControlForm. Both windows are made on first use and
// live until the program ends, so strokes, colour and width survive every state change.
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "ScreenPenControlUnit.h"

class QMenu;
class QToolButton;

namespace trv::desktop {

class TDesktopPicture;

class TScreenPenToolsForm : public QWidget {
  Q_OBJECT
 public:
  explicit TScreenPenToolsForm(TScreenPenControlForm* overlay);
  ~TScreenPenToolsForm() override;

  // The one toolbar of the program (and its drawing window), made on first use.
  static TScreenPenToolsForm* Instance();
  static TScreenPenToolsForm* Existing();
  // Shows the toolbar at topLeft (kept on the screen) and presses "笔".
  static TScreenPenToolsForm* Open(QPoint topLeft);
  // Screen recording: the toolbar alone, at the screen's top-right corner.
  static TScreenPenToolsForm* OpenForScreenRecording(QPoint topLeft);

  TScreenPenControlForm* Overlay() const { return overlay_; }
  QToolButton* Button(const QString& objectName) const;
  // The width number (1 to 9) chosen in the "粗细" menu.
  int WidthNumber() const;

  // The commands of the buttons.
  void buttonPenClick();
  void buttonHighlighterClick();
  void buttonEraserClick();
  void buttonClearClick();
  void buttonDefaultClick();  // "取消"
  void buttonCloseClick();    // "关闭"
  void WidthItemClick(int tag);
  void SetColor(const QColor& color);
  // Moves the toolbar, keeping all of it on the screen.
  void MoveOnScreen(QPoint topLeft);

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  QToolButton* AddButton(const QString& name, const QString& caption);
  void BuildWidthMenu();
  void ShowOverlay();
  void Refresh();

  QPointer<TScreenPenControlForm> overlay_;
  std::unique_ptr<TDesktopPicture> picture_;
  QMenu* widthMenu_ = nullptr;
  QToolButton* buttonLines_ = nullptr;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace trv::desktop
