/*
 * Grabs keys on the root window and turns their press events into the ids handed out by Grab. Each
 * hot key becomes one Binding per keycode that produces its keysym, and each Binding stands for
 * four server grabs, one per combination of Caps Lock and Num Lock. TakePressed strips the lock
 * bits again and looks the event up among the bindings. Open must succeed before Grab has any
 * effect, and closing releases all grabs.
 */
#include "XKeyGrab.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace trv::platform {
namespace {

// Lock modifiers that must not change whether a hot key fires: Caps Lock and Num Lock (Mod2).
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                      XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Modifiers compared when a press arrives. A binding made with a bit outside this mask would never
// match in TakePressed.
constexpr uint16_t kRelevantModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

struct NamedKey {
  std::string_view name;
  uint32_t keysym;
};
constexpr NamedKey kNamedKeys[] = {
    {"Pause", 0xff13},   {"Scroll_Lock", 0xff14}, {"Escape", 0xff1b}, {"Home", 0xff50},
    {"Left", 0xff51},    {"Up", 0xff52},          {"Right", 0xff53},  {"Down", 0xff54},
    {"Prior", 0xff55},   {"Page_Up", 0xff55},     {"Next", 0xff56},   {"Page_Down", 0xff56},
    {"End", 0xff57},     {"Print", 0xff61},       {"Insert", 0xff63}, {"Delete", 0xffff},
    {"space", 0x0020},   {"Return", 0xff0d},      {"Tab", 0xff09},    {"BackSpace", 0xff08},
};

}  // namespace

XKeyGrab::~XKeyGrab() { Close(); }

bool XKeyGrab::Open(const char* display) {
  Close();
  int screenIndex = 0;
  xcb_connection_t* c = xcb_connect(display, &screenIndex);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenIndex && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return false;
  }
  conn_ = c;
  root_ = it.data->root;
  symbols_ = xcb_key_symbols_alloc(conn_);
  return symbols_ != nullptr;
}

// The grabs are released first, since UngrabAll needs the live connection. nextId_ is not reset,
// so ids from before a reopen are not handed out again.
void XKeyGrab::Close() {
  if (!conn_) return;
  UngrabAll();
  if (symbols_) xcb_key_symbols_free(symbols_);
  symbols_ = nullptr;
  xcb_disconnect(conn_);
  conn_ = nullptr;
}

uint32_t XKeyGrab::KeysymFromName(std::string_view name) {
  // F11 gives 0xffbe + 10 = 0xffc8, and F36 gives 0. A lone "F" is too short for this branch and
  // is taken as the letter below.
  if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
    const std::string digits(name.substr(1));
    if (std::all_of(digits.begin(), digits.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); })) {
      const int n = std::atoi(digits.c_str());
      if (n >= 1 && n <= 35) return 0xffbe + static_cast<uint32_t>(n - 1);
      return 0;
    }
  }
  if (name.size() == 1) {
    const unsigned char ch = static_cast<unsigned char>(name[0]);
    // Latin letters and digits have their ASCII codes as keysyms. "A" and "a" both give 0x61, so
    // Shift has to be requested through the modifiers.
    if (std::isalpha(ch)) return static_cast<uint32_t>(std::tolower(ch));
    if (std::isdigit(ch)) return ch;
  }
  for (const NamedKey& k : kNamedKeys)
    if (k.name == name) return k.keysym;
  return 0;
}

int XKeyGrab::Grab(std::string_view keyName, uint16_t modifiers) {
  if (!conn_) return 0;
  const uint32_t keysym = KeysymFromName(keyName);
  if (!keysym) return 0;
  // One keysym may sit on several keys. The list ends with XCB_NO_SYMBOL and must be freed here.
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
  if (!codes) return 0;
  const int id = nextId_;
  std::vector<Binding> added;
  bool failed = false;
  for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL && !failed; ++code) {
    // X matches the modifiers of a grab exactly, so each lock state needs its own: Control (4) is
    // grabbed as 4, 6, 20 and 22.
    for (uint16_t lock : kLockVariants) {
      xcb_void_cookie_t cookie = xcb_grab_key_checked(conn_, 1, root_, modifiers | lock, *code,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* err = xcb_request_check(conn_, cookie)) {
        std::free(err);
        failed = true;
        break;
      }
    }
    // Added even after a failure, so that the rollback below also releases the variants of this
    // key that were grabbed before the refusal.
    added.push_back({id, *code, modifiers});
  }
  std::free(codes);
  if (failed || added.empty()) {
    for (const Binding& b : added)
      for (uint16_t lock : kLockVariants) xcb_ungrab_key(conn_, b.keycode, root_, b.modifiers | lock);
    xcb_flush(conn_);
    return 0;
  }
  ++nextId_;
  bindings_.insert(bindings_.end(), added.begin(), added.end());
  return id;
}

void XKeyGrab::UngrabAll() {
  if (!conn_) return;
  for (const Binding& b : bindings_)
    for (uint16_t lock : kLockVariants) xcb_ungrab_key(conn_, b.keycode, root_, b.modifiers | lock);
  bindings_.clear();
  // A round trip, so that the keys are free for other clients once this returns.
  std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

int XKeyGrab::Fd() const { return conn_ ? xcb_get_file_descriptor(conn_) : -1; }

std::vector<int> XKeyGrab::TakePressed() {
  std::vector<int> pressed;
  if (!conn_) return pressed;
  // Drained until empty, because xcb may have read several events from the socket at once, and
  // Fd() would not become readable again for those left in its queue.
  while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
    if ((ev->response_type & 0x7f) == XCB_KEY_PRESS) {
      const auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
      // Undoes the lock variants: Control with Num Lock arrives as 20, and 20 & 13 = 4 matches the
      // binding. The first match wins, so one press yields at most one id.
      const uint16_t mods = key->state & kRelevantModifiers;
      for (const Binding& b : bindings_)
        if (b.keycode == key->detail && b.modifiers == mods) {
          pressed.push_back(b.id);
          break;
        }
    }
    std::free(ev);
  }
  return pressed;
}

}  // namespace trv::platform
