#pragma once
// The look the updater's windows share: a light face, a white-to-blue header band across the
// top and a thin grey border.
#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QRect>

namespace trv::update {

// Paints the whole of `rect` (the window's own rectangle) with a header band headerHeight tall.
inline void PaintUpdateWindowFrame(QPainter& p, const QRect& rect, int headerHeight) {
  p.fillRect(rect, QColor(244, 246, 250));
  QLinearGradient g(0, 0, 0, headerHeight);
  g.setColorAt(0, Qt::white);
  g.setColorAt(1, QColor(222, 230, 240));
  p.fillRect(0, 0, rect.width(), headerHeight, g);
  p.setPen(QColor(170, 180, 195));
  p.drawRect(rect.adjusted(0, 0, -1, -1));
}

}  // namespace trv::update
