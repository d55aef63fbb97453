#pragma once
// V4L2 cameras: the capture devices and the picture sizes they offer.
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
  std::string description;  // pixel format and size, for people
};

// Devices that capture video, in /dev/videoN order; empty without cameras.
std::vector<V4L2Camera> ListV4L2Cameras();
// The discrete sizes a device offers in packed 24-bit RGB/BGR or YUYV, in the driver's order.
std::vector<V4L2Format> ListV4L2Formats(const std::string& device);

}  // namespace trv::platform
