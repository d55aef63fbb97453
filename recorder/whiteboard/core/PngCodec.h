#pragma once

// PNG for the pictures inside a lesson package, written and read with libpng directly: one fixed
// row filter and a fast deflate level on the way out, straight into the premultiplied layout the
// canvas draws with on the way in. Both are several times quicker than going through
// QImageWriter/QImageReader, whose filter search and format conversions cost most of a save.

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace trv::wb {

// Appends `image` as PNG: RGBA with straight alpha when it has an alpha channel, RGB otherwise.
bool EncodePng(const QImage& image, QByteArray& png);

// The size a PNG says it has, from its header alone; an invalid size when it is not a PNG.
QSize PngSize(const QByteArray& png);

// Decodes into premultiplied ARGB32 rows (QImage::Format_ARGB32_Premultiplied) of `size`, which
// must be the size the header says (PngSize). The caller owns the pixels, so it may hand out the
// picture first and have the pixels filled in later on another thread. False for a damaged or
// truncated picture; the pixels are then undefined.
bool DecodePng(const QByteArray& png, uchar* pixels, qsizetype bytesPerLine, QSize size);

}  // namespace trv::wb
