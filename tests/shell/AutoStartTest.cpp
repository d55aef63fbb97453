// The autostart entry: written where the session looks for it, valid for desktop-file-validate,
// launching the very program it names (also from folders whose names need quoting), and gone
// when switched off.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "AutoStartUnit.h"
#include "TestServers.h"

namespace {

using trv::test::RunCommand;

std::string ReadText(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A program that records that it ran by writing the marker file.
void WriteMarkerProgram(const std::string& program, const std::string& marker) {
  std::ofstream out(program);
  out << "#!/bin/sh\necho ran > '" << marker << "'\n";
  out.close();
  ::chmod(program.c_str(), 0755);
}

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 200 && !Exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return Exists(path);
}

struct ProgramFolder {
  const char* name;    // of the test case
  const char* folder;  // inside the test's private folder
  bool launch;         // launched for real through the entry; the launcher used here mishandles %%
};

class AutoStartEntry : public testing::TestWithParam<ProgramFolder> {};

TEST_P(AutoStartEntry, WrittenValidLaunchesTheProgramAndRemoved) {
  const std::string folder = trv::test::MakeTempDir("prog") + "/" + GetParam().folder;
  ASSERT_EQ(RunCommand({"mkdir", "-p", folder}).exitCode, 0);
  const std::string program = folder + "/trvRecorder";
  const std::string marker = trv::test::MakeTempDir("marker") + "/ran";
  WriteMarkerProgram(program, marker);

  const std::string entry = trv::shell::AutoStartFilePath();
  EXPECT_EQ(entry, std::string(std::getenv("XDG_CONFIG_HOME")) + "/autostart/trvRecorder.desktop");
  ASSERT_TRUE(trv::shell::SetAutoStart(true, program));
  ASSERT_TRUE(trv::shell::AutoStartEntryExists());

  const auto v = RunCommand({"desktop-file-validate", entry}, 30);
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err << ReadText(entry);
  EXPECT_NE(ReadText(entry).find("\nExec=" + trv::shell::DesktopExecArgument(program) + "\n"), std::string::npos);

  if (GetParam().launch) {
    // The session starts the entry as a desktop launcher does; the program it starts must be ours.
    const auto r = RunCommand({"gio", "launch", entry}, 30, {{"DBUS_SESSION_BUS_ADDRESS", ""}});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(WaitForFile(marker)) << "the entry did not start " << program;
  }

  // Written again (the box ticked twice) it is replaced whole, with no work file left behind.
  ASSERT_TRUE(trv::shell::SetAutoStart(true, program));
  const auto ls = RunCommand({"ls", "-A", trv::shell::AutoStartFolder()});
  EXPECT_EQ(ls.out, "trvRecorder.desktop\n");

  ASSERT_TRUE(trv::shell::SetAutoStart(false, program));
  EXPECT_FALSE(Exists(entry));
  EXPECT_TRUE(trv::shell::SetAutoStart(false, program)) << "removing an absent entry is no failure";
}

INSTANTIATE_TEST_SUITE_P(Folders, AutoStartEntry,
                         testing::Values(ProgramFolder{"Plain", "bin", true},
                                         ProgramFolder{"Space", "my programs", true},
                                         ProgramFolder{"ShellCharacters", "a $HOME \"q\" `x`", true},
                                         ProgramFolder{"BackslashPercent", "back\\slash 100%", false}),
                         [](const testing::TestParamInfo<ProgramFolder>& i) { return std::string(i.param.name); });

TEST(AutoStart, RefusesAProgramThatIsNotAnAbsolutePath) {
  EXPECT_FALSE(trv::shell::SetAutoStart(true, "trvRecorder"));
  EXPECT_FALSE(trv::shell::SetAutoStart(true, ""));
  EXPECT_FALSE(trv::shell::SetAutoStart(true, "/usr/bin/x\n[Desktop Entry]"));
  EXPECT_FALSE(trv::shell::AutoStartEntryExists());
}

TEST(AutoStart, FollowsXdgConfigHomeAndFallsBackToHome) {
  const std::string saved = std::getenv("XDG_CONFIG_HOME");
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(trv::shell::AutoStartFolder(), std::string(std::getenv("HOME")) + "/.config/autostart");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(trv::shell::AutoStartFolder(), std::string(std::getenv("HOME")) + "/.config/autostart");
  ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
