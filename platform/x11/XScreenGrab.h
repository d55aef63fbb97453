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
  // Rows [first, end) of a picture.
  struct RowBand {
    int first = 0;
    int end = 0;
  };
  // Like Grab, but fetches from the server only the rows that changed on screen since the last
  // grab of the same area (and those under the pointer drawn last time), into the same picture,
  // whose other rows keep what the last grab left there. Which rows were fetched goes to
  // `changed`, in order. The whole area is fetched when `whole` is set, when the area moved or
  // reaches past the screen, and when the server cannot report changes.
  uint8_t* GrabChanged(int x, int y, int w, int h, bool whole, std::vector<RowBand>& changed);
  // Draws the pointer into a picture whose top-left shows screen point (left, top); screen
  // positions are divided by scale first (pictures shrunk from a scaled display). Returns the
  // rows drawn on (empty when the pointer is outside the picture).
  RowBand DrawPointer(uint8_t* bgra, int w, int h, int left, int top, double scale = 1.0);

 private:
  xcb_connection_t* conn_ = nullptr;
  uint32_t root_ = 0;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  bool xfixes_ = false;
  uint32_t damage_ = 0;        // changes on the whole screen since the last grab
  uint32_t damageRegion_ = 0;  // where those changes are fetched into
  int lastX_ = 0, lastY_ = 0, lastW_ = 0, lastH_ = 0;  // the area of the last grab, if whole
  bool lastValid_ = false;
  RowBand pointerRows_;  // rows the pointer was drawn on, to be fetched clean next time
  std::vector<RowBand> damagedRows_;     // GrabChanged's working lists, kept between pictures
  std::vector<unsigned int> requests_;   // so that a picture allocates nothing
  uint32_t shmSeg_ = 0;
  int shmId_ = -1;
  uint8_t* shmAddr_ = nullptr;
  size_t shmBytes_ = 0;
  // Marks everything as seen; with `rects`, also returns where the screen changed.
  void TakeDamage(std::vector<RowBand>* rows, int x, int y, int w, int h);
  std::vector<uint8_t> clipped_;  // pictures reaching past the screen edge
  std::string error_;
};

}  // namespace trv::platform
