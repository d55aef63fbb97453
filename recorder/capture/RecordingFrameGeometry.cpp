/*
 * Computes where the recording frame, its recorded area and the region picker's selection and tool
 * panel go, and builds the file name and panel texts. Each function works only on its arguments
 * and returns a new value, so there is no shared state and no call order beyond feeding one result
 * to the next, as PickerCandidates does for PickWindowAt. Sizes are taken as width and height, so
 * a right or bottom edge here is x + width or y + height, one more than QRect::right() or
 * bottom().
 */
#include "RecordingFrameGeometry.h"

#include <algorithm>

namespace trv {

// Nothing is clamped: a 1 x 1 frame gives an inner size of -19 x -19.
QRect FrameInnerRect(const QRect& frame) {
  return QRect(frame.x() + kFrameMargin, frame.y() + kFrameMargin, frame.width() - 2 * kFrameMargin,
               frame.height() - 2 * kFrameMargin);
}

QRect FrameAroundInner(const QRect& inner) {
  return QRect(inner.x() - kFrameMargin, inner.y() - kFrameMargin, inner.width() + 2 * kFrameMargin,
               inner.height() + 2 * kFrameMargin);
}

QRect FramePhysicalInnerRect(const QRect& frame, double dpr) {
  if (dpr <= 0) dpr = 1.0;
  const int left = qRound(frame.x() * dpr), top = qRound(frame.y() * dpr);
  const int margin = qRound(kFrameMargin * dpr);
  // The right and bottom borders start at their logical offsets inside the window, scaled.
  const int innerRight = qRound((frame.width() - kFrameMargin) * dpr);
  // Subtracting rounded edges can differ by a pixel from scaling the inner width: at dpr 1.25 a
  // 102 wide frame has margin 13 and inner right edge 115, so 102, while 82 * 1.25 rounds to 103.
  const int innerBottom = qRound((frame.height() - kFrameMargin) * dpr);
  return QRect(left + margin, top + margin, std::max(0, innerRight - margin), std::max(0, innerBottom - margin));
}

FrameFit FitFrameToPage(const QRect& frame, const QRect& page) {
  const QRect inner = FrameInnerRect(frame);
  if (inner == page) return {frame, false};
  // Only height counts here, so a taller frame stays even if it is narrower than the page or lies
  // elsewhere. An inner height of 50 or less is not taken as a chosen size.
  if (inner.height() > 50 && inner.height() > page.height()) return {frame, false};
  return {QRect(page.x() - 12, page.y() - 12, page.width() + 20, page.height() + 20), true};
}

QRect FullScreenFrame(const QSize& screen) {
  return QRect(-kFrameMargin, -kFrameMargin, screen.width() + 2 * kFrameMargin,
               screen.height() + 2 * kFrameMargin);
}

QRect DisplayModeFrame(int width, int height) { return QRect(-kFrameMargin, -kFrameMargin, width, height); }

// Only the size is cut and the top-left stays: on a 1920 wide screen a 2000 wide frame becomes
// 1940.
QRect LimitFrameToScreen(const QRect& frame, const QSize& screen) {
  QRect r = frame;
  if (r.width() - 2 * kFrameMargin > screen.width()) r.setWidth(screen.width() + 2 * kFrameMargin);
  if (r.height() - 2 * kFrameMargin > screen.height()) r.setHeight(screen.height() + 2 * kFrameMargin);
  return r;
}

QRect ResizeByHandle(const QRect& rect, FrameHandle handle, const QPoint& delta) {
  QRect r = rect;
  switch (handle) {
    case FrameHandle::Top:
      // setTop and setLeft keep the opposite edge in place. No minimum is enforced, so a long drag
      // can leave an empty or negative size.
      r.setTop(r.top() + delta.y());
      break;
    case FrameHandle::Left:
      r.setLeft(r.left() + delta.x());
      break;
    case FrameHandle::Bottom:
      r.setHeight(r.height() + delta.y());
      break;
    case FrameHandle::Right:
      r.setWidth(r.width() + delta.x());
      break;
  }
  return r;
}

// The name resolves to one second, so two starts within the same second get the same name. An
// empty folder gives a bare relative name.
QString RecordingFileName(const QString& folder, const QDateTime& localStart) {
  QString dir = folder;
  if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
  return dir + QStringLiteral("flv") + localStart.toString(QStringLiteral("yyyyMMddhhmmss")) +
         QStringLiteral(".flv");
}

QString FormatElapsed(int64_t ms) {
  // 1 ms already shows 00:00:01, and 1001 ms shows 00:00:02.
  const int64_t total = ms <= 0 ? 0 : (ms + 999) / 1000;
  return QStringLiteral("%1:%2:%3")
      .arg(total / 3600, 2, 10, QLatin1Char('0'))
      .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString ReadyText(const QSize& frame) {
  return QStringLiteral("准备开始上课(%1 x %2)").arg(frame.width() - 10).arg(frame.height() - 10);
}

QString SizeText(const QSize& frame) { return QStringLiteral("%1 x %2").arg(frame.width()).arg(frame.height()); }

std::vector<QRect> PickerCandidates(const std::vector<CandidateWindow>& windows,
                                    const std::vector<uint32_t>& ignore, const QSize& screenLimits) {
  std::vector<QRect> out;
  for (const CandidateWindow& w : windows) {
    if (!w.viewable || w.rect.isEmpty()) continue;
    if (std::find(ignore.begin(), ignore.end(), w.window) != ignore.end()) continue;
    const QRect& r = w.rect;
    const int right = r.x() + r.width(), bottom = r.y() + r.height();
    // Drops windows lying mostly beyond the top-left: 150 x 150 at (-100, -100) sums to -100.
    if (r.x() + r.y() + right + bottom <= 0) continue;
    if (r.x() > screenLimits.width() || r.y() > screenLimits.height()) continue;
    out.push_back(r);
  }
  return out;
}

QRect PickWindowAt(const std::vector<QRect>& candidates, const QPoint& point) {
  QRect best;
  int64_t bestArea = -1;
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    if (!it->contains(point)) continue;
    const int64_t area = int64_t(it->width()) * it->height();
    // The list is walked backwards, so the strict comparison lets the later entry win a tie.
    if (bestArea < 0 || area < bestArea) {
      best = *it;
      bestArea = area;
    }
  }
  // A best match that is too small gives an empty result; the next larger candidate is not tried.
  if (bestArea < 0 || best.width() <= 30 || best.height() <= 30) return {};
  return best;
}

QRect DragRect(const QPoint& start, const QPoint& current) {
  const int left = std::min(start.x(), current.x()), right = std::max(start.x(), current.x());
  const int top = std::min(start.y(), current.y()), bottom = std::max(start.y(), current.y());
  if (right - left <= 50 || bottom - top <= 50) return {};
  return QRect(left, top, right - left, bottom - top);
}

QPoint PickerToolsPosition(const QRect& selection, const QSize& panel, const QSize& screen) {
  const int selRight = selection.x() + selection.width();
  const int selBottom = selection.y() + selection.height();
  int top;
  // With a 1080 high screen and a 40 high panel, a selection bottom of 1036 still fits below, 1037
  // does not.
  if (screen.height() - (selBottom + 2 + panel.height()) > 1) {
    top = selBottom + 2;
  } else if (selection.y() - panel.height() < 1) {
    top = selBottom - panel.height() - 2;
  } else {
    top = selection.y() - panel.height();
  }
  int left = selRight - panel.width();
  // True only when the selection reaches the screen's right edge; the panel then moves 2 pixels
  // inwards.
  if (left + panel.width() > screen.width() - 1) left = selRight - panel.width() - 2;
  if (selRight < panel.width()) left = 1;
  return QPoint(left, top);
}

}  // namespace trv
