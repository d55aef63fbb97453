#pragma once
// Pictures sent straight into a window, inside the X request itself. Nothing on this side waits
// for the server afterwards: unlike a shared-memory picture, the request's copy cannot be
// overwritten before the server has read it. Meant for small, frequent updates that must reach
// the screen at once (ink under a moving pen); large pictures are better sent through shared
// memory.
//
// The connection is borrowed (the toolkit's own, so that these requests keep their order with
// the toolkit's drawing into the same window) and is used from one thread.
#include <cstdint>
#include <map>
#include <vector>

struct xcb_connection_t;

namespace trv::platform {

class XWindowPut {
 public:
  explicit XWindowPut(xcb_connection_t* conn);
  ~XWindowPut();
  XWindowPut(const XWindowPut&) = delete;
  XWindowPut& operator=(const XWindowPut&) = delete;

  // Whether Put can draw into this window: the server takes pictures of 4 bytes a pixel, blue
  // first, for the window's depth (24 bits, the usual opaque window). Asked of the server once
  // per window, then remembered.
  bool CanDrawInto(uint32_t window);

  // Draws a w x h picture (4 bytes a pixel, blue first, `stride` bytes a row) at (x, y) of the
  // window, in as many requests as the server's request size needs. Sends nothing to the
  // server yet (see Flush). False when the window cannot take it.
  bool Put(uint32_t window, const uint8_t* pixels, int stride, int w, int h, int x, int y);

  // Sends what was queued.
  void Flush();

  // Forgets a window (destroyed, or its depth may have changed).
  void Forget(uint32_t window);

 private:
  xcb_connection_t* conn_;
  std::map<uint32_t, bool> drawable_;  // window -> whether it has the depth Put supports
  uint32_t gc_ = 0;
  std::vector<uint8_t> rows_;           // a picture's rows packed for the request
};

}  // namespace trv::platform
