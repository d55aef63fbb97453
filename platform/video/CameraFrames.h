#pragma once
// Camera frames to pictures: YUYV and MJPG decoded to 32-bit pixels (B, G, R, A in memory, which
// is QImage::Format_ARGB32 on this machine), and scaled.
#include <cstddef>
#include <cstdint>

namespace trv::platform {

// bytesPerLine may exceed width * 2 when the driver pads rows.
bool DecodeYuyvFrame(const uint8_t* data, size_t bytes, int width, int height, int bytesPerLine, uint8_t* argb,
                     int argbStride);
// Frames without Huffman tables (as many cameras send them) use the standard tables. A frame
// that is not one whole JPEG picture of width x height gives false.
bool DecodeMjpgFrame(const uint8_t* data, size_t bytes, int width, int height, uint8_t* argb, int argbStride);
// Starts with a start-of-image marker and ends with an end-of-image marker (zero padding after it
// allowed): a frame the transfer did not cut short.
bool IsWholeJpeg(const uint8_t* data, size_t bytes);
void ScaleArgbFrame(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst, int dstStride,
                    int dstWidth, int dstHeight);

}  // namespace trv::platform
