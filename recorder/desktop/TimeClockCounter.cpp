/*
 * Measures run time as banked milliseconds plus the span still open, and formats it for the face.
 * Start opens a span, Pause closes and banks it, and the reading methods work the sum out on
 * demand. The caller passes in the current time, so nothing here reads a clock itself.
 */
#include "TimeClockCounter.h"

#include <algorithm>
#include <cstdio>

namespace trv::desktop {

void TTimeClockCounter::Start(Clock::time_point now) {
  // A second start must not move since_, or the time of the open span would be lost.
  if (running_) return;
  running_ = true;
  since_ = now;
}

void TTimeClockCounter::Pause(Clock::time_point now) {
  if (!running_) return;
  bankedMs_ += std::chrono::duration_cast<std::chrono::milliseconds>(now - since_).count();
  running_ = false;
}

void TTimeClockCounter::Reset(Clock::time_point now) {
  bankedMs_ = 0;
  // Without this a running count would still include its open span.
  since_ = now;
}

void TTimeClockCounter::SetCountDown(int64_t seconds, Clock::time_point now) {
  countDownMs_ = std::max<int64_t>(seconds, 0) * 1000;
  Reset(now);
}

int64_t TTimeClockCounter::ElapsedMs(Clock::time_point now) const {
  int64_t ms = bankedMs_;
  if (running_) ms += std::chrono::duration_cast<std::chrono::milliseconds>(now - since_).count();
  return std::max<int64_t>(ms, 0);
}

int64_t TTimeClockCounter::RemainingMs(Clock::time_point now) const {
  return std::max<int64_t>(countDownMs_ - ElapsedMs(now), 0);
}

std::string TTimeClockCounter::Text(Clock::time_point now) const {
  if (mode_ == TTimeClockMode::CountDown) return CountDownText(RemainingMs(now));
  return StopwatchText(ElapsedMs(now));
}

std::string StopwatchText(int64_t elapsedMs) {
  const int64_t hundredths = elapsedMs / 10;
  char buf[48];
  // For example 83450 ms is 8345 hundredths: 1 minute, 23 seconds and 45, shown as 01:23:045.
  std::snprintf(buf, sizeof buf, "%.2lld:%.2lld:%.3lld", static_cast<long long>(hundredths / 6000),
                static_cast<long long>(hundredths / 100 % 60), static_cast<long long>(hundredths % 100));
  return buf;
}

std::string CountDownText(int64_t remainingMs) {
  // Rounding up keeps 00:00:01 on show until nothing is left.
  const int64_t s = (std::max<int64_t>(remainingMs, 0) + 999) / 1000;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2lld:%.2lld:%.2lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
  return buf;
}

std::string ClockText(int hours, int minutes, int seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", hours, minutes, seconds);
  return buf;
}

}  // namespace trv::desktop
