// Update download figures (prints them; not a test), against the tests' HTTPS server on 127.0.0.1:
//  1. 50 files totalling 100 MB fetched one after the other with the program's fetcher (each
//     checked for size and SHA-256, streamed to disk, one connection manager for the run as the
//     updater and the toolkit fetch have it) against one curl run fetching the same files, in
//     alternating rounds;
//  2. how late a 10 ms timer of the window fires while a fetch waits on a stalled server;
//  3. how long quitting takes while the start-up check waits on a stalled server.
// The machine is shared with other builds, so figures vary from run to run.
#include <stdlib.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QEventLoop>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <algorithm>
#include <thread>

#include "BenchRoot.h"
#include "SecureFetch.h"
#include "SettingsUnit.h"
#include "TestServers.h"
#include "UpdateNewThreadUnit.h"
#include "UpdateSource.h"
#include "UpdateTestServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const std::string root = trv::bench::PrepareBenchRoot("trvbench");
  if (root.empty()) return 2;
  QApplication app(argc, argv);

  trv::test::UpdateTestServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "the HTTPS server did not start\n");
    return 1;
  }
  constexpr int kFiles = 50;
  constexpr size_t kSize = 2 * 1024 * 1024;  // 50 x 2 MiB = 100 MiB
  std::mt19937 rng(7);
  std::vector<std::string> shas;
  for (int i = 0; i < kFiles; ++i) {
    std::string data(kSize, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    server.Put("/files/f" + std::to_string(i), data);
    shas.push_back(trv::test::Sha256Hex(data));
  }

  // 1. the fetcher against curl. Rounds alternate the contenders so that none gains from going
  // last (warm caches) or loses to a burst of other work on the shared machine; the medians count.
  const std::string outDir = trv::test::MakeTempDir("out");
  trv::update::TFetchOptions options;
  options.caFile = QString::fromStdString(server.CaFile());
  options.expectedSize = kSize;
  auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto url = [&](int i) { return QString::fromStdString(server.Url("/files/f" + std::to_string(i))); };
  auto out = [&](const char* prefix, int i) { return QString::fromStdString(outDir + "/" + prefix + std::to_string(i)); };
  // As the updater and the toolkit fetch do: one download session for the run, each file streamed
  // to disk, checked for size and SHA-256.
  int connections = 0;
  auto fetchAll = [&](const char* prefix, int* verified, long long* progressCalls) {
    trv::update::TDownloadSession session;
    for (int i = 0; i < kFiles; ++i) {
      const auto r = session.Get(url(i), options, out(prefix, i), nullptr, [&](qint64, qint64) { ++*progressCalls; });
      *verified += r.ok && r.sha256Hex.toStdString() == shas[i];
    }
    connections += session.Connections();
  };
  std::vector<std::string> curl = {"curl", "-s", "--fail", "--cacert", server.CaFile()};
  for (int i = 0; i < kFiles; ++i) {
    curl.push_back("-o");
    curl.push_back(outDir + "/c" + std::to_string(i));
    curl.push_back(server.Url("/files/f" + std::to_string(i)));
  }
  // Processor time of this process (the fetcher's threads) and of waited-for children (curl).
  auto cpu = [](int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  double ourCpu = 0, curlCpu = 0;
  constexpr int kRounds = 5;
  std::vector<double> ours, theirs, perFile;
  int verified = 0, curlFailures = 0;
  long long progressCalls = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto runOurs = [&] {
      const double c0 = cpu(RUSAGE_SELF);
      const auto t0 = Clock::now();
      fetchAll("s", &verified, &progressCalls);
      ours.push_back(seconds(t0));
      ourCpu += cpu(RUSAGE_SELF) - c0;
    };
    auto runCurl = [&] {
      const double c0 = cpu(RUSAGE_CHILDREN);
      const auto t0 = Clock::now();
      curlFailures += trv::test::RunCommand(curl, 300).exitCode != 0;
      theirs.push_back(seconds(t0));
      curlCpu += cpu(RUSAGE_CHILDREN) - c0;
    };
    if (round % 2 == 0) {
      runOurs();
      runCurl();
    } else {
      runCurl();
      runOurs();
    }
    std::printf("  round %d: fetcher %.2f s, curl %.2f s\n", round + 1, ours.back(), theirs.back());
  }
  // For comparison, the general fetcher through Qt's network thread: with one connection manager
  // for the run (the updater's former way) and with a new one per file (the toolkit fetch's).
  std::vector<double> shared;
  double sharedCpu = 0;
  for (int round = 0; round < 2; ++round) {
    const double c0 = cpu(RUSAGE_SELF);
    auto t0 = Clock::now();
    QNetworkAccessManager manager;
    for (int i = 0; i < kFiles; ++i) trv::update::FetchSync(url(i), nullptr, options, out("m", i), nullptr, {}, &manager);
    shared.push_back(seconds(t0));
    sharedCpu += cpu(RUSAGE_SELF) - c0;
    t0 = Clock::now();
    for (int i = 0; i < kFiles; ++i) trv::update::FetchSync(url(i), nullptr, options, out("n", i));
    perFile.push_back(seconds(t0));
  }
  const double m = median(ours), c = median(theirs);
  std::printf("50 files, 100 MiB over HTTPS, median of %d rounds: fetcher %.2f s (%d/%d verified), curl %.2f s "
              "(%d failed), ratio %.2f\n",
              kRounds, m, verified, kRounds * kFiles, c, curlFailures, c > 0 ? m / c : 0.0);
  std::printf("  processor time per round: fetcher %.2f s, curl %.2f s; connections per round %.1f, progress reports per file %.0f\n",
              ourCpu / kRounds, curlCpu / kRounds, double(connections) / kRounds,
              double(progressCalls) / (kRounds * kFiles));
  std::printf("  through Qt's network thread: one manager %.2f s (ratio %.2f, processor %.2f s), a manager per file %.2f s (ratio %.2f)\n",
              median(shared), c > 0 ? median(shared) / c : 0.0, sharedCpu / 2, median(perFile),
              c > 0 ? median(perFile) / c : 0.0);

  // The window's timers while the session reads, hashes and writes 100 MiB on its thread.
  {
    int ok = 0;
    long long calls = 0;
    const qint64 worst = trv::bench::WorstTimerLateness([&] { fetchAll("t", &ok, &calls); });
    std::printf("window timer (10 ms) during the 100 MiB download: worst lateness %lld ms (%d/50 verified)\n",
                static_cast<long long>(worst), ok);
  }

  // 2. timer lateness while a fetch waits on a stalled server (the updater fetches on its
  // user-interface thread in a nested loop)
  trv::update::TFetchOptions stallOptions = options;
  stallOptions.expectedSize = -1;
  stallOptions.timeoutMs = 3000;
  trv::update::TFetchResult stalled;
  const qint64 worst = trv::bench::WorstTimerLateness([&] {
    stalled = trv::update::FetchSync(QString::fromStdString(server.Url("/stall/files/f0")), nullptr, stallOptions);
  });
  std::printf("window timer (10 ms) during a 3 s stalled fetch: worst lateness %lld ms (fetch %s: %s)\n",
              static_cast<long long>(worst), stalled.ok ? "ok" : "failed", stalled.error.toUtf8().constData());

  // 3. quitting while the start-up check waits on a stalled server
  trv::WriteSetting(trv::keys::UpdateServer, "https://" + server.Host() + "/stall");
  trv::WriteSetting(trv::update::kUpdateCaFileKey, server.CaFile());
  const std::string prog = trv::test::MakeTempDir("prog");
  trv::test::TrustTestKeyIn(prog);
  double worstQuit = 0;
  for (int round = 0; round < 5; ++round) {
    auto check = std::make_unique<trv::update::TUpdateNewThread>(trv::update::TUpdateNewThread::Host{},
                                                                 QString::fromStdString(prog));
    check->Start();
    const size_t before = server.Log().size();
    for (int i = 0; i < 200 && server.Log().size() == before; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto t0 = Clock::now();
    check.reset();
    worstQuit = std::max(worstQuit, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::printf("quitting during a stalled update check: worst of 5 %.3f s\n", worstQuit);
  server.Stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
