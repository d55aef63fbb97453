#pragma once
// The object layer of a canvas: TRulerLayer keeps the canvas's vector objects (TRulerBase) in
// z-order, paints them into its own transparent bitmap, answers the mouse in object mode and
// carries the ink undo history of its canvas.
//
// Every kind has a TKindHandler that owns its geometry (derived points, handles, hit polygons),
// its creation and handle drags and its painter. Lines (6), points (7), boxes (8, 9), polygons
// (12) and regular polygons (13) are built in; teaching aids (0-5), pictures (10) and text boxes
// (11) get plain stand-ins that later units replace with RegisterKindHandler(kind, handler) at
// start-up, each in its own file.
#include <QFont>
#include <QImage>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ObjectGeometry.h"
#include "UndoHistory.h"
#include "WbColor.h"

class QPainter;

namespace trv::wb {

enum : uint8_t {
  KindRuler = 0,
  KindAcuteSetSquare = 1,
  KindIsoscelesSetSquare = 2,
  KindProtractor = 3,
  KindAngleGauge = 4,
  KindCompass = 5,
  KindLine = 6,
  KindPoint = 7,
  KindRect = 8,
  KindEllipse = 9,
  KindPicture = 10,
  KindText = 11,
  KindPolygon = 12,
  KindRegularPolygon = 13,
};

enum class TCursorShape { Default, Cross, SizeAll, SizeNWSE, SizeNESW, SizeNS, SizeWE };

// Hit result of the last hit test (HoverHit, PressHit).
enum : uint8_t { HitNone = 0, HitBody = 1, HitHandle = 2 };

// Mouse buttons and modifier keys as the canvas hands them on.
enum TMouseButton : uint8_t { ButtonLeft = 1, ButtonRight = 2, ButtonMiddle = 4 };
enum TShiftState : uint8_t { ShiftNone = 0, ShiftShift = 1, ShiftCtrl = 2, ShiftAlt = 4 };

class TRulerBase {
 public:
  TColor32 MainColor = 0;
  TColor32 ContrastColor = 0;
  TColor32 PenColor = 0;
  int32_t OutlineWidth = 3;
  int32_t Style = 0;
  int32_t PenWidth = 1;
  uint8_t Kind = 0;
  bool Finished = false;
  bool SecondArm = false;
  TPointI P1, P2, P3, P4;
  // Whether P1/P2 were ever given a position. A coordinate sum of 0 is a valid place (e.g.
  // (-30, 30)), so "unset" is tracked explicitly.
  bool P1Set = false;
  bool P2Set = false;
  std::array<TPointI, 4> EdgeMids{};  // top, right, bottom, left
  // Compass only.
  TPointI PencilPrev, PencilTip;
  int32_t LegSpread = 30;
  int32_t LegLength = 380;
  double Angle = 0;
  TPointI DragAnchor;
  int32_t HitPart = 0;  // 1-based handle or polygon number of the last hit test
  std::vector<TRectI> Handles;
  int32_t Alpha = 255;
  bool Filled = false;
  QImage Picture;
  QFont TextFont;
  std::string Text;
  // A picture made by the formula editor keeps what it was typeset from (LaTeX, "#RRGGBB").
  std::string Formula;
  std::string FormulaColour;
  std::vector<TPolygon> HitPolygons;
  bool Selected = false;
  bool CopyMark = false;

  void SetP1(TPointI p) { P1 = p; P1Set = true; }
  void SetP2(TPointI p) { P2 = p; P2Set = true; }
  // Kinds 8 to 11: P3, P4 and EdgeMids from P1 and P2.
  void UpdateBoxPoints();
};

class TRulerLayer;

// What a painter gets: the layer's painter on its bitmap and the layer for fonts and colours.
struct TPaintContext {
  QPainter& painter;
  const TRulerLayer& layer;
  bool highlighted;  // current or selected
};

class TKindHandler {
 public:
  virtual ~TKindHandler() = default;
  // Called by AddObject once the common fields are set: size Handles/HitPolygons, kind data.
  virtual void Init(TRulerBase& o, const std::string& source) const {}
  // Whether the object has its defining points (an object that never got them is dropped by
  // the next AddObject and is not drawn).
  virtual bool IsPlaced(const TRulerBase& o) const { return o.P1Set && o.P2Set; }
  // Recompute derived points, Handles and HitPolygons from the defining points.
  virtual void UpdateGeometry(TRulerBase& o) const = 0;
  virtual void Paint(const TPaintContext& ctx, TRulerBase& o) const = 0;
  // Body hit: sets part to the 1-based polygon number.
  virtual bool HitBody(const TRulerBase& o, TPointI p, int& part) const;
  virtual TCursorShape HandleCursor(const TRulerBase& o, int handle) const { return TCursorShape::Cross; }
  virtual TCursorShape BodyCursor(const TRulerBase& o, int part) const { return TCursorShape::SizeAll; }
  // Creation: mouse-down (P1 coordinates that are still 0 take the mouse), drag, release.
  virtual void CreateDown(TRulerBase& o, TPointI p) const;
  virtual void CreateMove(TRulerBase& o, TPointI p, TPointI pressPoint) const;
  // Returns whether the creation ends with this release (the angle gauge needs two).
  virtual bool CreateUp(TRulerBase& o, TPointI p) const { return true; }
  // Drag of a finished object: body (by dx, dy to point p) and handle.
  virtual void BodyDrag(TRulerBase& o, int dx, int dy, TPointI p) const { Move(o, dx, dy); }
  virtual void HandleDrag(TRulerBase& o, int handle, TPointI p, TPointI pressPoint) const {}
  // Before and after each drag step of a finished object, and at the release that ends the drag,
  // with the layer (the compass keeps acting on the part pressed and draws into the ink here).
  virtual void BeforeDrag(TRulerLayer& layer, TRulerBase& o) const {}
  virtual void AfterDrag(TRulerLayer& layer, TRulerBase& o) const {}
  virtual void DragEnded(TRulerLayer& layer, TRulerBase& o) const {}
  virtual void Move(TRulerBase& o, int dx, int dy) const;
};

// Installs the handler of a kind (replacing the built-in or stand-in one).
void RegisterKindHandler(uint8_t kind, std::unique_ptr<TKindHandler> handler);
const TKindHandler& KindHandler(uint8_t kind);

// The 5-pixel snapping of drags: a coordinate within 5 pixels of the anchor's takes its value.
TPointI SnapToAnchor(TPointI p, TPointI anchor);

class TRulerLayer {
 public:
  // width x height is the canvas; workFolder (with a trailing '/') receives the undo snapshots.
  TRulerLayer(int width, int height, std::string workFolder);
  ~TRulerLayer();
  TRulerLayer(const TRulerLayer&) = delete;
  TRulerLayer& operator=(const TRulerLayer&) = delete;

  // A number unique among the layers made since the program started (file names use it).
  uint64_t Number() const { return number_; }
  const QImage& Bitmap() const { return bitmap_; }
  int Width() const { return bitmap_.width(); }
  int Height() const { return bitmap_.height(); }

  // The ink bitmap of the canvas (not owned); the compass draws into it.
  QImage* InkBitmap = nullptr;
  // The canvas colour (Windows colour value), for contrast colours and the band.
  int32_t CanvasColor = 0xFFFFFF;
  QFont LabelFont;

  // Notifications to the view.
  std::function<void(TCursorShape)> OnCursor;
  std::function<void()> OnChanged;
  std::function<void(TRulerBase&)> OnEditText;  // text editor over a text box

  // Objects, bottom of the z-order first.
  const std::vector<std::unique_ptr<TRulerBase>>& Objects() const { return objects_; }
  TRulerBase* Current = nullptr;
  TRulerBase* Creating = nullptr;
  TRulerBase* Pressed = nullptr;
  bool MenuOpen = false;
  bool MouseIsDown = false;
  uint8_t HoverHit = HitNone;
  uint8_t PressHit = HitNone;
  int32_t PressHandle = 0;
  TPointI LastMouse;
  TPointI PastePoint;
  TPointI BandStart, BandEnd;

  TRulerBase* AddObject(uint8_t kind, TColor32 mainColor, TColor32 contrastColor, TColor32 penColor, int penWidth,
                        int style, const std::string& source);
  // Clipboard text: a 500 x 250 text box at (50, 50) made by a creating drag, so the text
  // editor opens over it; the box becomes current.
  TRulerBase* AddTextObject(const std::string& text, TColor32 color);
  // A picture object at (10, 10) sized to the picture; nullptr when the file is no picture.
  TRulerBase* AddPictureObject(const std::string& fileName);
  // A picture object at (10, 10) in the picture's natural size; nullptr for a null picture.
  TRulerBase* AddPictureImage(const QImage& picture);

  // pressedAtMs: when the press happened by the input's own clock (a press handled late on a busy
  // machine keeps its time); none: now.
  void HandleMouseDown(uint8_t button, uint8_t shift, int x, int y, std::optional<uint64_t> pressedAtMs = {});
  void HandleMouseMove(uint8_t shift, int x, int y);
  void HandleMouseUp(uint8_t button, uint8_t shift, int x, int y);

  TRulerBase* HitTest(TPointI p);
  void MoveObject(TRulerBase* o, int dx, int dy);
  void SetObjectMode(bool enter);
  void SelectNone();
  int SelectedCount() const;
  int MarkSelectedForCopy();
  int MarkedCount() const;
  int PasteMarked(bool atPressPoint);
  bool Reorder(std::string_view word);
  bool Align(std::string_view word);
  void DeleteSelected(TRulerBase* o);
  void ClearObjects();
  void SetColor(TColor32 c);
  void SetAlpha(int a);
  void SetFill(bool filled, TColor32 c, int a);
  // Recolours the current object as the pen colour command does (colours as at creation).
  void ApplyPenColor(int32_t winColor);
  void SetHidden(bool hidden);
  bool Hidden() const { return hidden_; }
  void Repaint();
  void RepaintWithGuides();

  // The rubber band (drawn by the view above this layer while visible).
  bool BandVisible() const { return bandVisible_; }
  TRectI BandRect() const { return band_; }
  TColor32 BandColor() const;
  void UpdateBand(TPointI start, TPointI end, std::string_view word);

  // Undo history of the ink bitmap.
  std::string TakeSnapshot(const QImage& ink);
  std::string StepHistory(QImage& ink, std::string_view word);
  bool ClearHistory() {
    stash_.clear();
    restored_.clear();
    return undo_.ClearHistory();
  }
  int UndoCount() const { return undo_.Count(); }
  int UndoIndex() const { return undo_.Index(); }
  bool CanUndo() const { return undo_.CanUndo(); }
  bool CanRedo() const { return undo_.CanRedo(); }
  TUndoHistory& History() { return undo_; }

  // Clear screen that stays recoverable: the state before it is recorded, ink and objects are
  // cleared and the cleared state recorded; an undo past it brings the objects back too.
  void ClearPageRecoverably(QImage& ink);

 private:
  // Ends the creation of an object added whole (text, picture): it becomes the current one.
  TRulerBase* FinishAdded(TRulerBase* o);
  int IndexOf(const TRulerBase* o) const;
  void PaintGuides(QPainter& p, const TRulerBase& o) const;
  void RemoveUnplaced();

  uint64_t number_;
  QImage bitmap_;
  bool hidden_ = false;
  bool bandVisible_ = false;
  bool bandExists_ = false;
  TRectI band_;
  std::vector<std::unique_ptr<TRulerBase>> objects_;
  TUndoHistory undo_;
  // Objects taken away by a recoverable clear, with the history entry that holds the ink
  // before it.
  std::vector<std::unique_ptr<TRulerBase>> stash_;
  int stashEntry_ = -1;
  // Objects an undo brought back from a clear; a redo over the clear takes them away again.
  // Compared by identity only, never dereferenced.
  std::vector<const TRulerBase*> restored_;
  int restoredEntry_ = -1;
  // The last press on a finished text box, and whether its time came from the input's clock.
  std::optional<uint64_t> lastTextClickMs_;
  bool lastTextClickFromInput_ = false;
};

}  // namespace trv::wb
