#pragma once
// Waiting on the GUI thread while its event loop keeps running (paints, timers, sockets).
#include <functional>

namespace trv {

// Runs the event loop for ms milliseconds.
void WaitPumping(int ms);
// Runs the event loop until done() holds or ms milliseconds have passed; returns done().
bool WaitPumpingUntil(const std::function<bool()>& done, int ms);

}  // namespace trv
