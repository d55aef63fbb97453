// trvRecorder driven as a teacher would: controls pressed by their names through AT-SPI, the
// formula typed with xdotool, the screen looked at through a screenshot.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "SettingsUnit.h"
#include "AppUnderTest.h"
#include "TestServers.h"

namespace trv {
namespace {

using test::ChildProcess;
using test::RunCommand;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class TextFormulaApp : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::StartAccessibleSession(xvfb_, dbus_, atspi_, env_, 1280, 860));
    test::ChooseMicrophoneBeforeStart();
    ASSERT_TRUE(app_.Start({test::BinDir() + "/trvRecorder"}, env_, test::TestRoot() + "/app.log"));
    ASSERT_EQ(Atspi("find", "第 1 节", 60), 0) << "the program did not come up";
  }
  void TearDown() override { app_.Stop(); }

  int Atspi(const std::string& command, const std::string& name, int timeoutSec = 15) {
    auto r = test::AtspiPress(env_, app_.Pid(), command, name, timeoutSec);
    if (r.exitCode != 0) {
      auto all = test::AtspiShowingNames(env_);
      ADD_FAILURE() << command << " " << name << ": " << r.err << "\nshowing controls:\n" << all.out << all.err;
    }
    return r.exitCode;
  }
  void XDo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(RunCommand(argv, 20, env_).exitCode, 0);
  }
  QImage Screenshot(const std::string& name) {
    const std::string file = test::TestRoot() + "/" + name + ".png";
    const auto r = RunCommand({"/usr/bin/import", "-window", "root", file}, 30, env_);
    QImage shot(QString::fromStdString(file));
    EXPECT_FALSE(shot.isNull()) << "no screenshot: " << r.err;
    return shot;
  }
  // Screenshots until seen(shot) holds, 30 s at most; the last one.
  QImage ScreenshotWhen(const std::string& name, const std::function<bool(const QImage&)>& seen) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QImage shot = Screenshot(name);
    while (!seen(shot) && std::chrono::steady_clock::now() < end) {
      SleepMs(100);
      shot = Screenshot(name);
    }
    return shot;
  }

  test::XvfbServer xvfb_;
  ChildProcess dbus_, atspi_, app_;
  std::map<std::string, std::string> env_;
};

int RedPixels(const QImage& img, const QRect& r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom() && y < img.height(); ++y)
    for (int x = r.left(); x <= r.right() && x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == 0xFF0000) ++n;
  return n;
}

TEST_F(TextFormulaApp, TeacherPutsARedFormulaOnTheSection) {
  ASSERT_EQ(Atspi("press", "红色"), 0);
  SleepMs(500);
  ASSERT_EQ(Atspi("press", "附 件"), 0);
  ASSERT_EQ(Atspi("press", "公式"), 0);
  ASSERT_EQ(Atspi("find", "公式编辑器"), 0);
  SleepMs(300);
  XDo({"type", "--delay", "40", "\\frac{a}{b}"});
  ASSERT_EQ(Atspi("press", "确 定(O)"), 0);
  ASSERT_EQ(Atspi("gone", "公式编辑器", 30), 0) << "the editor closes once the formula is typeset";
  EXPECT_EQ(ReadSetting(keys::ItemSaveRecentlyLatexValue), "\\frac{a}{b}");
  // The formula lands at (10, 10) of the canvas.
  const QImage formula =
      ScreenshotWhen("formula", [](const QImage& s) { return RedPixels(s, QRect(66 + 10, 63 + 10, 90, 90)) > 30; });
  EXPECT_GT(RedPixels(formula, QRect(66 + 10, 63 + 10, 90, 90)), 30) << "the fraction is drawn in red";
  const QDir temp(QString::fromLocal8Bit(qgetenv("TMPDIR")));
  EXPECT_TRUE(temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).filter("formula").isEmpty());
  EXPECT_TRUE(temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).filter("equation").isEmpty());
}

TEST_F(TextFormulaApp, TeacherWritesATextBoxInRed) {
  // The first showing selects the pen a moment after the sections appear; a tool chosen before
  // that is replaced (seen at start-up under AT-SPI), so the teacher starts once it settled.
  SleepMs(3000);
  ASSERT_EQ(Atspi("press", "红色"), 0);
  SleepMs(500);
  ASSERT_EQ(Atspi("press", "文 字"), 0);
  SleepMs(500);
  // The canvas starts at (66, 63) of the full-screen window.
  XDo({"mousemove", "166", "163", "mousedown", "1"});
  SleepMs(100);
  XDo({"mousemove", "300", "200"});
  SleepMs(100);
  XDo({"mousemove", "466", "263", "mouseup", "1"});
  if (Atspi("find", "Memo") != 0) {
    Screenshot("no-editor");
    FAIL() << "the text-entry window did not open; see " << test::TestRoot() << "/no-editor.png";
  }
  XDo({"mousemove", "300", "200", "click", "1"});  // into the memo over the box
  SleepMs(200);
  XDo({"type", "--delay", "40", "abc"});
  SleepMs(300);
  ASSERT_EQ(Atspi("press", "确定"), 0);
  ASSERT_EQ(Atspi("gone", "Memo"), 0);
  XDo({"mousemove", "900", "600", "click", "1"});  // away from the box: no handles
  const QImage text = ScreenshotWhen("text", [](const QImage& s) { return RedPixels(s, QRect(166, 163, 300, 100)) > 30; });
  EXPECT_GT(RedPixels(text, QRect(166, 163, 300, 100)), 30) << "abc is shown in red";
  EXPECT_EQ(RedPixels(text, QRect(66, 270, 1200, 540)), 0) << "nothing below the box";
}

}  // namespace
}  // namespace trv
