/*
 * Runs a document camera window that sits inside a canvas widget, shows the live picture and lets
 * the user draw over it. The manager reads the stored camera settings, builds the form and opens
 * the camera; the form owns the capture and the annotations, and its view borrows both by
 * reference. A new picture only requests a repaint, and the paint then fetches the latest picture
 * and draws the annotations over it. Mouse input on the view goes to the annotations, while the
 * strip above picks the tool, pen width and colour. The canvas owns the window and may delete it
 * at any time, so the manager holds a guarded pointer.
 */
#include "HighCameraUnit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSizeGrip>
#include <QTimer>
#include <QToolButton>

#include <cstring>

#include "HighCameraConfigUnit.h"
#include "SettingsUnit.h"
#include "ApplicationTitle.h"

namespace trv {
namespace {

const QColor kIdleCaptionColor(0x33, 0x33, 0x33);  // 3355443

// Text that is not a whole number falls back to def: " 12 " gives 12, "12px" gives def. def must
// itself be numeric, or the result is 0.
int SettingNumber(std::string_view key, const char* def) {
  bool ok = false;
  const int v = QString::fromStdString(ReadSetting(key, def)).trimmed().toInt(&ok);
  return ok ? v : QString::fromLatin1(def).toInt();
}

}  // namespace

THighCameraView::THighCameraView(TCaptureVideo& capture, THighCameraAnnotations& notes, QWidget* parent)
    : QWidget(parent), capture_(capture), notes_(notes) {
  // Qt no longer clears the background, so paintEvent must cover the whole rectangle itself, black
  // when there is no picture.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
  // The signal carries no picture. Qt merges pending updates, so several signals may end in one
  // paint.
  connect(&capture_, &TCaptureVideo::pictureReady, this, [this] { update(); });
}

void THighCameraView::paintEvent(QPaintEvent*) {
  capture_.TakeLatest(&shown_);
  QPainter p(this);
  // The whole picture fills the view; its ratio follows the window's (the menu sets ratios).
  if (shown_.isNull()) p.fillRect(rect(), Qt::black);
  else p.drawImage(rect(), shown_);
  if (!notes_.Overlay().isNull()) {
    // Set after the picture is drawn, so the live picture is scaled without smoothing. The overlay
    // fills the same rectangle, which keeps marks in place on the picture at any window size.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(rect(), notes_.Overlay());
  }
  notes_.PaintPreview(p, size());
}

void THighCameraView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    if (Menu) Menu->popup(e->globalPosition().toPoint());
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  notes_.Down(e->position().toPoint(), size());
  update();
}

void THighCameraView::mouseMoveEvent(QMouseEvent* e) {
  // Mouse tracking is off, so moves arrive only while a button is held. Without a stroke in
  // progress no repaint is asked for.
  notes_.Move(e->position().toPoint(), size());
  if (notes_.Drawing()) update();
}

void THighCameraView::mouseReleaseEvent(QMouseEvent* e) {
  // Matches the press handler: releasing the right button during a stroke does not end it.
  if (e->button() != Qt::LeftButton) return;
  notes_.Up(e->position().toPoint(), size());
  update();
}

void THighCameraView::resizeEvent(QResizeEvent* e) {
  capture_.SetTargetSize(width(), height());
  QWidget::resizeEvent(e);
}

THighCameraForm::THighCameraForm(QWidget* canvasView)
    : QWidget(canvasView), video_(std::make_unique<TCaptureVideo>()) {
  setObjectName(QStringLiteral("HighCameraForm"));
  setAccessibleName(QStringLiteral("高拍仪"));
  setAutoFillBackground(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  strip_ = new QWidget(this);
  strip_->setFixedHeight(kStripHeight);
  strip_->setAutoFillBackground(true);
  QPalette sp = strip_->palette();
  sp.setColor(QPalette::Window, QColor(0xE8, 0xEE, 0xF6));
  strip_->setPalette(sp);
  auto* row = new QHBoxLayout(strip_);
  row->setContentsMargins(4, 2, 4, 2);
  row->setSpacing(2);
  // The stretch comes first, so everything added later gathers at the right end and the bare left
  // part stays free for dragging.
  row->addStretch(1);
  strip_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  outer->addWidget(strip_);
  // As a child widget the view is deleted by the QWidget base, after video_ and notes_ are gone,
  // so its destruction must not use either reference.
  view_ = new THighCameraView(*video_, notes_, this);
  outer->addWidget(view_, 1);

  auto tool = [this](THighCameraTool t) { return [this, t] { notes_.Tool = t; }; };
  AddTool(QStringLiteral("指针"), tool(THighCameraTool::Pointer))->setText(QStringLiteral("↖"));
  AddTool(QStringLiteral("画笔"), tool(THighCameraTool::Pen))->setText(QStringLiteral("✎"));
  AddTool(QStringLiteral("区域橡皮"), tool(THighCameraTool::AreaEraser))->setText(QStringLiteral("▭"));
  AddTool(QStringLiteral("椭圆形"), tool(THighCameraTool::Ellipse))->setText(QStringLiteral("○"));
  AddTool(QStringLiteral("长方形"), tool(THighCameraTool::Rectangle))->setText(QStringLiteral("□"));
  AddTool(QStringLiteral("箭头"), tool(THighCameraTool::Arrow))->setText(QStringLiteral("→"));
  for (int w : {2, 4, 6}) {
    QToolButton* b = AddTool(QStringLiteral("笔宽 %1").arg(w), [this, w] { notes_.PenWidth = w; });
    // The caption is one less than the width: 2, 4 and 6 read 1, 3 and 5, while the tooltip gives
    // the real width.
    b->setText(QString::number(w / 2 * 2 - 1));
  }
  const std::pair<const char*, QColor> colors[] = {
      {"pRed", Qt::red}, {"pBlue", Qt::blue}, {"pGreen", QColor(0, 128, 0)}, {"pBlack", Qt::black}};
  for (const auto& [name, color] : colors) {
    auto* panel = new QLabel(strip_);
    panel->setObjectName(QLatin1String(name));
    panel->setFixedSize(22, 22);
    panel->setAlignment(Qt::AlignCenter);
    panel->setAutoFillBackground(true);
    QPalette pp = panel->palette();
    pp.setColor(QPalette::Window, color);
    pp.setColor(QPalette::WindowText, Qt::white);
    panel->setPalette(pp);
    panel->installEventFilter(this);
    // A QLabel has no click signal, so the colour travels as a property that eventFilter reads
    // back on a press.
    panel->setProperty("penColor", color);
    colorPanels_.push_back(panel);
    static_cast<QHBoxLayout*>(strip_->layout())->addWidget(panel);
  }
  ChooseColor(colorPanels_.front(), Qt::red);
  QToolButton* menuButton = AddTool(QStringLiteral("指针"), {});
  menuButton->setText(QStringLiteral("≡"));
  // menu_ is still null here; the handler reads it at click time, when the constructor has long
  // set it.
  connect(menuButton, &QToolButton::clicked, this, [this] { menu_->popup(QCursor::pos()); });
  AddTool(QStringLiteral("取消"), [this] { emit cancelClicked(); })->setText(QStringLiteral("取消"));

  menu_ = new QMenu(this);
  QAction* full = menu_->addAction(QStringLiteral("全 屏"));
  connect(full, &QAction::triggered, this, [this] {
    QWidget* p = parentWidget();
    if (!p) return;
    // A second click restores the saved rectangle, but only while the window exactly fills its
    // parent.
    if (geometry() == p->rect() && normalGeometry_.isValid()) {
      setGeometry(normalGeometry_);
    } else {
      normalGeometry_ = geometry();
      setGeometry(p->rect());
    }
  });
  const struct {
    const char* caption;
    int num, den;
  } ratios[] = {{"4  :  3", 4, 3}, {"16  :  9", 16, 9}, {"235  :  100", 235, 100}, {"185  :  100", 185, 100}};
  for (const auto& r : ratios) {
    const int num = r.num, den = r.den;
    connect(menu_->addAction(QString::fromUtf8(r.caption)), &QAction::triggered, this, [this, num, den] { ApplyRatio(num, den); });
  }
  view_->Menu = menu_;
  auto* grip = new QSizeGrip(this);
  grip->resize(12, 12);
  // The grip is outside the layout: it must lie above the view, and resizeEvent keeps it in the
  // corner.
  grip->raise();
}

THighCameraForm::~THighCameraForm() {
  // The capture thread is stopped and joined before the window goes.
  video_->Close();
}

// An empty onClick connects nothing, leaving the caller to wire the button. The strip's layout
// must stay a QHBoxLayout, as the cast is unchecked.
QToolButton* THighCameraForm::AddTool(const QString& hint, std::function<void()> onClick) {
  auto* b = new QToolButton(strip_);
  b->setToolTip(hint);
  b->setAccessibleName(hint);
  b->setAutoRaise(true);
  b->setFixedSize(24, 24);
  if (onClick) connect(b, &QToolButton::clicked, this, [onClick = std::move(onClick)] { onClick(); });
  static_cast<QHBoxLayout*>(strip_->layout())->addWidget(b);
  return b;
}

void THighCameraForm::ChooseColor(QLabel* chosen, const QColor& c) {
  notes_.PenColor = c;
  for (QLabel* p : colorPanels_) {
    p->setText(p == chosen ? QStringLiteral("√") : QString());
    p->setFrameStyle(p == chosen ? (QFrame::Panel | QFrame::Sunken) : QFrame::NoFrame);
  }
}

int THighCameraForm::OpenCamera(int index, int w, int h) {
  const int r = video_->Open(index, std::max(0, w), std::max(0, h), 30);
  // The annotations take the size the camera really delivers, which may differ from the one asked
  // for, so this must follow a successful open.
  if (r == 0) notes_.SetPictureSize(QSize(video_->Format().width, video_->Format().height));
  return r;
}

QString THighCameraForm::ErrorText(int code) {
  if (code == kCaptureNoSuchCamera) return QStringLiteral("摄像头不存在");
  // Codes other than the capture's own are read as errno values; strerror answers in the locale's
  // encoding.
  return QString::fromLocal8Bit(std::strerror(code));
}

void THighCameraForm::ApplyRatio(int num, int den) {
  QWidget* p = parentWidget();
  const int width = p ? p->width() : this->width();
  setGeometry(0, 0, width, HighCameraRatioHeight(width, num, den, kStripHeight));
}

void THighCameraForm::mousePressEvent(QMouseEvent* e) {
  // The tool strip moves the window.
  if (e->button() == Qt::LeftButton && e->position().y() < kStripHeight) {
    dragging_ = true;
    // Global coordinates stay steady while the window moves under the mouse. Pressed at (500, 300)
    // with the window at (10, 10), the offset is (490, 290); a move to (520, 310) puts the window
    // at (30, 20).
    dragOffset_ = e->globalPosition().toPoint() - pos();
  }
}

void THighCameraForm::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_) move(e->globalPosition().toPoint() - dragOffset_);
}

void THighCameraForm::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

bool THighCameraForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress)
    for (QLabel* p : colorPanels_)
      if (p == watched) {
        ChooseColor(p, p->property("penColor").value<QColor>());
        // Consuming the press keeps it from reaching the form, where it would start a drag.
        return true;
      }
  return QWidget::eventFilter(watched, event);
}

void THighCameraForm::resizeEvent(QResizeEvent* e) {
  if (auto* grip = findChild<QSizeGrip*>()) grip->move(width() - grip->width(), height() - grip->height());
  QWidget::resizeEvent(e);
}

THighCameraManager::THighCameraManager(THighCameraHost host, QObject* parent) : QObject(parent), host_(std::move(host)) {}

THighCameraManager::~THighCameraManager() {
  // Cuts the destroyed handler first, so deleting the form does not call the host's caption
  // callback during teardown.
  if (form_) form_->disconnect(this);
  delete form_.data();
}

void THighCameraManager::Close() {
  if (form_) {
    form_->Capture().Close();
    delete form_.data();
  }
  if (host_.setButtonCaption) host_.setButtonCaption(QStringLiteral("高拍仪"), kIdleCaptionColor);
}

void THighCameraManager::Toggle() {
  if (IsOpen()) {
    Close();
    return;
  }
  const int index = SettingNumber(keys::HighCameraIndex, "-1");
  const int w = SettingNumber(keys::HighCameraWidth, "0");
  const int h = SettingNumber(keys::HighCameraHeight, "0");
  if (index == -1) {
    if (host_.showSystemMessage) host_.showSystemMessage(QStringLiteral("高拍仪摄像头不存在，请选择。"));
    // Queued, so Toggle returns before the modal dialog starts its own event loop.
    QMetaObject::invokeMethod(this, &THighCameraManager::RunConfig, Qt::QueuedConnection);
    return;
  }
  QWidget* canvas = host_.canvasView ? host_.canvasView() : nullptr;
  if (!canvas) return;
  auto* form = new THighCameraForm(canvas);
  const int r = form->OpenCamera(index, w, h);
  if (r != 0) {
    // form_ is not set yet, so after a failure IsOpen stays false and the button caption is
    // untouched.
    delete form;
    auto* box = new QMessageBox(QMessageBox::Warning, ApplicationTitle(),
                                QStringLiteral("高拍仪摄像头打开失败(") + THighCameraForm::ErrorText(r) + QStringLiteral(")"),
                                QMessageBox::Ok, host_.dialogParent ? host_.dialogParent() : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    return;
  }
  form_ = form;
  // The window also goes with its section: the button then reads "高拍仪" again.
  connect(form, &QObject::destroyed, this, [this] {
    if (host_.setButtonCaption) host_.setButtonCaption(QStringLiteral("高拍仪"), kIdleCaptionColor);
  });
  // The click comes from a button inside the form, and Close deletes the form at once; queueing
  // lets the click handler finish first.
  connect(form, &THighCameraForm::cancelClicked, this, [this] { QMetaObject::invokeMethod(this, &THighCameraManager::Close, Qt::QueuedConnection); });
  connect(&form->Capture(), &TCaptureVideo::stopped, this, [this](int) {
    // Only a message: the window stays open until it is closed or toggled.
    if (host_.showSystemMessage) host_.showSystemMessage(QStringLiteral("高拍仪摄像头已断开"));
  });
  // A stored size of 0 gives no ratio: the size the camera delivers gives it.
  const int cw = w > 0 && h > 0 ? w : form->Capture().Format().width;
  // Width and height come from the same source: a stored 1280 x 0 uses the camera's own width as
  // well.
  const int ch = w > 0 && h > 0 ? h : form->Capture().Format().height;
  form->setGeometry(10, 10, 800, HighCameraWindowHeight(800, cw, ch));
  // A child added to a visible parent stays hidden until shown.
  form->show();
  form->raise();
  if (host_.setButtonCaption) host_.setButtonCaption(QStringLiteral("关 闭"), Qt::red);
}

void THighCameraManager::RunConfig() {
  THighCameraConfigForm dialog(host_.dialogParent ? host_.dialogParent() : nullptr);
  // Nothing opens the camera afterwards; the settings are read again at the next Toggle.
  dialog.exec();
}

}  // namespace trv
