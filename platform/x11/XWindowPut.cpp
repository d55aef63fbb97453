/*
 * Sends pixels to a window in put-image requests on a borrowed XCB connection. Put first asks
 * CanDrawInto, whose answer is cached per window id, then makes one graphics context on first use
 * and cuts the picture into horizontal strips that each fit the largest request the server
 * accepts. The requests may sit in the connection's buffer until Flush, so call it after the last
 * Put of an update.
 */
#include "XWindowPut.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>

#include "XcbReply.h"

namespace trv::platform {
namespace {

constexpr uint8_t kDepth = 24;

// Whether the server takes depth-24 pictures as 32-bit pixels in this machine's byte order
// (blue first on a little-endian machine).
bool ServerTakesBgrx(xcb_connection_t* c) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const uint16_t probe = 1;
  const bool littleEndian = *reinterpret_cast<const uint8_t*>(&probe) == 1;
  if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != littleEndian) return false;
  xcb_format_iterator_t it = xcb_setup_pixmap_formats_iterator(setup);
  for (; it.rem; xcb_format_next(&it)) {
    // With both values at 32 a row takes exactly width * 4 bytes without padding, the layout Put
    // sends.
    if (it.data->depth == kDepth) return it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
  }
  return false;
}

}  // namespace

XWindowPut::XWindowPut(xcb_connection_t* conn) : conn_(conn) {}

XWindowPut::~XWindowPut() {
  // The connection must outlive this object, since the context is freed through it.
  if (gc_ && conn_ && !xcb_connection_has_error(conn_)) {
    xcb_free_gc(conn_, gc_);
    xcb_flush(conn_);
  }
}

bool XWindowPut::CanDrawInto(uint32_t window) {
  if (!conn_ || !window || xcb_connection_has_error(conn_)) return false;
  const auto known = drawable_.find(window);
  if (known != drawable_.end()) return known->second;
  bool ok = false;
  if (ServerTakesBgrx(conn_)) {
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr));
    ok = g && g->depth == kDepth;
  }
  // A failed geometry request is remembered as false too, until Forget drops the entry.
  drawable_[window] = ok;
  return ok;
}

void XWindowPut::Forget(uint32_t window) { drawable_.erase(window); }

bool XWindowPut::Put(uint32_t window, const uint8_t* pixels, int stride, int w, int h, int x, int y) {
  if (w <= 0 || h <= 0) return true;
  if (!pixels || stride < w * 4 || !CanDrawInto(window)) return false;
  if (!gc_) {
    gc_ = xcb_generate_id(conn_);
    const uint32_t noExposures = 0;
    // A GC serves every drawable of the root and depth of the one it was made for.
    xcb_create_gc(conn_, gc_, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  }
  // The request's length is counted in 4-byte units; the header of a put takes 24 bytes.
  const size_t maxBytes = static_cast<size_t>(xcb_get_maximum_request_length(conn_)) * 4;
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  if (maxBytes <= 24 + rowBytes) return false;
  // The test above leaves room for at least one row, so the loop advances. With 262140 bytes and w
  // = 1000, 262116 / 4000 gives 65 rows; h = 150 goes out as 65, 65 and 20.
  const int rowsPerPut = static_cast<int>(std::min<size_t>(h, (maxBytes - 24) / rowBytes));
  for (int top = 0; top < h; top += rowsPerPut) {
    const int rows = std::min(rowsPerPut, h - top);
    const uint8_t* from = pixels + static_cast<size_t>(top) * stride;
    const uint8_t* data = from;
    // Z-pixmap rows must follow each other without gaps, so a wider stride is packed first.
    if (static_cast<size_t>(stride) != rowBytes) {
      rows_.resize(rowBytes * rows);
      for (int r = 0; r < rows; ++r) std::memcpy(rows_.data() + r * rowBytes, from + static_cast<size_t>(r) * stride, rowBytes);
      data = rows_.data();
    }
    xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc_, static_cast<uint16_t>(w), static_cast<uint16_t>(rows),
                  static_cast<int16_t>(x), static_cast<int16_t>(y + top), 0, kDepth,
                  static_cast<uint32_t>(rowBytes * rows), data);
  }
  return true;
}

void XWindowPut::Flush() {
  if (conn_) xcb_flush(conn_);
}

}  // namespace trv::platform
