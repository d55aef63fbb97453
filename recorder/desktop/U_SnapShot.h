#pragma once
// The screenshot tool: a full-screen window over a frozen picture of the desktop, darkened
// outside the selection. The teacher drags a rectangle, picks the window under the mouse with a
// click, or draws a free outline; adjusts the rectangle by its eight handles; annotates it with a
// pen, rectangles, ellipses, arrows and an area eraser; then copies it, saves it, or finishes,
// which hands a picture file to the section.
//
// TSnapRect is the selection's state machine, plain C++ so that tests and benchmarks drive it
// directly; TfrmSnapShot paints everything from that state (no XOR drawing).
#include <QImage>
#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QMenu;
class QAction;
class QToolButton;
class QLabel;

namespace trv::desktop {

enum TSelectState : uint8_t { SelectIdle = 1, SelectDrawing = 2, SelectSelected = 4, SelectAdjusting = 8 };

class TSnapRect {
 public:
  // The logical screen size (the window's size).
  void SetScreenSize(int w, int h) { screenW_ = w, screenH_ = h; }

  QPoint MousePos;
  QPoint Corner1, Corner2;
  QPoint DragStart, DragNow;
  uint8_t SelectState = SelectIdle;
  std::array<QRect, 9> HitAreas{};
  int HitIndex = -1;
  bool Editing = false;

  // The selected rectangle (left, top, width, height).
  QRect Bounds() const { return bounds_; }
  // The window finder sets the bounds directly (the corners stay as they are).
  void SetBounds(const QRect& r) { bounds_ = r; }

  void ResetSelection();
  void ApplyCorners();

  // Mouse messages in window coordinates. The cursor shape the window should show comes back
  // from MouseMove (Qt::CursorShape as int).
  void MouseDown(QPoint p);
  int MouseMove(QPoint p);
  void MouseUp(QPoint p);
  // True when the double click finishes the screenshot.
  bool DoubleClick(QPoint p);

  // Called when the tool bar is to follow the selection (ApplyCorners on a large selection, a
  // mouse move over a selected rectangle).
  std::function<void()> OnPlaceToolbar;
  // The first left press ends the window finder.
  std::function<void()> OnStopFinder;
  // Whether the tool bar may be placed (its tag is 1 once a selection was hovered).
  bool ToolbarTag = false;

 private:
  QRect bounds_;
  int screenW_ = 0, screenH_ = 0;
};

// Where the tool bar of size t goes for selection s on a w x h screen.
QPoint PlaceToolbar(const QRect& s, QSize t, int w, int h);

// The smallest of the rectangles (later ones win ties) that contains p; empty when none does.
QRect FindWindowRect(const std::vector<QRect>& rects, QPoint p);

// The piece of `screen` inside a closed outline (odd-even rule), cut to the outline's bounding
// box; pixels outside the outline are transparent. The outline's own pixels always belong to it,
// so a one-pixel-wide outline still gives a picture. Null when all points lie within 2 x 2.
QImage CutOutline(const QImage& screen, const std::vector<QPoint>& points);

// The tool's drawing tools.
enum TDrawingTool : int8_t {
  ToolPen = 0,
  ToolArrow = 3,
  ToolRectangle = 5,
  ToolEllipse = 6,
  ToolAreaEraser = 12,
  ToolOutline = -1,
  ToolOutlineDone = -2
};

// A line with a filled arrow head at `to` (10 pixels back, 25 degrees either side).
void DrawArrow(QPainter& p, QPointF from, QPointF to);

class TfrmSnapShot : public QWidget {
  Q_OBJECT
 public:
  // Grabs the screen at once (before the window is ever shown). withFinder: hovering picks
  // windows (the main window was put away first).
  explicit TfrmSnapShot(bool withFinder, QWidget* parent = nullptr);
  ~TfrmSnapShot() override;

  // Shows the window over the whole screen and takes the keyboard, so that Esc works without a
  // window manager.
  void ShowTool();

  // Where finished pictures are written (a private temporary folder) and who takes them; the
  // file is deleted after OnPicture returns, whatever it did with it.
  QString TempFolder;
  std::function<void(const QString& file)> OnPicture;
  // Called when the tool closes and the main window should come back.
  std::function<void()> OnRestoreMainWindow;
  bool RestoreMainWindow = false;

  TSnapRect& Selection() { return sel_; }
  const QImage& CaptureBitmap() const { return capture_; }
  std::vector<QRect> WindowRects;
  int8_t DrawingTool = ToolPen;
  QColor PenColor = Qt::red;
  int PenWidth = 1;
  QWidget* ImDrawTools = nullptr;
  QMenu* pmScreenCopyAction = nullptr;
  QLabel* ImDrawLabel = nullptr;
  QAction* Action(const QString& objectName) const;

  // Commands.
  void SnapRectSnapOK();
  void SnapRectCancel();
  void CopySelection();
  void SaveSelectionAs();
  // Writes the selection with its annotations; the format follows the name's extension (BMP for
  // unknown ones). Returns whether the file was written.
  bool WriteSelection(const QString& file) const;
  void BeginAnnotation(int8_t tool);
  void BeginOutline();
  // The selection with its annotations, as finishing and Save as take it.
  QImage SelectionPicture() const;
  QImage Annotations() const { return imDraw_; }
  const std::vector<QPoint>& OutlinePoints() const { return outline_; }

  // Paints one frame into `target` (window-sized); the benchmark calls it directly.
  void PaintFrame(QPainter& p, const QRect& dirty) const;
  // One mouse move as the window handles it (without the repaint).
  void RouteMouseMove(QPoint p);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void CaptureScreen();
  void BuildToolbar();
  void BuildMenu();
  void PlaceToolbarNow();
  QRect InfoBox() const;
  void AnnotationPress(QPoint p);
  void AnnotationMove(QPoint p);
  void AnnotationRelease(QPoint p);
  void SetCursorShape(int shape);

  TSnapRect sel_;
  QImage capture_;  // the frozen screen
  QImage dimmed_;   // the frozen screen blended over black at 100 / 255
  QImage imDraw_;   // annotations over the selection, transparent where none
  bool imDrawVisible_ = false;
  bool outlineMode_ = false;
  bool finder_ = false;
  bool drawing_ = false;
  QPoint start_, last_, shapeEnd_;
  std::vector<QPoint> outline_;
  bool closed_ = false;
  bool draggingToolbar_ = false;
  QPoint toolbarDrag_;
};

}  // namespace trv::desktop
