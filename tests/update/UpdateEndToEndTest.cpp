// The whole update as a teacher meets it: the real trvRecorder finds a newer version on a real
// HTTPS update server, hands over to the real trvRecorderUpdate and ends; the updater fetches
// both files, swaps them in and starts trvRecorder again, which then finds nothing newer.
#include <gtest/gtest.h>
#include <signal.h>

#include <QLockFile>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Paths.h"
#include "SettingsUnit.h"
#include "UpdateInstall.h"
#include "UpdateSource.h"
#include "UpdateTestServer.h"

namespace trv::test {
namespace {

namespace fs = std::filesystem;


TEST(UpdateEndToEnd, TrvRecorderHandsOverAndComesBackUpdated) {
  UpdateTestServer server;
  ASSERT_TRUE(server.Start());
  const std::string prog = MakeTempDir("prog");
  for (const char* name : {"trvRecorder", "trvRecorderUpdate"}) fs::copy_file(BinDir() + "/" + name, prog + "/" + name);
  TrustTestKeyIn(prog);
  WriteFileBytes(prog + "/installed.xml",
                 "<?xml version=\"1.0\"?>\n<installed serial=\"1\">\n"
                 "<file file=\"trvRecorder\" version=\"1.0.0.1\" sha256=\"\" serial=\"1\"/>\n"
                 "<file file=\"trvRecorderUpdate\" version=\"1.0.0.1\" sha256=\"\" serial=\"1\"/>\n</installed>\n");
  // The "new" version is the same build, so that it runs and checks again after the restart.
  const std::string program = ReadFileBytes(BinDir() + "/trvRecorder");
  const std::string updater = ReadFileBytes(BinDir() + "/trvRecorderUpdate");
  server.Put("/files/trvRecorder", program);
  server.Put("/files/trvRecorderUpdate", updater);
  server.PutSignedManifest(update::kProgramFilesEndpoint,
                           MakeManifest(2, {{"trvRecorder", "2.0.0.1", server.Url("/files/trvRecorder"), program},
                                            {"trvRecorderUpdate", "2.0.0.1", server.Url("/files/trvRecorderUpdate"),
                                             updater}}));
  ASSERT_TRUE(WriteSetting(keys::UpdateServer, server.Host()));
  ASSERT_TRUE(WriteSetting(update::kUpdateCaFileKey, server.CaFile()));
  ASSERT_TRUE(WriteSetting(keys::CaptureDirectSoundIndex, "1"));

  ChildProcess app;
  ASSERT_TRUE(app.Start({prog + "/trvRecorder"}, {{"QT_QPA_PLATFORM", "offscreen"}}, prog + "/../app.log"));
  auto posts = [&] {
    int n = 0;
    for (const std::string& line : server.Log()) n += line.rfind("POST ", 0) == 0;
    return n;
  };
  // Three requests for the manifest: trvRecorder, the updater, and trvRecorder once restarted.
  ASSERT_TRUE(WaitFor([&] { return posts() >= 3; }, 150000)) << "the restarted program checks again";
  EXPECT_FALSE(app.Running()) << "the first copy ended by itself";

  const std::vector<std::string> log = server.Log();
  ASSERT_GE(log.size(), 7u);
  EXPECT_EQ(log[0], std::string("POST ") + update::kProgramFilesEndpoint + " mac=");
  EXPECT_EQ(log[1], std::string("GET ") + update::kProgramFilesEndpoint + ".sig ");
  // The updater asks again for itself, then fetches both files in manifest order.
  EXPECT_EQ(log[2], std::string("POST ") + update::kProgramFilesEndpoint + " mac=");
  EXPECT_EQ(log[3], std::string("GET ") + update::kProgramFilesEndpoint + ".sig ");
  EXPECT_EQ(log[4], "GET /files/trvRecorder ");
  EXPECT_EQ(log[5], "GET /files/trvRecorderUpdate ");
  EXPECT_EQ(log[6], std::string("POST ") + update::kProgramFilesEndpoint + " mac=");
  const std::string installed = ReadFileBytes(prog + "/installed.xml");
  EXPECT_NE(installed.find("<installed serial=\"2\">"), std::string::npos) << installed;
  EXPECT_NE(installed.find("file=\"trvRecorder\" version=\"2.0.0.1\" sha256=\"" + Sha256Hex(program)), std::string::npos);
  EXPECT_EQ(Sha256Hex(ReadFileBytes(prog + "/trvRecorderUpdate")), Sha256Hex(updater));

  // trvRecorder runs again: its single-instance lock is held by a live process.
  QLockFile lock(QString::fromStdString(platform::InstanceLockPath("trvRecorder")));
  EXPECT_FALSE(lock.tryLock(0));
  qint64 pid = 0;
  QString host, appName;
  ASSERT_TRUE(lock.getLockInfo(&pid, &host, &appName));
  EXPECT_GT(pid, 0);
  // Give the restarted program time to finish its own check, then end it.
  WaitFor([&] { return server.Log().size() >= 8; }, 10000);
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
  // The updater closes by itself after its countdown.
  QLockFile updaterLock(update::InstallLockPath(QString::fromStdString(prog)));
  updaterLock.setStaleLockTime(0);
  EXPECT_TRUE(WaitFor([&] { return updaterLock.tryLock(0); }, 20000));
}

}  // namespace
}  // namespace trv::test
