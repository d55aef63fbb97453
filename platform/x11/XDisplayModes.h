#pragma once
// Display modes of the primary output, through XRandR.
#include <string>
#include <vector>

namespace trv::platform {

struct DisplayMode {
  int width = 0;
  int height = 0;
  bool operator==(const DisplayMode&) const = default;
};

// The distinct sizes of the primary output's modes (the first connected output when none is
// marked primary), sorted by width, smallest first; equal widths keep the server's order.
// Empty when the display cannot be opened or has no RandR.
std::vector<DisplayMode> PrimaryDisplayModes(const std::string& display = {});

// Drops repeated sizes (keeping the first) and orders by width, keeping the order of equal widths.
std::vector<DisplayMode> DistinctModesByWidth(const std::vector<DisplayMode>& modes);

}  // namespace trv::platform
