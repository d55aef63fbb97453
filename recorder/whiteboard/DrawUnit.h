#pragma once
// A section of the lesson: TDrawForm owns one canvas, a layered bitmap view (TCanvasView) in a
// scroll box. From the bottom: the base bitmap (page background), then the layers in their
// current order (after a reset: GridLayer, InkLayer, LogoLayer, FloatLayer, the object layer),
// then the rubber band, the highlighter preview, the selection frame and the area rectangle.
//
// The page-background unit draws into BaseBitmap (and GridLayer / LogoLayer) through the hooks
// of TWhiteboard (DrawBackground, DrawGridOverlay, ApplyLogo); this unit only clears the base to
// the canvas colour.
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TeachingAidUnit.h"

class QScrollArea;
class QMenu;

namespace trv::wb {

class TWhiteboard;
class TDrawForm;
class TInkPresenter;

struct TBitmapLayer {
  QImage Bitmap;
  QRectF Location;
  bool Visible = true;
  int Tag = 0;
};

enum class TLayerId { Grid, Ink, Logo, Float, Object, Highlight };

// A slide viewer laid over a section (made by the documents units). While the section has no
// page pictures, its steps, page count, current page and page menu pass to the viewer; the
// viewer draws the slide into the section's base bitmap, under the ink and the objects.
class TDocViewer : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void ViewerPreviousStep() = 0;
  virtual void ViewerNextStep() = 0;
  virtual int ViewerSlideCount() const = 0;
  virtual int ViewerCurrentSlide() const = 0;  // 0 while no slide is shown
  virtual void ViewerGoToSlide(int n) = 0;
  virtual QString ViewerPageCaption(int n) const = 0;
  // The base bitmap was cleared (a canvas reset): the slide is drawn again.
  virtual void ViewerRefresh() = 0;
};

class TCanvasView : public QWidget {
  Q_OBJECT
 public:
  explicit TCanvasView(TDrawForm* form);
  // The canvas picture as the view shows it in r (canvas coordinates), all layers blended.
  QImage Grab(const QRect& r) const;
  void Compose(QPainter& p, const QRect& r) const;
  // The view's picture of r as its paint event draws it: the layers, then the highlighter
  // preview, the selection frame and the area rectangle.
  void Paint(QPainter& p, const QRect& r) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void tabletEvent(QTabletEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  TDrawForm* form_;
  double tabletPressure_ = 0;  // of the tablet event that precedes the synthesized mouse event
  bool tabletDown_ = false;
};

class TDrawForm : public QWidget {
  Q_OBJECT
 public:
  TDrawForm(TWhiteboard& board, QWidget* parent = nullptr);
  ~TDrawForm() override;

  TWhiteboard& Board() { return board_; }

  // Controls.
  QScrollArea* ScrollBox = nullptr;
  TCanvasView* PaintBox = nullptr;
  QWidget* ShapePaintBoxDrag = nullptr;  // the canvas-size grip

  // The base bitmap: the page background, canvas-sized, opaque.
  QImage BaseBitmap;
  QColor CanvasColor;

  // Fields of the section.
  TBitmapLayer* SelectedLayer = nullptr;
  bool InkActive = false;
  bool InkHighlighter = false;  // the ink collector draws as the highlighter
  TRulerLayer* ObjectLayer = nullptr;
  bool HighlightLayer = false;                  // the highlighter preview is shown
  std::vector<QPointF> StrokeLine;              // points of the highlighter stroke
  TBitmapLayer InkLayer, LogoLayer, GridLayer, FloatLayer;
  QPoint StartPoint, LastPoint;
  bool MouseDownFlag = false;
  int SavedScrollY = 0;
  int PageNumber = 0;
  std::vector<std::string> PageImages;
  std::string DocumentPath;  // the file the pages came from
  std::string PagesFolder;   // this section's own folder of page pictures, removed with the document
  int InkPageNumber = 1;
  std::vector<TRulerLayer*> PageLayers;  // per document page; entries may be empty
  QPointer<TDocViewer> DocViewer;        // the slide viewer, owned by the section

  QRect ShapeRectMove;  // the dashed area rectangle while an area is dragged out
  bool ShapeRectMoveVisible = false;
  QColor ShapeRectMoveColor = Qt::red;
  int ShapeRectMovePenWidth = 2;

  // The layer order, bottom first.
  const std::vector<TLayerId>& LayerOrder() const { return order_; }
  void BringToFront(TLayerId id);
  void SendToBack(TLayerId id);
  const TBitmapLayer* Layer(TLayerId id) const;

  void ResetCanvas(int width, int height, const QColor& color);
  TRulerLayer* MakeObjectLayer(bool makeCurrent);
  void CenterCanvas();
  void SetDrawingMode(int mode);
  bool SetInkMode(bool on);
  void DropFloatingArea();

  // Document pages.
  int CurrentPage() const;
  int PageCount() const;
  void SwitchDocumentPage();
  void ClearDocument();
  bool PreviousStep();
  bool NextStep();
  void FillPageMenu(QMenu* menu);
  std::string InkFileName(const TRulerLayer& layer) const;

  // Canvas mouse handling in canvas coordinates; pressure 0 for a mouse, 1..4 for a tablet.
  // pressedAtMs: the press event's time (see TRulerLayer::HandleMouseDown).
  void CanvasMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers mods, int x, int y, int pressure,
                       std::optional<uint64_t> pressedAtMs = {});
  void CanvasMouseMove(Qt::KeyboardModifiers mods, int x, int y, int pressure);
  void CanvasMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers mods, int x, int y);
  void CanvasDoubleClick();
  void CanvasWheel(int delta);
  // The selection frame around the floating area.
  void WrapInSelectionFrame(TBitmapLayer* layer);
  QRectF SelectionFrameRect() const;
  int SelectionFrameHandleAt(QPointF p) const;  // -1 none, 0 body, 1..8 handles
  // Repaints a part of the canvas (canvas coordinates).
  void UpdateCanvas(const QRect& r);
  void UpdateCanvas();
  // Shows a part of the canvas that the pen just changed on screen at once, without waiting for
  // the X server (see TInkPresenter); the usual repaint where that cannot be done.
  void PresentCanvas(const QRect& r);
  void ApplyCursor(Qt::CursorShape shape);
  void ApplyToolCursor();

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend class TCanvasView;
  void FreeLayers();
  void PlaceGrip();
  void DrawPenSegment(QPointF from, QPointF to, double width);
  void PressureStroke(int x, int y, int pressure);
  void EraseSquare(int x, int y);
  void RecordSnapshot();
  void InkCollectorStroke();

  TWhiteboard& board_;
  QWidget* container_ = nullptr;
  TInkPresenter* inkPresenter_ = nullptr;  // owned by PaintBox
  std::vector<TLayerId> order_;
  std::vector<std::unique_ptr<TRulerLayer>> ownedLayers_;
  // Selection frame drag.
  int frameHandle_ = -1;
  QPointF frameStart_;
  QRectF frameStartRect_;
  // Canvas-size grip drag.
  bool gripDown_ = false;
  // Our own ink collector (ink mode): the stroke being collected.
  std::vector<QPointF> inkStroke_;
  bool inkDown_ = false;
};

}  // namespace trv::wb
