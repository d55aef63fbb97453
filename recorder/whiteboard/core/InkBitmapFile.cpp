/*
 * Turns ink images into 32-bit bitmap bytes and back, deflates and inflates byte arrays, and reads
 * and writes whole files. Saving ink runs the image through EncodeBmp32 and WriteFileAtomically;
 * loading goes back through ReadWholeFile and DecodeBmp32. The zlib pair stands beside that path
 * and is not used by it. No state is shared between calls: failure is reported as false, and
 * output arguments are assigned only once everything has succeeded.
 */
#include "InkBitmapFile.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace trv::wb {

namespace {
constexpr int kFileHeader = 14;
constexpr int kInfoHeader = 40;
constexpr int kPixelOffset = kFileHeader + kInfoHeader;
constexpr int kBlock = 16534;
// Larger canvases than this are not made by the program; a header claiming more is garbage.
constexpr int64_t kMaxSide = 16384;

void PutLE(char* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Reads up to four bytes, lowest first: 36 00 00 00 gives 54. The step through unsigned char
// matters where char is signed, as a byte like 0xF0 would otherwise spread ones over the higher
// bits.
uint32_t GetLE(const char* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}
}  // namespace

QByteArray EncodeBmp32(const QImage& image) {
  // The file holds straight alpha while ink is premultiplied; DecodeBmp32 converts back as its
  // last step.
  const QImage img = image.format() == QImage::Format_ARGB32 ? image : image.convertToFormat(QImage::Format_ARGB32);
  const int w = img.width(), h = img.height();
  const qsizetype pixelBytes = static_cast<qsizetype>(w) * h * 4;
  QByteArray out(kPixelOffset + pixelBytes, '\0');
  char* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  PutLE(p + 2, static_cast<uint32_t>(out.size()), 4);
  PutLE(p + 10, kPixelOffset, 4);
  char* info = p + kFileHeader;
  PutLE(info, kInfoHeader, 4);
  PutLE(info + 4, static_cast<uint32_t>(w), 4);
  // A negative height marks the top row as first: 1080 is stored as 0xFFFFFBC8.
  PutLE(info + 8, static_cast<uint32_t>(-h), 4);
  PutLE(info + 12, 1, 2);
  PutLE(info + 14, 32, 2);
  PutLE(info + 20, static_cast<uint32_t>(pixelBytes), 4);
  char* dst = p + kPixelOffset;
  for (int y = 0; y < h; ++y) std::memcpy(dst + static_cast<qsizetype>(y) * w * 4, img.constScanLine(y), w * 4);
  return out;
}

bool DecodeBmp32(const QByteArray& data, QImage& out, QSize expected) {
  if (data.size() < kPixelOffset) return false;
  const char* p = data.constData();
  if (p[0] != 'B' || p[1] != 'M') return false;
  const uint32_t offset = GetLE(p + 10, 4);
  const char* info = p + kFileHeader;
  if (GetLE(info, 4) < static_cast<uint32_t>(kInfoHeader)) return false;
  const int32_t w = static_cast<int32_t>(GetLE(info + 4, 4));
  const int32_t rawH = static_cast<int32_t>(GetLE(info + 8, 4));
  if (GetLE(info + 12, 2) != 1 || GetLE(info + 14, 2) != 32 || GetLE(info + 16, 4) != 0) return false;
  if (rawH == INT32_MIN) return false;
  const bool topDown = rawH < 0;
  const int64_t h = topDown ? -static_cast<int64_t>(rawH) : rawH;
  // With both sides capped at 16384 the pixel size below is at most 1 GiB.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
  if (expected.isValid() && (w != expected.width() || h != expected.height())) return false;
  const int64_t pixelBytes = static_cast<int64_t>(w) * h * 4;
  // Equality refuses missing and surplus bytes alike: a 2 x 2 picture at offset 54 must come in
  // exactly 70 bytes.
  if (offset < static_cast<uint32_t>(kPixelOffset) || static_cast<int64_t>(offset) + pixelBytes != data.size()) return false;
  QImage img(w, static_cast<int>(h), QImage::Format_ARGB32);
  if (img.isNull()) return false;
  for (int y = 0; y < h; ++y) {
    // Bottom-up files are flipped here: with three rows, y = 0 takes stored row 2.
    const int64_t srcRow = topDown ? y : h - 1 - y;
    std::memcpy(img.scanLine(y), p + offset + srcRow * w * 4, static_cast<size_t>(w) * 4);
  }
  out = img.convertToFormat(kInkFormat);
  return true;
}

bool CompressZlib(const QByteArray& in, QByteArray& out) {
  z_stream zs{};
  if (deflateInit(&zs, Z_BEST_COMPRESSION) != Z_OK) return false;
  QByteArray result;
  result.reserve(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(in.size()))));
  char buf[kBlock];
  qsizetype pos = 0;
  int rc = Z_OK;
  do {
    const qsizetype n = std::min<qsizetype>(kBlock, in.size() - pos);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData() + pos));
    zs.avail_in = static_cast<uInt>(n);
    pos += n;
    // The last block must carry Z_FINISH so that deflate ends the stream. Empty input gets it on
    // the first pass, which is why the outer loop tests at its end.
    const int flush = pos >= in.size() ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer may mean more output is waiting, so deflate runs again until it
    // leaves room.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&zs);
        return false;
      }
      result.append(buf, static_cast<qsizetype>(sizeof buf - zs.avail_out));
    } while (zs.avail_out == 0);
  } while (pos < in.size());
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return false;
  out = std::move(result);
  return true;
}

bool DecompressZlib(const QByteArray& in, std::size_t maxOut, QByteArray& out) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  QByteArray result;
  char buf[kBlock];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const std::size_t got = sizeof buf - zs.avail_out;
    // Tested before appending, so result never grows beyond maxOut.
    if (static_cast<std::size_t>(result.size()) + got > maxOut) {
      rc = Z_BUF_ERROR;
      break;
    }
    result.append(buf, static_cast<qsizetype>(got));
    if (rc == Z_OK && got == 0 && zs.avail_in == 0) {
      rc = Z_DATA_ERROR;  // the stream ended early
      break;
    }
  }
  // Input left over after the end of the stream counts as failure too.
  const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (ok) out = std::move(result);
  return ok;
}

bool WriteFileAtomically(const std::string& path, const QByteArray& data) {
  const std::string tmp = path + ".part";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(data.constData(), data.size());
    f.flush();
    // Checked after the flush so that a write error, such as a full disk, shows before the old
    // file is replaced. The inner scope also closes the stream before the rename.
    if (!f) {
      f.close();
      std::remove(tmp.c_str());
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) std::remove(tmp.c_str());
  return !ec;
}

bool ReadWholeFile(const std::string& path, QByteArray& data, std::size_t maxSize) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > maxSize) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  QByteArray buf(static_cast<qsizetype>(size), '\0');
  f.read(buf.data(), buf.size());
  // A file that shrank after its size was taken gives a short read and is refused.
  if (f.gcount() != buf.size()) return false;
  data = std::move(buf);
  return true;
}

bool SaveInkFile(const std::string& path, const QImage& ink) { return WriteFileAtomically(path, EncodeBmp32(ink)); }

bool LoadInkFile(const std::string& path, QImage& ink) {
  // The exact size doubles as the read limit: 1920 x 1080 ink allows 54 + 8294400 = 8294454 bytes,
  // so a larger file is refused before it is read.
  const std::size_t expected = kPixelOffset + static_cast<std::size_t>(ink.width()) * ink.height() * 4;
  QByteArray data;
  if (!ReadWholeFile(path, data, expected)) return false;
  QImage loaded;
  if (!DecodeBmp32(data, loaded, ink.size())) return false;
  ink = std::move(loaded);
  return true;
}

}  // namespace trv::wb
