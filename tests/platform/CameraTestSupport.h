#pragma once
// Helpers for camera tests: fake camera configurations, frames made by ffmpeg, PSNR.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "TestServers.h"

namespace trv::test {

// Writes a fake camera configuration and returns its path.
inline std::string WriteFakeCameraConfig(const std::string& text) {
  const std::string path = MakeTempDir("cam") + "/fake.conf";
  std::ofstream(path) << text;
  return path;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ffmpeg's own output for argv; empty when it failed.
inline std::vector<uint8_t> Ffmpeg(const std::vector<std::string>& args, const std::string& output) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(output);
  if (RunCommand(argv, 60).exitCode != 0) return {};
  return ReadBytes(output);
}

// PSNR of 32-bit B,G,R,A pixels against packed RGB24, over the colour channels.
inline double PsnrArgbVsRgb(const uint8_t* argb, int stride, const std::vector<uint8_t>& rgb, int w, int h) {
  double se = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* a = argb + static_cast<size_t>(y) * stride + x * 4;
      const uint8_t* r = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(a[2 - c]) - r[c];
        se += d * d;
      }
    }
  const double mse = se / (static_cast<double>(w) * h * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace trv::test
