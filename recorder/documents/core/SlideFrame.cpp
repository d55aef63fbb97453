/*
 * Turns widths, ratios and player replies into pixel sizes for the slide viewer and its size
 * panel, keeping no state between calls. The viewer opens at a height guessed from the file name;
 * once the player's reply is parsed, the frame's ratio replaces that guess. The panel functions
 * derive one side from the other by a height / width ratio. Unusable input falls back to a
 * positive size instead of reporting an error.
 */
#include "SlideFrame.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "DocumentPages.h"

namespace trv::docs {
namespace {

constexpr int kDefaultFrameWidth = 800;
constexpr int kDefaultFrameHeight = 600;
constexpr int kPresentationViewerWidth = 800;

// The whole text must be a number, so "", "12a" and "0" all give the fallback, while one too large
// for int gives kMaxPageSide.
int ReadSide(std::string_view text, int fallback) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return kMaxPageSide;
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return fallback;
  return std::min(value, kMaxPageSide);
}

// The negated test also catches NaN, which clamp would let through to the cast.
int RoundSide(double v) {
  if (!(v > 0)) return 1;
  return static_cast<int>(std::clamp(std::nearbyint(v), 1.0, static_cast<double>(kMaxPageSide)));
}

}  // namespace

FrameSize ParseFrameReply(const std::string& reply) {
  const size_t cut = reply.find('_');
  const std::string_view all(reply);
  FrameSize f;
  // Without "_" the width part is empty and the whole reply is the height: "700" is 800 x 700.
  f.width = cut == std::string::npos ? kDefaultFrameWidth : ReadSide(all.substr(0, cut), kDefaultFrameWidth);
  f.height = ReadSide(cut == std::string::npos ? all : all.substr(cut + 1), kDefaultFrameHeight);
  return f;
}

bool IsPresentationBorn(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return name.find("PPT") != std::string::npos;
}

// The quarter is rounded before it is tripled: 802 gives 200.5, then 200, then 600. As A4, 1100
// gives 1555.7, so 1556.
int InitialViewerHeight(bool presentationBorn, int width) {
  width = std::clamp(width, 1, kMaxPageSide);
  if (presentationBorn) return RoundSide(std::nearbyint(width / 4.0) * 3);
  return RoundSide(width * 29.7 / 21.0);
}

FrameSize LoadedViewerSize(bool presentationBorn, int viewerWidth, FrameSize frame) {
  if (frame.width <= 0) frame.width = kDefaultFrameWidth;
  if (frame.height <= 0) frame.height = kDefaultFrameHeight;
  FrameSize v;
  v.width = presentationBorn ? kPresentationViewerWidth : std::clamp(viewerWidth, 1, kMaxPageSide);
  v.height = RoundSide(static_cast<double>(v.width) * frame.height / frame.width);
  return v;
}

// 0.5625 x 900 = 506.25 gives 507. Without a usable ratio the other side equals the given one.
int PanelHeightForWidth(double ratio, int width) {
  if (!(ratio > 0) || width <= 0) return std::max(width, 1);
  // A product such as 506.25000000001 from the ratio's binary form must not round up to 508.
  return static_cast<int>(std::clamp(std::ceil(ratio * width - 1e-9), 1.0, static_cast<double>(kMaxPageSide)));
}

// Not an exact inverse of PanelHeightForWidth: 507 / 0.5625 = 901.3 gives 901, not 900.
int PanelWidthForHeight(double ratio, int height) {
  if (!(ratio > 0) || height <= 0) return std::max(height, 1);
  return RoundSide(height / ratio);
}

std::string PanelSizeText(FrameSize size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height);
}

}  // namespace trv::docs
