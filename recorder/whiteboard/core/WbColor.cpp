/*
 * Converts between Windows colour values, with red in the low byte, and ARGB pixels, with blue
 * there, by swapping those two channels. Inverting and setting alpha keep the channel order they
 * are given.
 */
#include "WbColor.h"

#include <algorithm>
#include <array>

namespace trv::wb {

namespace {
// The classic system colour table (0x00BBGGRR), indexed by COLOR_* numbers.
constexpr std::array<uint32_t, 31> kSystemColors = {
    0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
    0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
    0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
    0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xD77800, 0xF0F0F0};
}  // namespace

TColor32 OpaqueColor(int32_t winColor) {
  uint32_t v = static_cast<uint32_t>(winColor);
  // 0x80000005 is negative as an int32_t and picks entry 5, white; an index past the table gives
  // black.
  if (winColor < 0) {
    const uint32_t index = v & 0xFF;
    v = index < kSystemColors.size() ? kSystemColors[index] : 0;
  }
  const uint32_t r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

TColor32 WithAlpha(TColor32 c, int a) {
  const uint32_t alpha = a < 0 ? 0u : static_cast<uint32_t>(std::min(a, 255));
  return (c & 0x00FFFFFFu) | (alpha << 24);
}

int32_t InverseWinColor(int32_t winColor) {
  const uint32_t v = static_cast<uint32_t>(winColor) & 0xFFFFFF;
  // Subtracting from all ones never borrows, so one subtraction inverts the three channels
  // independently: 0x0000FF becomes 0xFFFF00.
  return static_cast<int32_t>(0xFFFFFFu - v);
}

int32_t ToWinColor(TColor32 argb) {
  const uint32_t r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return static_cast<int32_t>(r | (g << 8) | (b << 16));
}

}  // namespace trv::wb
