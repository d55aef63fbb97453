// Camera figures (prints them; not a test):
//   camera_bench decode [frames]   MJPG decoding of 1280x720 frames made by ffmpeg, ours against
//                                  ffmpeg's own decoder (one thread) on the same frames
//   camera_bench preview [seconds] 1280x720 MJPG at 30 fps from the fake camera shown at 320x240:
//                                  CPU share of the whole process
//   camera_bench record [seconds]  a 1024x600 recording of an Xvfb screen with and without the
//                                  webcam window on it: CPU added, pictures encoded against ticks
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "CameraFrames.h"
#include "VideoCameraUnit.h"
#include "rtmpPublishObjectUnit.h"
#include "u_CaptureVideo.h"

namespace {

// Scratch directory for the clips, the fake camera's configuration and the recordings. File names
// in it are fixed, so a later run overwrites the files of an earlier one.
const std::string kDir = "/tmp/camera_bench";

// User plus system time of all threads of this process. Child processes are not in RUSAGE_SELF, so
// Xvfb and the ffmpeg runs stay out of the figures.
double CpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The event loop for ms milliseconds, sleeping while there is nothing to do.
// (A local loop: quitting the application would close its windows.)
void RunEventLoop(QApplication&, int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Counts the calling thread only; work a decoder handed to other threads would not show here.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int Run(const std::string& cmd) { return std::system(cmd.c_str()); }

// Writes plain JPEG pictures back to back with no container, which is the layout Split() cuts
// apart.
std::string MakeClip(const std::string& pixFmt, int frames) {
  const std::string path = kDir + "/clip_" + pixFmt + ".mjpeg";
  Run("mkdir -p " + kDir);
  Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " + std::to_string(frames) +
      " -pix_fmt " + pixFmt + " -q:v 5 -f mjpeg " + path);
  return path;
}

// 4:2:2 frames laid out as USB cameras send them (luma 2x1, chroma 1x1), which ffmpeg's encoder
// does not write: ffmpeg's pictures re-encoded with libjpeg.
std::string MakeCameraClip(int frames) {
  // The raw file is large: a frame takes 1280 * 720 * 3 = 2,764,800 bytes, so 150 frames need
  // about 415 MB.
  const std::string raw = kDir + "/clip.rgb", path = kDir + "/clip_camera422.mjpeg";
  Run("mkdir -p " + kDir);
  Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -frames:v " + std::to_string(frames) +
      " -pix_fmt rgb24 -f rawvideo " + raw);
  std::ifstream in(raw, std::ios::binary);
  std::ofstream out(path, std::ios::binary);
  std::vector<uint8_t> rgb(1280 * 720 * 3);
  // Reads whole frames only; a short read at the end sets the stream's fail state and ends the
  // loop.
  while (in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // With mem null, libjpeg allocates the buffer and enlarges it as needed. The pointer and size
    // are final only after jpeg_finish_compress, and the buffer is then ours to free.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = 1280;
    c.image_height = 720;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, and resets the sampling factors, so our own factors
    // have to come after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 80, TRUE);
    // The defaults give luma 2x2 (4:2:0). Lowering the vertical factor to 1 makes it 4:2:2, while
    // the chroma components keep their default 1x1.
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = &rgb[static_cast<size_t>(c.next_scanline) * 1280 * 3];
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    out.write(reinterpret_cast<const char*>(mem), static_cast<std::streamsize>(size));
    jpeg_destroy_compress(&c);
    // jpeg_destroy_compress releases the compressor's own memory but not the output buffer.
    free(mem);
  }
  return path;
}

// Cuts the stream at the JPEG start (FF D8) and end (FF D9) markers. This works because an FF
// inside entropy-coded data is followed by a stuffed 00 or a restart marker, never by D9. A
// picture without its end marker is dropped, and an unreadable file gives an empty list.
std::vector<std::vector<uint8_t>> Split(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<uint8_t>> out;
  size_t start = std::string::npos;
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    if (all[i] != 0xFF) continue;
    if (all[i + 1] == 0xD8 && start == std::string::npos) start = i;
    if (all[i + 1] == 0xD9 && start != std::string::npos) {
      // The end is exclusive, so i + 2 keeps both marker bytes: a start at 0 and an end marker at
      // 10 give bytes 0 to 11.
      out.emplace_back(all.begin() + static_cast<long>(start), all.begin() + static_cast<long>(i + 2));
      start = std::string::npos;
    }
  }
  return out;
}

// Reads the figure from ffmpeg's -benchmark report, which goes to stderr, hence the 2>&1. A line
// with "utime=1.234s" gives 1.234, as atof stops at the "s". The result is -1 when no such line
// appears.
double FfmpegUserSeconds(const std::string& clip) {
  const std::string cmd = "ffmpeg -nostdin -benchmark -threads 1 -i " + clip + " -pix_fmt bgra -f null - 2>&1";
  double utime = -1;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f))
      if (const char* u = std::strstr(line, "utime=")) utime = std::atof(u + 6);
    pclose(f);
  }
  return utime;
}

int Decode(int frames) {
  // "camera422" is only a label that selects MakeCameraClip; the other two are ffmpeg pixel
  // formats passed on as they are.
  for (const char* fmt : {"camera422", "yuvj420p", "yuvj422p"}) {
    const std::string clip = std::string(fmt) == "camera422" ? MakeCameraClip(frames) : MakeClip(fmt, frames);
    const auto jpegs = Split(clip);
    if (jpegs.empty()) return 1;
    std::vector<uint8_t> argb(1280 * 720 * 4);
    std::vector<double> ms;
    // Two passes over the clip double the samples: 150 frames give 300 times.
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& j : jpegs) {
        // CPU time of this thread, as ffmpeg's utime is: other programs on the machine do not count.
        const double t0 = ThreadCpuMs();
        if (!trv::platform::DecodeMjpgFrame(j.data(), j.size(), 1280, 720, argb.data(), 1280 * 4)) return 2;
        ms.push_back(ThreadCpuMs() - t0);
      }
    // The minimum and the median below are taken by position, so the times must be in order.
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double m : ms) sum += m;
    // ffmpeg goes through the clip once, so its time is divided by the frame count and not by the
    // number of samples: 0.6 s over 150 frames is 4 ms. A missing figure comes out negative and
    // the ratio is then printed as 0.
    const double ff = FfmpegUserSeconds(clip) * 1000.0 / static_cast<double>(jpegs.size());
    std::printf("MJPG 1280x720 %s, %zu frames x2: ours (thread CPU) min %.2f / median %.2f / mean %.2f ms per frame; "
                "ffmpeg (1 thread, to BGRA, user CPU with start-up) %.2f ms per frame; ratio mean/ffmpeg %.2f\n",
                fmt, jpegs.size(), ms.front(), ms[ms.size() / 2], sum / static_cast<double>(ms.size()), ff,
                ff > 0 ? sum / static_cast<double>(ms.size()) / ff : 0.0);
  }
  return 0;
}

int Preview(int seconds, int argc, char** argv) {
  const std::string clip = MakeClip("yuvj420p", 60);
  const std::string cfg = kDir + "/fake.conf";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the camera is opened.
  std::ofstream(cfg) << "[Bench Camera]\nformat = MJPG 1280x720\nintervals = 1/30\nreplay = " << clip << "\n";
  setenv("TRV_FAKE_V4L2", cfg.c_str(), 1);
  // Qt picks its platform when QApplication is constructed, so this has to come first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QWidget owner;
  owner.resize(320, 240);
  owner.show();
  trv::TCaptureVideo video;
  video.OwnerWindow = &owner;
  if (video.Open(0, 1280, 720, 30) != 0) return 1;
  // A second of warm-up keeps the opening of the camera and the first pictures out of the CPU
  // share.
  RunEventLoop(app, 1000);
  const uint64_t made0 = video.PicturesMade();
  const double cpu0 = CpuSeconds();
  QElapsedTimer t;
  t.start();
  RunEventLoop(app, seconds * 1000);
  // Divides by the measured time, since the loop may run slightly over: 1.5 s of CPU in 10.0 s is
  // 15 %. Several busy threads can take the share above 100 %.
  const double cpu = CpuSeconds() - cpu0, wall = t.elapsed() / 1000.0;
  std::printf("preview 1280x720 MJPG at %.0f fps shown at 320x240 for %.1f s: %.1f %% of a core, %llu pictures "
              "(%.1f per second), %llu frames skipped\n",
              video.Format().fps, wall, 100.0 * cpu / wall, static_cast<unsigned long long>(video.PicturesMade() - made0),
              (video.PicturesMade() - made0) / wall, static_cast<unsigned long long>(video.FramesSkipped()));
  video.Close();
  return 0;
}

// One recording of the whole 1024x600 screen; the event loop runs meanwhile (the webcam window
// paints from it).
struct RecordFigures {
  // All figures stay zero when the recording does not start.
  double cpu = 0;
  long long ticks = 0, encoded = 0;
};

RecordFigures Record(QApplication& app, const std::string& display, int seconds, const std::string& file) {
  trv::TScreenStreamParams p;
  p.width = 1024;
  p.height = 600;
  p.frameRate = 20;
  p.fileName = file;
  p.display = display;
  p.dpi = 96;
  RecordFigures f;
  // Taken before the recorder is constructed and read again after Stop(), so set-up and finishing
  // count as part of the cost.
  const double cpu0 = CpuSeconds();
  trv::TRTMPScreenStream s(p);
  if (!s.Start()) return f;
  RunEventLoop(app, seconds * 1000);
  s.Stop();
  const auto st = s.GetStats();
  f.cpu = CpuSeconds() - cpu0;
  f.ticks = st.ticks;
  f.encoded = st.encoded;
  return f;
}

int RecordWithWebcam(int seconds, int argc, char** argv) {
  // Gives a display from :80 to :88 by process id, so that runs side by side are less likely to
  // collide; id 12345 gives :86.
  const std::string display = ":" + std::to_string(80 + getpid() % 9);
  // Forked before QApplication exists, so the child inherits no Qt threads or display connection.
  const pid_t xvfb = fork();
  if (xvfb == 0) {
    execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1024x600x24", "-nolisten", "tcp", nullptr);
    // Reached only if Xvfb could not be executed; _exit skips the exit handlers and buffered
    // output inherited from the parent.
    _exit(127);
  }
  // Xvfb needs a moment before it accepts connections, and QApplication connects as soon as it is
  // constructed.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  setenv("DISPLAY", display.c_str(), 1);
  setenv("TRV_FAKE_V4L2", "1", 1);
  setenv("TRV_CONFIG_DIR", kDir.c_str(), 1);  // the webcam reads its camera from the settings
  qputenv("QT_QPA_PLATFORM", "xcb");
  int rc = 0;
  {
    // The inner block destroys the windows and the application before Xvfb is stopped; a Qt
    // program that loses its X server ends at once.
    QApplication app(argc, argv);
    QWidget page;
    page.setGeometry(0, 0, 1024, 600);
    page.show();
    // The baseline has to be recorded before the webcam window is opened, since the difference
    // between the two runs is the window's cost.
    const RecordFigures base = Record(app, display, seconds, kDir + "/record_base.flv");
    trv::TVideoCameraHost host;
    host.dockPanel = [&page] { return &page; };
    trv::TVideoCameraManager webcam(host);
    webcam.Open();
    const RecordFigures cam = Record(app, display, seconds, kDir + "/record_webcam.flv");
    // Read before Close(), while the form and its capture can still be asked.
    const uint64_t pictures = webcam.Form() && webcam.Form()->Capture() ? webcam.Form()->Capture()->PicturesMade() : 0;
    std::printf("webcam window: %s, camera open %d\n", webcam.Form() ? "shown" : "none",
                webcam.Form() && webcam.Form()->Capture() ? webcam.Form()->Capture()->IsOpen() : -1);
    if (webcam.Form() && !webcam.Form()->windowTitle().isEmpty())
      std::printf("webcam window says: %s\n", webcam.Form()->windowTitle().toUtf8().constData());
    webcam.Close();
    std::printf("1024x600 recording at 20 fps, %d s each: without the webcam window %.2f s CPU (%.1f %% of a core), "
                "with it %.2f s CPU (%.1f %%); the window adds %.1f %% of a core\n",
                seconds, base.cpu, 100 * base.cpu / seconds, cam.cpu, 100 * cam.cpu / seconds,
                100 * (cam.cpu - base.cpu) / seconds);
    // The 20 matches the frameRate set in Record(). Over 10 s it gives 200 pictures, so 198
    // encoded prints as -1.00 %.
    const double expected = 20.0 * seconds;
    std::printf("pictures encoded (expected %.0f): without the window %lld (ticks %lld), with it %lld (ticks %lld), "
                "%.2f %% from the expected; camera pictures made %llu\n",
                expected, base.encoded, base.ticks, cam.encoded, cam.ticks,
                100.0 * (static_cast<double>(cam.encoded) - expected) / expected, static_cast<unsigned long long>(pictures));
    // No ticks means that a recording did not start or never ran, and the comparison is then
    // worthless.
    if (base.ticks == 0 || cam.ticks == 0) rc = 1;
  }
  kill(xvfb, SIGTERM);
  // Collects the ended child so that it does not remain as a zombie.
  waitpid(xvfb, nullptr, 0);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "decode";
  // A missing, non-numeric or negative count falls back to the mode's default: 150 frames or 10
  // seconds.
  const int n = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "decode") return Decode(n > 0 ? n : 150);
  if (mode == "preview") return Preview(n > 0 ? n : 10, argc, argv);
  if (mode == "record") return RecordWithWebcam(n > 0 ? n : 10, argc, argv);
  std::fprintf(stderr, "usage: camera_bench decode|preview|record [frames|seconds]\n");
  return 2;
}
