// A recording made through the real main window on a screen that the toolkit scales (Xft.dpi set
// on the X server): the file holds exactly what shows through the recording frame's hole. The
// truth is the X server's own picture of the screen (import -window root) at the frame's place.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <xcb/xcb.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include "DisplayEnvironment.h"
#include "DrawUnit.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "RecordingControlUnit.h"
#include "RecordingFrameGeometry.h"
#include "SettingsUnit.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"
#include "WindowsRectUnit.h"
#include "mainFormUnit.h"

namespace trv::shell {
namespace {

using test::RunCommand;

template <typename F>
bool PumpUntil(F done, int ms = 10000) {
  return test::PumpUntil(done, ms);
}

using test::Pump;

// The window's place and size in physical pixels, as the X server reports them.
QRect XWindowRect(const std::map<std::string, std::string>& env, WId window) {
  const auto r = RunCommand({"xwininfo", "-id", std::to_string(window)}, 20, env);
  int x = 0, y = 0, w = 0, h = 0;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    auto value = [&](const char* key, int& out) {
      const auto at = line.find(key);
      if (at != std::string::npos) out = std::stoi(line.substr(at + std::string(key).size()));
    };
    value("Absolute upper-left X:", x);
    value("Absolute upper-left Y:", y);
    value("Width:", w);
    value("Height:", h);
  }
  return QRect(x, y, w, h);
}

// Mean difference per colour channel between the recorded picture and the screen's physical
// rectangle r shrunk to the picture's size.
double Difference(const test::Picture& pic, const QImage& screen, const QRect& r) {
  const QImage crop = screen.copy(r)
                          .scaled(pic.width, pic.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      const unsigned char* p = pic.At(x, y);
      const QRgb c = crop.pixel(x, y);
      sum += std::abs(p[0] - qRed(c)) + std::abs(p[1] - qGreen(c)) + std::abs(p[2] - qBlue(c));
    }
  return sum / (3.0 * pic.width * pic.height);
}

class ScreenScale : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (QCoreApplication::instance()) GTEST_SKIP() << "one screen scale per process (CTest runs each case alone)";
    ASSERT_TRUE(xvfb_.Start(1600, 1000)) << "Xvfb did not start";
    env_ = {{"DISPLAY", xvfb_.Display()}};
    setenv("DISPLAY", xvfb_.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The X server resets, forgetting the root's properties, when its last client leaves: one
    // stays connected until the toolkit has read them.
    holder_ = xcb_connect(xvfb_.Display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(holder_), 0);
    // What a desktop's settings daemon does for a scaled screen: Xft.dpi in the root's resources.
    const std::string resources = "Xft.dpi:\t" + std::to_string(GetParam()) + "\n";
    const auto r = RunCommand({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", resources},
                              20, env_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    static int argc = 1;
    static char name[] = "screen_scale_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    form_.reset();
    app_.reset();
    if (holder_) xcb_disconnect(holder_);
    xvfb_.Stop();
  }

  test::XvfbServer xvfb_;
  xcb_connection_t* holder_ = nullptr;
  std::map<std::string, std::string> env_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<TmainForm> form_;
};

TEST_P(ScreenScale, RecordingCoversExactlyTheFramesInside) {
  const double dpr = GetParam() / 96.0;
  ASSERT_NEAR(QGuiApplication::primaryScreen()->devicePixelRatio(), dpr, 1e-6) << "the toolkit does not scale";

  const std::string folder = test::MakeTempDir("videos");
  WriteSetting(keys::SaveAsDirectory, folder);
  TLessonWiring* wiring = nullptr;
  ASSERT_TRUE(test::OpenLessonWindow(form_, wiring));
  wb::TWhiteboard& board = wiring->Board();

  // A grid of ink over the whole page, so that any misplaced or mis-sized grab shows.
  wb::TDrawForm& page = *board.CurrentSection();
  const QSize canvas = page.InkLayer.Bitmap.size();
  auto line = [&](QPoint a, QPoint b) {
    page.CanvasMouseDown(Qt::LeftButton, {}, a.x(), a.y(), 0);
    for (int i = 1; i <= 20; ++i) {
      const QPoint p = a + (b - a) * i / 20;
      page.CanvasMouseMove({}, p.x(), p.y(), 0);
    }
    page.CanvasMouseUp(Qt::LeftButton, {}, b.x(), b.y());
  };
  for (int x = 3; x < canvas.width(); x += 37) line({x, 1}, {x, canvas.height() - 1});
  for (int y = 3; y < canvas.height(); y += 29) line({1, y}, {canvas.width() - 1, y});
  line({1, 1}, {canvas.width() - 1, canvas.height() - 1});
  page.UpdateCanvas();

  TRecordingControl& recording = wiring->Recording();
  form_->UpdateCommands();
  form_->Action(QStringLiteral("actBeginClassRoom"))->trigger();  // the frame goes round the page
  Pump(300);
  recording.BeginRecord();
  ASSERT_TRUE(recording.IsRecording());
  TWindowsRectForm* frame = recording.Frame();
  // The pointer stays out of the picture, where the screenshot would not show it.
  RunCommand({"xdotool", "mousemove", "0", "0"}, 20, env_);
  Pump(1500);

  const QRect window = XWindowRect(env_, frame->winId());
  const QRect logical = frame->geometry();
  ASSERT_EQ(window.size(), QSize(qRound(logical.width() * dpr), qRound(logical.height() * dpr)))
      << "the frame window's physical size";
  const int margin = qRound(kFrameMargin * dpr);
  const QRect inside(window.x() + margin, window.y() + margin,
                     qRound((logical.width() - kFrameMargin) * dpr) - margin,
                     qRound((logical.height() - kFrameMargin) * dpr) - margin);
  const std::string shot = test::MakeTempDir("shot") + "/root.png";
  const auto r = RunCommand({"/usr/bin/import", "-window", "root", shot}, 60, env_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Pump(1500);
  recording.StopRecording();
  const std::string file = recording.LastFileName().toStdString();
  ASSERT_FALSE(file.empty());

  const auto streams = test::ProbeStreams(file);
  ASSERT_FALSE(streams.empty());
  const QRect inner = FrameInnerRect(logical);
  EXPECT_EQ(streams[0].Get("width"), std::to_string(inner.width() - inner.width() % 4));
  EXPECT_EQ(streams[0].Get("height"), std::to_string(inner.height() - inner.height() % 4));
  EXPECT_EQ(test::DecodeErrors(file), "");

  const test::Picture pic = test::ExtractFrame(file, 1.0);
  ASSERT_FALSE(pic.Empty());
  const QImage screen = QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(screen.size(), QSize(1600, 1000));
  // The picture's logical size lowered to multiples of 4 cuts the same share off the physical
  // inside at its right and bottom.
  const QRect expected(inside.topLeft(), QSize(qRound(pic.width * dpr), qRound(pic.height * dpr)));
  EXPECT_LE(std::abs(expected.width() - inside.width()), 4);
  double best = std::numeric_limits<double>::max();
  QPoint bestShift;
  for (int dy = -4; dy <= 4; ++dy)
    for (int dx = -4; dx <= 4; ++dx) {
      const double d = Difference(pic, screen, expected.translated(dx, dy));
      if (d < best) best = d, bestShift = QPoint(dx, dy);
    }
  const double atInside = Difference(pic, screen, expected);
  EXPECT_LE(std::abs(bestShift.x()), 1) << "the recording is shifted from the frame's inside";
  EXPECT_LE(std::abs(bestShift.y()), 1) << "the recording is shifted from the frame's inside";
  // At a fractional scale the recorder's shrinking and the reference's shrinking weigh thin ink
  // lines differently (about 15 at 110 dpi, under 6 at 120 dpi); a grab of the wrong rectangle
  // gives 40 and more.
  EXPECT_LT(atInside, 20.0) << "the recording does not show the frame's inside (best shift " << bestShift.x() << ","
                           << bestShift.y() << " with " << best << ")";
}

INSTANTIATE_TEST_SUITE_P(XftDpi, ScreenScale, testing::Values(120, 110),
                         [](const testing::TestParamInfo<int>& info) { return "Dpi" + std::to_string(info.param); });

}  // namespace
}  // namespace trv::shell
