/*
 * Paints a piece of the canvas into a private image and sends it straight to the native X window,
 * bypassing the toolkit's buffer. Present checks that this is possible, lets VisiblePart cut the
 * rectangle down, paints, sends and adds the piece to pending_. Commit turns pending_ into an
 * ordinary update of the canvas. The event filter calls Commit on its own when the canvas moves,
 * hides or changes parent, or when the window is exposed, so callers need it only at the end of
 * their drawing.
 */
#include "InkPresenter.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPlatformSurfaceEvent>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include "XWindowPut.h"

namespace trv::wb {

TInkPresenter::TInkPresenter(QWidget* canvas, PaintFn paint) : QObject(canvas), canvas_(canvas), paint_(std::move(paint)) {
  canvas_->installEventFilter(this);
}

TInkPresenter::~TInkPresenter() = default;

// The part of r (canvas coordinates) that the canvas shows on its native window, or an empty
// rectangle when another widget could be drawn over it.
QRect TInkPresenter::VisiblePart(const QRect& r, QWidget* host) const {
  QRect part = r & canvas_->rect();
  const auto overlaps = [&](const QWidget* w) {
    if (!w->isVisible() || w->isWindow()) return false;
    const QRect g(canvas_->mapFrom(w->parentWidget(), w->pos()), w->size());
    return g.intersects(part);
  };
  // Child widgets are drawn over the canvas, so one visible child touching the piece rules out the
  // direct way. Children that are windows of their own do not count.
  for (const QObject* child : canvas_->children()) {
    if (child->isWidgetType() && overlaps(static_cast<const QWidget*>(child))) return QRect();
  }
  // Climbs from the canvas to the host, cutting the piece to each parent, since a scroll area may
  // show only part of the canvas. Running out of parents before reaching host gives an empty
  // result.
  for (const QWidget* w = canvas_; w != host && !part.isEmpty(); w = w->parentWidget()) {
    const QWidget* parent = w->parentWidget();
    if (!parent) return QRect();
    part &= QRect(canvas_->mapFrom(parent, QPoint(0, 0)), parent->size());
    // Siblings later in the list are stacked above w.
    const QObjectList& siblings = parent->children();
    for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) {
      if (siblings[i]->isWidgetType() && overlaps(static_cast<const QWidget*>(siblings[i]))) return QRect();
    }
  }
  return part;
}

bool TInkPresenter::Present(const QRect& r) {
  // The connection is looked for once. Where there is none, put_ stays null and later calls fail
  // at the next test without asking again.
  if (!tried_) {
    tried_ = true;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
      if (x11->connection()) put_ = std::make_unique<platform::XWindowPut>(x11->connection());
    }
  }
  if (!put_ || r.isEmpty() || !canvas_->isVisible() || !canvas_->updatesEnabled()) return false;
  // A canvas without a native window of its own is drawn in that of its nearest native ancestor,
  // so that is the window to send to.
  QWidget* host = canvas_->internalWinId() ? canvas_ : canvas_->nativeParentWidget();
  if (!host || !host->windowHandle() || !host->windowHandle()->isExposed()) return false;
  if (canvas_->devicePixelRatioF() != 1.0) return false;
  Watch(host->windowHandle());
  const QRect part = VisiblePart(r, host);
  if (part.isEmpty()) return false;
  const auto window = static_cast<uint32_t>(host->internalWinId());
  if (!put_->CanDrawInto(window)) return false;
  // The image only grows, each side by itself: a 200 by 50 piece followed by a 100 by 80 one gives
  // 200 by 80. Rows can thus be longer than the piece, which is why bytesPerLine() goes along to
  // Put.
  if (piece_.width() < part.width() || piece_.height() < part.height()) {
    piece_ = QImage(std::max(piece_.width(), part.width()), std::max(piece_.height(), part.height()),
                    QImage::Format_ARGB32_Premultiplied);
  }
  {
    // The block ends the painter before the pixels are read. The shift brings the piece's top left
    // corner to (0, 0), and the clip keeps drawing out of the unused rest of the image.
    QPainter p(&piece_);
    p.setClipRect(QRect(QPoint(0, 0), part.size()));
    p.translate(-part.topLeft());
    paint_(p, part);
  }
  const QPoint at = canvas_->mapTo(host, part.topLeft());
  if (!put_->Put(window, piece_.constBits(), static_cast<int>(piece_.bytesPerLine()), part.width(), part.height(), at.x(),
                 at.y())) {
    return false;
  }
  put_->Flush();
  // Recorded only after a successful Put; on failure the caller repaints the rectangle itself.
  pending_ |= part;
  return true;
}

void TInkPresenter::Commit() {
  if (pending_.isEmpty()) return;
  canvas_->update(pending_);
  pending_ = QRegion();
}

void TInkPresenter::Watch(QWindow* window) {
  if (watched_ == window) return;
  // Only one window is watched at a time. After the canvas has gone to another one, events of the
  // old window must no longer trigger Commit.
  if (watched_) watched_->removeEventFilter(this);
  watched_ = window;
  window->installEventFilter(this);
}

bool TInkPresenter::eventFilter(QObject* watched, QEvent* e) {
  const QEvent::Type t = e->type();
  if (watched == canvas_ && (t == QEvent::Move || t == QEvent::Hide || t == QEvent::ParentChange)) {
    // The canvas moves in its window (the toolkit moves its pixels in the buffer) or leaves it.
    Commit();
  } else if (watched == watched_ && t == QEvent::Expose) {
    // The window is shown again from the toolkit's buffer, which must hold the ink first.
    Commit();
  } else if (watched == watched_ && t == QEvent::PlatformSurface &&
             static_cast<QPlatformSurfaceEvent*>(e)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed) {
    // The id is passed on while the native window still exists, since it means nothing once the
    // surface is destroyed.
    if (put_) put_->Forget(static_cast<uint32_t>(watched_->winId()));
  }
  return QObject::eventFilter(watched, e);
}

}  // namespace trv::wb
