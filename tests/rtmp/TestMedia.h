#pragma once
// Real H.264 and AAC for publishing tests, made with libx264 and libavcodec: pictures as Annex B
// with 4-byte start codes (as the recording's encoder hands them over) and raw AAC frames.
#include <cstdint>
#include <vector>

namespace trv::test {

struct TTestFrame {
  bool video = false;
  bool keyFrame = false;
  uint32_t timeMs = 0;
  std::vector<uint8_t> bytes;
};

struct TTestMedia {
  int width = 0, height = 0, fps = 0, sampleRate = 0;
  std::vector<uint8_t> audioConfig;  // AudioSpecificConfig of the AAC frames
  std::vector<TTestFrame> frames;    // pictures and sound frames in time order
};

// seconds of a moving picture cut into `slices` slices per picture, and of a 440 Hz tone.
TTestMedia MakeTestMedia(int seconds, int width = 320, int height = 240, int fps = 20, int slices = 2);

}  // namespace trv::test
