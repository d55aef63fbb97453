#pragma once
// A fake USB camera behind the V4L2 seam, for machines without a camera and for tests.
//
// TRV_FAKE_V4L2 holds the path of a small configuration file; any value that is not a readable
// file gives one camera "Fake Camera" with common YUYV and MJPG sizes. The file:
//
//   log = /tmp/fake.log              # every request appended as a line: "S_FMT MJPG 1280x720"
//   [Fake Camera]                    # a camera; cameras are listed in file order
//   format = YUYV 640x480 320x240    # sizes one by one
//   format = MJPG 160x120-1280x720/16x8   # or a stepwise range: min-max/step
//   intervals = 1/30 1/15            # frame intervals offered for every size
//   pad = 64                         # extra bytes at the end of every YUYV row
//   busy = 1                         # another program holds it: S_FMT, REQBUFS, STREAMON give EBUSY
//   unplug_after = 40                # the device goes away after 40 frames (ENODEV from then on)
//   error_every = 5                  # every fifth frame is flagged V4L2_BUF_FLAG_ERROR and cut short
//   replay = /tmp/clip.mjpeg         # MJPG frames (ffmpeg -f mjpeg) replayed in a loop at their size
//   replay_yuyv = /tmp/clip.yuv      # raw YUYV frames at the negotiated size
//
// Without replay frames the camera shows colour bars with a white block moving along the bottom
// eighth. Frames are paced on CLOCK_MONOTONIC by a timerfd, which is the descriptor Open returns,
// so poll() on it wakes when a frame is due, as with a driver.
#include <string>

#include "V4L2Io.h"

namespace trv::platform {

V4L2Io& FakeV4L2();

// The colour bars in their order, as 0xRRGGBB, and how many there are across the picture.
inline constexpr unsigned kFakeBarColours[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                                0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

}  // namespace trv::platform
