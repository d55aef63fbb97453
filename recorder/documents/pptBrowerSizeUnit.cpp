/*
 * Shows a frameless panel over the slide, as large as the slide itself, in which the viewer's size
 * is changed by number, button or dragged edge. Each of these ends in SetSize, which limits the
 * size, updates the spin boxes, the label and the panel's own shape, and in live mode passes the
 * size on through Apply. Unless CheckBox1 is checked, the viewer supplies the side that was not
 * edited, so the ratio holds. size_ is the shared state, and syncing_ keeps the spin boxes from
 * answering changes made by SetSize. Closing the panel deletes it.
 */
#include "pptBrowerSizeUnit.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "DocumentPages.h"
#include "DrawUnit.h"
#include "SlideFrame.h"
#include "pptBrowerUnit.h"

namespace trv::docs {
namespace {

// Depth of a drag handle in pixels; along the edge it is twice as long.
constexpr int kHandle = 10;
const QColor kPanelColor(10, 10, 10);  // 657930 as a colour value; drawn see-through

}  // namespace

// The panel deletes itself on close, so the caller does not own the returned pointer and must not
// use it after that.
TpptBrowerSizeForm* TpptBrowerSizeForm::Open(TpptBrowerForm& viewer, QWidget* dockPanel, bool live) {
  auto* panel = new TpptBrowerSizeForm(viewer, dockPanel, live);
  // Over the canvas's top-left corner, where the slide is drawn.
  QWidget* canvas = viewer.Section().PaintBox;
  // A hidden canvas has no useful screen position, so the dock's corner is used instead; with
  // neither, the panel stays where the window system puts it.
  if (canvas && canvas->isVisible())
    panel->move(canvas->mapToGlobal(QPoint(0, 0)));
  else if (dockPanel)
    panel->move(dockPanel->mapToGlobal(QPoint(0, 0)));
  panel->show();
  panel->raise();
  panel->blink_->start();
  return panel;
}

// True from Open until the timer step after the last of kBlinkSteps.
bool TpptBrowerSizeForm::Blinking() const { return blink_->isActive(); }

// The step past kBlinkSteps stops the timer and shows the panel, so it ends up visible whether the
// count is odd or even. Hiding does not delete it: WA_DeleteOnClose acts on close() only.
void TpptBrowerSizeForm::BlinkStep() {
  ++blinkStep_;
  if (blinkStep_ > kBlinkSteps) {
    blink_->stop();
    show();
    raise();
    return;
  }
  // Odd steps hide the panel, even steps show it again.
  if (blinkStep_ % 2 == 1) {
    hide();
  } else {
    show();
    raise();
  }
}

TpptBrowerSizeForm::TpptBrowerSizeForm(TpptBrowerForm& viewer, QWidget* dockPanel, bool live)
    : QWidget(dockPanel ? dockPanel->window() : nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      viewer_(&viewer),
      dockPanel_(dockPanel),
      live_(live) {
  setObjectName(QStringLiteral("pptBrowerSizeForm"));
  setAccessibleName(QStringLiteral("调整大小"));
  setWindowTitle(QStringLiteral("调整大小"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowOpacity(220.0 / 255.0);
  // Move events must arrive with no button held too, because mouseMoveEvent changes the cursor
  // over the handles.
  setMouseTracking(true);
  blink_ = new QTimer(this);
  blink_->setInterval(kBlinkMs);
  connect(blink_, &QTimer::timeout, this, &TpptBrowerSizeForm::BlinkStep);

  // Two strips carry the controls: the tools at the top right, the size at the bottom left. The
  // rest of the panel is cut away (see UpdateMask), so the slide shows through on any X server.
  auto* outer = new QVBoxLayout(this);
  // The margins equal the painted edges, 2 pixels at the left and top and 6 at the right and
  // bottom, so the strips do not cover them.
  outer->setContentsMargins(2, 2, 6, 6);
  toolStrip_ = new QWidget(this);
  sizeStrip_ = new QWidget(this);
  for (QWidget* w : {toolStrip_, sizeStrip_}) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, kPanelColor);
    // Labels and the check box read white on the dark strip; the push buttons keep their own
    // light face and dark caption.
    pal.setColor(QPalette::WindowText, Qt::white);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
  }
  auto* strip = new QHBoxLayout(toolStrip_);
  strip->setContentsMargins(4, 2, 2, 2);
  auto button = [&](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, toolStrip_);
    b->setObjectName(QLatin1String(name));
    b->setAccessibleName(caption);
    strip->addWidget(b);
    return b;
  };
  buttonResizeWidth = button("buttonResizeWidth", QStringLiteral("适应画布宽度"));
  buttonResizeHeight = button("buttonResizeHeight", QStringLiteral("适应画布高度"));
  buttonResizeCenter = button("buttonResizeCenter", QStringLiteral("文档居中"));
  CheckBox1 = new QCheckBox(QStringLiteral("自定义"), toolStrip_);
  CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  CheckBox1->setAccessibleName(CheckBox1->text());
  strip->addWidget(CheckBox1);
  ButtonOk = button("ButtonOk", QStringLiteral("确 定"));
  ButtonClose = new QToolButton(toolStrip_);
  ButtonClose->setText(QStringLiteral("×"));
  ButtonClose->setAccessibleName(QStringLiteral("关闭"));
  ButtonClose->setAutoRaise(true);
  {
    // Drawn flat on the dark strip.
    QPalette pal = ButtonClose->palette();
    pal.setColor(QPalette::ButtonText, Qt::white);
    ButtonClose->setPalette(pal);
  }
  strip->addWidget(ButtonClose);
  outer->addWidget(toolStrip_, 0, Qt::AlignRight | Qt::AlignTop);
  outer->addStretch(1);

  auto* bottom = new QHBoxLayout(sizeStrip_);
  bottom->setContentsMargins(4, 2, 4, 2);
  auto field = [&](const QString& name) {
    auto* f = new QSpinBox(sizeStrip_);
    f->setAccessibleName(name);
    // SetSize never goes outside this range, so setValue there shows exactly the number it is
    // given.
    f->setRange(1, kMaxPageSide);
    f->setKeyboardTracking(false);  // the ratio follows a finished number, not each digit
    bottom->addWidget(new QLabel(name, sizeStrip_));
    bottom->addWidget(f);
    return f;
  };
  LabelSize = new QLabel(sizeStrip_);
  LabelSize->setObjectName(QStringLiteral("LabelSize"));
  LabelSize->setAccessibleName(QStringLiteral("大小"));
  bottom->addWidget(LabelSize);
  bottom->addSpacing(12);
  EditWidth = field(QStringLiteral("宽度"));
  EditHeight = field(QStringLiteral("高度"));
  outer->addWidget(sizeStrip_, 0, Qt::AlignLeft | Qt::AlignBottom);

  // A presentation and a slide file born from one are sized by their width; "文档居中" is
  // offered for presentations only.
  const bool presentation = viewer.Kind() == TpptBrowerForm::TKind::PowerPoint;
  buttonResizeHeight->setEnabled(!presentation && !viewer.PresentationBorn());
  buttonResizeCenter->setEnabled(presentation);

  connect(buttonResizeWidth, &QPushButton::clicked, this, &TpptBrowerSizeForm::buttonResizeWidthClick);
  connect(buttonResizeHeight, &QPushButton::clicked, this, &TpptBrowerSizeForm::buttonResizeHeightClick);
  connect(buttonResizeCenter, &QPushButton::clicked, this, &TpptBrowerSizeForm::buttonResizeCenterClick);
  connect(ButtonOk, &QPushButton::clicked, this, &TpptBrowerSizeForm::ButtonOkClick);
  connect(ButtonClose, &QToolButton::clicked, this, &QWidget::close);
  // Arrives for typed and stepped numbers, and also for setValue calls in SetSize. Without the
  // syncing_ test those would start a second calculation from within the first.
  connect(EditWidth, &QSpinBox::valueChanged, this, [this](int v) {
    if (!syncing_) SetEditedWidth(v);
  });
  connect(EditHeight, &QSpinBox::valueChanged, this, [this](int v) {
    if (!syncing_) SetEditedHeight(v);
  });

  // The panel goes with its viewer (a new lesson, a deleted section).
  connect(&viewer, &QObject::destroyed, this, &QWidget::close);

  const QSize v = viewer.ViewerSize();
  size_ = v;
  // Comes last because SetSize uses the spin boxes, the label and both strips. In live mode with a
  // loaded viewer it already calls Apply.
  SetSize(v);
}

TpptBrowerSizeForm::~TpptBrowerSizeForm() = default;

QString TpptBrowerSizeForm::SizeText() const {
  return QString::fromStdString(PanelSizeText({size_.width(), size_.height()}));
}

// Each side is limited on its own, so a size cut to the screen can lose the slide's ratio; Apply
// derives one side again unless CheckBox1 is checked.
void TpptBrowerSizeForm::SetSize(QSize size) {
  // No side beyond the screen.
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  const QSize limit = screen ? screen->size() : QSize(kMaxPageSide, kMaxPageSide);
  size_ = QSize(std::clamp(size.width(), 1, std::min(limit.width(), kMaxPageSide)),
                std::clamp(size.height(), 1, std::min(limit.height(), kMaxPageSide)));
  // setValue emits valueChanged before it returns, so the flag has to cover both calls. Otherwise
  // setting the width would recalculate the height before the height given here is shown.
  syncing_ = true;
  EditWidth->setValue(size_.width());
  EditHeight->setValue(size_.height());
  syncing_ = false;
  LabelSize->setText(SizeText());
  // The panel itself is the rectangle being edited, with its edges outside the slide's size.
  resize(std::max(size_.width() + 2, minimumSizeHint().width()),
         std::max(size_.height() + 5, minimumSizeHint().height()));
  // Resizing to the same size sends no resizeEvent, yet the label's new text may have changed the
  // strip's width, so the mask is rebuilt here as well.
  UpdateMask();
  update();
  if (live_ && viewer_ && viewer_->Loaded()) Apply();
}

// Shared by the spin box, the fit-width button and the right handle. With CheckBox1 checked the
// height stays as it is; otherwise the viewer derives it from the new width.
void TpptBrowerSizeForm::SetEditedWidth(int width) {
  if (!viewer_) return;
  const int height = CheckBox1->isChecked() ? size_.height() : viewer_->HeightForWidth(width);
  SetSize({width, height});
}

void TpptBrowerSizeForm::SetEditedHeight(int height) {
  if (!viewer_) return;
  const int width = CheckBox1->isChecked() ? size_.width() : viewer_->WidthForHeight(height);
  SetSize({width, height});
}

// The part of the canvas that can be seen, taken side by side as the smaller of canvas and dock. A
// canvas of 1100 x 1556 in a dock of 1000 x 700 with a 16-pixel vertical bar gives 984 x 700.
QSize TpptBrowerSizeForm::CanvasArea() const {
  if (!viewer_) return size_;
  wb::TDrawForm& section = viewer_->Section();
  QSize area = section.PaintBox ? section.PaintBox->size() : size_;
  if (dockPanel_) {
    // The dock shows less than the canvas when it is smaller; a scroll bar takes its part.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    QSize dock = dockPanel_->size();
    // A vertical bar takes away width and a horizontal one height, and only while it is visible.
    if (section.ScrollBox && section.ScrollBox->verticalScrollBar()->isVisible()) dock.rwidth() -= bar;
    if (section.ScrollBox && section.ScrollBox->horizontalScrollBar()->isVisible()) dock.rheight() -= bar;
    if (dock.width() < area.width()) area.setWidth(dock.width());
    if (dock.height() < area.height()) area.setHeight(dock.height());
  }
  return area;
}

void TpptBrowerSizeForm::buttonResizeWidthClick() { SetEditedWidth(CanvasArea().width()); }

void TpptBrowerSizeForm::buttonResizeHeightClick() { SetEditedHeight(CanvasArea().height()); }

void TpptBrowerSizeForm::buttonResizeCenterClick() {
  // Must come before SetSize: with the box unchecked, a live Apply would replace one side of the
  // canvas area by the ratio.
  CheckBox1->setChecked(true);
  SetSize(CanvasArea());
}

// Works on a copy, so a side derived here goes to the viewer while size_ and the spin boxes keep
// their values. The viewer is resized nowhere else in this class, and both callers ask for live_
// first.
void TpptBrowerSizeForm::Apply() {
  if (!viewer_) return;
  QSize s = size_;
  if (!CheckBox1->isChecked()) {
    // A slide file born from a presentation keeps the height; everything else the width.
    if (viewer_->Kind() == TpptBrowerForm::TKind::Flash && viewer_->PresentationBorn() && viewer_->Loaded())
      s.setWidth(viewer_->WidthForHeight(s.height()));
    else
      s.setHeight(viewer_->HeightForWidth(s.width()));
  }
  viewer_->ViewerSetSize(s.width(), s.height());
}

void TpptBrowerSizeForm::ButtonOkClick() {
  if (viewer_ && live_) Apply();
  close();
}

// Covers size changes that do not come from SetSize; a mask left at the old size would cut off the
// right and bottom edges.
void TpptBrowerSizeForm::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  UpdateMask();
}

// Everything outside the region is neither drawn nor given mouse input, so the slide can be seen
// and clicked through the middle of the panel. The edge widths must match those in paintEvent.
void TpptBrowerSizeForm::UpdateMask() {
  // Layouts run late; without this the strips could still report their old geometry and be cut in
  // the wrong place.
  if (QLayout* l = layout()) l->activate();
  QRegion keep;
  keep += QRect(0, 0, width(), 2);                // top edge
  keep += QRect(0, 0, 2, height());               // left edge
  keep += QRect(width() - 6, 0, 6, height());     // right edge
  keep += QRect(0, height() - 6, width(), 6);     // bottom edge
  keep += RightHandle();
  keep += BottomHandle();
  keep += toolStrip_->geometry();
  keep += sizeStrip_->geometry();
  setMask(keep);
}

// Centred on the right edge: a panel of 300 x 200 has this handle at x 290 to 299 and y 90 to 109.
QRect TpptBrowerSizeForm::RightHandle() const {
  return QRect(width() - kHandle, height() / 2 - kHandle, kHandle, 2 * kHandle);
}

// For the same panel of 300 x 200, this one starts at (140, 190) and is 20 wide and 10 high.
QRect TpptBrowerSizeForm::BottomHandle() const {
  return QRect(width() / 2 - kHandle, height() - kHandle, 2 * kHandle, kHandle);
}

void TpptBrowerSizeForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Fills the whole rectangle, but the mask lets only the edges, handles and strips appear. The
  // handles are painted last so that red covers the blue edge beneath.
  p.fillRect(rect(), kPanelColor);
  const QColor blue(0, 90, 255);
  p.fillRect(QRect(width() - 6, 0, 6, height()), blue);
  p.fillRect(QRect(0, height() - 6, width(), 6), blue);
  p.fillRect(QRect(0, 0, width(), 2), blue);
  p.fillRect(QRect(0, 0, 2, height()), blue);
  p.fillRect(RightHandle(), Qt::red);
  p.fillRect(BottomHandle(), Qt::red);
}

void TpptBrowerSizeForm::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint at = e->position().toPoint();
  // 1 is the right handle, which changes the width, 2 the bottom one, which changes the height,
  // and 0 means no drag. The right one wins where they overlap.
  dragHandle_ = RightHandle().contains(at) ? 1 : BottomHandle().contains(at) ? 2 : 0;
  // Kept in screen coordinates, because the panel changes its size under the pointer during the
  // drag.
  pressPoint_ = e->globalPosition().toPoint();
  pressSize_ = size_;
}

// Without a drag this only picks the cursor.
void TpptBrowerSizeForm::mouseMoveEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  if (!(e->buttons() & Qt::LeftButton) || dragHandle_ == 0) {
    setCursor(RightHandle().contains(at)    ? Qt::SizeHorCursor
              : BottomHandle().contains(at) ? Qt::SizeVerCursor
                                            : Qt::ArrowCursor);
    return;
  }
  // Measured from the press and added to the size at the press, not to the last size, so rounding
  // and limits do not add up: from 800, a move of 50 gives 850, and going back gives 800 again.
  const QPoint moved = e->globalPosition().toPoint() - pressPoint_;
  if (dragHandle_ == 1)
    SetEditedWidth(std::max(1, pressSize_.width() + moved.x()));
  else
    SetEditedHeight(std::max(1, pressSize_.height() + moved.y()));
}

// Releasing any button ends the drag; a new one needs a left press on a handle.
void TpptBrowerSizeForm::mouseReleaseEvent(QMouseEvent*) { dragHandle_ = 0; }

}  // namespace trv::docs
