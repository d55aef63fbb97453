/*
 * Starts a desktop calculator as a separate process and, on X11, polls for its first viewable
 * window to keep it on top. Start() returns before that window exists; keptOnTop reports it later.
 * The poll timer belongs to the launcher, so deleting the launcher ends the search but not the
 * calculator.
 */
#include "CalculatorUnit.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

#include "XDesktopWindows.h"

namespace trv::desktop {
namespace {
constexpr int kFindWindowMs = 10000;
constexpr int kPollMs = 100;
}  // namespace

QString CalculatorProgram() {
  // The order is the preference: the first program found wins.
  for (const char* c : {"gnome-calculator", "kcalc", "galculator", "mate-calc", "qalculate-gtk", "xcalc"}) {
    const QString path = QStandardPaths::findExecutable(QLatin1String(c));
    if (!path.isEmpty()) return path;
  }
  return {};
}

bool TCalculatorLauncher::Start(const QString& program, const QStringList& args) {
  if (program.isEmpty()) return false;
  qint64 pid = 0;
  // Detached: the calculator is the teacher's and outlives a closed lesson.
  if (!QProcess::startDetached(program, args, QString(), &pid) || pid <= 0) return false;
  pid_ = pid;
  // On other platforms the start still succeeds, but keptOnTop is never emitted.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  auto* poll = new QTimer(this);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  // The pid is captured by value, so a second Start() that overwrites pid_ leaves this search on
  // its own process.
  connect(poll, &QTimer::timeout, this, [this, poll, clock, pid] {
    for (uint32_t w : platform::WindowsOfProcess(pid)) {
      if (!platform::WindowViewable(w)) continue;
      if (platform::SetStayOnTop(w, true)) emit keptOnTop(pid, w);
      poll->deleteLater();
      return;
    }
    if (clock->elapsed() > kFindWindowMs) poll->deleteLater();
  });
  poll->start(kPollMs);
  return true;
}

}  // namespace trv::desktop
