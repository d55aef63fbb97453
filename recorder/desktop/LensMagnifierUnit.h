#pragma once
// The magnifier: a round lens that shows the desktop under it twice as large. It works on a
// picture of the desktop taken while it is off the screen, so it never magnifies itself; the
// picture is taken again whenever the lens has been moved. A double click closes it.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace trv::desktop {

class TDesktopPicture;

class TLensMagnifierForm : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kDiameter = 200;
  static constexpr int kZoom = 2;

  TLensMagnifierForm();
  ~TLensMagnifierForm() override;

  // The one magnifier, shown at (x, y), or centred on the screen for (-1, -1).
  static TLensMagnifierForm* Open(int x = -1, int y = -1);
  static TLensMagnifierForm* Existing();

  // The desktop picture the lens reads from (physical pixels) and where it lies on the screen.
  void SetDesktop(QImage picture);
  // Takes the desktop picture again, the lens off the screen meanwhile.
  void Refresh();
  // Paints the lens's contents into `out` (kDiameter square); the desktop area magnified is the
  // one under the lens's centre.
  void PaintLens(QImage& out) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void moveEvent(QMoveEvent*) override;

 private:
  std::unique_ptr<TDesktopPicture> grab_;
  QImage desktop_;
  QImage lens_;
  QPoint dragOffset_;
  bool dragging_ = false;
  bool moved_ = false;
};

}  // namespace trv::desktop
