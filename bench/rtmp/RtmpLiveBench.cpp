// Live publishing figures against a real nginx-rtmp on 127.0.0.1.
//
//   rtmp_live_bench [seconds]
//
// 1. The audio hook: LiveAudio is called with real AAC frames at the sound's pace while another
//    thread hands over 1080p H.264 pictures at 20 frames/s; prints the time per call (median,
//    99th percentile, largest) and the frames dropped.
// 2. A 1920x1080, 20 frames/s screen recording of a changing Xvfb screen with a tone from
//    PulseAudio, once without and once with a live address; prints this process's CPU seconds
//    for each and the difference, and the audio hook's times inside the live recording.
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "TestMedia.h"
#include "TestServers.h"
#include "rtmpPublishObjectUnit.h"
#include "u_LiveHooks.h"

using namespace trv;
using Clock = std::chrono::steady_clock;

namespace {

double CpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void AudioHookFigures(int seconds) {
  test::NginxRtmpServer nginx;
  if (!nginx.Start()) {
    std::printf("audio hook: nginx did not start\n");
    return;
  }
  test::TTestMedia m = test::MakeTestMedia(2, 1920, 1080, 20, 1);
  std::vector<const test::TTestFrame*> pictures, sound;
  for (const auto& f : m.frames) (f.video ? pictures : sound).push_back(&f);
  TLiveMediaInfo info;
  info.width = m.width;
  info.height = m.height;
  info.framesPerSecond = m.fps;
  info.audioSampleRate = m.sampleRate;
  info.audioSpecificConfig = m.audioConfig;
  TLiveState live;
  if (!live.LiveStart(nginx.Url(), info)) {
    std::printf("audio hook: publishing to nginx failed\n");
    return;
  }
  const auto start = Clock::now(), end = start + std::chrono::seconds(seconds);
  std::atomic<bool> stop{false};
  std::thread video([&] {
    for (size_t i = 0; !stop; ++i) {
      const auto& f = *pictures[i % pictures.size()];
      uint32_t t = static_cast<uint32_t>(i * 50);
      std::this_thread::sleep_until(start + std::chrono::milliseconds(t));
      live.LiveVideo(f.bytes.data(), f.bytes.size(), i % pictures.size() == 0, t);
    }
  });
  std::vector<double> us, cpuUs;
  auto threadCpuUs = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
  };
  for (size_t i = 0; Clock::now() < end; ++i) {
    const auto& f = *sound[i % sound.size()];
    uint32_t t = static_cast<uint32_t>(i * 1024 * 1000 / 44100);
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1024 * 1000000 / 44100));
    auto a = Clock::now();
    double c = threadCpuUs();
    live.LiveAudio(f.bytes.data(), f.bytes.size(), t);
    cpuUs.push_back(threadCpuUs() - c);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
  }
  stop = true;
  video.join();
  bool connected = live.LiveConnected();
  live.LiveDisconnect();
  std::sort(us.begin(), us.end());
  std::sort(cpuUs.begin(), cpuUs.end());
  double load[1] = {0};
  getloadavg(load, 1);
  std::printf("audio hook: %zu calls in %d s beside 1080p pictures (load average %.1f)\n", us.size(), seconds, load[0]);
  std::printf("  wall time per call: median %.1f us, p99 %.1f us, max %.1f us\n", us[us.size() / 2],
              us[us.size() * 99 / 100], us.back());
  std::printf("  CPU time per call:  median %.1f us, p99 %.1f us, max %.1f us\n", cpuUs[cpuUs.size() / 2],
              cpuUs[cpuUs.size() * 99 / 100], cpuUs.back());
  std::printf("  dropped %llu; still connected %s\n", static_cast<unsigned long long>(live.LiveDropped()),
              connected ? "yes" : "no");
}

// A page with a growing pen stroke and a moving square, so that every picture differs.
void Paint(const std::string& display, std::atomic<bool>& stop) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t win = xcb_generate_id(c);
  const uint32_t values[] = {0xF0F0F0, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, 1920, 1080, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, win);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, win, 0, nullptr);
  for (int i = 0; !stop; ++i) {
    uint32_t colour = 0x2040C0;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
    xcb_rectangle_t stroke{static_cast<int16_t>(100 + (i * 7) % 1700), static_cast<int16_t>(200 + (i / 240) * 30 % 700), 8, 8};
    xcb_poly_fill_rectangle(c, win, gc, 1, &stroke);
    uint32_t grey = (i % 2) ? 0xF0F0F0 : 0xE0E0E0;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &grey);
    xcb_rectangle_t square{static_cast<int16_t>((i * 13) % 1800), 900, 120, 120};
    xcb_poly_fill_rectangle(c, win, gc, 1, &square);
    xcb_flush(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  xcb_disconnect(c);
}

double RecordingCpu(const std::string& display, const std::string& live, int seconds,
                    TRTMPScreenStream::Stats* stats = nullptr) {
  TScreenStreamParams p;
  p.width = 1920;
  p.height = 1080;
  p.frameRate = 20;
  p.keyFrameSeconds = 12;
  p.liveAddress = live;
  p.fileName = test::MakeTempDir("bench") + "/lesson.flv";
  p.dpi = 96;
  p.display = display;
  p.microphone = test::PulseServer::MonitorSource();
  double before = CpuSeconds();
  TRTMPScreenStream s(p);
  if (!s.Start()) {
    std::printf("recording did not start: %s\n", s.ErrorText().c_str());
    return -1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  s.Stop();
  if (stats) *stats = s.GetStats();
  return CpuSeconds() - before;
}

void RecordingCpuFigures(int seconds) {
  test::XvfbServer xvfb;
  test::NginxRtmpServer nginx;
  test::PulseServer pulse;
  if (!xvfb.Start(1920, 1080) || !nginx.Start() || !pulse.Start()) {
    std::printf("recording: Xvfb, nginx or PulseAudio did not start\n");
    return;
  }
  // The recordings take their sound from a tone playing into PulseAudio's null sink.
  test::ScopedEnv server("PULSE_SERVER", pulse.ServerAddress());
  pulse.PlayTone(440);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::atomic<bool> stop{false};
  std::thread painter([&] { Paint(xvfb.Display(), stop); });
  // File-only and live recordings take turns, so that a change in the machine's load between
  // them does not show up as the cost of publishing.
  constexpr int kRounds = 3;
  double fileOnly = 0, withLive = 0;
  std::vector<TRTMPScreenStream::Stats> live(kRounds);
  for (int round = 0; round < kRounds; ++round) {
    fileOnly += RecordingCpu(xvfb.Display(), "", seconds);
    withLive += RecordingCpu(xvfb.Display(), nginx.Url(), seconds, &live[round]);
  }
  stop = true;
  painter.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double liveSeconds = test::ProbeDuration(nginx.RecordDir() + "/demo.flv");
  std::printf("1080p20 recording, %d x %d s each, taking turns: file only %.2f CPU s, file + live %.2f CPU s, "
              "live adds %.1f%%\n",
              kRounds, seconds, fileOnly, withLive, fileOnly > 0 ? (withLive - fileOnly) / fileOnly * 100 : 0.0);
  std::printf("  nginx recorded %.1f s of the last live stream\n", liveSeconds);
  for (const auto& l : live)
    std::printf("  audio hook inside a live recording: %llu calls, p99 %.0f us, max %.0f us (10 us steps)\n",
                static_cast<unsigned long long>(l.liveAudioHook.calls), l.liveAudioHook.p99Us, l.liveAudioHook.maxUs);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 20;
  char root[] = "/tmp/rtmp_bench.XXXXXX";
  if (!mkdtemp(root)) return 1;
  test::SetTestRoot(root);
  AudioHookFigures(seconds);
  RecordingCpuFigures(seconds);
  test::RunCommand({"rm", "-rf", root});
  return 0;
}
