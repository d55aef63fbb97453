#include "CameraFrames.h"

#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include <csetjmp>

namespace trv::platform {
namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg's default handler would end the program; a damaged frame is only skipped.
[[noreturn]] void JpegErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void JpegSilent(j_common_ptr, int) {}

// Any sampling layout libjpeg reads (libyuv takes only the common ones), decoded straight into
// B, G, R, A rows. Missing Huffman tables get the standard ones.
bool DecodeJpegDirect(const uint8_t* data, size_t bytes, int width, int height, uint8_t* argb, int argbStride) {
  jpeg_decompress_struct d{};
  JpegError err{};
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegSilent;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, static_cast<unsigned long>(bytes));
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || static_cast<int>(d.image_width) != width ||
      static_cast<int>(d.image_height) != height) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  d.out_color_space = JCS_EXT_BGRA;
  d.do_fancy_upsampling = FALSE;  // plain chroma replication, as the libyuv path does
  jpeg_start_decompress(&d);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = argb + static_cast<size_t>(d.output_scanline) * argbStride;
    jpeg_read_scanlines(&d, &row, 1);
  }
  // A frame with damaged entropy data still decodes; libjpeg only warns. Count it as damaged.
  const bool clean = err.mgr.num_warnings == 0;
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return clean;
}

}  // namespace

bool DecodeYuyvFrame(const uint8_t* data, size_t bytes, int width, int height, int bytesPerLine, uint8_t* argb,
                     int argbStride) {
  if (!data || !argb || width <= 0 || height <= 0 || width % 2 != 0) return false;
  if (bytesPerLine < width * 2) bytesPerLine = width * 2;
  const size_t needed = static_cast<size_t>(bytesPerLine) * static_cast<size_t>(height - 1) + static_cast<size_t>(width) * 2;
  if (bytes < needed) return false;
  return libyuv::YUY2ToARGB(data, bytesPerLine, argb, argbStride, width, height) == 0;
}

bool IsWholeJpeg(const uint8_t* data, size_t bytes) {
  if (!data || bytes < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  size_t end = bytes;
  // Some cameras fill the rest of the buffer with zeros after the picture.
  while (end > 2 && data[end - 1] == 0) --end;
  return end >= 4 && data[end - 2] == 0xFF && data[end - 1] == 0xD9;
}

bool DecodeMjpgFrame(const uint8_t* data, size_t bytes, int width, int height, uint8_t* argb, int argbStride) {
  if (!argb || width <= 0 || height <= 0 || !IsWholeJpeg(data, bytes)) return false;
  // libyuv decodes through libjpeg with an error handler of its own that returns, never exits;
  // it refuses sampling layouts it has no converter for, which libjpeg then decodes itself.
  if (libyuv::MJPGToARGB(data, bytes, argb, argbStride, width, height, width, height) == 0) return true;
  return DecodeJpegDirect(data, bytes, width, height, argb, argbStride);
}

void ScaleArgbFrame(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst, int dstStride,
                    int dstWidth, int dstHeight) {
  libyuv::ARGBScale(src, srcStride, srcWidth, srcHeight, dst, dstStride, dstWidth, dstHeight, libyuv::kFilterBilinear);
}

}  // namespace trv::platform
