/*
 * Answers questions about X windows and asks for a window to stay on top, over plain xcb. Each
 * public function opens its own short-lived Connection, sends its requests, waits for the replies
 * and disconnects, so no state is shared between calls. A display that cannot be reached, a zero
 * window or a missing reply ends in false or an empty list. Atoms are looked up by name on each
 * connection, and window properties are read through Property32.
 */
#include "XDesktopWindows.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstring>
#include <memory>

#include "XcbReply.h"

namespace trv::platform {
namespace {

// One connection for one question; closed whatever happens.
class Connection {
 public:
  explicit Connection(const std::string& display) {
    conn_ = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNo_);
    // xcb_connect returns an object even when it fails, so the destructor still has to disconnect
    // it. Returning here leaves root_ at 0, which Ok() reports as unusable.
    if (xcb_connection_has_error(conn_)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screenNo_ && it.rem; ++i) xcb_screen_next(&it);
    if (it.rem) root_ = it.data->root;
  }
  ~Connection() {
    if (conn_) xcb_disconnect(conn_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool Ok() const { return conn_ && !xcb_connection_has_error(conn_) && root_ != 0; }
  xcb_connection_t* get() const { return conn_; }
  xcb_window_t Root() const { return root_; }
  int ScreenNo() const { return screenNo_; }

  // With onlyIfExists false the server creates a missing atom, so XCB_ATOM_NONE then means that
  // the request failed.
  xcb_atom_t Atom(const char* name, bool onlyIfExists = false) const {
    XcbReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, onlyIfExists, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : XCB_ATOM_NONE;
  }

  // Reads at most 1024 items of 32 bits (4096 bytes); anything longer is cut off there. A missing
  // property, or one of another type, gives an empty vector, so callers cannot tell these from a
  // property that holds nothing.
  std::vector<uint32_t> Property32(xcb_window_t w, xcb_atom_t property, xcb_atom_t type) const {
    XcbReply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, property, type, 0, 1024), nullptr));
    if (!r || r->format != 32) return {};
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    // The value length is in bytes: 8 bytes make two entries.
    return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  int screenNo_ = 0;
  xcb_window_t root_ = 0;
};

std::vector<xcb_window_t> Children(const Connection& c, xcb_window_t w) {
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), w), nullptr));
  if (!tree) return {};
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(tree.get()));
}

// Asking for client ids needs X-Resource 1.2, so 1.0 fails this test while 1.2 and 2.0 pass. The
// presence check comes first because a request to an absent extension would break the connection.
bool HasResExtension(const Connection& c) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c.get(), &xcb_res_id);
  if (!ext || !ext->present) return false;
  XcbReply<xcb_res_query_version_reply_t> v(
      xcb_res_query_version_reply(c.get(), xcb_res_query_version(c.get(), 1, 2), nullptr));
  return v && (v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2));
}

// The process that created the window, as the X server knows it; -1 when unknown.
int64_t OwnerPid(const Connection& c, xcb_window_t w, bool haveRes, xcb_atom_t netWmPid) {
  if (haveRes) {
    xcb_res_client_id_spec_t wanted{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    XcbReply<xcb_res_query_client_ids_reply_t> r(
        xcb_res_query_client_ids_reply(c.get(), xcb_res_query_client_ids(c.get(), 1, &wanted), nullptr));
    if (r) {
      // The server answers only with the kinds of id asked for: here the owner's process id.
      for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        if (xcb_res_client_id_value_value_length(it.data) >= 1) return *xcb_res_client_id_value_value(it.data);
      }
    }
  }
  // Reached when X-Resource is too old, fails or returns no id. The client sets this property
  // itself, so it may be absent, which gives -1 and matches no process, since WindowsOfProcess
  // accepts only positive pids.
  const std::vector<uint32_t> pid = c.Property32(w, netWmPid, XCB_ATOM_CARDINAL);
  return pid.empty() ? -1 : static_cast<int64_t>(pid[0]);
}

// InputOnly windows receive events but have no pixels, so they are filtered out of the results.
bool InputOutput(const Connection& c, xcb_window_t w) {
  XcbReply<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), w), nullptr));
  return a && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
}

}  // namespace

bool CompositorPresent(const std::string& display) {
  Connection c(display);
  if (!c.Ok()) return false;
  // The selection is named per screen: screen 0 gives _NET_WM_CM_S0.
  const std::string name = "_NET_WM_CM_S" + std::to_string(c.ScreenNo());
  const xcb_atom_t selection = c.Atom(name.c_str());
  if (selection == XCB_ATOM_NONE) return false;
  XcbReply<xcb_get_selection_owner_reply_t> r(
      xcb_get_selection_owner_reply(c.get(), xcb_get_selection_owner(c.get(), selection), nullptr));
  return r && r->owner != XCB_WINDOW_NONE;
}

bool WindowViewable(uint32_t window, const std::string& display) {
  Connection c(display);
  if (!c.Ok() || window == 0) return false;
  XcbReply<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), window), nullptr));
  return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<uint32_t> WindowsOfProcess(int64_t pid, const std::string& display) {
  Connection c(display);
  if (!c.Ok() || pid <= 0) return {};
  const bool haveRes = HasResExtension(c);
  const xcb_atom_t netWmPid = c.Atom("_NET_WM_PID");
  std::vector<uint32_t> out;
  // The server lists children from the bottom of the stack to the top, and the result keeps that
  // order.
  for (xcb_window_t top : Children(c, c.Root())) {
    // A top-level window owned by the process settles the matter: its children are not searched,
    // even when it is InputOnly and left out. Only windows of other owners are searched, and just
    // one level down.
    if (OwnerPid(c, top, haveRes, netWmPid) == pid) {
      if (InputOutput(c, top)) out.push_back(top);
      continue;
    }
    // A window manager's frame: the client window is one of its children.
    for (xcb_window_t inner : Children(c, top))
      if (OwnerPid(c, inner, haveRes, netWmPid) == pid && InputOutput(c, inner)) out.push_back(inner);
  }
  return out;
}

bool SetStayOnTop(uint32_t window, bool above, const std::string& display) {
  Connection c(display);
  if (!c.Ok() || window == 0) return false;
  XcbReply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), window), nullptr));
  if (!attrs) return false;
  const xcb_atom_t state = c.Atom("_NET_WM_STATE");
  const xcb_atom_t aboveAtom = c.Atom("_NET_WM_STATE_ABOVE");
  const xcb_atom_t check = c.Atom("_NET_SUPPORTING_WM_CHECK");
  // A window manager following the EWMH convention sets this property on the root, so any content
  // counts as one running.
  const bool windowManager = !c.Property32(c.Root(), check, XCB_ATOM_WINDOW).empty();

  xcb_void_cookie_t cookie{};
  // By the same convention the window manager changes the state of a mapped window on request, but
  // reads the property of an unmapped one when it gets mapped. An unmapped window therefore takes
  // the property branch even under a window manager.
  if (windowManager && attrs->map_state != XCB_MAP_STATE_UNMAPPED) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = state;
    ev.data.data32[0] = above ? 1 : 0;  // _NET_WM_STATE_ADD / _REMOVE
    ev.data.data32[1] = aboveAtom;
    ev.data.data32[3] = 1;  // a normal application asks
    cookie = xcb_send_event_checked(c.get(), 0, c.Root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
  } else {
    // The property is replaced as a whole, so the other states are read first and written back.
    // Erasing before adding avoids duplicates: {X, ABOVE} stays {X, ABOVE} when above is true and
    // becomes {X} when it is false.
    std::vector<uint32_t> atoms = c.Property32(window, state, XCB_ATOM_ATOM);
    std::erase(atoms, aboveAtom);
    if (above) atoms.push_back(aboveAtom);
    cookie = xcb_change_property_checked(c.get(), XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                                         static_cast<uint32_t>(atoms.size()), atoms.data());
    if (above) {
      const uint32_t stack = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(c.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &stack);
    }
  }
  // Waits for the server's verdict before the connection closes. For the message, success means
  // that the server accepted it, not that the window manager has acted on it.
  XcbReply<xcb_generic_error_t> err(xcb_request_check(c.get(), cookie));
  return !err && !xcb_connection_has_error(c.get());
}

bool IsStayOnTop(uint32_t window, const std::string& display) {
  Connection c(display);
  if (!c.Ok() || window == 0) return false;
  const xcb_atom_t aboveAtom = c.Atom("_NET_WM_STATE_ABOVE");
  for (uint32_t a : c.Property32(window, c.Atom("_NET_WM_STATE"), XCB_ATOM_ATOM))
    if (a == aboveAtom) return true;
  return false;
}

}  // namespace trv::platform
