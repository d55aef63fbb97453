#pragma once
// A real X server (Xvfb) and a QApplication on it for the recording GUI tests, with the pointer
// and keyboard driven through xdotool as a user would.
#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <memory>
#include <string>

#include "RecordingHostWindow.h"
#include "TestServers.h"

// Readable Qt texts in assertion messages.
inline std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace trv::test {

// Xvfb offers only its own size as a display mode; the test adds 1024 x 768 as a user would
// with xrandr --newmode / --addmode.
inline bool AddDisplayMode(int width, int height) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return false;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* res = xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, root), nullptr);
  bool ok = false;
  if (res && xcb_randr_get_screen_resources_outputs_length(res) > 0) {
    const xcb_randr_output_t output = xcb_randr_get_screen_resources_outputs(res)[0];
    const std::string name = std::to_string(width) + "x" + std::to_string(height) + "_test";
    xcb_randr_mode_info_t info{};
    info.width = static_cast<uint16_t>(width);
    info.height = static_cast<uint16_t>(height);
    info.dot_clock = static_cast<uint32_t>(width) * height * 60;
    info.htotal = static_cast<uint16_t>(width);
    info.vtotal = static_cast<uint16_t>(height);
    info.name_len = static_cast<uint16_t>(name.size());
    auto* mode = xcb_randr_create_mode_reply(c, xcb_randr_create_mode(c, root, info, name.size(), name.c_str()), nullptr);
    if (mode) {
      ok = !xcb_request_check(c, xcb_randr_add_output_mode_checked(c, output, mode->mode));
      free(mode);
    }
  }
  free(res);
  xcb_disconnect(c);
  return ok;
}


class RecordingGuiTest : public ::testing::Test {
 protected:
  static constexpr int kScreenWidth = 1280;
  static constexpr int kScreenHeight = 1024;

  void SetUp() override {
    ASSERT_TRUE(xvfb_.Start(kScreenWidth, kScreenHeight, 24)) << "Xvfb did not start";
    display_ = std::make_unique<ScopedEnv>("DISPLAY", xvfb_.Display());
    platform_ = std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "recording-test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }

  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    Pump(50);
    app_.reset();
  }

  static void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(5);
    } while (t.elapsed() < ms);
  }

  static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
      if (t.elapsed() > timeoutMs) return false;
      Pump(20);
    }
    return true;
  }

  bool Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = RunCommand(argv, 20, {{"DISPLAY", xvfb_.Display()}});
    Pump(60);
    if (r.exitCode != 0) {
      std::string line;
      for (const std::string& a : argv) line += a + " ";
      ADD_FAILURE() << line << "failed: " << r.exitCode << " " << r.err;
    }
    return r.exitCode == 0;
  }

  // Pointer moves go without xdotool's --sync: xdotool returns once the server has moved the
  // pointer anyway, and --sync to the place the pointer already is stalls for 15 s.
  bool Click(const QPoint& global) {
    return Xdo({"mousemove", std::to_string(global.x()), std::to_string(global.y())}) &&
           Xdo({"click", "1"});
  }

  bool ClickWidget(const QWidget* w) { return Click(w->mapToGlobal(w->rect().center())); }

  // A press, a few moves and a release: one stroke, or one drag of a handle.
  bool Drag(const QPoint& from, const QPoint& to, int steps = 8) {
    if (!Xdo({"mousemove", std::to_string(from.x()), std::to_string(from.y())})) return false;
    if (!Xdo({"mousedown", "1"})) return false;
    for (int i = 1; i <= steps; ++i) {
      const QPoint p = from + (to - from) * i / steps;
      if (!Xdo({"mousemove", std::to_string(p.x()), std::to_string(p.y())})) return false;
    }
    return Xdo({"mouseup", "1"});
  }

  // What the X server shows.
  static QImage GrabScreen() {
    Pump(100);
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  }

  XvfbServer xvfb_;
  std::unique_ptr<ScopedEnv> display_;
  std::unique_ptr<ScopedEnv> platform_;
  std::unique_ptr<QApplication> app_;
};

// With the tests' stand-in for the main window, which holds the page and the record buttons.
class RecordingHostTest : public RecordingGuiTest {
 protected:
  void ShowHost(int x, int y, int width, int height) {
    host_ = std::make_unique<TRecordingHostWindow>();
    host_->setGeometry(x, y, width, height);
    host_->show();
    ASSERT_TRUE(WaitFor([&] { return host_->isVisible() && host_->Page()->width() > 0; }));
    Pump(300);
  }
  void TearDown() override {
    host_.reset();
    RecordingGuiTest::TearDown();
  }

  std::unique_ptr<TRecordingHostWindow> host_;
};

}  // namespace trv::test
