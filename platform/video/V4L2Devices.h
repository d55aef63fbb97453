#pragma once
// V4L2 cameras: the capture devices, the picture sizes they offer and how a size is chosen.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trv::platform {

struct V4L2Camera {
  std::string name;    // the driver's card name
  std::string device;  // /dev/videoN
};

struct V4L2Format {
  int width = 0;
  int height = 0;
  std::string description;  // size and pixel formats, for people: "640 x 480 (YUYV, MJPG)"
};

// One pixel format at one size, with the fastest frame rate the driver offers for it.
struct V4L2FormatOffer {
  uint32_t fourcc = 0;  // V4L2_PIX_FMT_YUYV or V4L2_PIX_FMT_MJPEG
  int width = 0;
  int height = 0;
  double maxFps = 0;
};

// Sizes a range of sizes is shown as: the common camera sizes that lie inside it.
const std::vector<std::pair<int, int>>& StandardCameraSizes();

// Devices that capture video, in device order; empty without cameras.
std::vector<V4L2Camera> ListV4L2Cameras();
// Every size a device offers in YUYV or MJPG (ranges expanded to the standard sizes inside
// them), each size once, in the driver's order.
std::vector<V4L2Format> ListV4L2Formats(const std::string& device);
// The same, one entry per pixel format and size, with frame rates.
std::vector<V4L2FormatOffer> ListV4L2Offers(const std::string& device);
// Each size once, in the order of the offers.
std::vector<V4L2Format> MergeOffers(const std::vector<V4L2FormatOffer>& offers);

// The offer to ask the driver for: the requested size when offered (the format that reaches
// fps, YUYV before MJPG when both do, else the faster one), otherwise the offer nearest in
// size. None when nothing is offered.
std::optional<V4L2FormatOffer> ChooseOffer(const std::vector<V4L2FormatOffer>& offers, int width, int height,
                                           double fps);

std::string FourccName(uint32_t fourcc);

}  // namespace trv::platform
