#pragma once
// Picture files made byte by byte for tests of what the program does with hostile pictures.
#include <zlib.h>

#include <QByteArray>
#include <QtEndian>

namespace trv::test {

// One PNG chunk: length, type, data and CRC.
inline QByteArray PngChunk(const char* type, const QByteArray& data) {
  QByteArray out(4, 0);
  qToBigEndian<quint32>(static_cast<quint32>(data.size()), out.data());
  const QByteArray body = QByteArray(type) + data;
  out += body;
  QByteArray crc(4, 0);
  qToBigEndian<quint32>(static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())),
                        crc.data());
  return out + crc;
}

// A tiny PNG that declares width x height RGBA pixels: a decompression bomb when they are many.
inline QByteArray DeclaredPng(quint32 width, quint32 height) {
  QByteArray ihdr(13, 0);
  qToBigEndian<quint32>(width, ihdr.data());
  qToBigEndian<quint32>(height, ihdr.data() + 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // RGBA
  QByteArray raw(1024, 0);
  QByteArray z(static_cast<int>(compressBound(raw.size())), 0);
  uLongf zlen = z.size();
  compress(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(static_cast<int>(zlen));
  return QByteArray::fromHex("89504e470d0a1a0a") + PngChunk("IHDR", ihdr) + PngChunk("IDAT", z) + PngChunk("IEND", {});
}

}  // namespace trv::test
