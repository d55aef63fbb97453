/*
 * Runs the single spotlight window, which shades the canvas and draws an unshaded copy of it
 * inside the light rectangle. Mouse presses, grip drags, window resizes and the settings panel all
 * change the light through SetLight, which enforces its limits and moves the grips along.
 * CanvasUnder supplies the canvas pictures: one for the light at each paint and, where the window
 * cannot be see-through, one for the whole window that is kept in `under_` between ticks.
 */
#include "LightScreenUnit.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizeGrip>
#include <QTimer>
#include <QVBoxLayout>

namespace trv::desktop {
namespace {

QPointer<TLightScreenForm>& TheSpotlight() {
  static QPointer<TLightScreenForm> spotlight;
  return spotlight;
}

constexpr int kTimer1Ms = 1000;

}  // namespace

TLightScreenForm::TLightScreenForm(CanvasLookup canvas)
    : TDesktopToolWindow(QStringLiteral("LightScreenForm"), QStringLiteral("探照灯"), 240, QSize(10, 10)),
      canvas_(std::move(canvas)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::SizeAllCursor);
  panelTransparent_->setFixedSize(337, 273);
  auto* col = static_cast<QVBoxLayout*>(panelTransparent_->layout());
  col->insertWidget(0, new QLabel(QStringLiteral("透明度"), panelTransparent_));
  col->addWidget(new QLabel(QStringLiteral("探照灯大小"), panelTransparent_));
  lightScroll_ = new QScrollArea(panelTransparent_);
  lightScroll_->setObjectName(QStringLiteral("ScrollBox"));
  pLightConfig_ = new QWidget;
  pLightConfig_->setObjectName(QStringLiteral("pLightConfig"));
  pLightConfig_->setAutoFillBackground(true);
  QPalette pal = pLightConfig_->palette();
  pal.setColor(QPalette::Window, QColor(230, 230, 230));
  pLightConfig_->setPalette(pal);
  auto* grip = new QSizeGrip(pLightConfig_);
  auto* gripRow = new QVBoxLayout(pLightConfig_);
  gripRow->setContentsMargins(0, 0, 0, 0);
  gripRow->addWidget(grip, 0, Qt::AlignBottom | Qt::AlignRight);
  lightScroll_->setWidget(pLightConfig_);
  col->addWidget(lightScroll_, 1);
  col->addWidget(buttonOk_, 0, Qt::AlignRight);
  connect(buttonOk_, &QPushButton::clicked, this, &TLightScreenForm::ButtonOkClick);

  menu_->addAction(QStringLiteral("探照灯背景颜色"), this, [this] { ChooseColor(QStringLiteral("探照灯背景颜色")); });
  menu_->addAction(QStringLiteral("设置"), this, [this] { ToggleLightSettings(); });
  menu_->addAction(QStringLiteral("取消"), this, &QWidget::close);

  for (int i = 0; i < 4; ++i) {
    const auto edge = static_cast<TGripEdge>(i);
    // The light is in window coordinates and the mouse in screen coordinates; that works because
    // only the distance between two mouse positions is added to the light.
    connect(grips_[i], &TToolGrip::dragStarted, this, [this](QPoint g) {
      dragStart_ = light_;
      pressGlobal_ = g;
    });
    connect(grips_[i], &TToolGrip::dragged, this, [this, edge](QPoint g) {
      // Cutting at the window's edge stops a grip there. Without it, SetLight would push the
      // oversized light back inside and move the opposite side too.
      SetLight(DragEdge(dragStart_, edge, g - pressGlobal_, kMinLight).intersected(rect()));
    });
  }

  timer1_ = new QTimer(this);
  timer1_->setObjectName(QStringLiteral("Timer1"));
  connect(timer1_, &QTimer::timeout, this, &TLightScreenForm::Timer1Tick);
  timer1_->start(kTimer1Ms);
}

TLightScreenForm* TLightScreenForm::Existing() { return TheSpotlight().data(); }

TLightScreenForm* TLightScreenForm::Open(const QRect& target, CanvasLookup canvas) {
  // A spotlight that already exists keeps its first lookup and `canvas` is dropped, so the lookup
  // has to find the current section itself rather than hold on to one widget.
  if (!TheSpotlight()) TheSpotlight() = new TLightScreenForm(std::move(canvas));
  TLightScreenForm* f = TheSpotlight().data();
  // The light is centred only when the window was not showing; opening it again while visible
  // leaves the light where the teacher put it.
  const bool first = !f->isVisible();
  f->setGeometry(QRect(target.topLeft(), target.size().expandedTo(kMinToolWindow)));
  if (first) f->SetLight(LightAt(f->rect().center(), f->light_.size(), f->size()));
  // Fills `under_` before the first paint, which would otherwise show plain colour until the timer
  // fires.
  f->Timer1Tick();
  f->show();
  f->raise();
  f->LayoutGrips();
  return f;
}

// Grows the light to the minimum first and then moves it inside the window, since growing may push
// it over the edge. An unchanged result returns early, which saves a repaint. `r` may be `light_`
// itself, because the work is done on a copy.
void TLightScreenForm::SetLight(const QRect& r) {
  QRect next = r;
  if (next.width() < kMinLight.width() || next.height() < kMinLight.height())
    next.setSize(next.size().expandedTo(kMinLight));
  next = KeepInside(next, rect());
  if (next == light_) return;
  light_ = next;
  LayoutGrips();
  update();
}

void TLightScreenForm::LayoutGrips() {
  const QRect& L = light_;
  grips_[0]->move(CenteredOn(QPoint(L.left() + L.width() / 2, L.top()), grips_[0]->size()));
  grips_[1]->move(CenteredOn(QPoint(L.left(), L.top() + L.height() / 2), grips_[1]->size()));
  // Top plus height is used because QRect::bottom() lies one less: a light at 100 with height 150
  // ends at 250, where bottom() gives 249.
  grips_[2]->move(CenteredOn(QPoint(L.left() + L.width() / 2, L.top() + L.height()), grips_[2]->size()));
  grips_[3]->move(CenteredOn(QPoint(L.left() + L.width(), L.top() + L.height() / 2), grips_[3]->size()));
}

QImage TLightScreenForm::CanvasUnder(const QRect& area) const {
  QWidget* canvas = canvas_ ? canvas_() : nullptr;
  if (!canvas || !canvas->isVisible()) return {};
  // From window to screen to canvas coordinates, as the two widgets belong to different windows.
  const QRect inCanvas(canvas->mapFromGlobal(mapToGlobal(area.topLeft())), area.size());
  QImage out(area.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(color_);
  QPainter p(&out);
  const QRect part = inCanvas.intersected(canvas->rect());
  if (!part.isEmpty()) {
    // Renders the canvas widget itself rather than reading the screen, so the spotlight's own
    // shade is not in the picture.
    const QPixmap shot = canvas->grab(part);
    // If the area starts 20 pixels left of the canvas, `inCanvas` begins at -20 and `part` at 0,
    // so the shot is drawn at 20 and the strip before it keeps the window colour.
    p.drawPixmap(part.topLeft() - inCanvas.topLeft(), shot);
  }
  return out;
}

void TLightScreenForm::Timer1Tick() {
  LayoutGrips();
  under_ = seeThrough_ ? QImage() : CanvasUnder(rect());
  update();
}

void TLightScreenForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (seeThrough_ || under_.isNull()) {
    // The window's own opacity darkens what lies under it.
    p.fillRect(rect(), color_);
  } else {
    p.drawImage(0, 0, under_);
    // At alpha 240 the canvas shows through the shade by 15 / 255, about 6 %.
    QColor shade = color_;
    shade.setAlpha(alpha_);
    p.fillRect(rect(), shade);
  }
  // Drawn last, over the shade. With no visible canvas the picture is null and the light's place
  // stays dark.
  const QImage light = CanvasUnder(light_);
  if (!light.isNull()) p.drawImage(light_.topLeft(), light);
}

void TLightScreenForm::mousePressEvent(QMouseEvent* e) {
  // While the settings are open, a click beside the panel must not move the light.
  if (panelTransparent_->isVisible()) return;
  following_ = true;
  SetLight(LightAt(e->position().toPoint(), light_.size(), size()));
}

void TLightScreenForm::mouseMoveEvent(QMouseEvent* e) {
  if (following_) SetLight(LightAt(e->position().toPoint(), light_.size(), size()));
}

void TLightScreenForm::mouseReleaseEvent(QMouseEvent*) { following_ = false; }

void TLightScreenForm::resizeEvent(QResizeEvent* e) {
  TDesktopToolWindow::resizeEvent(e);
  // A smaller window may leave the light partly outside, so it is fitted again.
  SetLight(light_);
  if (!seeThrough_) under_ = CanvasUnder(rect());
}

void TLightScreenForm::ToggleLightSettings() {
  ToggleSettings();
  // The pane takes the light's present size on opening, and ButtonOkClick reads the pane's size
  // back as the new one.
  if (panelTransparent_->isVisible()) pLightConfig_->resize(light_.size());
}

void TLightScreenForm::ButtonOkClick() {
  panelTransparent_->hide();
  SetLight(QRect(light_.topLeft(), pLightConfig_->size()));
}

}  // namespace trv::desktop
