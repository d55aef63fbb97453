#pragma once
// One X server (Xvfb) and one QApplication per test program, optionally with a private
// PulseAudio server, and the helpers that keep the event loop going while a test waits.
// A program registers it once:
//   auto* const g_env = test::AddDisplayEnvironment(1280, 800, "my_test");
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QAbstractButton>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "TestServers.h"

namespace trv::test {

class DisplayEnvironment : public ::testing::Environment {
 public:
  // The screen is width x height; `name` is the program's name as the application sees it.
  DisplayEnvironment(int width, int height, const char* name, bool withSound = false)
      : width_(width), height_(height), withSound_(withSound), name_(name) {}

  void SetUp() override {
    ASSERT_TRUE(xvfb.Start(width_, height_)) << "Xvfb did not start";
    if (withSound_) {
      ASSERT_TRUE(pulse.Start()) << "PulseAudio did not start";
    }
    setenv("DISPLAY", xvfb.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (withSound_) setenv("PULSE_SERVER", pulse.ServerAddress().c_str(), 1);
    BeforeApplication();
    if (::testing::Test::HasFatalFailure()) return;
    argv_[0] = name_.data();
    app = new QApplication(argc_, argv_);
  }
  void TearDown() override {
    delete app;
    app = nullptr;
    if (withSound_) pulse.Stop();
    xvfb.Stop();
  }

  XvfbServer xvfb;
  PulseServer pulse;  // started only with sound
  QApplication* app = nullptr;

 protected:
  // Runs once the servers are up and the environment points at them, before the application.
  virtual void BeforeApplication() {}

 private:
  int width_, height_;
  bool withSound_;
  std::string name_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
};

// Registers the program's display environment with GoogleTest; Env may derive from
// DisplayEnvironment to prepare more before the application starts.
template <class Env = DisplayEnvironment, class... Args>
Env* AddDisplayEnvironment(Args&&... args) {
  return static_cast<Env*>(::testing::AddGlobalTestEnvironment(new Env(std::forward<Args>(args)...)));
}

// Processes events until done() holds or ms milliseconds pass; returns done().
template <typename F>
bool PumpUntil(F done, int ms = 30000) {
  for (int waited = 0; waited < ms; waited += 10) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Processes events for ms milliseconds.
inline void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

// Sends a mouse event to w at the local point, as if the left button (buttons held) were used.
inline void SendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  const QPoint global = w->mapToGlobal(local);
  QMouseEvent e(type, QPointF(local), QPointF(global), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// The first showing top-level window of type T (with this object name when one is given).
template <typename T>
T* VisibleTopLevel(const QString& objectName = {}) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = qobject_cast<T*>(w); t && t->isVisible() && (objectName.isEmpty() || t->objectName() == objectName))
      return t;
  return nullptr;
}

// Answers the next open-file dialog with files (none: cancels it), as a teacher types the names
// and presses "Open". Armed before the dialog opens, since the dialog runs its own event loop.
// A dialog still loading its folder may ignore an early answer or answer it with a "file not
// found" box: the names are typed again on every tick, and such a box closed, until the dialog
// has closed. `seen`, when given, sees the dialog once, before it is answered.
inline void AnswerFileDialog(const QStringList& files, std::function<void(QFileDialog*)> seen = {}) {
  struct State {
    QPointer<QFileDialog> dialog;
    bool latched = false;
    bool acceptQueued = false;
  };
  auto state = std::make_shared<State>();
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, files, seen, state] {
    if (!state->latched) {
      state->dialog = VisibleTopLevel<QFileDialog>();
      if (!state->dialog) return;  // not open yet
      state->latched = true;
      if (seen) seen(state->dialog);
    }
    QFileDialog* d = state->dialog;
    if (!d || !d->isVisible()) {
      timer->deleteLater();  // answered
      return;
    }
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && box->parentWidget() == d) {
        box->accept();
        return;
      }
    if (files.isEmpty()) {
      d->reject();
      return;
    }
    if (state->acceptQueued) return;
    d->setDirectory(QFileInfo(files.first()).absolutePath());
    QStringList names;
    for (const QString& f : files)
      names << (files.size() > 1 ? "\"" + QFileInfo(f).fileName() + "\"" : QFileInfo(f).fileName());
    if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setText(names.join(' '));
    // Queued, as the "Open" button's click arrives: a box it raises then runs outside this tick.
    state->acceptQueued = true;
    QMetaObject::invokeMethod(
        d,
        [d, state] {
          state->acceptQueued = false;
          static_cast<QDialog*>(d)->accept();
        },
        Qt::QueuedConnection);
  });
  timer->start(50);
}

// Closes the next message box with `button`, keeping its text.
inline void AnswerMessageBox(QString* text, QMessageBox::StandardButton button) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, text, button] {
    auto* box = VisibleTopLevel<QMessageBox>();
    if (!box) return;
    timer->stop();
    timer->deleteLater();
    if (text) *text = box->text();
    box->button(button)->click();
  });
  timer->start();
}

// Every file below dir, hidden ones included.
inline QStringList FilesIn(const QString& dir) {
  QStringList out;
  QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) out << it.next();
  return out;
}

}  // namespace trv::test
