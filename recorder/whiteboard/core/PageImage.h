#pragma once

// The whiteboard's page-sized pictures (background, ink, grid, object layer, the pictures of an
// opened lesson) are a few megabytes each and a lesson has dozens of them. Made through here, a
// 32-bit picture of 2 MB or more lives in memory the system may back with huge pages: a new
// section then costs a few page faults instead of some thousand, which is most of the time it
// takes to open a lesson of fifty sections.

#include <QImage>

namespace trv::wb {

// A picture of the size and format, its pixels not yet set (like QImage(width, height, format)).
QImage NewPageImage(int width, int height, QImage::Format format);

}  // namespace trv::wb
