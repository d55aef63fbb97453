#pragma once
// Global hot keys: key grabs on the root window, on an X connection of our own so that the
// toolkit's connection never sees them. The owner polls Fd() from its event loop and calls
// TakePressed() when it is readable.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct xcb_connection_t;
struct _XCBKeySymbols;

namespace trv::platform {

class XKeyGrab {
 public:
  // X modifier bits as the key-press state reports them.
  enum Modifier : uint16_t { Shift = 1, Control = 4, Alt = 8 };

  XKeyGrab() = default;
  ~XKeyGrab();
  XKeyGrab(const XKeyGrab&) = delete;
  XKeyGrab& operator=(const XKeyGrab&) = delete;

  // Connects to the display (nullptr: $DISPLAY). False when there is no X server.
  bool Open(const char* display = nullptr);
  bool IsOpen() const { return conn_ != nullptr; }

  // Grabs the key named keyName (an X key name such as "F11", "a", "5", "Pause") with exactly
  // the given modifiers, whatever the state of Caps Lock and Num Lock. Returns an id > 0, or 0
  // when the name is unknown, the key is absent from the keyboard map or another client holds
  // the same combination.
  int Grab(std::string_view keyName, uint16_t modifiers);
  void UngrabAll();

  // The connection's file descriptor, -1 when closed.
  int Fd() const;
  // Reads every pending event and returns the ids of the hot keys pressed, in order.
  std::vector<int> TakePressed();

  // The keysym of an X key name; 0 when unknown. Covers F1..F35, letters, digits and the
  // named keys a tablet driver or a user is likely to choose.
  static uint32_t KeysymFromName(std::string_view name);

 private:
  struct Binding {
    int id;
    uint8_t keycode;
    uint16_t modifiers;
  };
  void Close();

  xcb_connection_t* conn_ = nullptr;
  _XCBKeySymbols* symbols_ = nullptr;
  uint32_t root_ = 0;
  std::vector<Binding> bindings_;
  int nextId_ = 1;
};

}  // namespace trv::platform
