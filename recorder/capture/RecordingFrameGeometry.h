#pragma once
// Geometry and texts of the recording frame and the region picker, apart from their widgets.
// The frame is a window whose recorded area is its inner rectangle, kFrameMargin pixels in from
// each edge; its border carries the corner bars and handles, which therefore never show up in
// the recording.
#include <QDateTime>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

namespace trv {

inline constexpr int kFrameMargin = 10;

// The recorded area of a frame with these bounds.
QRect FrameInnerRect(const QRect& frame);
// The frame bounds whose recorded area is inner.
QRect FrameAroundInner(const QRect& inner);

// The recorded area in physical pixels of the X screen, for a frame with these logical bounds on
// a screen whose device pixel ratio is dpr: the window lies at its bounds times dpr and its
// borders are kFrameMargin times dpr, each rounded as the toolkit rounds them, so this is what
// shows through the frame's hole.
QRect FramePhysicalInnerRect(const QRect& frame, double dpr);

// Fitting the frame to the whiteboard page when a recording is armed. Returns the frame unchanged
// when it already frames the page, or when it is taller than the page (the teacher chose a bigger
// area before); otherwise the frame just outside the page.
struct FrameFit {
  QRect frame;
  bool changed = false;
};
FrameFit FitFrameToPage(const QRect& frame, const QRect& page);

// "全屏": the recorded area is the whole screen.
QRect FullScreenFrame(const QSize& screen);
// An item of "其它区域": the frame takes the mode's size at -10,-10, so the recorded area is
// 20 pixels narrower and lower than the mode.
QRect DisplayModeFrame(int width, int height);
// Before recording: a frame whose recorded area is wider or higher than the screen is cut down
// so that the recorded area is at most the screen size.
QRect LimitFrameToScreen(const QRect& frame, const QSize& screen);

// Dragging an edge handle by delta (pointer movement since the press, in handle coordinates).
enum class FrameHandle { Top, Left, Bottom, Right };
QRect ResizeByHandle(const QRect& rect, FrameHandle handle, const QPoint& delta);

// folder + "flv" + yyyyMMddhhmmss + ".flv"; a folder without a trailing '/' gets one, so that the
// file lands inside the folder that was checked.
QString RecordingFileName(const QString& folder, const QDateTime& localStart);

// The elapsed-time panel: hours, minutes, seconds with two digits each, seconds rounded up.
QString FormatElapsed(int64_t ms);

// "准备开始上课(" + (width - 10) + " x " + (height - 10) + ")"
QString ReadyText(const QSize& frame);
// width + " x " + height
QString SizeText(const QSize& frame);

// Region picker.
struct CandidateWindow {
  uint32_t window = 0;
  bool viewable = false;
  QRect rect;
};
// The windows worth offering: viewable, not ignored, with left + top + right + bottom above 0 and
// the top-left within the screen limits.
std::vector<QRect> PickerCandidates(const std::vector<CandidateWindow>& windows,
                                    const std::vector<uint32_t>& ignore, const QSize& screenLimits);
// The smallest candidate containing the point (on equal area the one nearest the end of the
// list); an empty rectangle when none contains it or the best is 30 pixels or less in a side.
QRect PickWindowAt(const std::vector<QRect>& candidates, const QPoint& point);
// The rectangle between two drag points, normalised; empty unless more than 50 pixels each way.
QRect DragRect(const QPoint& start, const QPoint& current);
// Where the picker's tool panel goes for a selection: below it when it fits, above it when there
// is room, otherwise inside its bottom; right-aligned with it.
QPoint PickerToolsPosition(const QRect& selection, const QSize& panel, const QSize& screen);

}  // namespace trv
