// Sound against picture through the real main window, repeated: each run records a lesson at
// 30 pictures a second through the program's own buttons, with a pen stroke drawn whenever a
// 1 kHz tone is heard from the microphone (a private PulseAudio null sink's monitor), and
// measures in the file (first tone sample) - (first picture showing the stroke). Prints each
// run's median and spread, then the distribution of all events. Own Xvfb and sound server.
//
//   av_sync_bench [runs] [events per run]    (default 20 runs of 5)
#include <stdlib.h>

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ProcFigures.h"
#include "StrokeSyncRun.h"
#include "TestServers.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int events = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  QTemporaryDir root;
  trv::test::SetTestRoot(root.path().toStdString());
  const std::string home = root.path().toStdString();
  for (const char* var : {"TRV_CONFIG_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME", "TMPDIR"})
    setenv(var, home.c_str(), 1);
  trv::test::XvfbServer xvfb;
  trv::test::PulseServer pulse;
  if (!xvfb.Start(1600, 1000) || !pulse.Start()) {
    std::fprintf(stderr, "Xvfb or PulseAudio did not start\n");
    return 1;
  }
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("PULSE_SERVER", pulse.ServerAddress().c_str(), 1);
  trv::test::ChooseRecordingSettings(trv::test::PulseServer::MonitorSource(), 30,
                                     trv::test::MakeTempDir("videos"));
  QApplication app(argc, argv);
  trv::test::TonePlayer player;
  std::string why;
  if (!player.Start(pulse.ServerAddress(), trv::test::PulseServer::SinkName(), &why)) {
    std::fprintf(stderr, "no tone player: %s\n", why.c_str());
    return 1;
  }
  auto form = std::make_unique<trv::shell::TmainForm>();
  auto* wiring = new trv::shell::TLessonWiring(*form);
  form->show();
  if (!trv::test::strokesync::RunUntil([&] { return trv::test::MainWindowReady(*wiring); }, 30000)) {
    std::fprintf(stderr, "the main window did not come up\n");
    return 1;
  }
  std::printf("%d runs of %d events, 30 fps; load average before: %s\n", runs, events, trv::bench::LoadAverage().c_str());
  std::vector<double> all, medians, ink;
  for (int r = 0; r < runs; ++r) {
    const trv::test::StrokeSyncRun run = trv::test::RecordStrokesWithTones(*form, *wiring, player, events);
    if (!run.error.empty()) {
      std::printf("run %2d: not measured: %s\n", r, run.error.c_str());
      continue;
    }
    std::vector<double> sorted = run.offsets;
    std::sort(sorted.begin(), sorted.end());
    std::printf("run %2d: median %+5.0f ms, events %+.0f .. %+.0f ms\n", r, trv::test::Median(run.offsets),
                sorted.front(), sorted.back());
    all.insert(all.end(), run.offsets.begin(), run.offsets.end());
    ink.insert(ink.end(), run.inkMs.begin(), run.inkMs.end());
    medians.push_back(trv::test::Median(run.offsets));
  }
  if (all.empty()) return 1;
  std::sort(all.begin(), all.end());
  const auto at = [&](double q) { return all[std::min(all.size() - 1, static_cast<size_t>(q * all.size()))]; };
  std::printf("all %zu events: min %+.0f, p10 %+.0f, median %+.0f, p90 %+.0f, max %+.0f ms; %d beyond +-%.0f ms\n",
              all.size(), all.front(), at(0.1), trv::test::Median(all), at(0.9), all.back(),
              trv::test::EventsBeyondLimit(all), trv::test::kSyncEventLimitMs);
  std::sort(medians.begin(), medians.end());
  std::printf("run medians: %+.0f .. %+.0f ms (goal %+.0f .. %+.0f); strokes on the screen after %.1f ms (median)\n",
              medians.front(), medians.back(), trv::test::kSyncMedianLowMs, trv::test::kSyncMedianHighMs,
              trv::test::Median(ink));
  std::printf("load average after: %s\n", trv::bench::LoadAverage().c_str());
  form.reset();
  return 0;
}
