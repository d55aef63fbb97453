#pragma once
// Ink under a moving pen goes to the screen at once. The usual way (update, then the toolkit
// paints into its window buffer and sends it) makes the interface thread wait for the X server
// each time a new piece overlaps the last one, because the buffer is shared with the server and
// must not be painted over while the server may still be reading it. On a busy machine that
// wait dominates a pen segment. Here the canvas piece is painted into a small picture of its own
// and sent inside the X request, so nothing waits; the toolkit's buffer catches up (Commit) when
// the stroke ends, and before the window is exposed or the canvas moves, so that it never shows
// older pixels than the screen.
//
// It draws only where nothing else could be on top: the piece is clipped to the canvas and the
// parents that show it, and it falls back to the usual way (Present returns false) where another
// widget lies over it, off X11, on a scaled screen, or when the window is not on screen.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>

#include <functional>
#include <memory>

class QPainter;
class QWidget;
class QWindow;

namespace trv::platform {
class XWindowPut;
}

namespace trv::wb {

class TInkPresenter : public QObject {
 public:
  // paint draws the canvas rectangle r (canvas coordinates) with the painter, exactly as the
  // canvas's own paint event does.
  using PaintFn = std::function<void(QPainter&, const QRect&)>;
  TInkPresenter(QWidget* canvas, PaintFn paint);
  ~TInkPresenter() override;

  // Shows the canvas rectangle r on screen now. False when it cannot; the caller then repaints
  // r the usual way.
  bool Present(const QRect& r);
  // Brings the toolkit's window buffer up to date with what Present showed.
  void Commit();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QRect VisiblePart(const QRect& r, QWidget* host) const;
  void Watch(QWindow* window);

  QWidget* canvas_;
  PaintFn paint_;
  std::unique_ptr<platform::XWindowPut> put_;
  bool tried_ = false;  // whether the X connection was looked for
  QPointer<QWindow> watched_;
  QImage piece_;
  QRegion pending_;
};

}  // namespace trv::wb
