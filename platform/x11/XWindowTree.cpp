/*
 * Lists the root window's children with their rectangles, over a connection opened for this one
 * call and closed on return. It finds the root of the default screen, queries its children, then
 * sends the attribute and geometry requests for every child before reading the first reply. The
 * result keeps the order of the query.
 */
#include "XWindowTree.h"

#include <xcb/xcb.h>

#include "XcbReply.h"

#include <cstdlib>
#include <memory>

namespace trv::platform {

namespace {
template <class T>
using Reply = XcbReply<T>;
}  // namespace

std::vector<TopLevelWindow> TopLevelWindows(const std::string& display) {
  int screenNo = 0;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNo);
  // Set before the error test because xcb_connect returns an object even on failure, and that must
  // be released with xcb_disconnect as well.
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> guard(c, xcb_disconnect);
  if (!c || xcb_connection_has_error(c)) return {};
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNo && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return {};
  const xcb_window_t root = it.data->root;

  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());

  // Ask for everything first and collect afterwards: one round trip instead of three per window.
  std::vector<xcb_get_window_attributes_cookie_t> attrCookies(count);
  std::vector<xcb_get_geometry_cookie_t> geoCookies(count);
  for (int i = 0; i < count; ++i) {
    attrCookies[i] = xcb_get_window_attributes(c, children[i]);
    geoCookies[i] = xcb_get_geometry(c, children[i]);
  }
  std::vector<TopLevelWindow> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    Reply<xcb_get_window_attributes_reply_t> attr(
        xcb_get_window_attributes_reply(c, attrCookies[i], nullptr));
    Reply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, geoCookies[i], nullptr));
    // A window can be destroyed between the tree query and these requests; its replies are then
    // null and it is left out.
    if (!attr || !geo) continue;
    TopLevelWindow w;
    w.window = children[i];
    w.viewable = attr->map_state == XCB_MAP_STATE_VIEWABLE && attr->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
    // Children of the root are placed in root coordinates already; the border lies outside.
    w.left = geo->x;
    w.top = geo->y;
    // The position is the border's outer corner, while the width excludes the border: x = 100,
    // width 200 and border 2 give right = 304.
    w.right = geo->x + geo->width + 2 * geo->border_width;
    w.bottom = geo->y + geo->height + 2 * geo->border_width;
    out.push_back(w);
  }
  return out;
}

}  // namespace trv::platform
