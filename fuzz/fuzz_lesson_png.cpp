// The pictures inside a lesson package fed arbitrary bytes: a picture is refused, or it fills
// exactly the rows of the size its header gives; one that is read writes back to the same pixels.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QImage>

#include "PngCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray png(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QSize s = trv::wb::PngSize(png);
  // The package reader allows far more; a small cap keeps each run quick.
  if (!s.isValid() || static_cast<int64_t>(s.width()) * s.height() > (1 << 20)) return 0;
  QImage image(s, QImage::Format_ARGB32_Premultiplied);
  if (!trv::wb::DecodePng(png, image.bits(), image.bytesPerLine(), s)) return 0;
  QByteArray again;
  if (!trv::wb::EncodePng(image, again)) __builtin_trap();
  QImage back(s, QImage::Format_ARGB32_Premultiplied);
  if (!trv::wb::DecodePng(again, back.bits(), back.bytesPerLine(), s) || back != image) __builtin_trap();
  return 0;
}
