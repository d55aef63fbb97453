// Program files half swapped in when the installing process died (a toolkit fetch or an updater
// killed mid-swap): the next start of trvRecorder puts the program folder back byte for byte
// before it uses it, but only the one running copy does, and never while someone installs. The
// one running copy is one per data folder, whatever runtime folder each copy is started with.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLockFile>
#include <QString>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Paths.h"
#include "UpdateInstall.h"
#include "UpdateTestServer.h"

namespace trv::update {
namespace {

namespace fs = std::filesystem;
using test::WaitFor;

// The folder byte for byte, without the program itself (compared by its hash: it is large) and
// without an install lock held meanwhile.
std::map<std::string, std::string> Picture(const std::string& folder) {
  auto picture = test::FolderPicture(folder);
  picture.erase(kInstallLockName);
  if (auto it = picture.find("trvRecorder"); it != picture.end()) it->second = test::Sha256Hex(it->second);
  return picture;
}

bool HasStagingFolder(const std::string& folder) {
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(kStagingPrefix, 0) == 0) return true;
  return false;
}

class InterruptedInstall : public testing::Test {
 protected:
  void SetUp() override {
    prog_ = test::MakeTempDir("prog");
    test::WriteFileBytes(prog_ + "/libplay.so", "old player", 0644);
    test::WriteFileBytes(prog_ + "/codec.dat", "old codec", 0644);
    test::WriteFileBytes(prog_ + "/installed.xml", "<installed serial=\"1\"/>");
  }

  // A toolkit install of three files into the program folder that a crash ends after two swaps:
  // a replaced file, a new file in a new folder; the third file and installed.xml never come.
  void CrashHalfwayThroughAnInstall() {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TUpdateStaging staging(QString::fromStdString(prog_));
      test::WriteFileBytes(staging.FileFor(0).toStdString(), "new player", 0600);
      test::WriteFileBytes(staging.FileFor(1).toStdString(), "new plugin", 0600);
      test::WriteFileBytes(staging.FileFor(2).toStdString(), "new codec", 0600);
      staging.AfterSwap = [](size_t swapped) {
        if (swapped == 2) ::_exit(0);
      };
      staging.Commit({{QStringLiteral("libplay.so"), staging.FileFor(0)},
                      {QStringLiteral("plugins/p.so"), staging.FileFor(1)},
                      {QStringLiteral("codec.dat"), staging.FileFor(2)}},
                     "<installed serial=\"3\"/>", nullptr);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not stop halfway";
    const auto half = Picture(prog_);
    ASSERT_EQ(half.at("libplay.so"), std::to_string(0644) + ":new player") << "the crash came after the swaps";
    ASSERT_EQ(half.at("plugins/p.so"), std::to_string(0644) + ":new plugin");
    ASSERT_EQ(half.at("codec.dat"), std::to_string(0644) + ":old codec");
    ASSERT_TRUE(HasStagingFolder(prog_));
  }

  // The built program, as installed in the program folder.
  void InstallProgram() {
    std::error_code ec;
    fs::create_hard_link(test::BinDir() + "/trvRecorder", prog_ + "/trvRecorder", ec);
    if (ec) fs::copy_file(test::BinDir() + "/trvRecorder", prog_ + "/trvRecorder");
  }

  std::string prog_;
};

TEST_F(InterruptedInstall, TheNextStartOfTheProgramPutsTheFolderBack) {
  InstallProgram();
  const auto before = Picture(prog_);
  CrashHalfwayThroughAnInstall();
  if (HasFatalFailure()) return;

  test::ChildProcess app;
  ASSERT_TRUE(app.Start({prog_ + "/trvRecorder"}, {{"QT_QPA_PLATFORM", "offscreen"}}, test::TestRoot() + "/app.log"));
  EXPECT_TRUE(WaitFor([&] { return !HasStagingFolder(prog_); }, 60000)) << "the leftovers were never cleared";
  EXPECT_TRUE(app.Running()) << "the program runs on";
  EXPECT_EQ(Picture(prog_), before);
  app.Stop();
}

TEST_F(InterruptedInstall, ASecondCopyOfTheProgramTouchesNothing) {
  InstallProgram();
  CrashHalfwayThroughAnInstall();
  if (HasFatalFailure()) return;
  const auto half = Picture(prog_);
  // The running copy (here the test) holds the single-instance lock; the copy started now says so
  // in its message box and ends with it.
  ASSERT_TRUE(platform::MakeFolders(platform::DataFolder()));
  QLockFile running(QString::fromStdString(platform::InstanceLockPath("trvRecorder")));
  ASSERT_TRUE(running.tryLock(0));
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start());
  test::ChildProcess app;
  ASSERT_TRUE(app.Start({prog_ + "/trvRecorder"}, {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", xvfb.Display()}},
                        test::TestRoot() + "/app.log"));
  const auto boxShown = [&] {
    return test::RunCommand({"xdotool", "search", "--name", "^MirevoV"}, 10, {{"DISPLAY", xvfb.Display()}}).exitCode == 0;
  };
  ASSERT_TRUE(WaitFor(boxShown, 60000)) << "the second copy never showed its message";
  EXPECT_EQ(Picture(prog_), half);
  app.Stop();
}

// Copies started with other runtime folders (another login session, a terminal without
// XDG_RUNTIME_DIR) share the data folder: the second one must refuse to start, or its start
// clears the first one's working files (ink, imported pages) under the open lesson.
TEST_F(InterruptedInstall, ACopyFromAnotherSessionLeavesTheRunningLessonsFilesAlone) {
  InstallProgram();
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.Start());
  // Shown windows only: a copy makes its main window's X window before it first shows it, and
  // clears the last run's working files only as it first shows it.
  const auto windowsOf = [&](const test::ChildProcess& app) {
    return test::RunCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.Pid()), "--name",
                             "^MirevoV"},
                            10, {{"DISPLAY", xvfb.Display()}})
        .out;
  };
  const std::string runtime1 = test::MakeTempDir("run1"), runtime2 = test::MakeTempDir("run2");
  test::ChildProcess first;
  ASSERT_TRUE(first.Start({prog_ + "/trvRecorder"},
                          {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", xvfb.Display()}, {"XDG_RUNTIME_DIR", runtime1}},
                          test::TestRoot() + "/first.log"));
  ASSERT_TRUE(WaitFor([&] { return !windowsOf(first).empty(); }, 60000)) << "the first copy never showed its window";
  const std::string ink = platform::FilesFolder() + "Ink1.bmp";
  test::WriteFileBytes(ink, "the open lesson's ink");

  test::ChildProcess second;
  ASSERT_TRUE(second.Start({prog_ + "/trvRecorder"},
                           {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", xvfb.Display()}, {"XDG_RUNTIME_DIR", runtime2}},
                           test::TestRoot() + "/second.log"));
  ASSERT_TRUE(WaitFor([&] { return !windowsOf(second).empty(); }, 60000)) << "the second copy showed nothing";
  EXPECT_EQ(test::ReadFileBytes(ink), "the open lesson's ink");
  // Its window is the warning; the first copy and its lesson go on.
  EXPECT_TRUE(first.Running());
  second.Stop();
  first.Stop();
}

TEST_F(InterruptedInstall, IsUndoneOnlyWhileNoOneInstalls) {
  const auto before = Picture(prog_);
  CrashHalfwayThroughAnInstall();
  if (HasFatalFailure()) return;
  const auto half = Picture(prog_);
  {
    // An updater at work holds the install lock: its staging folder is not a leftover.
    QLockFile updater(InstallLockPath(QString::fromStdString(prog_)));
    ASSERT_TRUE(updater.tryLock(0));
    EXPECT_FALSE(UndoInterruptedInstall(QString::fromStdString(prog_)));
    EXPECT_EQ(Picture(prog_), half);
  }
  EXPECT_TRUE(UndoInterruptedInstall(QString::fromStdString(prog_)));
  EXPECT_EQ(Picture(prog_), before);
}

}  // namespace
}  // namespace trv::update
