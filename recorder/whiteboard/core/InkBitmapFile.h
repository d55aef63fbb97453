#pragma once
// 32-bit bitmap files of the ink layer (per-page ink files and, zlib-compressed, undo
// snapshots): a 14-byte file header with pixel offset 54, a 40-byte information header, 32 bits
// per pixel, no compression, negative height (top row first), then the ARGB pixels as stored in
// memory. Readers are strict: anything that is not exactly such a file of the expected size is
// refused, never loaded half-way.
#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstddef>
#include <string>

namespace trv::wb {

// The pixel format of every ink bitmap.
inline constexpr QImage::Format kInkFormat = QImage::Format_ARGB32_Premultiplied;

QByteArray EncodeBmp32(const QImage& image);
// Parses a file made by EncodeBmp32 (bottom-up rows are accepted too). With a valid expected
// size the picture must have exactly that size. On failure out is left unchanged.
bool DecodeBmp32(const QByteArray& data, QImage& out, QSize expected = QSize());

// zlib stream at the highest level, fed in blocks of 16534 bytes.
bool CompressZlib(const QByteArray& in, QByteArray& out);
// Inflates one zlib stream; refuses output above maxOut bytes and truncated or trailing data.
bool DecompressZlib(const QByteArray& in, std::size_t maxOut, QByteArray& out);

// Writes atomically (temporary name, then rename).
bool WriteFileAtomically(const std::string& path, const QByteArray& data);
bool ReadWholeFile(const std::string& path, QByteArray& data, std::size_t maxSize);

// Per-page ink files: plain 32-bit bitmaps. LoadInkFile keeps ink as it is unless the file is a
// valid bitmap of exactly ink's size.
bool SaveInkFile(const std::string& path, const QImage& ink);
bool LoadInkFile(const std::string& path, QImage& ink);

}  // namespace trv::wb
