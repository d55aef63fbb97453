// trvRecorder killed with SIGKILL in the middle of a lesson and a recording, then started again:
// it offers the autosaved lesson back before anything is removed, restores both sections it had
// ink on, and names the recording that was cut short, which still plays.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <sstream>
#include <thread>

#include "AppUnderTest.h"
#include "LessonFile.h"
#include "Paths.h"
#include "TestServers.h"

namespace trv {
namespace {

using test::ChildProcess;
using test::RunCommand;

std::string ProgramPath() { return test::BinDir() + "/trvRecorder"; }
std::string AutosaveFolder() { return platform::DataFolder() + "autosave/"; }

template <typename F>
bool WaitFor(F done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// Opaque pixels of a section's ink in the autosaved lesson, or -1 when it cannot be read yet.
std::vector<int> InkedPixels(const std::string& path) {
  wb::TLesson lesson;
  QString error;
  if (!wb::ReadLessonFile(path, test::MakeTempDir("read"), lesson, error)) return {};
  std::vector<int> out;
  for (const wb::TLessonSection& s : lesson.sections) {
    int n = 0;
    const QImage& ink = s.canvas.ink;
    for (int y = 0; y < ink.height(); ++y)
      for (int x = 0; x < ink.width(); ++x) n += qAlpha(ink.pixel(x, y)) > 128 ? 1 : 0;
    out.push_back(n);
  }
  return out;
}

class LessonRecoveryApp : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(test::StartAccessibleSession(xvfb_, dbus_, atspi_, env_, 1024, 700));
    ASSERT_TRUE(pulse_.Start());
    env_["PULSE_SERVER"] = pulse_.ServerAddress();
    test::ChooseMicrophoneBeforeStart();
  }
  int Atspi(const std::string& command, const std::string& name, int timeoutSec = 20, const std::string& window = "") {
    auto r = test::AtspiPress(env_, app_.Pid(), command, name, timeoutSec, window);
    if (r.exitCode != 0) {
      auto all = test::AtspiShowingNames(env_);
      ADD_FAILURE() << command << " " << name << ": " << r.err << "\nshowing controls:\n" << all.out << all.err;
    }
    return r.exitCode;
  }
  // The showing control's rectangle on the screen.
  bool Extents(const std::string& name, int& x, int& y, int& w, int& h) {
    auto r = test::AtspiPress(env_, app_.Pid(), "extents", name, 20);
    std::istringstream in(r.out);
    return r.exitCode == 0 && static_cast<bool>(in >> x >> y >> w >> h);
  }
  // A pen stroke across the shown canvas with the real mouse, at height fraction f.
  void Stroke(double f) {
    int x, y, w, h;
    ASSERT_TRUE(Extents("画布", x, y, w, h));
    const int y0 = y + static_cast<int>(h * f);
    std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(x + 40), std::to_string(y0), "mousedown", "1"};
    for (int i = 1; i <= 10; ++i)
      for (const std::string& s : {std::string("mousemove"), std::to_string(x + 40 + i * 30), std::to_string(y0 + i)})
        argv.push_back(s);
    argv.insert(argv.end(), {"mouseup", "1"});
    ASSERT_EQ(RunCommand(argv, 20, env_).exitCode, 0);
  }
  void StartApp(const std::string& log) {
    ASSERT_TRUE(app_.Start({ProgramPath()}, env_, test::TestRoot() + "/" + log));
  }

  test::XvfbServer xvfb_;
  ChildProcess dbus_, atspi_;
  test::PulseServer pulse_;
  std::map<std::string, std::string> env_;
  ChildProcess app_;
};

TEST_F(LessonRecoveryApp, KilledRunComesBackWithBothSectionsAndNamesTheRecording) {
  ASSERT_NO_FATAL_FAILURE(StartApp("first.log"));
  ASSERT_EQ(Atspi("find", "第 1 节", 60), 0);
  const std::string autosave = AutosaveFolder() + "lesson.trvlesson";

  // Ink on the first section; the change of section saves it. The pen is chosen a moment after
  // the window shows, so the stroke is drawn again until it is in the autosave.
  std::vector<int> ink;
  ASSERT_TRUE(WaitFor(
      [&] {
        Stroke(0.3);
        if (Atspi("press", "下节") != 0 || Atspi("press", "上节") != 0) return false;
        return WaitFor([&] { ink = InkedPixels(autosave); return !ink.empty() && ink[0] > 0; }, 3000);
      },
      60000))
      << "the first section's ink never reached the autosave";
  ASSERT_EQ(Atspi("press", "下节"), 0);
  ASSERT_NO_FATAL_FAILURE(Stroke(0.6));
  ASSERT_EQ(Atspi("press", "上节"), 0);
  ASSERT_TRUE(WaitFor([&] { ink = InkedPixels(autosave); return ink.size() == 3 && ink[0] > 0 && ink[1] > 0; }, 30000))
      << "both sections' ink never reached the autosave";

  // A recording runs when the program dies.
  ASSERT_EQ(Atspi("press", "开始录课"), 0);
  ASSERT_EQ(Atspi("press", "开始录课", 20, "录课区域"), 0);
  std::string recording;
  ASSERT_TRUE(WaitFor(
      [&] {
        QFile marker(QString::fromStdString(AutosaveFolder() + "recording"));
        if (!marker.open(QIODevice::ReadOnly)) return false;
        recording = QString::fromUtf8(marker.readAll()).trimmed().toStdString();
        return QFileInfo(QString::fromStdString(recording)).size() > 20000;
      },
      30000))
      << "no recording under way";

  ASSERT_EQ(::kill(app_.Pid(), SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return !app_.Running(); }, 10000));

  ASSERT_NO_FATAL_FAILURE(StartApp("second.log"));
  ASSERT_EQ(Atspi("find", "上次的课件没有正常关闭，是否恢复？", 60), 0);
  ASSERT_EQ(Atspi("press", "是"), 0);
  ASSERT_EQ(Atspi("find", "上次录课意外中断，视频已保存：" + recording, 60), 0);
  ASSERT_EQ(Atspi("press", "确定"), 0);
  const auto streams = test::ProbeStreams(recording);
  bool video = false;
  for (const auto& s : streams) video = video || s.Get("codec_name") == "h264";
  EXPECT_TRUE(video) << "the interrupted recording holds no playable video";

  // What the window now shows is what the killed run had: its next autosave holds the same ink.
  QFile::remove(QString::fromStdString(autosave));
  ASSERT_EQ(Atspi("press", "下节"), 0);
  std::vector<int> again;
  ASSERT_TRUE(WaitFor([&] { again = InkedPixels(autosave); return again.size() == 3; }, 30000));
  EXPECT_EQ(again, ink);
}

}  // namespace
}  // namespace trv
