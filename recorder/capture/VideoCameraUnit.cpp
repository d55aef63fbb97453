/*
 * Shows the webcam in a frameless window at the top-right corner of the whiteboard page. The free
 * functions do the placement and size arithmetic, the form owns the capture object, the popup menu
 * and the mouse dragging, and the manager opens and closes the form. Choosing a size runs the
 * whole chain: resize, move, open the camera, correct the height. OpenCamera reads the device from
 * the settings each time, so a new choice there counts from the next opening. The window title
 * doubles as the message that paintEvent draws.
 */
#include "VideoCameraUnit.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "RecordingControlUnit.h"
#include "SettingsUnit.h"
#include "u_CaptureAudio.h"
#include "ApplicationTitle.h"

namespace trv {
namespace {

constexpr int kBorder = 5;                    // resize borders
const QColor kWindowColor(0x24, 0x24, 0x24);  // 2368548 as a Windows colour value

// Rounds to the nearest whole number; in the default rounding mode a half goes to the even
// neighbour, so 562.5 gives 562.
int RoundDiv(double a) { return static_cast<int>(std::nearbyint(a)); }

}  // namespace

// The right edge lines up with whichever ends first, the dock or the page. With origin x 101 and a
// 240 wide window, a 1000 wide dock over a 1200 wide page with a 16 wide scroll bar gives 1000 +
// 101 - 240 + 1 - 16 = 846. An 800 wide page in the same dock gives 800 + 101 - 240 - 2 = 659, and
// the bar is ignored.
QPoint WebcamInsidePosition(QPoint pageOrigin, int dockWidth, int pageWidth, int verticalScrollBarWidth,
                            int windowWidth) {
  int left;
  if (dockWidth < pageWidth)
    left = dockWidth + pageOrigin.x() - windowWidth + 1 - verticalScrollBarWidth;
  else
    left = pageWidth + pageOrigin.x() - windowWidth - 2;
  return {left, pageOrigin.y()};
}

// The window's left edge goes where the visible page ends: origin x 101, dock 1000 and page 800
// give 800 + 101 - 1 = 900.
QPoint WebcamOutsidePosition(QPoint pageOrigin, int dockWidth, int pageWidth) {
  return {std::min(dockWidth, pageWidth) + pageOrigin.x() - 1, pageOrigin.y()};
}

// The smaller of the two ratios wins, and it never exceeds 1, so a small camera size is not
// enlarged. 1280 x 720 on a 1000 x 600 page has ratios 0.78125 and 0.8333, which gives 1000 x 562.
// A page side of 0 or less sets no limit, and a camera size without area falls back to 240 x 180.
QSize WebcamFitSize(int width, int height, QSize visiblePage) {
  if (width <= 0 || height <= 0) return {240, 180};
  double scale = 1.0;
  if (visiblePage.width() > 0 && width > visiblePage.width()) scale = std::min(scale, double(visiblePage.width()) / width);
  if (visiblePage.height() > 0 && height > visiblePage.height())
    scale = std::min(scale, double(visiblePage.height()) / height);
  return {std::max(1, RoundDiv(width * scale)), std::max(1, RoundDiv(height * scale))};
}

QSize ParseSizeCaption(const QString& caption) {
  QString text = caption;
  text.remove(QLatin1Char(' '));
  // An ampersand marks a keyboard mnemonic in Qt action texts, so one inside a caption must not
  // spoil the match.
  text.remove(QLatin1Char('&'));
  // At most five digits a side keeps toInt within range. A failed match returns a default QSize,
  // which is -1 x -1 and so not valid.
  static const QRegularExpression re(QStringLiteral("^(\\d{1,5})[xX](\\d{1,5})$"));
  const auto m = re.match(text);
  if (!m.hasMatch()) return {};
  return {m.captured(1).toInt(), m.captured(2).toInt()};
}

TVideoCameraForm::TVideoCameraForm(TVideoCameraHost host, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), host_(std::move(host)) {
  setObjectName(QStringLiteral("VideoCameraForm"));
  // close() also deletes the form, which is why the manager holds it through a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("正在打开摄像头..."));
  setWindowOpacity(180.0 / 255.0);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kWindowColor);
  pal.setColor(QPalette::WindowText, Qt::white);
  setPalette(pal);
  // Without tracking, Qt sends move events only while a button is down, and the resize cursors
  // would not appear on hover.
  setMouseTracking(true);
  resize(240, 180);

  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("PopupMenu1"));
  // Returns the action so that the caller can add an icon; a null slot leaves the connection to
  // the caller.
  auto add = [this](QMenu* m, const char* name, const QString& text, void (TVideoCameraForm::*slot)()) {
    QAction* a = m->addAction(text);
    a->setObjectName(QLatin1String(name));
    if (slot) connect(a, &QAction::triggered, this, slot);
    return a;
  };
  add(menu_, "ItemVideoOpen", QStringLiteral("打 开"), &TVideoCameraForm::ItemVideoOpenClick)
      ->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  add(menu_, "ItemVideoClose", QStringLiteral("关 闭"), &TVideoCameraForm::ItemVideoCloseClick)
      ->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  add(menu_, "ItemVideoConfig", QStringLiteral("设 置"), &TVideoCameraForm::ItemVideoConfigClick);
  QAction* autoSize = add(menu_, "ItemCameraAutoSize", QStringLiteral("摄像头自适应"), nullptr);
  autoSize->setVisible(false);
  // Keeps the width and sets a 4:3 height, so 320 wide becomes 240 high.
  connect(autoSize, &QAction::triggered, this, [this] { resize(width(), RoundDiv(width() * 0.75)); });
  sizeMenu_ = menu_->addMenu(QStringLiteral("摄像头大小"));
  sizeMenu_->setObjectName(QStringLiteral("ItemVideoSizeList"));
  sizeGroup_ = new QActionGroup(this);
  // This hidden entry has to exist because the manager opens the window with the same caption, and
  // FillSizeMenu counts it.
  fixedSize_ = sizeMenu_->addAction(QStringLiteral("240 x 180"));
  fixedSize_->setCheckable(true);
  fixedSize_->setVisible(false);
  sizeGroup_->addAction(fixedSize_);
  connect(fixedSize_, &QAction::triggered, this, [this] {
    // An empty request leaves the picture size to the camera; only the window becomes 240 x 180.
    requested_ = {};
    ChooseSize(fixedSize_->text());
  });
  add(menu_, "ItemCameraPosIn", QStringLiteral("白板右上角 (内)"), &TVideoCameraForm::ItemCameraPosInClick);
  add(menu_, "ItemCameraPosOut", QStringLiteral("白板右上角 (外)"), &TVideoCameraForm::ItemCameraPosOutClick);
  add(menu_, "ItemClose", QStringLiteral("取消"), &TVideoCameraForm::ItemCloseClick);
  connect(menu_, &QMenu::aboutToShow, this, &TVideoCameraForm::FillSizeMenu);

  // Without a window manager nothing keeps a window above the others; the main window raising
  // itself would hide the camera (and take it out of the recording). Menus and dialogs stay on top.
  auto* keepAbove = new QTimer(this);
  connect(keepAbove, &QTimer::timeout, this, [this] {
    if (isVisible() && !QApplication::activePopupWidget() && !QApplication::activeModalWidget()) raise();
  });
  keepAbove->start(500);
}

TVideoCameraForm::~TVideoCameraForm() {
  // The capture thread is stopped and joined before the window goes.
  if (video_) video_->Close();
}

QString TVideoCameraForm::NoSignalText() { return QStringLiteral("摄像头异常，无信号，请重试。"); }

void TVideoCameraForm::FillSizeMenu() {
  const std::string name = ReadSetting(keys::CaptureVideoName);
  // The fixed entry counts as one action, so two or more mean that the camera's formats are
  // already listed. If the camera gave none, the next showing of the menu tries again.
  if (name.empty() || sizeMenu_->actions().size() >= 2) return;
  for (const TVideoMediaTypesObject& f : EnumCameraFormats(name, false)) {
    QAction* a = sizeMenu_->addAction(QString::fromStdString(f.Text));
    a->setCheckable(true);
    sizeGroup_->addAction(a);
    const QSize size(f.Width, f.Height);
    connect(a, &QAction::triggered, this, [this, a, size] {
      // The request must be set before ChooseSize, which opens the camera with it.
      requested_ = size;
      ChooseSize(a->text());
    });
  }
}

// A caption that does not parse changes nothing. For 1280 x 720 on a 1000 x 600 page the window
// becomes 1000 x 562 and is placed by its width. The height is then worked out again from that
// width, 1000 * 720 / 1280, which leaves the right edge where it was put.
void TVideoCameraForm::ChooseSize(const QString& caption) {
  const QSize s = ParseSizeCaption(caption);
  if (!s.isValid() || s.width() <= 0 || s.height() <= 0) return;
  // setChecked does not emit triggered, so marking the item does not start another size change.
  for (QAction* a : sizeGroup_->actions()) a->setChecked(a->text() == caption);
  // A camera size larger than the page would cover the program with an always-on-top window.
  const QSize fitted = WebcamFitSize(s.width(), s.height(), VisiblePage());
  resize(fitted);
  ItemCameraPosInClick();
  resize(width(), std::max(1, RoundDiv(static_cast<double>(width()) * s.height() / s.width())));
}

// The part of the page that can be seen: the narrower of dock and canvas, at the dock's height.
// Without a dock the result is an invalid size, which WebcamFitSize takes as no limit.
QSize TVideoCameraForm::VisiblePage() const {
  QWidget* dock = host_.dockPanel ? host_.dockPanel() : nullptr;
  if (!dock) return {};
  const int page = host_.pageWidth ? host_.pageWidth() : dock->width();
  return {std::min(dock->width(), page > 0 ? page : dock->width()), dock->height()};
}

void TVideoCameraForm::ItemCameraPosInClick() {
  if (QWidget* dock = host_.dockPanel ? host_.dockPanel() : nullptr) {
    const QPoint origin = dock->mapToGlobal(QPoint(1, 1));
    const int page = host_.pageWidth ? host_.pageWidth() : dock->width();
    const int bar = host_.verticalScrollBarWidth ? host_.verticalScrollBarWidth() : 0;
    move(WebcamInsidePosition(origin, dock->width(), page, bar, width()));
  }
  // This item also reopens the camera, even when there is no dock to place the window by; the
  // outside position only moves the window.
  OpenCamera();
}

void TVideoCameraForm::ItemCameraPosOutClick() {
  QWidget* dock = host_.dockPanel ? host_.dockPanel() : nullptr;
  if (!dock) return;
  const int page = host_.pageWidth ? host_.pageWidth() : dock->width();
  move(WebcamOutsidePosition(dock->mapToGlobal(QPoint(1, 1)), dock->width(), page));
}

void TVideoCameraForm::ItemVideoOpenClick() {
  // The queued call runs from the event loop, after the menu's click handler has returned.
  QMetaObject::invokeMethod(this, &TVideoCameraForm::OpenCamera, Qt::QueuedConnection);
}

void TVideoCameraForm::ItemVideoCloseClick() {
  // The last picture stays, frozen, until the camera is opened again.
  if (video_) video_->Close();
}

void TVideoCameraForm::ItemVideoConfigClick() {
  // The camera is let go first because the options show a camera preview of their own.
  ItemVideoCloseClick();
  if (host_.openCaptureOptions) host_.openCaptureOptions();
}

void TVideoCameraForm::ItemCloseClick() {
  if (video_) video_->Close();
  close();
}

// Text that is not a number counts as camera 0, while a negative index means no camera and returns
// without a notice. The capture object is made once and reused, so its stopped signal is connected
// only once.
void TVideoCameraForm::OpenCamera() {
  bool ok = false;
  int index = QString::fromStdString(ReadSetting(keys::CaptureVideoIndex, "0")).trimmed().toInt(&ok);
  if (!ok) index = 0;
  if (index < 0) return;
  // The stored name finds the camera after a replug has moved it in the list.
  const int named = ResolveCameraIndex(EnumVideoInputDevices(), ReadSetting(keys::CaptureVideoName), index);
  if (named >= 0) index = named;
  if (video_) video_->Close();
  if (!video_) {
    video_ = std::make_unique<TCaptureVideo>();
    video_->OwnerWindow = this;
    connect(video_.get(), &TCaptureVideo::stopped, this, [this](int) { Warn(NoSignalText()); });
  }
  const int r = video_->Open(index, requested_.width(), requested_.height(), 30);
  if (r != 0) {
    // The teacher's camera choice stays: a camera held by another window or program, or one
    // unplugged for a moment, is usually back on the next try.
    Warn(NoSignalText());
    return;
  }
  // An empty title takes the opening or failure text off the window.
  setWindowTitle(QString());
  video_->Fit();
}

// The title is set first because paintEvent draws it. The box is shown without waiting for an
// answer, so the caller goes on at once, and it deletes itself when closed.
void TVideoCameraForm::Warn(const QString& text) {
  setWindowTitle(text);
  update();
  QWidget* parent = host_.dialogParent ? host_.dialogParent() : nullptr;
  auto* box = new QMessageBox(QMessageBox::Warning, ApplicationTitle(), text, QMessageBox::Ok, parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowFlag(Qt::WindowStaysOnTopHint);
  box->show();
  emit warningShown(text);
}

void TVideoCameraForm::paintEvent(QPaintEvent*) {
  // Only seen where no picture covers the window: before the first picture, or after a failure.
  QPainter p(this);
  p.fillRect(rect(), kWindowColor);
  p.setPen(Qt::white);
  p.drawText(rect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, windowTitle());
}

void TVideoCameraForm::contextMenuEvent(QContextMenuEvent* e) { menu_->popup(e->globalPos()); }

// Takes a point in window coordinates; a corner yields two edges. In a 240 x 180 window the point
// (238, 2) is on the right and top edges.
Qt::Edges TVideoCameraForm::EdgesAt(QPoint p) const {
  Qt::Edges edges;
  if (p.x() < kBorder) edges |= Qt::LeftEdge;
  if (p.x() >= width() - kBorder) edges |= Qt::RightEdge;
  if (p.y() < kBorder) edges |= Qt::TopEdge;
  if (p.y() >= height() - kBorder) edges |= Qt::BottomEdge;
  return edges;
}

void TVideoCameraForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  dragging_ = true;
  dragEdges_ = EdgesAt(e->position().toPoint());
  dragStart_ = e->globalPosition().toPoint();
  // Each move is worked out from the geometry at the press, so rounding or a clamped step does not
  // add up over the drag.
  dragGeometry_ = geometry();
}

void TVideoCameraForm::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) {
    const Qt::Edges edges = EdgesAt(e->position().toPoint());
    const bool diagonal1 = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
    const bool diagonal2 = edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge);
    setCursor(diagonal1   ? Qt::SizeFDiagCursor
              : diagonal2 ? Qt::SizeBDiagCursor
              : edges & (Qt::LeftEdge | Qt::RightEdge) ? Qt::SizeHorCursor
              : edges ? Qt::SizeVerCursor
                      : Qt::ArrowCursor);
    return;
  }
  const QPoint d = e->globalPosition().toPoint() - dragStart_;
  QRect g = dragGeometry_;
  if (!dragEdges_) {
    move(g.topLeft() + d);
    return;
  }
  // Stops a dragged edge 20 pixels short of the opposite one, which stays fixed. With left 100 and
  // right 339, a pull of 300 on the left edge stops at 319 instead of 400.
  const int minSide = 2 * kBorder + 10;
  if (dragEdges_ & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() - minSide));
  if (dragEdges_ & Qt::RightEdge) g.setRight(std::max(g.right() + d.x(), g.left() + minSide));
  if (dragEdges_ & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() - minSide));
  if (dragEdges_ & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + d.y(), g.top() + minSide));
  setGeometry(g);
}

void TVideoCameraForm::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

void TVideoCameraForm::resizeEvent(QResizeEvent* e) {
  if (video_) video_->Fit();
  QWidget::resizeEvent(e);
}

// Covers a close that does not come through ItemCloseClick, so the camera is let go there too.
void TVideoCameraForm::closeEvent(QCloseEvent* e) {
  if (video_) video_->Close();
  QWidget::closeEvent(e);
}

TVideoCameraManager::TVideoCameraManager(TVideoCameraHost host, QObject* parent)
    : QObject(parent), host_(std::move(host)) {}

// The form has no parent, so it is deleted here; the QPointer is null if the form has already
// deleted itself.
TVideoCameraManager::~TVideoCameraManager() { delete form_.data(); }

void TVideoCameraManager::Toggle() {
  if (ReadSetting(keys::CaptureVideoIndex, "-1") == "-1") {
    if (host_.showSystemMessage) host_.showSystemMessage(QStringLiteral("摄像头不存在，请选择"));
    // With the manager as context object, the delayed call is dropped if the manager is destroyed
    // within the half second.
    if (host_.openCaptureOptions) QTimer::singleShot(500, this, [this] { host_.openCaptureOptions(); });
    return;
  }
  if (IsOpen()) Close();
  else Open();
}

void TVideoCameraManager::Open() {
  // A closed form may still await its deletion, but it is hidden and so does not count as open; a
  // new one can be made at once.
  if (IsOpen()) return;
  form_ = new TVideoCameraForm(host_);
  form_->FillSizeMenu();
  form_->show();
  form_->ChooseSize(QStringLiteral("240 x 180"));
}

void TVideoCameraManager::Close() {
  if (form_) form_->ItemCloseClick();
}

}  // namespace trv
