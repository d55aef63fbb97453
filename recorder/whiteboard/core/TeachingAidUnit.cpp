/*
 * Keeps the objects drawn on a whiteboard page in z-order, turns mouse input into creating,
 * selecting and dragging them, and renders them into one transparent bitmap. What differs per kind
 * sits in stateless-looking const handlers found through a locked table, while the object itself
 * carries points, colours and flags. A press stores what was hit, moves act on that stored hit,
 * and the release ends the drag or finishes the new object. Changes to points must be followed by
 * UpdateGeometry before hit testing, and a repaint makes them visible. Clearing a page can be
 * undone because the removed objects are stashed alongside the ink history.
 */
#include "TeachingAidUnit.h"

#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include "PageImage.h"
#include "Paths.h"
#include "PictureLoader.h"

namespace trv::wb {

namespace {
// Incremented before use, so the first layer gets 1. Being atomic, it gives distinct numbers even
// to layers built on different threads.
std::atomic<uint64_t> g_layerNumbers{0};

// fromRgba keeps the alpha byte, which the plain QColor constructor taking a QRgb would replace
// with full opacity.
QColor ToQColor(TColor32 c) { return QColor::fromRgba(c); }
}  // namespace

// P1 and P2 are opposite corners and the rest is derived from them. With P1 (10, 10) and P2 (110,
// 60), P3 is (110, 10), P4 is (10, 60) and the middles are (60, 10), (110, 35), (60, 60) and (10,
// 35). P3 and P4 must be set first because the middles read them.
void TRulerBase::UpdateBoxPoints() {
  P3 = {P2.x, P1.y};
  P4 = {P1.x, P2.y};
  EdgeMids[0] = {P1.x + (P3.x - P1.x) / 2, P1.y};
  EdgeMids[1] = {P2.x, P3.y + (P2.y - P3.y) / 2};
  EdgeMids[2] = {P1.x + (P3.x - P1.x) / 2, P2.y};
  EdgeMids[3] = {P1.x, P1.y + (P4.y - P1.y) / 2};
}

// Each axis snaps on its own when it is less than 5 pixels off: with the anchor at (100, 100), the
// point (104, 105) becomes (100, 105).
TPointI SnapToAnchor(TPointI p, TPointI anchor) {
  if (std::abs(p.x - anchor.x) < 5) p.x = anchor.x;
  if (std::abs(p.y - anchor.y) < 5) p.y = anchor.y;
  return p;
}

// The part number is the polygon index plus one, and the first polygon containing the point wins.
// On a miss, part is left as the caller set it. HitPolygons must be current, which is why HitTest
// updates the geometry first.
bool TKindHandler::HitBody(const TRulerBase& o, TPointI p, int& part) const {
  for (size_t i = 0; i < o.HitPolygons.size(); ++i) {
    if (PointInPolygonEvenOdd(o.HitPolygons[i], p)) {
      part = static_cast<int>(i) + 1;
      return true;
    }
  }
  return false;
}

// A further press while the object is still being made keeps the first corner.
void TKindHandler::CreateDown(TRulerBase& o, TPointI p) const {
  if (!o.P1Set) o.SetP1(p);
}

// Snapping to P1 makes a nearly level or upright drag exactly so.
void TKindHandler::CreateMove(TRulerBase& o, TPointI p, TPointI) const { o.SetP2(SnapToAnchor(p, o.P1)); }

// Shifts only the two defining points. Points derived from them are stale until UpdateGeometry
// runs, as it does in MoveObject.
void TKindHandler::Move(TRulerBase& o, int dx, int dy) const {
  o.P1 = {o.P1.x + dx, o.P1.y + dy};
  o.P2 = {o.P2.x + dx, o.P2.y + dy};
}

// Built-in kinds live in ObjectKinds.cpp.
void InstallBuiltinKinds(std::map<uint8_t, std::unique_ptr<TKindHandler>>& table);

namespace {
// Guards lookup and replacement in the table, but not the use of a handler afterwards. Replacing a
// kind destroys its former handler, so kinds have to be registered before references to them are
// in use.
std::mutex g_kindsLock;
// Built on first use, and both callers already hold g_kindsLock by then. InstallBuiltinKinds must
// therefore fill the map it is given and not call RegisterKindHandler, which would lock the same
// mutex again.
std::map<uint8_t, std::unique_ptr<TKindHandler>>& KindTable() {
  static std::map<uint8_t, std::unique_ptr<TKindHandler>> table = [] {
    std::map<uint8_t, std::unique_ptr<TKindHandler>> t;
    InstallBuiltinKinds(t);
    return t;
  }();
  return table;
}
}  // namespace

void RegisterKindHandler(uint8_t kind, std::unique_ptr<TKindHandler> handler) {
  std::lock_guard lock(g_kindsLock);
  KindTable()[kind] = std::move(handler);
}

// An unknown kind is treated as a line. The table must contain KindLine, otherwise at() throws.
const TKindHandler& KindHandler(uint8_t kind) {
  std::lock_guard lock(g_kindsLock);
  auto& t = KindTable();
  auto it = t.find(kind);
  return it != t.end() ? *it->second : *t.at(KindLine);
}

// A width or height below 1 becomes 1, so the bitmap is not empty. NewPageImage leaves its pixels
// unset, hence the fill before anything is drawn.
TRulerLayer::TRulerLayer(int width, int height, std::string workFolder)
    : number_(++g_layerNumbers),
      bitmap_(NewPageImage(std::max(1, width), std::max(1, height), QImage::Format_ARGB32_Premultiplied)),
      undo_(std::move(workFolder), number_) {
  bitmap_.fill(Qt::transparent);
  LabelFont = QFont("Arial");
  LabelFont.setPixelSize(18);
}

TRulerLayer::~TRulerLayer() = default;

// Compares addresses without dereferencing o, so it can also tell whether an object still exists;
// -1 means it is not in the layer.
int TRulerLayer::IndexOf(const TRulerBase* o) const {
  for (int i = static_cast<int>(objects_.size()) - 1; i >= 0; --i)
    if (objects_[i].get() == o) return i;
  return -1;
}

// Drops objects whose creation never got far enough to be placed. The raw pointers to each one are
// cleared before erase_if destroys it.
void TRulerLayer::RemoveUnplaced() {
  std::erase_if(objects_, [this](const std::unique_ptr<TRulerBase>& o) {
    if (KindHandler(o->Kind).IsPlaced(*o)) return false;
    if (Current == o.get()) Current = nullptr;
    if (Creating == o.get()) Creating = nullptr;
    if (Pressed == o.get()) Pressed = nullptr;
    return true;
  });
}

// The layer owns the new object; the returned pointer is valid until the object is removed. It
// becomes Creating, so the next mouse events shape it. The source "PASTE" skips deselecting and
// repainting, because those callers still have to set the points and repaint once at the end.
TRulerBase* TRulerLayer::AddObject(uint8_t kind, TColor32 mainColor, TColor32 contrastColor, TColor32 penColor,
                                   int penWidth, int style, const std::string& source) {
  MenuOpen = false;
  RemoveUnplaced();
  Current = nullptr;
  auto o = std::make_unique<TRulerBase>();
  o->Kind = kind;
  o->MainColor = mainColor;
  o->ContrastColor = contrastColor;
  o->PenColor = penColor;
  o->PenWidth = penWidth;
  o->Style = style;
  KindHandler(kind).Init(*o, source);
  TRulerBase* raw = o.get();
  Creating = raw;
  objects_.push_back(std::move(o));
  if (source != "PASTE") {
    SelectNone();
    RepaintWithGuides();
  }
  return raw;
}

TRulerBase* TRulerLayer::AddTextObject(const std::string& text, TColor32 color) {
  TRulerBase* o = AddObject(KindText, color, color, color, 2, 0, "");
  o->Text = text;
  // The box is made by the same drag a teacher does, so the text editor opens over the new
  // 500 x 250 box at (50, 50).
  HandleMouseDown(ButtonLeft, ShiftNone, 50, 50);
  HandleMouseMove(ShiftNone, 550, 300);
  HandleMouseUp(ButtonLeft, ShiftNone, 550, 300);
  // OnEditText ran during the release and may have led to the object's removal, so its presence is
  // checked before it is touched. The text is then set again, so the caller's text stands whatever
  // the editor callback did.
  if (IndexOf(o) < 0) return nullptr;
  Current = o;
  o->Text = text;
  RepaintWithGuides();
  return o;
}

// For objects whose corners were set directly instead of by a drag. The move by zero is made for
// its UpdateGeometry, and Creating is cleared so that the next press selects instead of continuing
// the creation.
TRulerBase* TRulerLayer::FinishAdded(TRulerBase* o) {
  o->Finished = true;
  Creating = nullptr;
  Current = o;
  MoveObject(o, 0, 0);
  RepaintWithGuides();
  return o;
}

// A file that cannot be loaded gives a null image, which AddPictureImage answers with nullptr.
TRulerBase* TRulerLayer::AddPictureObject(const std::string& fileName) {
  return AddPictureImage(LoadPicture(QString::fromStdString(fileName)).image);
}

// The null check comes before AddObject, so a failure leaves the layer as it was. The picture is
// placed at its own size: 300 x 200 pixels gives corners (10, 10) and (310, 210).
TRulerBase* TRulerLayer::AddPictureImage(const QImage& picture) {
  if (picture.isNull()) return nullptr;
  constexpr TColor32 kRed = 0xFFFF0000;
  TRulerBase* o = AddObject(KindPicture, kRed, kRed, kRed, 2, 0, "PASTE");
  o->Picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  o->SetP1({10, 10});
  o->SetP2({10 + picture.width(), 10 + picture.height()});
  return FinishAdded(o);
}

// Searches from the top of the z-order down, and within one object tries the handles before the
// body, so a handle lying over its own body can still be grabbed. Besides returning the object it
// sets HoverHit, the object's HitPart (counted from 1) and the cursor. Callers that need the hit
// later must save it, as the next call overwrites it.
TRulerBase* TRulerLayer::HitTest(TPointI p) {
  if (OnCursor) OnCursor(TCursorShape::Default);
  HoverHit = HitNone;
  for (int i = static_cast<int>(objects_.size()) - 1; i >= 0; --i) {
    TRulerBase& o = *objects_[i];
    const TKindHandler& h = KindHandler(o.Kind);
    if (!h.IsPlaced(o)) continue;
    h.UpdateGeometry(o);
    for (size_t k = 0; k < o.Handles.size(); ++k) {
      if (o.Handles[k].Contains(p)) {
        HoverHit = HitHandle;
        o.HitPart = static_cast<int>(k) + 1;
        if (OnCursor) OnCursor(h.HandleCursor(o, o.HitPart));
        return &o;
      }
    }
    int part = 0;
    if (h.HitBody(o, p, part)) {
      HoverHit = HitBody;
      o.HitPart = part;
      if (OnCursor) OnCursor(h.BodyCursor(o, part));
      return &o;
    }
  }
  return nullptr;
}

// A shift of (0, 0) is a valid call and simply recomputes the geometry.
void TRulerLayer::MoveObject(TRulerBase* o, int dx, int dy) {
  if (!o) return;
  const TKindHandler& h = KindHandler(o->Kind);
  h.Move(*o, dx, dy);
  h.UpdateGeometry(*o);
}

void TRulerLayer::SelectNone() {
  for (auto& o : objects_) o->Selected = false;
  Current = nullptr;
}

int TRulerLayer::SelectedCount() const {
  return static_cast<int>(std::count_if(objects_.begin(), objects_.end(), [](const auto& o) { return o->Selected; }));
}

// Does nothing while an object is half made. Entering with no current object picks the last in the
// list, which is the topmost.
void TRulerLayer::SetObjectMode(bool enter) {
  if (Creating && !Creating->Finished) return;
  if (enter) {
    if (!Current && !objects_.empty()) Current = objects_.back().get();
    if (Current) Current->Selected = true;
  } else {
    SelectNone();
  }
  Repaint();
}

// While an object is being created the press goes to its kind and nothing is selected. Otherwise
// it picks the topmost object under the point, or starts a selection band on bare canvas.
void TRulerLayer::HandleMouseDown(uint8_t button, uint8_t shift, int x, int y, std::optional<uint64_t> pressedAtMs) {
  const TPointI p{x, y};
  PastePoint = p;
  MenuOpen = false;
  MouseIsDown = true;
  LastMouse = p;
  BandStart = BandEnd = p;
  if (Creating) {
    if (!Creating->Finished) {
      if (x < 1 || y < 1) return;  // a press outside the canvas does not place anything
      KindHandler(Creating->Kind).CreateDown(*Creating, p);
    }
    return;
  }
  Pressed = HitTest(p);
  if (Pressed) {
    Current = Pressed;
    // Saved separately because hit tests during the following moves overwrite HoverHit and may
    // change HitPart.
    PressHit = HoverHit;
    PressHandle = Pressed->HitPart;
    if (Pressed->Kind == KindText && Pressed->Finished) {
      using namespace std::chrono;
      // Two presses on finished text less than 200 ms apart open the editor: 1000 and 1150 do,
      // 1000 and 1200 do not. Caller-supplied times and the steady clock may have different
      // origins, so they are compared only with their own sort. The check now >= last keeps the
      // unsigned subtraction from wrapping.
      const uint64_t now = pressedAtMs.value_or(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
      const bool fromInput = pressedAtMs.has_value();
      if (lastTextClickMs_ && lastTextClickFromInput_ == fromInput && now >= *lastTextClickMs_ &&
          now - *lastTextClickMs_ < 200 && OnEditText)
        OnEditText(*Pressed);
      lastTextClickMs_ = now;
      lastTextClickFromInput_ = fromInput;
    }
    if (Pressed->Kind == KindCompass) Pressed->DragAnchor = Pressed->P2;
  } else {
    SelectNone();
    UpdateBand(BandStart, BandEnd, "BEGIN");
  }
  RepaintWithGuides();
}

// Handles three cases in turn: shaping a new object, dragging a single object or the band, and
// moving a group of two or more selected objects.
void TRulerLayer::HandleMouseMove(uint8_t shift, int x, int y) {
  if (MenuOpen || x <= 0 || y <= 0) return;
  const TPointI p{x, y};
  if (Creating) {
    if (OnCursor) OnCursor(TCursorShape::Cross);
    const TKindHandler& h = KindHandler(Creating->Kind);
    // The second arm follows the pointer without asking for a held button, unlike the ordinary
    // creation drag below.
    if (Creating->Kind == KindAngleGauge && Creating->SecondArm) {
      Creating->P3 = p;
    } else if (!Creating->Finished && MouseIsDown && Creating->P1Set) {
      if (Creating->Kind >= KindRect && Creating->Kind <= KindText) Current = Creating;
      h.CreateMove(*Creating, p, LastMouse);
    } else {
      return;
    }
    h.UpdateGeometry(*Creating);
    Repaint();
    return;
  }
  if (SelectedCount() <= 1) {
    if (Pressed) Pressed->Selected = true;
    // Skipped during a handle drag, so that passing over other objects changes neither the cursor
    // nor the selection.
    if (PressHit != HitHandle) {
      TRulerBase* hovered = HitTest(p);
      if (hovered) {
        for (auto& o : objects_) {
          if (o.get() == Current) continue;
          if (o.get() == hovered && HoverHit == HitBody && o->Selected) continue;
          o->Selected = false;
        }
      }
    }
    if (Pressed && Pressed->Finished && MouseIsDown) {
      const TKindHandler& h = KindHandler(Pressed->Kind);
      h.BeforeDrag(*this, *Pressed);
      // A body drag works with the step since the last move, so LastMouse must advance each time
      // or the steps would add up. The handle branch leaves LastMouse alone and passes the pointer
      // position itself.
      if (PressHit == HitBody) {
        h.BodyDrag(*Pressed, x - LastMouse.x, y - LastMouse.y, p);
        LastMouse = p;
      } else if (PressHit == HitHandle) {
        h.HandleDrag(*Pressed, PressHandle, p, LastMouse);
      }
      h.AfterDrag(*this, *Pressed);
      h.UpdateGeometry(*Pressed);
      Repaint();
      return;
    }
    if (!Pressed) {
      BandEnd = p;
      if (MouseIsDown) UpdateBand(BandStart, BandEnd, {});
    }
    return;
  }
  if (MouseIsDown) {
    for (auto& o : objects_)
      if (o->Selected) MoveObject(o.get(), x - LastMouse.x, y - LastMouse.y);
    // Without this the next event would apply the distance already moved a second time.
    LastMouse = p;
    Repaint();
  }
}

// Ends a drag or band when nothing is being created; otherwise asks the kind whether the new
// object is complete.
void TRulerLayer::HandleMouseUp(uint8_t button, uint8_t shift, int x, int y) {
  if (MenuOpen) return;
  MouseIsDown = false;
  if (Pressed && Pressed->Finished) KindHandler(Pressed->Kind).DragEnded(*this, *Pressed);
  Pressed = nullptr;
  PressHit = HitNone;
  if (!Creating) {
    // When an object was pressed, BandEnd still equals BandStart, so the band counts as a click
    // and selects nothing.
    UpdateBand(BandStart, BandEnd, "END");
    Repaint();
    return;
  }
  // A release outside the top or left edge leaves the object in creation, to be continued by later
  // events.
  if (x < 1 || y < 1) return;
  TRulerBase* o = Creating;
  const TKindHandler& h = KindHandler(o->Kind);
  if (!o->Finished) {
    // False means the kind needs more input; the object stays Creating and unfinished.
    if (!h.CreateUp(*o, {x, y})) {
      RepaintWithGuides();
      return;
    }
    if (o->Kind == KindText && OnEditText) OnEditText(*o);
    if (o->Kind != KindCompass) {
      Current = o;
      // Gives a box without width something to grab: if both x values are 100, P2.x becomes 105.
      // Lines are exempt, since an upright line is valid. The MoveObject call below then updates
      // the geometry for the new corner.
      if (o->P2Set && std::abs(o->P2.x - o->P1.x) < 5 && o->Kind != KindLine) o->P2.x += 5;
    }
    if (OnCursor) OnCursor(TCursorShape::Default);
    o->Finished = true;
    MoveObject(o, 0, 0);
    Creating = nullptr;
  }
  RepaintWithGuides();
  MouseIsDown = false;
}

// Copying only sets marks, so a paste takes the objects as they are at that moment, and one
// deleted in between is not pasted. Earlier marks are overwritten.
int TRulerLayer::MarkSelectedForCopy() {
  int n = 0;
  for (auto& o : objects_) {
    o->CopyMark = o->Selected || o.get() == Current;
    n += o->CopyMark ? 1 : 0;
  }
  return n;
}

int TRulerLayer::MarkedCount() const {
  return static_cast<int>(std::count_if(objects_.begin(), objects_.end(), [](const auto& o) { return o->CopyMark; }));
}

int TRulerLayer::PasteMarked(bool atPressPoint) {
  // Done before the pointers are collected, because AddObject also removes unplaced objects and
  // could otherwise free a marked one during the loop.
  RemoveUnplaced();
  std::vector<TRulerBase*> marked;
  for (auto& o : objects_)
    if (o->CopyMark) marked.push_back(o.get());
  if (marked.empty()) return 0;
  int ax = marked.front()->P1.x, ay = marked.front()->P1.y;
  for (TRulerBase* o : marked) {
    ax = std::min(ax, o->P1.x);
    ay = std::max(ay, o->P1.y);
  }
  const int n = static_cast<int>(objects_.size());
  // The anchor is the smallest x and the largest y among the marked P1 points. Each paste is
  // offset by 5 pixels per object on the layer: with 3 objects and the anchor (100, 200), it lands
  // at (115, 215), and a source at (100, 150) goes to (115, 165), keeping the group's layout.
  if (!atPressPoint) PastePoint = {ax + 5 * n, ay + 5 * n};
  for (TRulerBase* src : marked) {
    const TPointI target{PastePoint.x + src->P1.x - ax, PastePoint.y + src->P1.y - ay};
    TRulerBase* copy = AddObject(src->Kind, src->MainColor, src->ContrastColor, src->PenColor, src->PenWidth,
                                 src->Style, "PASTE");
    *copy = *src;
    copy->Picture = src->Picture.copy();
    // The assignment copied the source's flags too, so they are set afresh; a copy that kept its
    // mark would be pasted again next time.
    copy->Selected = true;
    copy->CopyMark = false;
    copy->Finished = true;
    MoveObject(copy, target.x - copy->P1.x, target.y - copy->P1.y);
  }
  Creating = nullptr;
  RepaintWithGuides();
  return static_cast<int>(marked.size());
}

// Acts on Current only, and index 0 is the bottom. UP at the top and DOWN at the bottom return
// false without a repaint.
bool TRulerLayer::Reorder(std::string_view word) {
  if (!Current || objects_.empty()) return false;
  MouseIsDown = false;
  int i = IndexOf(Current);
  if (i < 0) i = 0;
  const int last = static_cast<int>(objects_.size()) - 1;
  int to = i;
  if (word == "TOP") to = last;
  else if (word == "BOTTOM") to = 0;
  else if (word == "UP") {
    if (i >= last) return false;
    to = i + 1;
  } else if (word == "DOWN") {
    if (i <= 0) return false;
    to = i - 1;
  } else {
    return false;
  }
  auto item = std::move(objects_[i]);
  objects_.erase(objects_.begin() + i);
  // The target index refers to the finished list. Moving B up in A, B, C, D gives to = 2; after
  // the erase the list is A, C, D, and inserting at 2 yields A, C, B, D.
  objects_.insert(objects_.begin() + to, std::move(item));
  MenuOpen = false;
  Repaint();
  return true;
}

// Works on the selected objects plus Current and returns whether any of them actually shifted. P1
// is taken as the upper left and P2 as the lower right corner.
bool TRulerLayer::Align(std::string_view word) {
  MouseIsDown = false;
  std::vector<TRulerBase*> parts;  // from the top of the z-order down
  for (int i = static_cast<int>(objects_.size()) - 1; i >= 0; --i)
    if (objects_[i]->Selected || objects_[i].get() == Current) parts.push_back(objects_[i].get());
  bool moved = false;
  auto move = [&](TRulerBase* o, int dx, int dy) {
    if (dx != 0 || dy != 0) moved = true;
    MoveObject(o, dx, dy);
  };
  if (!parts.empty()) {
    if (word == "TOP" || word == "LEFT") {
      const bool vertical = word == "TOP";
      int target = vertical ? parts[0]->P1.y : parts[0]->P1.x;
      for (auto* o : parts) target = std::min(target, vertical ? o->P1.y : o->P1.x);
      for (auto* o : parts) vertical ? move(o, 0, target - o->P1.y) : move(o, target - o->P1.x, 0);
    } else if (word == "BOTTOM" || word == "RIGHT") {
      const bool vertical = word == "BOTTOM";
      int target = vertical ? parts[0]->P2.y : parts[0]->P2.x;
      for (auto* o : parts) target = std::max(target, vertical ? o->P2.y : o->P2.x);
      for (auto* o : parts) vertical ? move(o, 0, target - o->P2.y) : move(o, target - o->P2.x, 0);
    } else if ((word == "VERTICAL" || word == "HORIZONTAL") && parts.size() >= 3) {
      const bool vertical = word == "VERTICAL";
      auto lo = [&](const TRulerBase* o) { return vertical ? o->P1.y : o->P1.x; };
      auto hi = [&](const TRulerBase* o) { return vertical ? o->P2.y : o->P2.x; };
      TRulerBase* first = parts[0];
      TRulerBase* last = parts[0];
      for (auto* o : parts) {
        if (lo(o) < lo(first)) first = o;
        if (hi(o) > hi(last)) last = o;
      }
      long long sum = 0;
      for (auto* o : parts)
        if (o != first && o != last) sum += hi(o) - lo(o);
      const int n = static_cast<int>(parts.size());
      // The outermost objects stay put and the free space is shared equally. For spans 0-20, 30-50
      // and 100-120 the gap is (100 - 20 - 20) / 2 = 30, so the middle one moves to 50-70.
      // Overlapping objects can give a negative gap.
      const int gap = static_cast<int>((lo(last) - hi(first) - sum) / (n - 1));
      int pos = hi(first);
      // The inner objects are placed in z-order, from the top down, not in the order of their
      // positions.
      for (auto* o : parts) {
        if (o == first || o == last) continue;
        const int d = pos + gap - lo(o);
        vertical ? move(o, 0, d) : move(o, d, 0);
        pos = hi(o);
      }
    } else if (word == "VCENTER") {
      // Each object is centred by itself: with height 600 and a box from 100 to 200, its new top
      // is 250, a shift of 150.
      for (auto* o : parts) move(o, 0, ((Height() + o->P1.y - o->P2.y) / 2) - o->P1.y);
    } else if (word == "HCENTER") {
      for (auto* o : parts) move(o, ((Width() + o->P1.x - o->P2.x) / 2) - o->P1.x, 0);
    }
  }
  Repaint();
  MenuOpen = false;
  return moved;
}

void TRulerLayer::DeleteSelected(TRulerBase* target) {
  std::erase_if(objects_, [&](const std::unique_ptr<TRulerBase>& o) {
    const bool gone = o.get() == target || o->Selected;
    if (gone && Creating == o.get()) Creating = nullptr;
    if (gone && Pressed == o.get()) Pressed = nullptr;
    return gone;
  });
  Current = nullptr;
  Repaint();
}

// Does not repaint; the bitmap shows the old objects until the caller does.
void TRulerLayer::ClearObjects() {
  objects_.clear();
  Current = Creating = Pressed = nullptr;
}

// Kinds from KindRect upwards take the colour in ContrastColor, the lower ones in MainColor.
void TRulerLayer::SetColor(TColor32 c) {
  for (auto& o : objects_) {
    if (!(o->Selected || o.get() == Current || o.get() == Creating)) continue;
    (o->Kind >= KindRect ? o->ContrastColor : o->MainColor) = c;
  }
  RepaintWithGuides();
}

void TRulerLayer::SetAlpha(int a) {
  for (auto& o : objects_)
    if (o->Selected || o.get() == Current || o.get() == Creating) o->Alpha = a;
  RepaintWithGuides();
  MenuOpen = false;
}

void TRulerLayer::SetFill(bool filled, TColor32 c, int a) {
  for (auto& o : objects_) {
    if (!(o->Selected || o.get() == Current || o.get() == Creating)) continue;
    o->Filled = filled;
    o->Alpha = a;
    o->ContrastColor = c;
  }
  RepaintWithGuides();
  MenuOpen = false;
}

void TRulerLayer::ApplyPenColor(int32_t winColor) {
  if (objects_.empty() || !Current) return;
  const TColor32 c = OpaqueColor(winColor);
  Current->MainColor = c;
  Current->PenColor = c;
  // Kinds up to KindPoint get the inverse of the canvas colour, partly transparent; the others use
  // the pen colour throughout.
  Current->ContrastColor = Current->Kind <= KindPoint ? WithAlpha(OpaqueColor(InverseWinColor(CanvasColor)), 180) : c;
  RepaintWithGuides();
}

void TRulerLayer::SetHidden(bool hidden) {
  hidden_ = hidden;
  Repaint();
}

TColor32 TRulerLayer::BandColor() const {
  return WithAlpha(static_cast<TColor32>(InverseWinColor(CanvasColor)), 50);
}

void TRulerLayer::UpdateBand(TPointI start, TPointI end, std::string_view word) {
  if (word == "BEGIN") {
    band_ = {};
    bandVisible_ = true;
  } else if (word == "END") {
    band_ = {};
    bandVisible_ = false;
    // A band under 50 pixels in both directions counts as a click. One of 60 x 10 still selects,
    // and touching an object's P1-P2 box is enough.
    if (std::abs(end.x - start.x) < 50 && std::abs(end.y - start.y) < 50) return;
    auto clamp = [this](TPointI p) {
      return TPointI{std::clamp(p.x, 0, Width()), std::clamp(p.y, 0, Height())};
    };
    const TRectI band = NormalizedRect(clamp(start), clamp(end));
    for (auto& o : objects_)
      if (RectsIntersect(NormalizedRect(o->P1, o->P2), band)) o->Selected = true;
  } else {
    auto clamp = [this](TPointI p) {
      return TPointI{std::clamp(p.x, 0, Width()), std::clamp(p.y, 0, Height())};
    };
    band_ = NormalizedRect(clamp(start), clamp(end));
  }
  if (OnChanged) OnChanged();
}

// Draws lines across the whole layer through P1 of a selected object. A line is stronger (alpha
// 180 instead of 50) when another object's P1 has exactly the same coordinate, which shows the
// alignment while dragging.
void TRulerLayer::PaintGuides(QPainter& p, const TRulerBase& o) const {
  if (!o.Selected) return;
  bool onX = false, onY = false;
  for (const auto& other : objects_) {
    if (other.get() == &o) continue;
    onX = onX || other->P1.x == o.P1.x;
    onY = onY || other->P1.y == o.P1.y;
  }
  const int x = std::clamp(o.P1.x, 0, Width() - 1), y = std::clamp(o.P1.y, 0, Height() - 1);
  p.setPen(QPen(ToQColor(WithAlpha(o.ContrastColor, onX ? 180 : 50)), 1));
  p.drawLine(x, 0, x, Height() - 1);
  p.setPen(QPen(ToQColor(WithAlpha(o.ContrastColor, onY ? 180 : 50)), 1));
  p.drawLine(0, y, Width() - 1, y);
}

// Redraws everything from the bottom object up; when hidden, the bitmap is just left transparent.
void TRulerLayer::Repaint() {
  bitmap_.fill(Qt::transparent);
  if (!hidden_) {
    QPainter p(&bitmap_);
    p.setRenderHint(QPainter::Antialiasing);
    for (auto& o : objects_) {
      const TKindHandler& h = KindHandler(o->Kind);
      if (!h.IsPlaced(*o)) continue;
      try {
        h.UpdateGeometry(*o);
        p.save();
        h.Paint(TPaintContext{p, *this, o->Selected || o.get() == Current}, *o);
        p.restore();
      } catch (...) {
        // A painter that fails is skipped; the objects above it are still drawn.
      }
      if (MouseIsDown) PaintGuides(p, *o);
    }
  }
  // Called after the painter's scope has ended, so the bitmap is complete when listeners read it.
  if (OnChanged) OnChanged();
}

// Repaint shows guides only while MouseIsDown is set, so the flag is raised for this one call and
// then put back.
void TRulerLayer::RepaintWithGuides() {
  const bool was = MouseIsDown;
  MouseIsDown = true;
  Repaint();
  MouseIsDown = was;
}

std::string TRulerLayer::TakeSnapshot(const QImage& ink) {
  // A full history drops its oldest entry, which shifts the entry kept for a recoverable clear.
  if (!stash_.empty() && undo_.Count() >= TUndoHistory::kCapacity && --stashEntry_ < 0) stash_.clear();
  restored_.clear();  // a new snapshot ends the redo branch
  return undo_.TakeSnapshot(ink);
}

// Steps the ink history and keeps the objects in line with it: undoing past a clear brings the
// stash back, redoing over it stashes those objects again.
std::string TRulerLayer::StepHistory(QImage& ink, std::string_view word) {
  std::string file = undo_.StepHistory(ink, word);
  if (!stash_.empty() && word == "UNDO" && undo_.Index() <= stashEntry_) {
    restored_.clear();
    for (const auto& o : stash_) restored_.push_back(o.get());
    restoredEntry_ = stashEntry_;
    // The restored objects go beneath any added since the clear, in their former order.
    objects_.insert(objects_.begin(), std::make_move_iterator(stash_.begin()), std::make_move_iterator(stash_.end()));
    stash_.clear();
    stashEntry_ = -1;
    Repaint();
  } else if (!restored_.empty() && word == "REDO" && undo_.Index() > restoredEntry_) {
    // Redo over the clear: the objects it removed go back into the stash.
    std::vector<std::unique_ptr<TRulerBase>> kept;
    // Only objects that came from the stash are removed again; those added after the undo stay, in
    // order.
    for (auto& o : objects_) {
      if (std::find(restored_.begin(), restored_.end(), o.get()) != restored_.end()) {
        if (o.get() == Current || o.get() == Creating || o.get() == Pressed) Current = Creating = Pressed = nullptr;
        stash_.push_back(std::move(o));
      } else {
        kept.push_back(std::move(o));
      }
    }
    objects_ = std::move(kept);
    stashEntry_ = stash_.empty() ? -1 : restoredEntry_;
    restored_.clear();
    Repaint();
  }
  return file;
}

void TRulerLayer::ClearPageRecoverably(QImage& ink) {
  std::vector<std::unique_ptr<TRulerBase>> cleared;
  // Moved out first, so that ClearObjects drops only empty pointers and the objects survive.
  for (auto& o : objects_) cleared.push_back(std::move(o));
  ClearObjects();
  stash_.clear();
  restored_.clear();
  // Ink is recorded before and after the wipe, giving undo a state on each side of the clear. An
  // earlier clear's stash has been given up by now, so only the latest clear brings objects back.
  undo_.TakeSnapshot(ink);
  ink.fill(Qt::transparent);
  undo_.TakeSnapshot(ink);
  // The state before the clear sits right before the cleared state.
  stashEntry_ = undo_.Index() - 2;
  if (stashEntry_ >= 0) stash_ = std::move(cleared);
  Repaint();
}

}  // namespace trv::wb
