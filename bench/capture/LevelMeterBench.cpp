// What the level meters of the camera and microphone options cost: a private PulseAudio server
// plays a 440 Hz tone into its null sink, and the meters watch its monitor for a while.
// Prints the CPU this process spends (as a share of one core) and the CPU the sound server
// spends on the peak-detecting stream, first for the meter alone, polled 20 times a second as
// the dialog does, then for the whole dialog shown on an off-screen display with its two bars.
//
//   level_meter_bench [seconds]
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QComboBox>
#include <QProgressBar>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ProcFigures.h"
#include "PulseAudio.h"
#include "TestServers.h"
#include "VideoMiscConfigUnit.h"

namespace {

double SelfCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of another process (utime + stime from its stat line).
double ProcessCpuSeconds(pid_t pid) { return trv::bench::StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

struct Figures {
  double selfPercent = 0;
  double serverPercent = 0;
};

template <typename F>
Figures Measure(pid_t server, double seconds, F work) {
  const double self0 = SelfCpuSeconds(), server0 = ProcessCpuSeconds(server);
  const auto start = std::chrono::steady_clock::now();
  work(seconds);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {100.0 * (SelfCpuSeconds() - self0) / wall, 100.0 * (ProcessCpuSeconds(server) - server0) / wall};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  trv::test::SetTestRoot(trv::test::MakeTempDir("level_meter_bench"));
  trv::test::PulseServer pulse;
  if (!pulse.Start()) {
    std::printf("PulseAudio did not start\n");
    return 1;
  }
  setenv("PULSE_SERVER", pulse.ServerAddress().c_str(), 1);
  pulse.PlayTone(440);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string source = trv::test::PulseServer::MonitorSource();

  // The tone alone: what the server spends without any meter, for comparison.
  const Figures idle = Measure(pulse.Pid(), seconds, [](double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
  });

  float peaks[2] = {0, 0};
  int polls = 0;
  const Figures meter = Measure(pulse.Pid(), seconds, [&](double s) {
    trv::platform::PulsePeakMeter m;
    if (!m.Open(source, 2)) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
    while (std::chrono::steady_clock::now() < end) {
      m.Poll(peaks, 2);
      ++polls;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::printf("tone alone:        server %.2f %% of a core\n", idle.serverPercent);
  std::printf("meter, 20 polls/s: this process %.3f %% of a core, server %.2f %% (%.2f %% more than the tone alone); "
              "%d polls, last peaks %.2f %.2f\n",
              meter.selfPercent, meter.serverPercent, meter.serverPercent - idle.serverPercent, polls, peaks[0],
              peaks[1]);

  // How soon the meter follows the sound: the tone stops, then starts again (the start includes
  // the player connecting to the server, so it is an upper bound).
  {
    trv::platform::PulsePeakMeter m;
    if (m.Open(source, 2)) {
      auto waitFor = [&](auto done) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
          m.Poll(peaks, 2);
          if (done()) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      };
      waitFor([&] { return peaks[0] > 0.2f; });
      pulse.StopTone();
      const double fall = waitFor([&] { return peaks[0] < 0.02f && peaks[1] < 0.02f; });
      pulse.PlayTone(440);
      const double rise = waitFor([&] { return peaks[0] > 0.2f && peaks[1] > 0.2f; });
      std::printf("meter response:    silence shows after %.0f ms, the tone after %.0f ms (player start included)\n",
                  fall, rise);
    }
  }

  // The whole dialog with no camera, so only the meters and their bars are at work.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string noCameras = trv::test::MakeTempDir("cam") + "/none.conf";
  std::ofstream(noCameras) << "# no cameras\n";
  setenv("TRV_FAKE_V4L2", noCameras.c_str(), 1);
  setenv("TRV_CONFIG_DIR", trv::test::MakeTempDir("config").c_str(), 1);
  int qargc = 1;
  char name[] = "level_meter_bench";
  char* qargv[] = {name, nullptr};
  QApplication app(qargc, qargv);
  trv::TVideoMiscConfigForm form({});
  form.show();
  // The dialog opens its meter on the default source; the tone plays into the only sink.
  int level = 0;
  QObject::connect(form.MMLevel1, &QProgressBar::valueChanged, [&level](int v) { level = std::max(level, v); });
  const Figures dialog = Measure(pulse.Pid(), seconds, [&](double s) {
    // exit(), not quit(): quit() closes the windows first, and the dialog deletes itself on close.
    QTimer::singleShot(static_cast<int>(s * 1000), &app, [] { QCoreApplication::exit(0); });
    app.exec();
  });
  std::printf("whole dialog:      this process %.3f %% of a core (meters, bars, event loop), server %.2f %%; "
              "highest bar %d; cameras listed %d, preview %s\n",
              dialog.selfPercent, dialog.serverPercent, level, form.cbx_VideoInput->count() - 1,
              form.PreviewOpen() ? "running" : "off");
  std::printf("(figures from a machine shared with other builds; CPU shares, not wall time, so load matters little)\n");
  return 0;
}
