#include "PngCodec.h"

#include <QRgb>
#include <QtEndian>

#include <png.h>

#include <cstring>
#include <vector>

namespace trv::wb {

namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the rows are handed to libpng as B, G, R, A bytes");

// libpng reports through these; an error jumps back to the setjmp of the call that failed.
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

void Append(png_structp png, png_bytep data, size_t n) {
  static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(n));
}
void NoFlush(png_structp) {}

struct Source {
  const uchar* data;
  size_t size;
  size_t at;
};

void Take(png_structp png, png_bytep out, size_t n) {
  Source* s = static_cast<Source*>(png_get_io_ptr(png));
  if (n > s->size - s->at) png_error(png, "truncated");
  std::memcpy(out, s->data + s->at, n);
  s->at += n;
}

// The rows of the ink are mostly bare or fully opaque: those pixels need no division.
void Unpremultiply(const QRgb* in, QRgb* out, int n) {
  for (int x = 0; x < n; ++x) {
    const QRgb p = in[x];
    const uint a = qAlpha(p);
    out[x] = a == 255 ? p : a == 0 ? 0 : qUnpremultiply(p);
  }
}

void Premultiply(QRgb* row, int n) {
  for (int x = 0; x < n; ++x) {
    const uint a = qAlpha(row[x]);
    if (a != 255) row[x] = a == 0 ? 0 : qPremultiply(row[x]);
  }
}

// The rows as B, G, R, A bytes with straight alpha; `alpha` says whether the picture has any.
bool ReadRows(const QByteArray& png, png_bytepp rows, QSize size, bool& alpha) {
  Source source{reinterpret_cast<const uchar*>(png.constData()), static_cast<size_t>(png.size()), 0};
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!p) return false;
  png_infop info = png_create_info_struct(p);
  // Once every row is in, a damaged tail (a lost end chunk) costs nothing of the picture.
  volatile bool rowsIn = false;
  volatile bool withAlpha = false;
  if (!info || setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    alpha = withAlpha;
    return rowsIn;
  }
  png_set_read_fn(p, &source, Take);
  png_set_user_limits(p, static_cast<png_uint_32>(size.width()), static_cast<png_uint_32>(size.height()));
  png_read_info(p, info);
  const int colour = png_get_color_type(p, info);
  const int depth = png_get_bit_depth(p, info);
  const bool transparency = png_get_valid(p, info, PNG_INFO_tRNS) != 0;
  withAlpha = (colour & PNG_COLOR_MASK_ALPHA) || transparency;
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(p);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(p);
  if (transparency) png_set_tRNS_to_alpha(p);
  if (depth == 16) png_set_strip_16(p);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(p);
  png_set_bgr(p);
  png_set_filler(p, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  if (png_get_rowbytes(p, info) != static_cast<size_t>(size.width()) * 4) png_error(p, "unexpected row layout");
  png_read_image(p, rows);
  rowsIn = true;
  png_read_end(p, nullptr);
  png_destroy_read_struct(&p, &info, nullptr);
  alpha = withAlpha;
  return true;
}

}  // namespace

bool EncodePng(const QImage& image, QByteArray& png) {
  if (image.isNull()) return false;
  const bool alpha = image.hasAlphaChannel();
  const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
  QImage rows = image;
  if (alpha && !premultiplied && image.format() != QImage::Format_ARGB32)
    rows = image.convertToFormat(QImage::Format_ARGB32);
  else if (!alpha && image.format() != QImage::Format_RGB32)
    rows = image.convertToFormat(QImage::Format_RGB32);
  if (rows.isNull()) return false;
  const int width = rows.width();
  std::vector<QRgb> straight(premultiplied ? static_cast<size_t>(width) : 0);

  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!p) return false;
  png_infop info = png_create_info_struct(p);
  if (!info || setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return false;
  }
  png_set_write_fn(p, &png, Append, NoFlush);
  png_set_IHDR(p, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(rows.height()), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // One filter for every row instead of trying all five on each: hand-writing on a bare or
  // evenly coloured page is mostly runs, which the difference to the left pixel keeps as runs.
  png_set_filter(p, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(p, 1);
  png_write_info(p, info);
  // The rows in memory are B, G, R, A (or B, G, R, unused): libpng takes them as they are.
  png_set_bgr(p);
  if (!alpha) png_set_filler(p, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < rows.height(); ++y) {
    const QRgb* line = reinterpret_cast<const QRgb*>(rows.constScanLine(y));
    if (premultiplied) {
      Unpremultiply(line, straight.data(), width);
      line = straight.data();
    }
    png_write_row(p, reinterpret_cast<png_const_bytep>(line));
  }
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return true;
}

QSize PngSize(const QByteArray& png) {
  static constexpr uchar kHead[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (png.size() < 24 || std::memcmp(png.constData(), kHead, sizeof kHead) != 0) return {};
  const quint32 w = qFromBigEndian<quint32>(png.constData() + 16);
  const quint32 h = qFromBigEndian<quint32>(png.constData() + 20);
  if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return {};
  return QSize(static_cast<int>(w), static_cast<int>(h));
}

bool DecodePng(const QByteArray& png, uchar* pixels, qsizetype bytesPerLine, QSize size) {
  if (PngSize(png) != size) return false;
  std::vector<png_bytep> rowPointers(static_cast<size_t>(size.height()));
  for (int y = 0; y < size.height(); ++y) rowPointers[static_cast<size_t>(y)] = pixels + y * bytesPerLine;
  bool alpha = false;
  if (!ReadRows(png, rowPointers.data(), size, alpha)) return false;
  if (alpha)
    for (png_bytep row : rowPointers) Premultiply(reinterpret_cast<QRgb*>(row), size.width());
  return true;
}

}  // namespace trv::wb
