/*
 * Copies areas of the X screen into a shared-memory segment that the server writes directly, four
 * bytes per pixel. Open connects and finds the extensions, then Reserve must create the segment
 * before any grab succeeds. Grab fetches a whole area, while GrabChanged uses the Damage extension
 * to refresh only the rows drawn on since its last picture. DrawPointer blends the cursor into a
 * picture and records its rows in pointerRows_, so that the next GrabChanged fetches them again.
 * The returned pictures belong to the object and are overwritten by later grabs.
 */
#include "XScreenGrab.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace trv::platform {

bool XScreenGrab::Open(const std::string& display) {
  Close();
  int screenNo = 0;
  conn_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNo);
  // Close also disconnects a failed connection object, and it leaves error_ alone, so the message
  // outlives the clean-up.
  if (xcb_connection_has_error(conn_)) {
    error_ = "cannot connect to the X display";
    Close();
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    error_ = "no X screen";
    Close();
    return false;
  }
  root_ = it.data->root;
  screenWidth_ = it.data->width_in_pixels;
  screenHeight_ = it.data->height_in_pixels;
  // All size and offset arithmetic here assumes four bytes per pixel, the usual layout at these
  // two depths.
  if (it.data->root_depth != 24 && it.data->root_depth != 32) {
    error_ = "unsupported screen depth";
    Close();
    return false;
  }

  auto* shmVer = xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr);
  const bool haveShm = shmVer != nullptr;
  free(shmVer);
  if (!haveShm) {
    error_ = "the X server has no shared-memory extension";
    Close();
    return false;
  }
  // XFixes expects the version request before any other. It is optional: without it DrawPointer
  // draws nothing and damage tracking stays off.
  auto* fx = xcb_xfixes_query_version_reply(conn_, xcb_xfixes_query_version(conn_, 4, 0), nullptr);
  xfixes_ = fx != nullptr;
  free(fx);
  // Changes are tracked on the root window, which sees the drawing of every window on it.
  auto* dv = xcb_damage_query_version_reply(conn_, xcb_damage_query_version(conn_, 1, 1), nullptr);
  // Damage is read out through an XFixes region, so both extensions are needed. Otherwise damage_
  // stays 0 and GrabChanged fetches the whole area each time.
  if (dv && xfixes_) {
    damage_ = xcb_generate_id(conn_);
    xcb_damage_create(conn_, damage_, root_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    damageRegion_ = xcb_generate_id(conn_);
    xcb_xfixes_create_region(conn_, damageRegion_, 0, nullptr);
  }
  free(dv);
  return true;
}

// Replaces any earlier segment with one for maxWidth x maxHeight pixels: 1920 x 1080 takes
// 8,294,400 bytes. Pointers returned by earlier grabs from the old segment become invalid.
bool XScreenGrab::Reserve(int maxWidth, int maxHeight) {
  if (!conn_) return false;
  if (shmSeg_) xcb_shm_detach(conn_, shmSeg_);
  shmSeg_ = 0;
  if (shmAddr_) shmdt(shmAddr_);
  shmAddr_ = nullptr;
  shmBytes_ = static_cast<size_t>(std::max(maxWidth, 1)) * static_cast<size_t>(std::max(maxHeight, 1)) * 4;
  shmId_ = shmget(IPC_PRIVATE, shmBytes_, IPC_CREAT | 0600);
  if (shmId_ < 0) {
    error_ = "cannot create a shared-memory segment";
    return false;
  }
  shmAddr_ = static_cast<uint8_t*>(shmat(shmId_, nullptr, 0));
  if (shmAddr_ == reinterpret_cast<uint8_t*>(-1)) {
    shmAddr_ = nullptr;
    error_ = "cannot attach a shared-memory segment";
    return false;
  }
  shmSeg_ = xcb_generate_id(conn_);
  // The checked request waits for the server, which must have attached the segment before it is
  // marked for removal below.
  auto* err = xcb_request_check(conn_, xcb_shm_attach_checked(conn_, shmSeg_, static_cast<uint32_t>(shmId_), 0));
  // Once the server has attached it, marking it removed frees it when both sides let go, even
  // if this process dies.
  shmctl(shmId_, IPC_RMID, nullptr);
  if (err) {
    free(err);
    shmSeg_ = 0;
    shmdt(shmAddr_);
    shmAddr_ = nullptr;
    error_ = "the X server cannot attach the shared-memory segment";
    return false;
  }
  return true;
}

void XScreenGrab::Close() {
  if (conn_ && shmSeg_) xcb_shm_detach(conn_, shmSeg_);
  shmSeg_ = 0;
  if (shmAddr_) shmdt(shmAddr_);
  shmAddr_ = nullptr;
  shmId_ = -1;
  if (conn_) xcb_disconnect(conn_);
  conn_ = nullptr;
  xfixes_ = false;
  damage_ = damageRegion_ = 0;
  lastValid_ = false;
  pointerRows_ = {};
}

// Reads the Xft.dpi entry of the root's resource string, where the 8 skips "Xft.dpi:" and atoi
// skips the blanks after it. A missing entry or a value that is not positive leaves 96.
int XScreenGrab::Dpi() {
  if (!conn_) return 96;
  xcb_get_property_cookie_t c = xcb_get_property(conn_, 0, root_, XCB_ATOM_RESOURCE_MANAGER,
                                                 XCB_ATOM_STRING, 0, 1 << 16);
  xcb_get_property_reply_t* r = xcb_get_property_reply(conn_, c, nullptr);
  int dpi = 96;
  if (r) {
    std::string text(static_cast<const char*>(xcb_get_property_value(r)),
                     static_cast<size_t>(xcb_get_property_value_length(r)));
    size_t at = text.find("Xft.dpi:");
    if (at != std::string::npos) {
      const int v = std::atoi(text.c_str() + at + 8);
      if (v > 0) dpi = v;
    }
    free(r);
  }
  return dpi;
}

// An area fully on the screen is returned straight from the segment. One that reaches outside is
// composed in clipped_, with zeros where there is no screen. With x = -10 and w = 100, 90 pixels
// are fetched and each row is copied 40 bytes in.
uint8_t* XScreenGrab::Grab(int x, int y, int w, int h) {
  if (!conn_ || !shmAddr_ || w <= 0 || h <= 0) return nullptr;
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + w, screenWidth_), y1 = std::min(y + h, screenHeight_);
  const bool whole = x0 == x && y0 == y && x1 == x + w && y1 == y + h;
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  if (!whole) {
    clipped_.assign(rowBytes * static_cast<size_t>(h), 0);
    // An area wholly off the screen is a picture of zeros, not a failure.
    if (x1 <= x0 || y1 <= y0) return clipped_.data();
  }
  const int gw = x1 - x0, gh = y1 - y0;
  // Checked before the request, because the server writes the pixels into the segment itself.
  if (static_cast<size_t>(gw) * static_cast<size_t>(gh) * 4 > shmBytes_) return nullptr;
  auto* r = xcb_shm_get_image_reply(
      conn_,
      xcb_shm_get_image(conn_, root_, static_cast<int16_t>(x0), static_cast<int16_t>(y0),
                        static_cast<uint16_t>(gw), static_cast<uint16_t>(gh), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, shmSeg_, 0),
      nullptr);
  // The reply carries no pixels, but its arrival means that the server has finished writing them.
  if (!r) return nullptr;
  free(r);
  if (whole) return shmAddr_;
  const size_t grabRow = static_cast<size_t>(gw) * 4;
  for (int row = 0; row < gh; ++row)
    std::memcpy(clipped_.data() + static_cast<size_t>(row + y0 - y) * rowBytes + static_cast<size_t>(x0 - x) * 4,
                shmAddr_ + static_cast<size_t>(row) * grabRow, grabRow);
  return clipped_.data();
}

// Empties the server's record of changes and, when rows is given, appends the changed rows
// relative to y. With null rows the changes are only discarded, for a caller about to fetch
// everything.
void XScreenGrab::TakeDamage(std::vector<RowBand>* rows, int x, int y, int w, int h) {
  if (!damage_) return;
  // Whatever is drawn from here on is reported next time; the grab that follows sees the rest.
  xcb_damage_subtract(conn_, damage_, XCB_NONE, damageRegion_);
  if (rows) {
    auto* r = xcb_xfixes_fetch_region_reply(conn_, xcb_xfixes_fetch_region(conn_, damageRegion_), nullptr);
    if (r) {
      const xcb_rectangle_t* rect = xcb_xfixes_fetch_region_rectangles(r);
      const int n = xcb_xfixes_fetch_region_rectangles_length(r);
      for (int i = 0; i < n; ++i) {
        if (rect[i].x >= x + w || rect[i].x + rect[i].width <= x) continue;
        // For an area at y = 100, a rectangle at y = 90 that is 30 high gives rows 0 to 20, end
        // excluded.
        const int first = std::max<int>(rect[i].y - y, 0);
        const int end = std::min<int>(rect[i].y + rect[i].height - y, h);
        if (first < end) rows->push_back({first, end});
      }
      free(r);
    } else {
      // The changes are already subtracted from the record, so if the list cannot be read the
      // whole area counts as changed.
      rows->push_back({0, h});
    }
  }
  // The reports of new changes are not needed: each grab asks for them.
  while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) free(e);
}

// Returns the full picture and lists the refreshed rows in changed. Rows not listed still hold the
// pixels of the previous call, which works only while the segment keeps the same area at the same
// size; any doubt about that leads to a whole grab.
uint8_t* XScreenGrab::GrabChanged(int x, int y, int w, int h, bool whole, std::vector<RowBand>& changed) {
  changed.clear();
  if (!conn_ || !shmAddr_ || w <= 0 || h <= 0) return nullptr;
  const bool onScreen = x >= 0 && y >= 0 && x + w <= screenWidth_ && y + h <= screenHeight_;
  const bool sameArea = lastValid_ && x == lastX_ && y == lastY_ && w == lastW_ && h == lastH_;
  if (whole || !onScreen || !sameArea || !damage_) {
    // Cleared before the grab, not after: drawing that happens in between is then reported next
    // time instead of being lost.
    TakeDamage(nullptr, x, y, w, h);
    uint8_t* picture = Grab(x, y, w, h);
    // A clipped picture lives in clipped_, not in the segment, so it cannot serve as the base for
    // a partial update.
    lastValid_ = picture && onScreen;
    lastX_ = x, lastY_ = y, lastW_ = w, lastH_ = h;
    if (picture) changed.push_back({0, h});
    return picture;
  }
  damagedRows_.clear();
  TakeDamage(&damagedRows_, x, y, w, h);
  // The pointer is blended into the picture, not drawn on the screen, so no damage covers it.
  // Fetching its old rows again wipes it off.
  if (pointerRows_.first < pointerRows_.end) damagedRows_.push_back(pointerRows_);
  // Bands a few rows apart are fetched as one: each fetch is a round trip to the server.
  constexpr int kJoinGap = 16;
  // The merge compares only with the last band, so the bands must come in order of first row.
  // Bands 0-10, 20-30 and 60-70 become 0-30 (20 <= 26) and 60-70 (60 > 46).
  std::sort(damagedRows_.begin(), damagedRows_.end(),
            [](const RowBand& a, const RowBand& b) { return a.first < b.first; });
  for (const RowBand& r : damagedRows_) {
    if (!changed.empty() && r.first <= changed.back().end + kJoinGap)
      changed.back().end = std::max(changed.back().end, r.end);
    else
      changed.push_back(r);
  }
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  // All requests go out before the first reply is awaited.
  requests_.clear();
  for (const RowBand& b : changed) {
    // The offset puts each band at its own place in the picture: at width 100, a band starting at
    // row 20 goes to byte 8000.
    const auto cookie = xcb_shm_get_image(conn_, root_, static_cast<int16_t>(x), static_cast<int16_t>(y + b.first),
                                          static_cast<uint16_t>(w), static_cast<uint16_t>(b.end - b.first), ~0u,
                                          XCB_IMAGE_FORMAT_Z_PIXMAP, shmSeg_,
                                          static_cast<uint32_t>(static_cast<size_t>(b.first) * rowBytes));
    requests_.push_back(cookie.sequence);
  }
  bool ok = true;
  // Every reply is collected, even after a failure, so that none stays behind in the connection's
  // queue.
  for (unsigned int sequence : requests_) {
    auto* r = xcb_shm_get_image_reply(conn_, xcb_shm_get_image_cookie_t{sequence}, nullptr);
    ok = ok && r != nullptr;
    free(r);
  }
  if (!ok) {
    // Some bands may be new and others old, so the next call has to start with a whole grab.
    lastValid_ = false;
    changed.clear();
    return nullptr;
  }
  return shmAddr_;
}

// Blends the cursor into a w x h picture whose corner is at left, top, and returns the rows it
// covers. Clearing pointerRows_ first means that an early return records no pointer.
XScreenGrab::RowBand XScreenGrab::DrawPointer(uint8_t* bgra, int w, int h, int left, int top, double scale) {
  pointerRows_ = {};
  if (!conn_ || !xfixes_) return {};
  auto* r = xcb_xfixes_get_cursor_image_reply(conn_, xcb_xfixes_get_cursor_image(conn_), nullptr);
  if (!r) return {};
  const uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r);
  const int cw = r->width, ch = r->height;
  const double s = scale > 0 ? scale : 1.0;
  // The scale divides the pointer's position, not its image. With x = 300, scale 2, left 100 and a
  // hot spot 4 pixels in, the image starts at column 150 - 100 - 4 = 46.
  const int ox = static_cast<int>(r->x / s) - left - r->xhot;
  const int oy = static_cast<int>(r->y / s) - top - r->yhot;
  for (int cy = 0; cy < ch; ++cy) {
    const int py = oy + cy;
    if (py < 0 || py >= h) continue;
    for (int cx = 0; cx < cw; ++cx) {
      const int pxx = ox + cx;
      if (pxx < 0 || pxx >= w) continue;
      const uint32_t c = px[cy * cw + cx];  // premultiplied ARGB
      const uint32_t a = c >> 24;
      if (a == 0) continue;
      uint8_t* d = bgra + (static_cast<size_t>(py) * static_cast<size_t>(w) + static_cast<size_t>(pxx)) * 4;
      // The colour already includes its alpha, so only the background is weighted: 100 at alpha
      // 128 over 200 gives 100 + 200 * 127 / 255 = 199. The sum stays within a byte as long as no
      // channel exceeds the alpha.
      const uint32_t inv = 255 - a;
      d[0] = static_cast<uint8_t>((c & 0xFF) + d[0] * inv / 255);
      d[1] = static_cast<uint8_t>(((c >> 8) & 0xFF) + d[1] * inv / 255);
      d[2] = static_cast<uint8_t>(((c >> 16) & 0xFF) + d[2] * inv / 255);
    }
  }
  free(r);
  // A pointer above or below the picture clamps to an empty band, which GrabChanged ignores.
  pointerRows_ = {std::clamp(oy, 0, h), std::clamp(oy + ch, 0, h)};
  return pointerRows_;
}

}  // namespace trv::platform
