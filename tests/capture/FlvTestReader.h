#pragma once
// Reads an FLV file back tag by tag, for checks on what the writer and the encoder produced.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace trv::test {

struct FlvTag {
  uint8_t type = 0;
  uint32_t timeMs = 0;
  std::vector<uint8_t> body;
  uint32_t previousTagSize = 0;  // the 4 bytes after the tag
};

struct FlvFile {
  bool headerOk = false;
  uint8_t flags = 0;
  std::vector<FlvTag> tags;
  size_t wholeBytes = 0;  // header and whole tags
  size_t fileBytes = 0;
};

inline uint32_t ReadBE(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

inline FlvFile ReadFlv(const std::string& path) {
  FlvFile f;
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  f.fileBytes = d.size();
  if (d.size() < 13 || d[0] != 'F' || d[1] != 'L' || d[2] != 'V') return f;
  f.headerOk = d[3] == 1 && ReadBE(&d[5], 4) == 9 && ReadBE(&d[9], 4) == 0;
  f.flags = d[4];
  size_t at = 13;
  while (at + 11 <= d.size()) {
    FlvTag t;
    t.type = d[at];
    const uint32_t n = ReadBE(&d[at + 1], 3);
    t.timeMs = ReadBE(&d[at + 4], 3) | static_cast<uint32_t>(d[at + 7]) << 24;
    if (at + 11 + n + 4 > d.size()) break;
    t.body.assign(d.begin() + static_cast<long>(at + 11), d.begin() + static_cast<long>(at + 11 + n));
    t.previousTagSize = ReadBE(&d[at + 11 + n], 4);
    f.tags.push_back(std::move(t));
    at += 11 + n + 4;
  }
  f.wholeBytes = at;
  return f;
}

// Where the sound frames and the picture frames of a file begin and end, in milliseconds, and
// the widest gap between two sound frames.
struct FrameSpans {
  double audioFrom = -1, audioTo = -1, videoFrom = -1, videoTo = -1, audioGap = 0;
  int audioFrames = 0, videoFrames = 0;
};

inline FrameSpans ReadFrameSpans(const std::string& file, int frameRate = 20) {
  FrameSpans s;
  for (const auto& t : ReadFlv(file).tags) {
    if (t.body.size() < 2 || t.body[1] != 0x01) continue;
    const double ms = t.timeMs;
    if (t.type == 8) {
      if (s.audioFrames++ == 0) s.audioFrom = ms;
      else s.audioGap = std::max(s.audioGap, ms - s.audioTo);
      s.audioTo = ms + 1000.0 * 1024 / 44100;
    } else if (t.type == 9) {
      if (s.videoFrames++ == 0) s.videoFrom = ms;
      s.videoTo = ms + 1000.0 / frameRate;
    }
  }
  return s;
}

}  // namespace trv::test
