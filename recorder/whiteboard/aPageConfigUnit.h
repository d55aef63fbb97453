#pragma once
// The section properties dialog ("小节选项"): the canvas size of a section, chosen from the
// display resolutions or typed in, and the canvas reset that applies it.
//
// Wiring: ConnectSectionProperties(board, sectionMenu, resolutions) connects the "属性" item of
// the section menu (pmPagesMgr); resolutions gives the primary display's modes (XRandR,
// trv::platform::PrimaryDisplayModes, distinct and ordered by width).
#include <QDialog>
#include <QSize>
#include <QStringList>

#include <functional>
#include <vector>

class QLineEdit;
class QListWidget;
class QGroupBox;
class QMenu;

namespace trv::wb {

class TDrawForm;
class TWhiteboard;

inline constexpr int kMinCanvasSide = 1;
inline constexpr int kMaxCanvasSide = 10000;

// The reference list: every resolution as "w x h" without repeats, then "800 x 600" and
// "适应屏幕尺寸", each with the size it stands for (none for the last, which fits the screen).
struct TCanvasReference {
  QString text;
  QSize size;
};
std::vector<TCanvasReference> CanvasReferences(const std::vector<QSize>& resolutions);
// A canvas side typed into the dialog: an integer from 1 to 10000.
bool ParseCanvasSide(const QString& text, int& value);
// Whether the layers of a canvas of this size can be allocated now.
bool CanAllocateCanvas(int width, int height);

class TaPageConfigForm : public QDialog {
  Q_OBJECT
 public:
  TaPageConfigForm(const QString& sectionCaption, QSize canvasSize, const QColor& canvasColor,
                   const std::vector<QSize>& resolutions, QSize fitSize, QWidget* parent = nullptr);

  QLineEdit* EditWidth = nullptr;
  QLineEdit* EditHeight = nullptr;
  QListWidget* lbCanvasRef = nullptr;
  QGroupBox* gbCanvasColor = nullptr;

  // Message hooks; default to message boxes with the application title.
  std::function<bool(const QString&)> Confirm;
  std::function<void(const QString&)> Warn;

  int CanvasWidth() const { return width_; }
  int CanvasHeight() const { return height_; }
  QColor CanvasColor() const { return color_; }

  void lbCanvasRefClick();
  void ButtonOKClick();

 private:
  QSize fitSize_;
  QColor color_;
  int width_ = 0;
  int height_ = 0;
};

// Applies a size to a section: a clear message and no change when the layers cannot be
// allocated; otherwise ResetCanvas, the logo, the scroll position at the top-left and the canvas
// centred. Returns whether the section was reset.
bool ApplyCanvasSize(TWhiteboard& board, TDrawForm& form, int width, int height, const QColor& color);
// Opens the dialog for the current section and applies it on OK.
bool ShowPageConfig(TWhiteboard& board, const std::vector<QSize>& resolutions);
void ConnectSectionProperties(TWhiteboard& board, QMenu* sectionMenu, std::function<std::vector<QSize>()> resolutions);

}  // namespace trv::wb
