/*
 * Blocks the caller inside a nested event loop, so other slots can run, and even call back into
 * the caller's object, before the wait returns.
 */
#include "WaitPumping.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace trv {

void WaitPumping(int ms) {
  QEventLoop loop;
  QTimer::singleShot(std::max(0, ms), &loop, &QEventLoop::quit);
  loop.exec();
}

bool WaitPumpingUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    // Asks once more, so a condition that came true at the deadline still counts.
    if (t.elapsed() >= ms) return done();
    WaitPumping(10);
  }
  return true;
}

}  // namespace trv
