#pragma once
// Sound against picture in a recording: a tone played into the null sink, the instant it is
// heard, and where the tone and a change of the picture begin in the file written. Shared by the
// recorder's own timing test, the test through the main window and the benchmark that repeats
// it, so that all of them measure alike and hold to the same goal.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestServers.h"

namespace trv::test {

// Goal for (first sample of a tone) - (first picture that shows what changed on the screen when
// the tone was heard): the median within [medianLowMs, medianHighMs], single events no further
// off than eventLimitMs. A picture shows a change at the first tick after it, up to one frame
// period late (half a period on average), which is why the bounds lean towards the negative.
struct SyncGoal {
  double medianLowMs, medianHighMs, eventLimitMs;
};
inline constexpr SyncGoal kSyncGoal{-30, 20, 45};
// With other programs keeping both cores busy the grab thread is late now and then, and the
// pictures lag the screen: the median stays within 60 ms either way.
inline constexpr SyncGoal kLoadedSyncGoal{-60, 60, 120};
inline constexpr double kSyncMedianLowMs = kSyncGoal.medianLowMs;
inline constexpr double kSyncMedianHighMs = kSyncGoal.medianHighMs;
inline constexpr double kSyncEventLimitMs = kSyncGoal.eventLimitMs;

inline double MonotonicMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Events further off than limitMs.
inline int EventsBeyondLimit(const std::vector<double>& offsets, double limitMs = kSyncEventLimitMs) {
  return static_cast<int>(std::count_if(offsets.begin(), offsets.end(),
                                        [limitMs](double o) { return std::abs(o) > limitMs; }));
}

// Why offsets (sound - picture per event, milliseconds) miss the goal, or "" when they meet it.
// allowedOutliers events beyond the goal's event limit are tolerated (a test on a machine whose
// cores other work shares may see one disturbed event).
inline std::string SyncVerdict(const std::vector<double>& offsets, int allowedOutliers,
                               const SyncGoal& goal = kSyncGoal) {
  char text[200];
  const double median = Median(offsets);
  if (offsets.empty()) return "no events";
  if (median < goal.medianLowMs || median > goal.medianHighMs) {
    std::snprintf(text, sizeof text, "median %+.0f ms outside %+.0f .. %+.0f ms: the sound comes %s the picture",
                  median, goal.medianLowMs, goal.medianHighMs, median < 0 ? "before" : "after");
    return text;
  }
  if (const int beyond = EventsBeyondLimit(offsets, goal.eventLimitMs); beyond > allowedOutliers) {
    std::snprintf(text, sizeof text, "%d events further apart than %.0f ms", beyond, goal.eventLimitMs);
    return text;
  }
  return {};
}

// Plays 5 ms pieces into a sink: silence, or a 1 kHz tone between BeginTone() and EndTone().
// The playback buffer holds 200 ms, as a media player's does: a short one would hide how far
// ahead of playing the output renders its sound. The instant the tone is heard comes from the
// stream's latency when the tone begins.
class TonePlayer {
 public:
  ~TonePlayer() { Stop(); }

  bool Start(const std::string& server, const std::string& sink, std::string* error = nullptr) {
    pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 1};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = 44100 * 2 * 200 / 1000;
    attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    int err = 0;
    player_ = pa_simple_new(server.c_str(), "sync-probe", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &format, nullptr,
                            &attr, &err);
    if (!player_) {
      if (error) *error = pa_strerror(err);
      return false;
    }
    writer_ = std::thread([this] { Play(); });
    return true;
  }

  void Stop() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
    if (player_) pa_simple_free(player_);
    player_ = nullptr;
  }

  // Starts the tone and returns the instant (MonotonicMs) its first sample is heard.
  double BeginTone() {
    heardAtMs_ = 0;
    toneWanted_ = true;
    while (heardAtMs_.load() == 0 && !stop_) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return heardAtMs_.load();
  }
  void EndTone() { toneWanted_ = false; }

 private:
  void Play() {
    std::vector<int16_t> piece(220);
    int64_t phase = 0;
    bool wasTone = false;
    while (!stop_) {
      const bool tone = toneWanted_.load();
      if (tone && !wasTone) {
        int err = 0;
        const pa_usec_t latency = pa_simple_get_latency(player_, &err);
        heardAtMs_ = MonotonicMs() + static_cast<double>(latency) / 1000.0;
      }
      wasTone = tone;
      for (auto& s : piece)
        s = tone ? static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(phase++) / 44100)) : 0;
      int err = 0;
      if (pa_simple_write(player_, piece.data(), piece.size() * 2, &err) < 0) return;
    }
  }

  pa_simple* player_ = nullptr;
  std::thread writer_;
  std::atomic<bool> stop_{false}, toneWanted_{false};
  std::atomic<double> heardAtMs_{0};
};

inline std::vector<uint8_t> DecodeRaw(const std::string& file, const std::vector<std::string>& how) {
  const std::string out = MakeTempDir("decoded") + "/decoded.raw";
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file};
  argv.insert(argv.end(), how.begin(), how.end());
  argv.push_back(out);
  RunCommand(argv, 120);
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pictures of a file shrunk to w x h grey levels (each the mean of the pixels it covers), in
// packet order (the recorder writes no reordered pictures), with their time stamps.
struct GreyVideo {
  int w = 0, h = 0;
  std::vector<double> timesMs;
  std::vector<uint8_t> pixels;
  size_t Frames() const { return timesMs.size(); }
  const uint8_t* Frame(size_t i) const { return pixels.data() + i * static_cast<size_t>(w) * static_cast<size_t>(h); }
  // Mean grey level of the cells [x0, x1) x [y0, y1) of picture i.
  double Mean(size_t i, int x0, int y0, int x1, int y1) const {
    x0 = std::clamp(x0, 0, w - 1), x1 = std::clamp(x1, x0 + 1, w);
    y0 = std::clamp(y0, 0, h - 1), y1 = std::clamp(y1, y0 + 1, h);
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += Frame(i)[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    return sum / ((x1 - x0) * (y1 - y0));
  }
};

inline GreyVideo DecodeGrey(const std::string& file, int w, int h) {
  GreyVideo v;
  v.w = w;
  v.h = h;
  v.timesMs = PacketTimesMs(file, "v:0");
  v.pixels = DecodeRaw(file, {"-an", "-fps_mode", "passthrough", "-vf",
                              "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area", "-pix_fmt",
                              "gray", "-f", "rawvideo"});
  if (v.pixels.size() != v.timesMs.size() * static_cast<size_t>(w) * static_cast<size_t>(h)) v.timesMs.clear();
  return v;
}

// Where each tone of the file begins after at least 200 ms of quiet, in milliseconds of the file,
// to the millisecond. Each sound packet decodes to 1024 samples placed at its own time stamp.
inline std::vector<double> ToneOnsetsMs(const std::string& file) {
  const auto audioTimes = PacketTimesMs(file, "a:0");
  const auto bytes = DecodeRaw(file, {"-vn", "-f", "s16le", "-ac", "1", "-ar", "44100"});
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  std::vector<double> onsets;
  int quietMs = 0;
  for (size_t ms = 0; (ms + 1) * 44 <= pcm.size(); ++ms) {
    int peak = 0;
    for (size_t i = ms * 44; i < (ms + 1) * 44; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    const size_t first = ms * 44, packet = first / 1024;
    if (peak > 4000 && quietMs >= 200 && packet < audioTimes.size())
      onsets.push_back(audioTimes[packet] + static_cast<double>(first % 1024) / 44.1);
    // The sound codec smears a little of a tone into the quiet just before it (pre-echo, well
    // below the tone): such a millisecond neither counts as quiet nor ends the quiet stretch.
    quietMs = peak > 4000 ? 0 : peak < 1000 ? quietMs + 1 : quietMs;
  }
  return onsets;
}

// One line per event and a summary, as the tests and the benchmark print them.
inline void PrintSyncEvents(const std::vector<double>& soundOn, const std::vector<double>& pictureOn,
                            const std::vector<double>& pictureBefore, const std::vector<double>& lateMs) {
  for (size_t k = 0; k < soundOn.size() && k < pictureOn.size(); ++k) {
    const double late = k < lateMs.size() ? lateMs[k] : 0.0;
    std::printf("event %zu: picture %.0f..%.0f ms, sound %.0f ms, change made %.0f ms after the tone was heard, "
                "sound - picture %+.0f ms\n",
                k, k < pictureBefore.size() ? pictureBefore[k] : 0.0, pictureOn[k], soundOn[k], late,
                soundOn[k] + late - pictureOn[k]);
  }
}

// Sound - picture per event. lateMs[k], when given, is how long after the tone was heard the
// change of event k was actually made (a busy machine may run the test late): the sound of that
// instant lies that much later.
inline std::vector<double> SyncOffsets(const std::vector<double>& soundOn, const std::vector<double>& pictureOn,
                                       const std::vector<double>& lateMs = {}) {
  std::vector<double> o;
  for (size_t k = 0; k < soundOn.size() && k < pictureOn.size(); ++k)
    o.push_back(soundOn[k] + (k < lateMs.size() ? lateMs[k] : 0.0) - pictureOn[k]);
  return o;
}

}  // namespace trv::test
