#pragma once
// The top-level windows of the X screen (the children of the root window), bottom to top.
#include <cstdint>
#include <string>
#include <vector>

namespace trv::platform {

struct TopLevelWindow {
  uint32_t window = 0;
  bool viewable = false;  // mapped, and its parents too
  int left = 0, top = 0, right = 0, bottom = 0;  // root coordinates, right/bottom exclusive
};

// Empty when the display cannot be opened.
std::vector<TopLevelWindow> TopLevelWindows(const std::string& display = {});

}  // namespace trv::platform
