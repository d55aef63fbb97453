#pragma once
// Questions about the windows on the X screen that desktop tools ask before they show: is a
// compositing manager running (so windows can be see-through), is a window on the screen, which
// windows belong to a process, and keeping a window above the others.
#include <cstdint>
#include <string>
#include <vector>

namespace trv::platform {

// True when a compositing manager owns the screen's _NET_WM_CM_S<n> selection. Empty display:
// $DISPLAY. False when the display cannot be opened.
bool CompositorPresent(const std::string& display = {});

// True when the window is mapped and so are all its parents (it can be seen on the screen).
bool WindowViewable(uint32_t window, const std::string& display = {});

// The top-level windows of a process that can be drawn on (mapped or not): children of the
// root, or the client windows inside a window manager's frames. The owner of a window is asked
// of the X server itself (X-Resource client ids); where the server cannot answer, the window's
// _NET_WM_PID is used.
std::vector<uint32_t> WindowsOfProcess(int64_t pid, const std::string& display = {});

// Keeps the window above the others (_NET_WM_STATE_ABOVE) or lets it go. Under a window manager
// the request goes to it; without one the property is written and the window raised, which is
// all an X server alone can do. False when the display or the window is gone.
bool SetStayOnTop(uint32_t window, bool above, const std::string& display = {});

// Whether the window's _NET_WM_STATE holds _NET_WM_STATE_ABOVE.
bool IsStayOnTop(uint32_t window, const std::string& display = {});

}  // namespace trv::platform
