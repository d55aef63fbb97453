#pragma once
// Size arithmetic of the slide viewer and its size panel. Plain C++, no Qt. Sizes computed with
// fractions are rounded to the nearest integer, ties to even, unless a rule says otherwise.
#include <string>

namespace trv::docs {

struct FrameSize {
  int width = 0;
  int height = 0;
};

// The frame a loaded slide file reports, read from the player's "W_H" reply: the part before the
// first "_" is the width (800 when missing, unreadable or <= 0), the part after it the height
// (600 likewise); a reply without "_" has no width part and is all height. Each side is at most
// kMaxPageSide.
FrameSize ParseFrameReply(const std::string& reply);

// A file counts as born from a presentation when its file name, upper-cased, holds "PPT". The
// folders above it do not count: a home folder named "PPTlab" turns no document into slides.
bool IsPresentationBorn(const std::string& path);

// The viewer's height when it opens, before the player has answered: 4:3 for a presentation-born
// file ((width / 4, rounded) x 3), else A4 portrait (width x 29.7 / 21).
int InitialViewerHeight(bool presentationBorn, int width);

// The viewer once the player reported its frame: a presentation-born file gets 800 pixels wide
// and the frame's ratio; any other file keeps viewerWidth and gets the frame's ratio. The height
// is at most kMaxPageSide.
FrameSize LoadedViewerSize(bool presentationBorn, int viewerWidth, FrameSize frame);

// The size panel's ratio rule for a presentation: ratio is height / width of a slide; a height
// derived from a width is rounded up, a width derived from a height to the nearest integer.
int PanelHeightForWidth(double ratio, int width);
int PanelWidthForHeight(double ratio, int height);
// The panel's caption for a size: W + " x " + H.
std::string PanelSizeText(FrameSize size);

}  // namespace trv::docs
