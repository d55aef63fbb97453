// `cmake --install` into a private prefix: the three programs side by side in bin/, a launcher
// that passes desktop-file-validate and names the installed program, and the icons of the
// hicolor theme at their sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <fstream>
#include <sstream>
#include <string>

#include "TestServers.h"

namespace {

using trv::test::RunCommand;

std::string BuildDir() {
  std::string bin = trv::test::BinDir();  // <build>/bin
  return bin.substr(0, bin.size() - 4);
}

std::string ReadText(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of a key of the launcher, as written in the file.
std::string DesktopValue(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

// A plain prefix and one with a space, which the launcher must quote.
class Install : public testing::TestWithParam<const char*> {};

TEST_P(Install, PutsProgramsLauncherAndIconsUnderThePrefix) {
  const std::string prefix = trv::test::MakeTempDir("install") + "/" + GetParam();
  const auto r = RunCommand({"cmake", "--install", BuildDir(), "--prefix", prefix}, 120);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  for (const char* program : {"trvRecorder", "pagepress", "trvRecorderUpdate"}) {
    const std::string path = prefix + "/bin/" + program;
    EXPECT_EQ(access(path.c_str(), X_OK), 0) << path << " is missing or not executable";
  }

  const std::string launcher = prefix + "/share/applications/trvRecorder.desktop";
  const auto v = RunCommand({"desktop-file-validate", launcher}, 30);
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
  EXPECT_EQ(v.out + v.err, "") << "no warnings or hints either";
  const std::string text = ReadText(launcher);
  EXPECT_EQ(DesktopValue(text, "Exec"), "\"" + prefix + "/bin/trvRecorder\"");
  EXPECT_EQ(DesktopValue(text, "TryExec"), prefix + "/bin/trvRecorder");
  EXPECT_EQ(DesktopValue(text, "Icon"), "trvRecorder");

  for (int size : {48, 128, 256}) {
    const std::string icon = prefix + "/share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                             "/apps/trvRecorder.png";
    const QImage img(QString::fromStdString(icon));
    ASSERT_FALSE(img.isNull()) << icon;
    EXPECT_EQ(img.size(), QSize(size, size)) << icon;
    EXPECT_TRUE(img.hasAlphaChannel()) << icon << ": the corners are see-through";
  }
  const std::string svg = ReadText(prefix + "/share/icons/hicolor/scalable/apps/trvRecorder.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Prefixes, Install, testing::Values("usr", "my apps"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return info.index == 0 ? std::string("Plain") : std::string("WithASpace");
                         });

}  // namespace
