#pragma once
// Screen grabs over XCB shared memory, with the pointer drawn from the XFixes cursor image.
// The connection and the shared segment are set up once and reused for every picture.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace trv::platform {

class XScreenGrab {
 public:
  XScreenGrab() = default;
  ~XScreenGrab() { Close(); }
  XScreenGrab(const XScreenGrab&) = delete;
  XScreenGrab& operator=(const XScreenGrab&) = delete;

  // Empty display: $DISPLAY.
  bool Open(const std::string& display);
  // Sets up the shared segment for grabs of up to maxWidth x maxHeight pixels.
  bool Reserve(int maxWidth, int maxHeight);
  void Close();
  bool IsOpen() const { return conn_ != nullptr; }
  const std::string& Error() const { return error_; }

  int ScreenWidth() const { return screenWidth_; }
  int ScreenHeight() const { return screenHeight_; }
  // Xft.dpi of the X resources, else 96.
  int Dpi();

  // Grabs w x h pixels at (x, y) of the screen: 4 bytes a pixel, blue first, rows top-down,
  // stride w * 4; parts outside the screen are black. The picture lies in the shared segment
  // (no copy) and stays valid, and may be drawn on, until the next grab. Null on failure.
  uint8_t* Grab(int x, int y, int w, int h);
  // Draws the pointer into a picture whose top-left shows screen point (left, top); screen
  // positions are divided by scale first (pictures shrunk from a scaled display).
  void DrawPointer(uint8_t* bgra, int w, int h, int left, int top, double scale = 1.0);

 private:
  xcb_connection_t* conn_ = nullptr;
  uint32_t root_ = 0;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  bool xfixes_ = false;
  uint32_t shmSeg_ = 0;
  int shmId_ = -1;
  uint8_t* shmAddr_ = nullptr;
  size_t shmBytes_ = 0;
  std::vector<uint8_t> clipped_;  // pictures reaching past the screen edge
  std::string error_;
};

}  // namespace trv::platform
