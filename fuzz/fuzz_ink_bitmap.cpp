// The ink bitmap reader (per-page ink files and undo snapshots in the data folder) fed arbitrary
// bytes: a file is either refused or loaded whole, and one that loads writes back to the same
// picture. The same bytes also go through the snapshot decompressor.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QImage>

#include "InkBitmapFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QImage picture;
  if (trv::wb::DecodeBmp32(bytes, picture)) {
    QImage again;
    if (!trv::wb::DecodeBmp32(trv::wb::EncodeBmp32(picture), again, picture.size()) || again != picture) __builtin_trap();
  }
  QImage expected(7, 5, trv::wb::kInkFormat);
  expected.fill(0x80402010);
  const QImage kept = expected;
  if (!trv::wb::DecodeBmp32(bytes, expected, QSize(7, 5)) && expected != kept) __builtin_trap();
  QByteArray inflated;
  if (trv::wb::DecompressZlib(bytes, 1 << 20, inflated) && inflated.size() > (1 << 20)) __builtin_trap();
  return 0;
}
