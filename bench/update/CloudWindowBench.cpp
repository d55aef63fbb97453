// Cloud library figures (prints them; not a test), against the tests' HTTPS server on 127.0.0.1
// stalling its answer to the time request:
//  1. how late a 10 ms timer of the window fires while the chooser waits for the cloud service;
//  2. how long closing the chooser, and then quitting, take while that request hangs.
// The machine is shared with other builds, so figures vary from run to run.
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "BenchRoot.h"
#include "GetPPTCloudExUnit.h"
#include "SettingsUnit.h"
#include "TestServers.h"
#include "UpdateSource.h"
#include "UpdateTestServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const std::string root = trv::bench::PrepareBenchRoot("trvcloudbench");
  if (root.empty()) return 2;
  QApplication app(argc, argv);

  trv::test::UpdateTestServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "the HTTPS server did not start\n");
    return 1;
  }
  // Everything below /stall/ waits 20 s before answering.
  trv::WriteSetting(trv::keys::CloudServer, "https://" + server.Host() + "/stall");
  trv::WriteSetting(trv::update::kUpdateCaFileKey, server.CaFile());
  trv::WriteSetting(trv::docs::kCloudSecretKey, "benchkey");

  QWidget host;
  host.resize(1100, 700);
  host.show();
  qint64 worstLateness = 0;
  double worstClose = 0, quit = 0;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    auto* chooser = new trv::docs::TGetPPTCloudExForm(&host);
    chooser->show();
    const size_t before = server.Log().size();
    chooser->OpenCloud();
    // 1. the window's own timer while the request hangs
    worstLateness = std::max(worstLateness, trv::bench::WorstTimerLateness([] {
      QElapsedTimer second;
      second.start();
      while (second.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }));
    std::printf("  round %d: worst lateness so far %lld ms\n", round, static_cast<long long>(worstLateness));
    if (server.Log().size() == before) std::fprintf(stderr, "round %d: the request never reached the server\n", round);
    // 2. closing the chooser during the request
    const auto t0 = Clock::now();
    chooser->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    worstClose = std::max(worstClose, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  // Quitting with a request still hanging: a chooser left open, then the event loop ends and the
  // window (with its network manager) goes.
  auto* left = new trv::docs::TGetPPTCloudExForm(&host);
  left->OpenCloud();
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const auto t0 = Clock::now();
  QTimer::singleShot(0, &app, &QCoreApplication::quit);
  app.exec();
  delete left;
  quit = std::chrono::duration<double>(Clock::now() - t0).count();

  std::printf("window timer (10 ms) while the cloud service stalls: worst lateness %lld ms over %d s\n",
              static_cast<long long>(worstLateness), kRounds);
  std::printf("closing the chooser during the request: worst of %d %.3f s; quitting with a request open %.3f s\n",
              kRounds, worstClose, quit);
  server.Stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
