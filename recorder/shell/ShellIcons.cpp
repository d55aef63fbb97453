/*
 * Paints the window's small pictures at run time with QPainter, so no image files are needed. The
 * functions share no state: each fills a fresh pixmap and hands it back by value. ShellIcon
 * prepares one 24 x 24 transparent canvas and a default pen, then a chain of name tests picks the
 * branch that draws on it. Qt needs its GUI application object to exist before a pixmap is made.
 */
#include "ShellIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace trv::shell {

// The white test uses rgb(), which leaves alpha out, so a translucent white is swapped as well.
QPixmap ColorSwatch(const QColor& color) {
  QPixmap pm(23, 15);
  QColor c = color;
  if (c.rgb() == qRgb(255, 255, 255)) c = QColor(0xFE, 0xFF, 0xFF);  // 0xFFFFFE as BBGGRR
  pm.fill(c);
  QPainter p(&pm);
  p.setPen(QColor(90, 90, 90));
  // A one-pixel outline reaches one pixel past the given width and height, so 22 x 14 frames the
  // full 23 x 15 swatch.
  p.drawRect(0, 0, 22, 14);
  return pm;
}

// Zero or a negative size still gives a one-pixel bar. The pixmap is at least 8 high and the bar
// is centred in it: size 2 starts at y = (8 - 2) / 2 = 3, while size 20 fills a pixmap 20 high.
QPixmap PenSizeBar(int penSize) {
  const int h = std::max(1, penSize);
  QPixmap pm(32, std::max(h, 8));
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.fillRect(0, (pm.height() - h) / 2, 32, h, Qt::black);
  return pm;
}

// Names match exactly, case included; one that matches no branch gets a lettered tile instead of
// an empty icon.
QIcon ShellIcon(const QString& name) {
  QPixmap pm(24, 24);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(40, 60, 90);
  // Branches that draw plain lines inherit this pen and an empty brush; those that fill shapes
  // turn the pen off, so no outline widens them.
  p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  if (name == QLatin1String("arrow")) {
    QPainterPath path;
    path.moveTo(7, 3);
    path.lineTo(7, 20);
    path.lineTo(11, 16);
    path.lineTo(14, 22);
    path.lineTo(16, 21);
    path.lineTo(13, 15);
    path.lineTo(18, 15);
    path.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(path);
  } else if (name == QLatin1String("minimize")) {
    p.drawLine(6, 17, 18, 17);
  } else if (name == QLatin1String("close")) {
    p.setPen(QPen(QColor(180, 40, 40), 2.5));
    p.drawLine(6, 6, 18, 18);
    p.drawLine(18, 6, 6, 18);
  } else if (name == QLatin1String("ok")) {
    // The OK glyph of the dialogs' "确定": a green tick.
    p.setPen(QPen(QColor(30, 140, 60), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(5, 13), QPointF(10, 18), QPointF(19, 6)}));
  } else if (name == QLatin1String("cancel")) {
    // The cancel glyph of the dialogs' "取消": a red cross in a ring.
    p.setPen(QPen(QColor(190, 40, 40), 2));
    p.drawEllipse(QPointF(12, 12), 9, 9);
    p.drawLine(8, 8, 16, 16);
    p.drawLine(16, 8, 8, 16);
  } else if (name == QLatin1String("record")) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 30, 30));
    p.drawEllipse(QPointF(12, 12), 8, 8);
  } else if (name == QLatin1String("stop")) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 30, 30));
    p.drawRect(5, 5, 14, 14);
  } else if (name == QLatin1String("pause")) {
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawRect(6, 5, 4, 14);
    p.drawRect(14, 5, 4, 14);
  } else if (name == QLatin1String("play")) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 140, 60));
    p.drawPolygon(QPolygonF({QPointF(7, 4), QPointF(20, 12), QPointF(7, 20)}));
  } else if (name == QLatin1String("grip")) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(110, 120, 140));
    // Row i holds i + 1 squares counted leftwards from x = 18, so the last row has them at 18, 13
    // and 8, and the six form a triangle in the lower right corner.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) p.drawRect(18 - j * 5, 8 + i * 5, 3, 3);
  } else if (name == QLatin1String("app")) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 110, 200));
    p.drawRoundedRect(2, 2, 20, 20, 4, 4);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(6, 17, 10, 8);
    p.drawLine(10, 8, 13, 14);
    p.drawLine(13, 14, 18, 6);
  } else if (name == QLatin1String("curve-bend")) {
    // A curve from one end to the other, bent by a third point.
    QPainterPath path(QPointF(4, 19));
    // The control point lies above the canvas, but the curve only bends towards it: halfway it
    // reaches y = 19/4 - 2/2 + 19/4 = 8.5.
    path.quadTo(QPointF(12, -2), QPointF(20, 19));
    p.drawPath(path);
  } else if (name == QLatin1String("curve-smooth")) {
    // A smooth curve through four points.
    QPainterPath path(QPointF(3, 16));
    path.cubicTo(QPointF(8, 2), QPointF(14, 24), QPointF(21, 8));
    p.drawPath(path);
  } else if (name == QLatin1String("menu")) {
    for (int y : {7, 12, 17}) p.drawLine(5, y, 19, y);
  } else if (name == QLatin1String("paste")) {
    p.drawRect(6, 5, 12, 16);
    p.drawLine(9, 10, 15, 10);
    p.drawLine(9, 14, 15, 14);
  } else if (name == QLatin1String("delete")) {
    p.drawRect(7, 8, 10, 13);
    p.drawLine(5, 6, 19, 6);
    p.drawLine(10, 4, 14, 4);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(225, 235, 248));
    p.drawRoundedRect(1, 1, 22, 22, 4, 4);
    QFont f;
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    // Text is drawn with the pen, which was off for the tile. An empty name leaves the tile blank.
    p.setPen(ink);
    p.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, name.left(2));
  }
  return QIcon(pm);
}

}  // namespace trv::shell
