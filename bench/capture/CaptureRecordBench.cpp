// Records a 1920x1080 Xvfb screen at 20 frames/s for 30 s with our screen stream, then the same
// screen with ffmpeg's x11grab + libx264 (same preset, rate control and key-frame interval), and
// prints CPU seconds, pictures against timer ticks, and our per-picture costs.
//
//   capture_record_bench [seconds]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>

#include "XScreenGrab.h"
#include "rtmpPublishObjectUnit.h"

namespace {

constexpr int kW = 1920, kH = 1080, kFps = 20;

pid_t Spawn(const std::vector<std::string>& args, int outFd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    if (outFd >= 0) {
      dup2(outFd, 1);
      dup2(outFd, 2);
    }
    std::vector<char*> a;
    for (auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  return pid;
}

double CpuSeconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// A lesson-like screen: a still page with a pen stroke growing across it and a moving square.
void Paint(const std::string& display, int seconds) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t win = xcb_generate_id(c);
  const uint32_t values[] = {0xF0F0F0, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, 0, 0, kW, kH, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, win);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, win, 0, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    uint32_t bg = 0xF0F0F0;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &bg);
    xcb_rectangle_t old{static_cast<int16_t>(((i - 1) * 8) % 1800), 700, 100, 100};
    xcb_poly_fill_rectangle(c, win, gc, 1, &old);
    uint32_t ink = 0x2040C0;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &ink);
    xcb_rectangle_t square{static_cast<int16_t>((i * 8) % 1800), 700, 100, 100};
    xcb_poly_fill_rectangle(c, win, gc, 1, &square);
    xcb_rectangle_t stroke{static_cast<int16_t>(100 + (i * 3) % 1600), static_cast<int16_t>(200 + (i / 533) * 40), 3, 6};
    xcb_poly_fill_rectangle(c, win, gc, 1, &stroke);
    xcb_flush(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  xcb_disconnect(c);
}

struct Spread {
  double min, median;
};

Spread Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

// The same steps the screen thread and the H.264 wrapper take, one picture at a time, so that
// scheduling noise of the recording does not hide the cost of each step.
void StepTimes(const std::string& display) {
  trv::platform::XScreenGrab grab;
  if (!grab.Open(display) || !grab.Reserve(kW, kH)) return;
  std::vector<uint8_t> bgr(kW * kH * 3), i420(kW * kH * 3 / 2);
  std::vector<double> g, c1, c2;
  using clock = std::chrono::steady_clock;
  auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (int i = 0; i < 100; ++i) {
    auto t0 = clock::now();
    uint8_t* bgra = grab.Grab(0, 0, kW, kH);
    grab.DrawPointer(bgra, kW, kH, 0, 0);
    auto t1 = clock::now();
    libyuv::ARGBToRGB24(bgra, kW * 4, bgr.data(), kW * 3, kW, -kH);
    auto t2 = clock::now();
    libyuv::RGB24ToI420(bgr.data(), kW * 3, i420.data(), kW, i420.data() + kW * kH, kW / 2,
                        i420.data() + kW * kH * 5 / 4, kW / 2, kW, -kH);
    auto t3 = clock::now();
    g.push_back(ms(t1 - t0));
    c1.push_back(ms(t2 - t1));
    c2.push_back(ms(t3 - t2));
  }
  auto G = Of(g), C1 = Of(c1), C2 = Of(c2);
  std::printf("steps alone, 100 pictures, min/median ms: grab+pointer %.2f/%.2f, BGRA->BGR24 %.2f/%.2f, "
              "BGR24->I420 %.2f/%.2f, grab+conversion %.2f/%.2f\n",
              G.min, G.median, C1.min, C1.median, C2.min, C2.median, G.min + C1.min + C2.min,
              G.median + C1.median + C2.median);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  std::string display = ":";
  display += std::to_string(90 + getpid() % 9);
  pid_t xvfb = Spawn({"Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::thread painter([&] { Paint(display, 2 * seconds + 20); });
  std::this_thread::sleep_for(std::chrono::seconds(1));

  StepTimes(display);

  // Ours.
  trv::TScreenStreamParams p;
  p.width = kW;
  p.height = kH;
  p.frameRate = kFps;
  p.keyFrameSeconds = 12;
  p.fileName = "/tmp/capture_bench_ours.flv";
  p.display = display;
  p.dpi = 96;
  rusage r0{}, r1{};
  getrusage(RUSAGE_SELF, &r0);
  trv::TRTMPScreenStream s(p);
  if (!s.Start()) {
    std::fprintf(stderr, "start failed: %s\n", s.ErrorText().c_str());
    kill(xvfb, SIGTERM);
    painter.join();
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  s.Stop();
  // After the stop, which encodes the ticks still pending: read earlier, a picture being encoded
  // at that moment would count as a dropped tick.
  auto st = s.GetStats();
  getrusage(RUSAGE_SELF, &r1);
  const double oursCpu = CpuSeconds(r1) - CpuSeconds(r0);

  // ffmpeg with the same x264 settings.
  const std::string ffOut = "/tmp/capture_bench_ffmpeg.flv";
  int log = open("/tmp/capture_bench_ffmpeg.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t ff = Spawn({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "x11grab", "-framerate", std::to_string(kFps),
                    "-video_size", "1920x1080", "-i", display, "-t", std::to_string(seconds), "-c:v", "libx264",
                    "-preset", "veryfast", "-tune", "zerolatency", "-b:v", "800k", "-bf", "0", "-g",
                    std::to_string(kFps * 12), "-pix_fmt", "yuv420p", "-f", "flv", ffOut},
                   log);
  int status = 0;
  rusage rf{};
  wait4(ff, &status, 0, &rf);
  close(log);
  const double ffCpu = CpuSeconds(rf);

  // Frames in ffmpeg's file.
  std::string cmd = "ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 " + ffOut;
  int ffFrames = -1;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    if (std::fscanf(f, "%d", &ffFrames) != 1) ffFrames = -1;
    pclose(f);
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  painter.join();

  const double pics = st.pictures > 0 ? static_cast<double>(st.pictures) : 1;
  const double enc = st.encoded > 0 ? static_cast<double>(st.encoded) : 1;
  std::printf("1920x1080 at %d fps for %d s, x264 veryfast/zerolatency, ABR 800 kbit/s, key frame every %d\n",
              kFps, seconds, kFps * 12);
  std::printf("ours:   CPU %.2f s (user+system)\n", oursCpu);
  std::printf("ffmpeg: CPU %.2f s (user+system), exit %d\n", ffCpu, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::printf("ratio ours/ffmpeg: %.2f\n", ffCpu > 0 ? oursCpu / ffCpu : 0.0);
  std::printf("ours:   timer ticks %lld, pictures encoded %lld, dropped ticks %lld, screen grabs %lld\n",
              static_cast<long long>(st.ticks), static_cast<long long>(st.encoded),
              static_cast<long long>(st.droppedTicks), static_cast<long long>(st.pictures));
  std::printf("ffmpeg: expected frames %d, frames written %d, dropped %d\n", kFps * seconds, ffFrames,
              kFps * seconds - ffFrames);
  std::printf("ours per picture: grab+pointer %.2f ms, BGRA->BGR24 %.2f ms, BGR24->I420 %.2f ms, "
              "grab+conversion %.2f ms, x264 encode %.2f ms\n",
              st.grabMs / pics, st.convertMs / pics, st.encoderConvertMs / enc,
              st.grabMs / pics + st.convertMs / pics + st.encoderConvertMs / enc,
              (st.encodeMs - st.encoderConvertMs) / enc);
  return 0;
}
