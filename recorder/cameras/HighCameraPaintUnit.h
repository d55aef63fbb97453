#pragma once
// Annotations on the document camera's picture: pen, arrow, rectangle, ellipse and an area
// eraser, kept in an overlay in picture coordinates so that they stay on what they mark when the
// window is resized. Plain Qt painting, no widgets: the camera window feeds it mouse points.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QSize>

#include <array>

namespace trv {

// The two back corners of the arrow head of S->E: 10 pixels back from E at 25 degrees either side
// of the line, rounded. (Angles count counter-clockwise with y pointing up.)
std::array<QPoint, 2> ArrowHeadCorners(QPoint s, QPoint e);
// A line S-E with a filled arrow head at E, filled with the painter's brush and outlined with its
// pen. Nothing when S = E.
void DrawArrow(QPoint s, QPoint e, QPainter& canvas);

// Window height for a ratio from the camera window's menu: the canvas width times den / num,
// rounded, plus the tool strip. A width or ratio of 0 gives the strip alone.
int HighCameraRatioHeight(int canvasWidth, int num, int den, int stripHeight);
// Window height for a camera size: width × h ÷ w rounded half to even; 16:9 when the size is
// unknown.
int HighCameraWindowHeight(int windowWidth, int cameraWidth, int cameraHeight);

enum class THighCameraTool { Pen = 0, Arrow = 3, Rectangle = 5, Ellipse = 6, AreaEraser = 12, Pointer = 255 };

class THighCameraAnnotations {
 public:
  // The picture's size; annotations are kept at this resolution.
  void SetPictureSize(QSize size);
  QSize PictureSize() const { return overlay_.size(); }
  const QImage& Overlay() const { return overlay_; }

  THighCameraTool Tool = THighCameraTool::Pen;
  int PenWidth = 2;  // in view pixels
  QColor PenColor = Qt::red;

  // Mouse input in view coordinates of a view of viewSize showing the whole picture.
  void Down(QPoint viewPoint, QSize viewSize);
  void Move(QPoint viewPoint, QSize viewSize);
  void Up(QPoint viewPoint, QSize viewSize);
  bool Drawing() const { return drawing_; }
  void Clear();
  // The rubber band of a shape or eraser being dragged, drawn over the view.
  void PaintPreview(QPainter& p, QSize viewSize) const;

 private:
  QPoint ToPicture(QPoint viewPoint, QSize viewSize) const;
  double PenScale(QSize viewSize) const;
  void ApplyPen(QPainter& p, QSize viewSize) const;
  void DrawShape(QPainter& p, QPoint a, QPoint b) const;

  QImage overlay_;
  bool drawing_ = false;
  QPoint start_, last_;
};

}  // namespace trv
