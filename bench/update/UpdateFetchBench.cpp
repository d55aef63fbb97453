// Update download figures (prints them; not a test), against the tests' HTTPS server on 127.0.0.1:
//  1. 50 files totalling 100 MB fetched one after the other with the program's fetcher (each
//     checked for size and SHA-256, streamed to disk) against one curl run fetching the same files;
//  2. how late a 10 ms timer of the window fires while a fetch waits on a stalled server;
//  3. how long quitting takes while the start-up check waits on a stalled server.
// The machine is shared with other builds, so figures vary from run to run.
#include <stdlib.h>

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

  // 1. the fetcher against curl
  const std::string outDir = trv::test::MakeTempDir("out");
  trv::update::TFetchOptions options;
  options.caFile = QString::fromStdString(server.CaFile());
  options.expectedSize = kSize;
  auto t0 = Clock::now();
  int ok = 0;
  for (int i = 0; i < kFiles; ++i) {
    const auto r = trv::update::FetchSync(QString::fromStdString(server.Url("/files/f" + std::to_string(i))), nullptr,
                                          options, QString::fromStdString(outDir + "/f" + std::to_string(i)));
    ok += r.ok && r.sha256Hex.toStdString() == shas[i];
  }
  const double ours = std::chrono::duration<double>(Clock::now() - t0).count();
  QNetworkAccessManager shared;
  t0 = Clock::now();
  int okShared = 0;
  for (int i = 0; i < kFiles; ++i) {
    const auto r = trv::update::FetchSync(QString::fromStdString(server.Url("/files/f" + std::to_string(i))), nullptr,
                                          options, QString::fromStdString(outDir + "/s" + std::to_string(i)), nullptr, {},
                                          &shared);
    okShared += r.ok && r.sha256Hex.toStdString() == shas[i];
  }
  const double oursShared = std::chrono::duration<double>(Clock::now() - t0).count();
  // Qt's own transfer alone (no checks, no hash, no file) for comparison.
  t0 = Clock::now();
  qint64 rawBytes = 0;
  for (int i = 0; i < kFiles; ++i) {
    QNetworkRequest request(QUrl(QString::fromStdString(server.Url("/files/f" + std::to_string(i)))));
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(server.CaFile())));
    request.setSslConfiguration(ssl);
    QNetworkReply* reply = shared.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { rawBytes += reply->readAll().size(); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    rawBytes += reply->readAll().size();
    reply->deleteLater();
  }
  const double raw = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("Qt transfer alone: %.2f s for %lld bytes\n", raw, static_cast<long long>(rawBytes));
  t0 = Clock::now();
  for (int i = 0; i < kFiles; ++i)
    trv::update::FetchSync(QString::fromStdString(server.Url("/files/f" + std::to_string(i))), nullptr, options, {}, nullptr,
                           {}, &shared);
  std::printf("fetcher into memory: %.2f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
  std::vector<std::string> curl = {"curl", "-s", "--fail", "--cacert", server.CaFile()};
  for (int i = 0; i < kFiles; ++i) {
    curl.push_back("-o");
    curl.push_back(outDir + "/c" + std::to_string(i));
    curl.push_back(server.Url("/files/f" + std::to_string(i)));
  }
  t0 = Clock::now();
  const auto c = trv::test::RunCommand(curl, 300);
  const double theirs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("50 files, 100 MiB over HTTPS: fetcher, new manager per file %.2f s (%d/50 verified), curl %.2f s (exit %d), ratio %.2f\n",
              ours, ok, theirs, c.exitCode, theirs > 0 ? ours / theirs : 0.0);
  std::printf("  one connection manager for the run, as the updater: %.2f s (%d/50 verified), ratio %.2f\n", oursShared, okShared,
              theirs > 0 ? oursShared / theirs : 0.0);

  // 2. timer lateness while a fetch waits on a stalled server (the updater fetches on its
  // user-interface thread in a nested loop)
  QElapsedTimer since;
  qint64 worst = 0, last = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = since.elapsed();
    worst = std::max(worst, now - last - 10);
    last = now;
  });
  trv::update::TFetchOptions stallOptions = options;
  stallOptions.expectedSize = -1;
  stallOptions.timeoutMs = 3000;
  since.start();
  tick.start(10);
  const auto stalled = trv::update::FetchSync(QString::fromStdString(server.Url("/stall/files/f0")), nullptr, stallOptions);
  tick.stop();
  std::printf("window timer (10 ms) during a 3 s stalled fetch: worst lateness %lld ms (fetch %s: %s)\n",
              static_cast<long long>(worst), stalled.ok ? "ok" : "failed", stalled.error.toUtf8().constData());

  // 3. quitting while the start-up check waits on a stalled server
  trv::WriteSetting(trv::keys::UpdateServer, "https://" + server.Host() + "/stall");
  trv::WriteSetting(trv::update::kUpdateCaFileKey, server.CaFile());
  const std::string prog = trv::test::MakeTempDir("prog");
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
    t0 = Clock::now();
    check.reset();
    worstQuit = std::max(worstQuit, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::printf("quitting during a stalled update check: worst of 5 %.3f s\n", worstQuit);
  server.Stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
