/*
 * Lists the picture sizes of one monitor through RandR. PrimaryDisplayModes connects, picks an
 * output, translates its mode ids into sizes and passes them to DistinctModesByWidth, which needs
 * no X server. A failure at any required step gives an empty list, and the connection lasts only
 * for the call.
 */
#include "XDisplayModes.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include "XcbReply.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace trv::platform {

namespace {

template <class T>
using Reply = XcbReply<T>;

struct Connection {
  xcb_connection_t* c = nullptr;
  int screen = 0;
  explicit Connection(const std::string& display) {
    c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
  }
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
  bool Ok() const { return c && !xcb_connection_has_error(c); }
};

// XCB_WINDOW_NONE when the setup lists no screen of that number.
xcb_window_t RootOf(xcb_connection_t* c, int screen) {
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  return it.rem ? it.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

}  // namespace

// The sort must be stable to keep equal widths in order: 1920x1080, 1280x1024, 1920x1080, 1280x720
// becomes 1280x1024, 1280x720, 1920x1080.
std::vector<DisplayMode> DistinctModesByWidth(const std::vector<DisplayMode>& modes) {
  std::vector<DisplayMode> out;
  for (const DisplayMode& m : modes) {
    if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const DisplayMode& a, const DisplayMode& b) { return a.width < b.width; });
  return out;
}

std::vector<DisplayMode> PrimaryDisplayModes(const std::string& display) {
  Connection conn(display);
  if (!conn.Ok()) return {};
  xcb_connection_t* c = conn.c;
  const xcb_window_t root = RootOf(c, conn.screen);
  if (root == xcb_window_t{XCB_WINDOW_NONE}) return {};

  // Version 1.3 is asked for because it introduced the primary-output request used below.
  Reply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), nullptr));
  if (!version) return {};

  Reply<xcb_randr_get_screen_resources_reply_t> res(
      xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, root), nullptr));
  if (!res) return {};

  // A missing reply is tolerated: no output then counts as primary and the first connected one is
  // used.
  Reply<xcb_randr_get_output_primary_reply_t> primary(
      xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));

  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_outputs(res.get());
  const int outputCount = xcb_randr_get_screen_resources_outputs_length(res.get());
  const xcb_randr_mode_info_t* infos = xcb_randr_get_screen_resources_modes(res.get());
  const int infoCount = xcb_randr_get_screen_resources_modes_length(res.get());

  Reply<xcb_randr_get_output_info_reply_t> chosen;
  for (int i = 0; i < outputCount; ++i) {
    Reply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr));
    if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED) continue;
    const bool isPrimary = primary && primary->output == outputs[i];
    // The first connected output is kept as a fallback until the primary turns up. A primary that
    // is disconnected was skipped above, so the fallback stands.
    if (!chosen || isPrimary) chosen = std::move(info);
    if (isPrimary) break;
  }
  if (!chosen) return {};

  std::vector<DisplayMode> modes;
  const xcb_randr_mode_t* ids = xcb_randr_get_output_info_modes(chosen.get());
  const int idCount = xcb_randr_get_output_info_modes_length(chosen.get());
  for (int i = 0; i < idCount; ++i) {
    // An output carries only mode ids; the sizes are in the screen-wide table. Ids not found there
    // are skipped. Modes that differ only in refresh rate give the same size more than once, which
    // DistinctModesByWidth removes.
    for (int k = 0; k < infoCount; ++k) {
      if (infos[k].id == ids[i]) {
        modes.push_back({infos[k].width, infos[k].height});
        break;
      }
    }
  }
  return DistinctModesByWidth(modes);
}

}  // namespace trv::platform
