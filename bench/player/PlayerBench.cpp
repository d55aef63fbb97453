// Prints figures for the video player (asserts nothing): a 1080p30 H.264/AAC FLV with 12 s
// between key frames is made with ffmpeg, then played in the player window at 960 x 540 for
// 20 s. Run it through run_player_bench.sh, which gives it a private X server and sound server.
// The machine is shared: read the figures as rough.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "VideoPlayerUnit.h"

extern char** environ;

namespace {

double CpuSeconds(const rusage& r) {
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
double SelfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return CpuSeconds(r);
}

// Runs argv to its end; its CPU seconds (-1 when it could not run).
double ChildCpu(const std::vector<std::string>& args, double* wall) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage r{};
  if (wait4(pid, &status, 0, &r) != pid) return -1;
  *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return CpuSeconds(r);
}

// Runs the event loop idle for a while, as the program itself would (waiting, not spinning: a
// spinning poll would take a core from the decoder it measures).
void Pump(double seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const std::string file = dir + "/bench1080.flv";
  if (access(file.c_str(), R_OK) != 0) {
    std::printf("making %s ...\n", file.c_str());
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100:duration=20 -c:v libx264 -preset ultrafast -g 360 -pix_fmt yuv420p "
        "-c:a aac -b:a 128k '" + file + "'";
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  // The same pictures as a recorder's faster presets write them: B-pictures and deblocking.
  const std::string deblocked = dir + "/bench1080b.flv";
  if (access(deblocked.c_str(), R_OK) != 0) {
    std::printf("making %s ...\n", deblocked.c_str());
    const std::string cmd =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100:duration=20 -c:v libx264 -preset veryfast -g 360 -pix_fmt yuv420p "
        "-c:a aac -b:a 128k '" + deblocked + "'";
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  QApplication app(argc, argv);
  using trv::cameras::TVideoPlayerForm;

  // First picture after opening.
  auto* form = new TVideoPlayerForm();
  form->resize(960, 540);
  form->move(20, 20);
  form->show();
  Pump(0.2);
  QElapsedTimer t;
  // Three times: the first open also warms the file cache.
  for (int i = 0; i < 3; ++i) {
    const uint64_t before = form->Player().PictureSerial();
    t.restart();
    form->OpenFile(QString::fromStdString(file));
    while (form->Player().PictureSerial() == before && t.elapsed() < 5000) Pump(0.002);
    std::printf("first picture after opening (%d): %lld ms\n", i + 1, static_cast<long long>(t.elapsed()));
  }

  // Seeks, 12 s between key frames: until the picture at the target shows. Each file twice, side
  // by side: every picture on the way decoded exactly, then with the catching-up shortcuts (no
  // deblocking on the way, going on from where the decoder is when no key frame lies between).
  // 11.9 s is the worst case: the last picture before the next key frame.
  auto seeks = [&](const std::string& f, const char* what) {
    form->OpenFile(QString::fromStdString(f));
    for (const bool fast : {false, true}) {
      form->Player().SetFastSeek(fast);
      form->Player().Seek(0);
      Pump(1.0);
      std::printf("%s, %s:", what, fast ? "shortcuts" : "exact    ");
      for (int64_t at : {10000000LL, 15000000LL, 5000000LL, 11900000LL}) {
        const uint64_t serial = form->Player().PictureSerial();
        t.restart();
        form->Player().Seek(at);
        auto there = [&] {
          const int64_t p = form->Player().PicturePositionUs();
          return p != trv::cameras::kNoTime && std::llabs(p - at) < 40000;
        };
        long long first = -1;
        while (!there() && t.elapsed() < 8000) {
          Pump(0.002);
          if (first < 0 && form->Player().PictureSerial() != serial) first = t.elapsed();
        }
        std::printf("  to %.1f s %lld ms", at / 1e6, static_cast<long long>(t.elapsed()));
        if (!there()) std::printf(" (timed out)");
        if (first >= 0 && first + 5 < t.elapsed()) std::printf(" (key frame shown after %lld ms)", first);
      }
      std::printf("\n");
    }
  };
  seeks(file, "seeks, ultrafast file (no deblocking, no B-pictures)");
  seeks(deblocked, "seeks, veryfast file (deblocking, B-pictures)    ");
  form->OpenFile(QString::fromStdString(file));
  form->Player().SetFastSeek(true);

  // The same work done by ffmpeg alone, as a yardstick on a shared machine: decoding from the
  // key frame at 0 to 10 s and to 11.9 s.
  for (const char* span : {"10", "11.9"}) {
    double ffWall = 0;
    ChildCpu({"ffmpeg", "-v", "error", "-i", file, "-t", span, "-an", "-f", "null", "-"}, &ffWall);
    std::printf("ffmpeg decoding the first %s s alone: %.0f ms\n", span, ffWall * 1000);
  }

  // Paused.
  double cpu0 = SelfCpu();
  Pump(3.0);
  std::printf("paused: %.2f %% of a core\n", (SelfCpu() - cpu0) / 3.0 * 100);

  // 20 s of playing from the start.
  form->Player().Seek(0);
  Pump(0.3);
  const uint64_t serial0 = form->Player().PictureSerial();
  const uint64_t dropped0 = form->Player().DroppedPictures();
  cpu0 = SelfCpu();
  t.restart();
  form->Play();
  // The window pauses by itself at the end.
  while (t.elapsed() < 23000 && !form->Player().Paused()) Pump(0.05);
  const double wall = t.elapsed() / 1000.0;
  const double ours = SelfCpu() - cpu0;
  const uint64_t pictures = form->Player().PictureSerial() - serial0;
  const uint64_t dropped = form->Player().DroppedPictures() - dropped0;
  std::printf("playing %.1f s: %.2f CPU s (%.1f %% of a core), %llu of the 599 pictures after the first (%.1f fps), %llu left out late\n",
              wall, ours, ours / wall * 100, static_cast<unsigned long long>(pictures), pictures / wall,
              static_cast<unsigned long long>(dropped));
  form->close();
  Pump(0.2);

  double ffWall = 0;
  const double ff = ChildCpu({"ffplay", "-v", "error", "-autoexit", "-x", "960", "-y", "540", "-left", "20", "-top", "20", file}, &ffWall);
  if (ff >= 0)
    std::printf("ffplay, same file and size: %.1f s, %.2f CPU s (%.1f %% of a core); ours / ffplay = %.2f\n", ffWall, ff,
                ff / ffWall * 100, (ours / wall) / (ff / ffWall));
  else
    std::printf("ffplay did not run\n");
  return 0;
}
