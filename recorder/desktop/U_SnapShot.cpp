/*
 * Freezes the desktop into an image, lets the user choose a piece of it and hands that piece on as
 * an image. Mouse events enter through the window's handlers, which send them either to the
 * selection state machine or to the annotation functions; both only change state, and PaintFrame
 * draws the next frame from it. The state machine reaches back to the window through two
 * callbacks, one that places the tool bar and one that ends window picking. Annotations live in a
 * separate transparent layer in selection coordinates and meet the screen pixels only in
 * PaintFrame and SelectionPicture. Starting an annotation or an outline sets Editing, after which
 * the rectangle no longer follows the mouse. Closing sets closed_, which later commands and
 * handlers test before they go on.
 */
#include "U_SnapShot.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SettingsUnit.h"
#include "XScreenGrab.h"
#include "XWindowTree.h"

namespace trv::desktop {

// ------------------------------------------------------------------ selection state machine

void TSnapRect::ResetSelection() {
  // All four points go to the origin before ApplyCorners runs, so the bounds come out empty and no
  // tool bar is placed.
  Corner1 = Corner2 = DragStart = DragNow = QPoint(0, 0);
  ApplyCorners();
  SelectState = SelectIdle;
}

// Derives the bounds and the nine hit areas from the two corners, which may lie in either order.
// Right and bottom are exclusive: corners (300,200) and (100,50) give left 100, top 50, width 200,
// height 150. Call it after changing a corner, or painting and hit testing keep using the old
// rectangle.
void TSnapRect::ApplyCorners() {
  const int left = std::min(Corner1.x(), Corner2.x()), top = std::min(Corner1.y(), Corner2.y());
  const int right = std::max(Corner1.x(), Corner2.x()), bottom = std::max(Corner1.y(), Corner2.y());
  bounds_ = QRect(left, top, right - left, bottom - top);
  const int w = bounds_.width(), h = bounds_.height();
  HitAreas[0] = bounds_;
  // Handles run clockwise from the top left, so odd indexes in HitAreas are corners and even ones
  // are edge middles. The switches in MouseMove depend on this order.
  const QPoint pts[8] = {{left, top},         {left + w / 2, top},     {left + w, top},     {left + w, top + h / 2},
                         {left + w, top + h}, {left + w / 2, top + h}, {left, top + h},     {left, top + h / 2}};
  // Each handle is 8 by 8 around its point: a corner at (100,50) is hit from 96 to 103 across and
  // from 46 to 53 down.
  for (int i = 0; i < 8; ++i) HitAreas[i + 1] = QRect(pts[i].x() - 4, pts[i].y() - 4, 8, 8);
  if (w > 32 && h > 32 && OnPlaceToolbar) OnPlaceToolbar();
}

// A press starts a new rectangle when nothing is selected and an adjustment when something is.
// Which part is adjusted comes from HitIndex, as the last hover left it.
void TSnapRect::MouseDown(QPoint p) {
  MousePos = p;
  if (OnStopFinder) OnStopFinder();
  if (SelectState == SelectIdle) {
    SelectState = SelectDrawing;
    // Equal corners mark a press without movement; MouseUp tests for exactly that. The bounds are
    // left alone here so that a picked window survives the press.
    Corner1 = Corner2 = p;
  } else if (SelectState == SelectSelected) {
    SelectState = SelectAdjusting;
    DragStart = DragNow = p;
  }
}

// Works by state: while drawing, the second corner follows the mouse; while selected, the part
// under the mouse is looked up; while adjusting, that part is moved. The position is recorded
// first, because the info box shows it even when Editing stops the rest.
int TSnapRect::MouseMove(QPoint p) {
  MousePos = p;
  if (Editing) return Qt::ArrowCursor;
  switch (SelectState) {
    case SelectDrawing:
      Corner2 = p;
      // Until the mouse really moves the bounds stay as they were, which keeps the picked window's
      // rectangle for a plain click.
      if (Corner2 != Corner1) ApplyCorners();
      return Qt::CrossCursor;
    case SelectSelected: {
      HitIndex = -1;
      // Searches from 8 down to 0 because the handles overlap the body, which is area 0. Going
      // upwards, the body would win over the inner part of each handle.
      for (int i = 8; i >= 0; --i)
        if (HitAreas[i].contains(p)) {
          HitIndex = i;
          break;
        }
      ToolbarTag = true;
      if (OnPlaceToolbar) OnPlaceToolbar();
      switch (HitIndex) {
        case 1: case 5: return Qt::SizeFDiagCursor;
        case 2: case 6: return Qt::SizeVerCursor;
        case 3: case 7: return Qt::SizeBDiagCursor;
        case 4: case 8: return Qt::SizeHorCursor;
        case 0: return Qt::SizeAllCursor;
        default: return Qt::ArrowCursor;
      }
    }
    // HitIndex stays fixed for the whole drag, so a handle keeps its hold even when the mouse runs
    // ahead of it.
    case SelectAdjusting: {
      DragNow = p;
      const int dx = DragNow.x() - DragStart.x(), dy = DragNow.y() - DragStart.y();
      switch (HitIndex) {
        case 0:
          if (Corner2.x() < screenW_) Corner1.rx() += dx;
          if (Corner2.y() < screenH_) Corner1.ry() += dy;
          if (Corner1.x() > 0) Corner2.rx() += dx;
          if (Corner1.y() > 0) Corner2.ry() += dy;
          // Keeps the moved rectangle on the screen. Corner2 may equal the screen size because it
          // is exclusive.
          Corner1 = QPoint(std::max(0, Corner1.x()), std::max(0, Corner1.y()));
          Corner2 = QPoint(std::min(screenW_, Corner2.x()), std::min(screenH_, Corner2.y()));
          // Makes the next dx and dy count from this event. With moves to 5 and then 8 pixels from
          // the press, the steps are 5 and 3; without this line the first 5 would be added twice.
          DragStart = DragNow;
          break;
        // Corner1 is the top left and Corner2 the bottom right when an adjustment begins, since
        // MouseUp sorted them. Handles that touch one corner can therefore take the mouse position
        // directly.
        case 1: Corner1 = p; break;
        case 2: Corner1.setY(p.y()); break;
        // The top right handle takes its y from Corner1 and its x from Corner2, so it moves both
        // by the step. Handle 7 mirrors this.
        case 3:
          Corner1.ry() += dy;
          Corner2.rx() += dx;
          DragStart = DragNow;
          break;
        case 4: Corner2.setX(p.x()); break;
        case 5: Corner2 = p; break;
        case 6: Corner2.setY(p.y()); break;
        case 7:
          Corner1.rx() += dx;
          Corner2.ry() += dy;
          DragStart = DragNow;
          break;
        case 8: Corner1.setX(p.x()); break;
        // The press landed outside the rectangle and its handles, so the drag changes nothing.
        default: return Qt::ArrowCursor;
      }
      ApplyCorners();
      return Qt::CrossCursor;
    }
    default:
      return Qt::CrossCursor;
  }
}

// Ends a drag or turns a click into a selection, and leaves the state at SelectSelected in both
// cases.
void TSnapRect::MouseUp(QPoint p) {
  MousePos = p;
  if (Corner1 == Corner2) {
    // A click without a drag takes the rectangle the window finder showed last.
    Corner1 = bounds_.topLeft();
    // Uses left plus width because QRect::right() is one less than that; taking right() would lose
    // a pixel in each direction.
    Corner2 = QPoint(bounds_.left() + bounds_.width(), bounds_.top() + bounds_.height());
    ApplyCorners();
    SelectState = SelectSelected;
  } else if (SelectState == SelectDrawing || SelectState == SelectAdjusting) {
    SelectState = SelectSelected;
    // A handle may have been dragged past the opposite side. Sorting the corners again makes
    // handle 1 mean Corner1 at the next press.
    const QPoint a(std::min(Corner1.x(), Corner2.x()), std::min(Corner1.y(), Corner2.y()));
    const QPoint b(std::max(Corner1.x(), Corner2.x()), std::max(Corner1.y(), Corner2.y()));
    Corner1 = a;
    Corner2 = b;
    ApplyCorners();
  }
}

bool TSnapRect::DoubleClick(QPoint p) {
  MousePos = p;
  return SelectState == SelectSelected;
}

// Prefers a place 2 pixels below the selection, then directly above it, then inside its lower
// edge. For a 321 by 55 bar on 1920 by 1080 and a selection at (100,100) of 400 by 300, there is
// room below, so top is 402 and left is 500 - 321 = 179.
QPoint PlaceToolbar(const QRect& s, QSize t, int w, int h) {
  int top, left;
  if (h - s.height() - s.top() - t.height() >= 2) top = s.top() + s.height() + 2;
  else if (s.top() - t.height() > 0) top = s.top() - t.height();
  else top = s.top() + s.height() - t.height() - 2;
  // With too little room to the right, the bar ends 2 pixels inside the selection's right edge.
  // Otherwise the right edges line up, unless that would push the bar off the left side, in which
  // case it starts at 1.
  if (w - s.width() - s.left() - t.width() < 2) left = s.left() + s.width() - t.width() - 2;
  else if (s.left() + s.width() < t.width()) left = 1;
  else left = s.left() + s.width() - t.width();
  return QPoint(left, top);
}

QRect FindWindowRect(const std::vector<QRect>& rects, QPoint p) {
  QRect result;
  int64_t area = 0;
  // Walks from the back and replaces the result only for a strictly smaller area, which is how the
  // later of two equal rectangles wins. An area of 0 means nothing has been found yet.
  for (auto it = rects.rbegin(); it != rects.rend(); ++it) {
    if (!it->contains(p)) continue;
    const int64_t a = int64_t{it->width()} * it->height();
    if (area == 0 || a < area) {
      result = *it;
      area = a;
    }
  }
  return result;
}

// Builds a mask the size of the outline's box, white where the picture is to stay, and multiplies
// the screen piece's alpha by it.
QImage CutOutline(const QImage& screen, const std::vector<QPoint>& points) {
  if (points.empty()) return {};
  int minX = points[0].x(), maxX = minX, minY = points[0].y(), maxY = minY;
  for (const QPoint& q : points) {
    minX = std::min(minX, q.x()), maxX = std::max(maxX, q.x());
    minY = std::min(minY, q.y()), maxY = std::max(maxY, q.y());
  }
  // The limit is on the distance between the extreme points, so marks within 3 by 3 pixels count
  // as a click. A line from x 10 to x 13 passes even with no height.
  if (maxX - minX <= 2 && maxY - minY <= 2) return {};
  // The extreme points themselves belong to the box, hence the + 1. Points dragged beyond the
  // screen are cut off here, and an outline wholly outside gives a null image.
  const QRect box = QRect(minX, minY, maxX - minX + 1, maxY - minY + 1).intersected(screen.rect());
  if (box.isEmpty()) return {};
  QImage mask(box.size(), QImage::Format_ARGB32_Premultiplied);
  mask.fill(Qt::transparent);
  {
    QPainter m(&mask);
    // Lets the points be drawn in screen coordinates although the mask starts at the box's corner.
    m.translate(-box.left(), -box.top());
    QPolygon poly;
    poly.reserve(static_cast<int>(points.size()));
    for (const QPoint& q : points) poly << q;
    m.setPen(Qt::NoPen);
    m.setBrush(Qt::white);
    m.drawPolygon(poly, Qt::OddEvenFill);
    // The outline's own pixels: a stroke along a line encloses no area, yet it is what was drawn.
    m.setPen(QPen(Qt::white, 1));
    m.setBrush(Qt::NoBrush);
    m.drawPolyline(poly);
    if (points.size() == 1) m.drawPoint(points[0]);
  }
  // The captured screen has no alpha channel, so it needs a format with one before parts can be
  // made transparent.
  QImage out = screen.copy(box).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  p.drawImage(0, 0, mask);
  return out;
}

// The head is filled with the brush the caller has set. From (0,0) to (100,0) the angle is 0 and
// the two back points lie near (90.9, 4.2) and (90.9, -4.2). Equal points have no direction and
// draw nothing.
void DrawArrow(QPainter& p, QPointF from, QPointF to) {
  if (from == to) return;
  p.drawLine(from, to);
  const double a = std::atan2(to.y() - from.y(), to.x() - from.x());
  const double spread = 25.0 * M_PI / 180.0;
  QPolygonF head;
  head << to << to - QPointF(10 * std::cos(a - spread), 10 * std::sin(a - spread))
       << to - QPointF(10 * std::cos(a + spread), 10 * std::sin(a + spread));
  p.drawPolygon(head);
}

// ------------------------------------------------------------------ the window

namespace {

// Tries the X grabber first, then Qt's own screen grab, and ends with a black picture, so the
// caller gets an image of the asked size or Qt's result for that area.
QImage GrabScreen(const QRect& area) {
  platform::XScreenGrab grab;
  if (grab.Open({}) && grab.Reserve(grab.ScreenWidth(), grab.ScreenHeight())) {
    if (uint8_t* px = grab.Grab(area.x(), area.y(), area.width(), area.height())) {
      QImage img(area.size(), QImage::Format_RGB32);
      // Copies the rows into an image of its own, because the grabber is destroyed on return. The
      // widening casts keep the offset of a large desktop from overflowing int.
      for (int y = 0; y < area.height(); ++y)
        std::memcpy(img.scanLine(y), px + static_cast<size_t>(y) * area.width() * 4, static_cast<size_t>(area.width()) * 4);
      return img;
    }
  }
  if (QScreen* s = QGuiApplication::primaryScreen())
    return s->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage().convertToFormat(QImage::Format_RGB32);
  QImage black(area.size(), QImage::Format_RGB32);
  black.fill(Qt::black);
  return black;
}

// Darkens by painting at partial opacity over black: a channel of 200 becomes about 78 at alpha
// 100 and about 94 at alpha 120.
QImage Blended(const QImage& src, int alpha) {
  QImage out(src.size(), QImage::Format_RGB32);
  out.fill(Qt::black);
  QPainter p(&out);
  p.setOpacity(alpha / 255.0);
  p.drawImage(0, 0, src);
  return out;
}

// The first value is for selecting a rectangle, the second, slightly brighter one for drawing an
// outline.
constexpr int kDimAlpha = 100;
constexpr int kOutlineAlpha = 120;

}  // namespace

TfrmSnapShot::TfrmSnapShot(bool withFinder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint),
      finder_(withFinder) {
  setObjectName(QStringLiteral("frmSnapShot"));
  setAccessibleName(QStringLiteral("截图"));
  // The window deletes itself after closing, so it has to be created with new and must not be used
  // by its owner afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  // Qt does not clear the background first, so PaintFrame has to cover the whole dirty area; its
  // first draw does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, moves would arrive only with a button held, and neither window picking nor
  // the handle cursors would work.
  setMouseTracking(true);
  setCursor(Qt::CrossCursor);
  // The virtual geometry spans all monitors of the desktop and may begin at a negative position.
  const QRect area = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->virtualGeometry()
                                                      : QRect(0, 0, 1024, 768);
  setGeometry(area);
  // Has to run after setGeometry, which tells it what area to grab, and before the selection is
  // told the picture's size.
  CaptureScreen();
  sel_.SetScreenSize(capture_.width(), capture_.height());
  sel_.OnPlaceToolbar = [this] { PlaceToolbarNow(); };
  sel_.OnStopFinder = [this] { finder_ = false; };
  if (finder_) {
    for (const platform::TopLevelWindow& w : platform::TopLevelWindows()) {
      if (!w.viewable || w.left + w.top + w.right + w.bottom <= 0) continue;
      // Turns desktop coordinates into window coordinates: with the area starting at -1920, a
      // window at -1900 lands at 20.
      WindowRects.push_back(QRect(w.left - area.x(), w.top - area.y(), w.right - w.left, w.bottom - w.top));
    }
  }
  BuildToolbar();
  BuildMenu();
  ImDrawLabel = new QLabel(QStringLiteral("请绘制不规则区域截图"), this);
  ImDrawLabel->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  QFont f(QStringLiteral("宋体"));
  f.setPixelSize(12);
  ImDrawLabel->setFont(f);
  ImDrawLabel->adjustSize();
  ImDrawLabel->hide();
  // The label follows the mouse during an outline; it must not take the events that draw it.
  ImDrawLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  sel_.ResetSelection();
}

TfrmSnapShot::~TfrmSnapShot() = default;

void TfrmSnapShot::CaptureScreen() {
  capture_ = GrabScreen(geometry());
  dimmed_ = Blended(capture_, kDimAlpha);
}

// Also brings the window back after the save dialog, which is why the keyboard is grabbed here and
// not in the constructor.
void TfrmSnapShot::ShowTool() {
  show();
  raise();
  activateWindow();
  setFocus();
  grabKeyboard();
}

// Lays the bar out by hand: nine command buttons in the upper row, then pen widths, colour
// swatches and the current colour in the lower one. A change to a width or count has to fit the
// fixed size.
void TfrmSnapShot::BuildToolbar() {
  ImDrawTools = new QWidget(this);
  ImDrawTools->setObjectName(QStringLiteral("ImDrawTools"));
  ImDrawTools->setFixedSize(321, 55);
  ImDrawTools->setAutoFillBackground(true);
  QPalette pal = ImDrawTools->palette();
  pal.setColor(QPalette::Window, QColor(0xD9, 0xE8, 0xF9));  // 16378073 as a settings colour
  ImDrawTools->setPalette(pal);
  ImDrawTools->setCursor(Qt::ArrowCursor);
  ImDrawTools->installEventFilter(this);
  QFont small = font();
  small.setPixelSize(10);
  struct Button {
    const char* name;
    const char* text;
    std::function<void()> run;
  };
  const Button buttons[] = {
      {"ButtonPen", "画笔", [this] { BeginAnnotation(ToolPen); }},
      {"SpeedButton1", "区域橡皮", [this] { BeginAnnotation(ToolAreaEraser); }},
      {"actCircle0_1", "椭圆形", [this] { BeginAnnotation(ToolEllipse); }},
      {"actRectangle0_1", "长方形", [this] { BeginAnnotation(ToolRectangle); }},
      {"SpeedButton16", "箭头",
       [this] {
         BeginAnnotation(ToolArrow);
         PenWidth = 1;
       }},
      {"SpeedButton3", "不规则", [this] { BeginOutline(); }},
      {"SpeedButton2", "更多", [this] { pmScreenCopyAction->popup(QCursor::pos()); }},
      {"ButtonCancel", "取消", [this] { SnapRectCancel(); }},
      {"ButtonOk", "完成", [this] { SnapRectSnapOK(); }},
  };
  int x = 2;
  for (const Button& b : buttons) {
    auto* tb = new QToolButton(ImDrawTools);
    tb->setObjectName(QLatin1String(b.name));
    tb->setText(QString::fromUtf8(b.text));
    tb->setAccessibleName(QString::fromUtf8(b.text));
    tb->setFont(small);
    tb->setGeometry(x, 2, 35, 24);
    x += 35;
    connect(tb, &QToolButton::clicked, this, b.run);
  }
  x = 2;
  for (int width : {1, 3, 5}) {
    auto* tb = new QToolButton(ImDrawTools);
    tb->setObjectName(QStringLiteral("ButtonPenSize%1").arg(width));
    tb->setAccessibleName(QStringLiteral("粗细 %1").arg(width));
    tb->setCheckable(true);
    tb->setAutoExclusive(true);
    tb->setChecked(width == 1);
    tb->setGeometry(x, 30, 22, 22);
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    // Centres a sample bar in the icon: width 3 starts at 7 and covers rows 7 to 9, width 5 covers
    // rows 6 to 10.
    QPainter(&pm).fillRect(QRect(2, 8 - width / 2, 12, width), Qt::black);
    tb->setIcon(QIcon(pm));
    x += 23;
    connect(tb, &QToolButton::clicked, this, [this, width] { PenWidth = width; });
  }
  const QColor swatches[16] = {Qt::black, Qt::gray,  QColor(128, 0, 0), QColor(128, 128, 0), QColor(0, 128, 0),
                               QColor(0, 0, 128), QColor(128, 0, 128), QColor(0, 128, 128), Qt::white, QColor(192, 192, 192),
                               Qt::red,   Qt::yellow, Qt::green,     Qt::blue,           Qt::magenta,  Qt::cyan};
  auto* selected = new QToolButton(ImDrawTools);
  selected->setObjectName(QStringLiteral("PanelColorSelected"));
  selected->setAccessibleName(QStringLiteral("当前颜色"));
  auto paintSelected = [this, selected] {
    QPixmap pm(18, 18);
    pm.fill(PenColor);
    selected->setIcon(QIcon(pm));
  };
  paintSelected();
  for (int i = 0; i < 16; ++i) {
    auto* sw = new QToolButton(ImDrawTools);
    sw->setObjectName(QStringLiteral("Panel%1").arg(i + 1));
    sw->setAccessibleName(QStringLiteral("颜色 %1").arg(swatches[i].name()));
    sw->setAutoRaise(true);
    // Two rows of eight. The width buttons leave x at 71, so index 9 falls in column 1 of the
    // second row, at (85, 42).
    sw->setGeometry(x + (i % 8) * 14, 30 + (i / 8) * 12, 13, 11);
    QPixmap pm(11, 9);
    pm.fill(swatches[i]);
    sw->setIcon(QIcon(pm));
    sw->setIconSize(QSize(11, 9));
    const QColor c = swatches[i];
    connect(sw, &QToolButton::clicked, this, [this, c, paintSelected] {
      PenColor = c;
      paintSelected();
      // Picking a colour before any tool starts the pen.
      if (DrawingTool == ToolPen) BeginAnnotation(ToolPen);
    });
  }
  selected->setGeometry(x + 8 * 14 + 4, 30, 22, 22);
  ImDrawTools->hide();
}

void TfrmSnapShot::BuildMenu() {
  pmScreenCopyAction = new QMenu(this);
  auto add = [this](const char* name, const char* text, std::function<void()> run) {
    QAction* a = pmScreenCopyAction->addAction(QString::fromUtf8(text));
    a->setObjectName(QLatin1String(name));
    // Entries without a handler pass an empty function; connecting it would throw when the entry
    // is chosen.
    if (run) connect(a, &QAction::triggered, this, run);
    return a;
  };
  add("ItemOk", "确定截图", [this] { SnapRectSnapOK(); });
  add("ItemCancel", "取消", [this] { SnapRectCancel(); });
  pmScreenCopyAction->addSeparator();
  add("N6", "复 制", [this] { CopySelection(); });
  add("N1", "另存为...", [this] { SaveSelectionAs(); });
  QAction* transparent = add("ItemTransparentUsed", "截图去透明化", {});
  transparent->setCheckable(true);
  // The stored value is applied before the signal is connected, so loading it does not write it
  // back.
  transparent->setChecked(ReadSetting("ItemTransparentUsed", "0") == "1");
  connect(transparent, &QAction::toggled, this, [](bool on) { WriteSetting("ItemTransparentUsed", on ? "1" : "0"); });
  add("N3", "显示编辑工具条", {});
  pmScreenCopyAction->addSeparator();
  add("ItemPolygonCopy", "不规则截图", [this] { BeginOutline(); });
}

// Finds an entry by the object name given in BuildMenu; null when no entry has it.
QAction* TfrmSnapShot::Action(const QString& objectName) const {
  for (QAction* a : pmScreenCopyAction->actions())
    if (a->objectName() == objectName) return a;
  return nullptr;
}

bool TfrmSnapShot::eventFilter(QObject* watched, QEvent* e) {
  // The tool bar is dragged by its background.
  if (watched == ImDrawTools) {
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      // Remembers where in the bar it was gripped. Returning true keeps the press from going on to
      // the window, where it could start a selection.
      toolbarDrag_ = static_cast<QMouseEvent*>(e)->position().toPoint();
      draggingToolbar_ = true;
      return true;
    }
    if (e->type() == QEvent::MouseMove && draggingToolbar_) {
      // The event position is relative to the moving bar. With the bar at (179,402), a grip at
      // (10,30) and the mouse now at (15,30), the parent position is (194,432) and the bar moves
      // to (184,402).
      ImDrawTools->move(ImDrawTools->mapToParent(static_cast<QMouseEvent*>(e)->position().toPoint()) - toolbarDrag_);
      return true;
    }
    if (e->type() == QEvent::MouseButtonRelease) draggingToolbar_ = false;
  }
  return QWidget::eventFilter(watched, e);
}

void TfrmSnapShot::PlaceToolbarNow() {
  // Stays away while an outline is drawn, before a selection has been hovered, and while the user
  // is dragging the bar, which would otherwise be pulled from the hand.
  if (!ImDrawTools->isEnabled() || !sel_.ToolbarTag || outlineMode_ || draggingToolbar_) return;
  ImDrawTools->move(PlaceToolbar(sel_.Bounds(), ImDrawTools->size(), width(), height()));
  ImDrawTools->show();
  ImDrawTools->raise();
}

// Sits above the selection, or inside its top when there is no room, and flips to the left side at
// the right screen edge. A selection at top 50 would put the box at -45, so it goes to 55 through
// 138 instead.
QRect TfrmSnapShot::InfoBox() const {
  const QRect s = sel_.Bounds();
  QRect box(QPoint(s.left() + 5, s.top() - 95), QPoint(s.left() + 165, s.top() - 5));
  if (box.top() < 0) {
    box.setTop(s.top() + 5);
    box.setBottom(s.top() + 88);
  }
  if (width() < box.right()) {
    box.setLeft(s.left() - 165);
    box.setRight(s.left() - 5);
  }
  return box;
}

// Paints from back to front: dark screen, bright selection, annotations, shape in progress, frame
// and handles, info box. It changes no state, so a frame can be repeated at will.
void TfrmSnapShot::PaintFrame(QPainter& p, const QRect& dirty) const {
  p.drawImage(dirty.topLeft(), dimmed_, dirty);
  const QRect s = sel_.Bounds();
  if (outlineMode_) {
    if (outline_.size() > 1) {
      p.setPen(QPen(Qt::red, 1, Qt::DotLine));
      p.drawPolyline(outline_.data(), static_cast<int>(outline_.size()));
    }
    return;
  }
  if (s.width() > 0 && s.height() > 0) p.drawImage(s.topLeft(), capture_, s);
  if (imDrawVisible_ && !imDraw_.isNull()) {
    p.drawImage(s.topLeft(), imDraw_);
    if (drawing_) {
      // The shape being dragged, drawn from its two points (a rubber band, not XOR).
      p.save();
      // Shape points are relative to the selection, so the painter is moved there and clipped to
      // its size.
      p.translate(s.topLeft());
      p.setClipRect(QRect(QPoint(0, 0), s.size()));
      p.setRenderHint(QPainter::Antialiasing);
      const QRect r = QRect(start_, last_).normalized();
      switch (DrawingTool) {
        case ToolAreaEraser:
          p.setPen(QPen(Qt::white, 1, Qt::DotLine));
          p.setBrush(Qt::NoBrush);
          p.drawRect(r);
          break;
        case ToolRectangle:
        case ToolEllipse:
          p.setPen(QPen(PenColor, PenWidth));
          p.setBrush(Qt::NoBrush);
          DrawingTool == ToolRectangle ? p.drawRect(r) : p.drawEllipse(r);
          break;
        case ToolArrow:
          p.setPen(QPen(PenColor, PenWidth));
          p.setBrush(PenColor);
          DrawArrow(p, start_, last_);
          break;
        default:
          break;
      }
      p.restore();
    }
  }
  p.setPen(QPen(Qt::red, 1, Qt::DashDotLine));
  p.setBrush(Qt::NoBrush);
  p.drawRect(s);
  // Handles disappear while Editing because the rectangle can no longer be adjusted.
  if (!sel_.Editing)
    for (int i = 1; i <= 8; ++i) p.fillRect(sel_.HitAreas[i], Qt::red);
  if (s.width() + s.height() > 0) {
    const QRect box = InfoBox();
    p.fillRect(box, Qt::black);
    p.setPen(Qt::white);
    QFont f = font();
    f.setPixelSize(12);
    p.setFont(f);
    const QPoint m = sel_.MousePos;
    const int x = box.left() + 5;
    p.drawText(x, box.top() + 5 + 12, QStringLiteral("选区大小：( %1 × %2)").arg(s.width()).arg(s.height()));
    p.drawText(x, box.top() + 20 + 12, QStringLiteral("起点坐标：( %1 , %2 )").arg(s.left()).arg(s.top()));
    p.drawText(x, box.top() + 35 + 12, QStringLiteral("当前鼠标：( %1 , %2 )").arg(m.x()).arg(m.y()));
    p.drawText(x, box.top() + 50 + 12, QStringLiteral("右键显示菜单"));
    p.drawText(x, box.top() + 66 + 12, QStringLiteral("双击快速完成截图"));
    // Laying the screen over the finished box at about a quarter opacity makes the box look
    // translucent.
    p.setOpacity(64 / 255.0);
    p.drawImage(box.topLeft(), capture_, QRect(box.topLeft(), QSize(160, 90)));
    p.setOpacity(1.0);
  }
}

void TfrmSnapShot::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  PaintFrame(p, e->rect());
}

void TfrmSnapShot::SetCursorShape(int shape) {
  if (cursor().shape() != shape) setCursor(static_cast<Qt::CursorShape>(shape));
}

// The finder writes only the bounds, leaving corners and state alone, so the highlighted window
// becomes a selection only through a click.
void TfrmSnapShot::RouteMouseMove(QPoint p) {
  if (finder_ && sel_.SelectState == SelectIdle && !sel_.Editing) sel_.SetBounds(FindWindowRect(WindowRects, p));
  if (imDrawVisible_ || outlineMode_) AnnotationMove(p);
  const int shape = sel_.MouseMove(p);
  // MouseMove answers with an arrow while Editing, which would replace the cross that outline
  // drawing uses.
  if (!outlineMode_) SetCursorShape(shape);
}

void TfrmSnapShot::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint p = e->position().toPoint();
  // While annotating, a press outside the selection reaches neither branch and does nothing.
  if (outlineMode_ || (imDrawVisible_ && sel_.Bounds().contains(p))) AnnotationPress(p);
  else if (!sel_.Editing) sel_.MouseDown(p);
  update();
}

void TfrmSnapShot::mouseMoveEvent(QMouseEvent* e) {
  RouteMouseMove(e->position().toPoint());
  update();
}

void TfrmSnapShot::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint p = e->position().toPoint();
  // Tests drawing_ rather than the position, so a stroke released outside the selection still
  // ends.
  if (drawing_) AnnotationRelease(p);
  else if (!sel_.Editing) sel_.MouseUp(p);
  if (!closed_) update();
}

// Qt sends this event in place of the second press. The first click has already made the
// selection, so double-clicking a highlighted window takes it at once.
void TfrmSnapShot::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (sel_.DoubleClick(e->position().toPoint())) SnapRectSnapOK();
  else if (!closed_) setCursor(Qt::ArrowCursor);
}

void TfrmSnapShot::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) SnapRectCancel();
  else QWidget::keyPressEvent(e);
}

void TfrmSnapShot::contextMenuEvent(QContextMenuEvent* e) { pmScreenCopyAction->popup(e->globalPos()); }

void TfrmSnapShot::closeEvent(QCloseEvent* e) {
  // Set before anything else, so that a command reached from the callback below finds the tool
  // closed.
  closed_ = true;
  releaseKeyboard();
  if (RestoreMainWindow && OnRestoreMainWindow) OnRestoreMainWindow();
  QWidget::closeEvent(e);
}

void TfrmSnapShot::SnapRectCancel() {
  if (!closed_) close();
}

// ------------------------------------------------------------------ annotations

void TfrmSnapShot::BeginAnnotation(int8_t tool) {
  if (outlineMode_) return;
  // The layer is made once, for the first tool, with the selection's size; changing tools later
  // keeps what is drawn. Setting Editing freezes the rectangle, since the layer would no longer
  // fit another size.
  if (!imDrawVisible_) {
    const QRect s = sel_.Bounds();
    if (s.width() < 1 || s.height() < 1) return;
    imDrawVisible_ = true;
    finder_ = false;
    sel_.Editing = true;
    imDraw_ = QImage(s.size(), QImage::Format_ARGB32_Premultiplied);
    imDraw_.fill(Qt::transparent);
  }
  DrawingTool = tool;
  update();
}

// Replaces the rectangle by a free outline. Disabling the tool bar also makes PlaceToolbarNow
// refuse to show it, and the dark picture is rebuilt at the brighter level.
void TfrmSnapShot::BeginOutline() {
  finder_ = false;
  sel_.Editing = true;
  outlineMode_ = true;
  imDrawVisible_ = false;
  dimmed_ = Blended(capture_, kOutlineAlpha);
  ImDrawTools->setEnabled(false);
  ImDrawTools->hide();
  sel_.SetBounds(QRect());
  setCursor(Qt::CrossCursor);
  DrawingTool = ToolOutline;
  outline_.clear();
  ImDrawLabel->show();
  ImDrawLabel->raise();
  update();
}

void TfrmSnapShot::AnnotationPress(QPoint p) {
  if (outlineMode_) {
    if (DrawingTool != ToolOutline) return;
    drawing_ = true;
    outline_.push_back(p);
    return;
  }
  // Annotation points count from the selection's corner: with the selection at (100,50), a press
  // at (130,90) is stored as (30,40).
  const QPoint local = p - sel_.Bounds().topLeft();
  drawing_ = true;
  start_ = last_ = shapeEnd_ = local;
}

void TfrmSnapShot::AnnotationMove(QPoint p) {
  if (outlineMode_) {
    ImDrawLabel->move(p + QPoint(10, 10));
    // Repeated positions are skipped so that a resting mouse does not lengthen the outline.
    if (drawing_ && DrawingTool == ToolOutline && (outline_.empty() || outline_.back() != p)) outline_.push_back(p);
    return;
  }
  if (!drawing_) return;
  const QPoint local = p - sel_.Bounds().topLeft();
  // The pen goes straight into the layer, one segment per move, with round caps to close the
  // joints. Other tools only record their end point, and PaintFrame shows the preview.
  if (DrawingTool == ToolPen) {
    QPainter d(&imDraw_);
    d.setRenderHint(QPainter::Antialiasing);
    d.setPen(QPen(PenColor, PenWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    d.drawLine(last_, local);
  }
  last_ = shapeEnd_ = local;
}

void TfrmSnapShot::AnnotationRelease(QPoint p) {
  if (outlineMode_) {
    drawing_ = false;
    if (DrawingTool != ToolOutline) return;
    DrawingTool = ToolOutlineDone;
    SnapRectSnapOK();
    // A finished picture closes the window, so a tool that is still open means none was taken.
    if (!closed_) {
      // Too small to take: the teacher draws again.
      DrawingTool = ToolOutline;
      outline_.clear();
      update();
    }
    return;
  }
  // Takes in the release point first. It has to come before the painter below, because the pen
  // branch opens its own painter on the same image and only one may be active.
  AnnotationMove(p);
  QPainter d(&imDraw_);
  d.setRenderHint(QPainter::Antialiasing);
  const QRect r = QRect(start_, shapeEnd_).normalized();
  switch (DrawingTool) {
    case ToolAreaEraser:
      // In the normal mode, filling with a transparent colour would change nothing; Clear really
      // removes the pixels from the layer and leaves the screen picture untouched.
      d.setCompositionMode(QPainter::CompositionMode_Clear);
      d.fillRect(QRect(start_, last_).normalized(), Qt::transparent);
      break;
    case ToolRectangle:
      d.setPen(QPen(PenColor, PenWidth));
      d.drawRect(r);
      break;
    case ToolEllipse:
      d.setPen(QPen(PenColor, PenWidth));
      d.drawEllipse(r);
      break;
    case ToolArrow:
      d.setPen(QPen(PenColor, PenWidth));
      d.setBrush(PenColor);
      DrawArrow(d, start_, shapeEnd_);
      break;
    default:
      break;
  }
  drawing_ = false;
}

// ------------------------------------------------------------------ results

QImage TfrmSnapShot::SelectionPicture() const {
  // A picked window can reach beyond the screen, so only its visible part is copied.
  const QRect s = sel_.Bounds().intersected(capture_.rect());
  if (s.isEmpty()) return {};
  QImage out = capture_.copy(s).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (imDrawVisible_ && !imDraw_.isNull()) {
    QPainter p(&out);
    // Shifts the layer by what was cut off: with bounds starting at x -20 and the visible part at
    // 0, it is drawn at -20 and stays in line with the screen.
    p.drawImage(sel_.Bounds().topLeft() - s.topLeft(), imDraw_);
  }
  return out;
}

// Makes the picture, writes it to a uniquely named file, passes the file on and closes. If there
// is nothing to take or writing fails, it returns with the tool still open, so the user can try
// again.
void TfrmSnapShot::SnapRectSnapOK() {
  if (closed_) return;
  QImage picture;
  // Outline points take precedence, since the rectangle was emptied when outline mode began.
  if (!outline_.empty()) {
    picture = CutOutline(capture_, outline_);
  } else {
    const QRect s = sel_.Bounds();
    if (s.width() < 2 || s.height() < 2) return;
    picture = SelectionPicture();
  }
  if (picture.isNull()) return;
  const QString folder = TempFolder.isEmpty() ? QDir::tempPath() : TempFolder;
  const QString file = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithBraces) + QStringLiteral(".png"));
  // PNG: lossless, and the parts outside an outline stay transparent.
  if (!picture.save(file, "PNG") || !QFileInfo::exists(file)) {
    // A failed save may have left a partial file behind.
    QFile::remove(file);
    return;
  }
  if (OnPicture) OnPicture(file);
  QFile::remove(file);  // also when no section took it
  close();
  QCoreApplication::processEvents();
}

void TfrmSnapShot::CopySelection() {
  const QRect s = sel_.Bounds().intersected(capture_.rect());
  if (s.isEmpty()) return;
  // Puts the bare screen pixels on the clipboard, without the annotation layer that
  // SelectionPicture adds.
  QApplication::clipboard()->setImage(capture_.copy(s));
}

bool TfrmSnapShot::WriteSelection(const QString& file) const {
  const QImage picture = SelectionPicture();
  if (picture.isNull() || file.isEmpty()) return false;
  // The suffix is compared in lower case: "a.JPG" is written as jpeg at quality 95, and an unknown
  // suffix gets BMP content under the name as given.
  QByteArray format = QFileInfo(file).suffix().toLower().toLatin1();
  if (format == "jpg") format = "jpeg";
  if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format)) format = "bmp";
  const bool keepsAlpha = format == "png" || format == "webp" || format == "tiff" || format == "tif";
  // Formats not listed as keeping alpha get a plain RGB image.
  const QImage out = keepsAlpha ? picture : picture.convertToFormat(QImage::Format_RGB32);
  return out.save(file, format.constData(), format == "jpeg" ? 95 : -1);
}

void TfrmSnapShot::SaveSelectionAs() {
  const QRect kept = sel_.Bounds();
  // The tool stays on top of the whole screen and holds the keyboard, so both must be given up
  // before the dialog can be seen and typed into. Processing events carries out the hiding first.
  releaseKeyboard();
  hide();
  QCoreApplication::processEvents();
  QFileDialog dialog(nullptr, QStringLiteral("另存为"), QString(),
                     QStringLiteral("位图文件(*.bmp);;PNG 图片(*.png);;JPEG 图片(*.jpg *.jpeg)"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("bmp"));
  dialog.setObjectName(QStringLiteral("SaveSnapShotDialog"));
  QString name;
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    name = dialog.selectedFiles().first().trimmed();
  ShowTool();
  QCoreApplication::processEvents();
  // Mouse moves handled just before may have let the finder choose another window, so the bounds
  // from the start are put back before writing. A cancelled dialog leaves the name empty and
  // writes nothing.
  sel_.SetBounds(kept);
  if (!name.isEmpty()) WriteSelection(name);
}

}  // namespace trv::desktop
