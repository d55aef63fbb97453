#pragma once
// What the clock, the stopwatch and the count-down show, from the monotonic clock: the run
// time is summed over the spans between start and pause, so a slow or late tick never makes
// the count wrong, and nothing is lost on a pause. The clock shows the real time.
#include <chrono>
#include <cstdint>
#include <string>

namespace trv::desktop {

enum class TTimeClockMode { Clock = 1, Stopwatch = 2, CountDown = 3 };

class TTimeClockCounter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TTimeClockCounter(TTimeClockMode mode) : mode_(mode) {}

  TTimeClockMode Mode() const { return mode_; }
  void Start(Clock::time_point now);
  void Pause(Clock::time_point now);
  bool IsRunning() const { return running_; }
  // The run time goes back to zero; running or paused stays as it is.
  void Reset(Clock::time_point now);
  // The count-down's whole time (not below zero); the run time starts again from zero.
  void SetCountDown(int64_t seconds, Clock::time_point now);
  int64_t CountDownSeconds() const { return countDownMs_ / 1000; }

  // Run time in milliseconds.
  int64_t ElapsedMs(Clock::time_point now) const;
  // Count-down: what is left, never below zero.
  int64_t RemainingMs(Clock::time_point now) const;
  // The text on the face: "MM:SS:hhh" (minutes unlimited, then hundredths) for the stopwatch,
  // "HH:MM:SS" of the remaining whole seconds (rounded up) for the count-down.
  std::string Text(Clock::time_point now) const;

 private:
  TTimeClockMode mode_;
  bool running_ = false;
  Clock::time_point since_{};  // start of the running span
  int64_t bankedMs_ = 0;       // run time of the finished spans
  int64_t countDownMs_ = 0;
};

std::string StopwatchText(int64_t elapsedMs);
std::string CountDownText(int64_t remainingMs);
// "hh:mm:ss" of a wall-clock time of day.
std::string ClockText(int hours, int minutes, int seconds);

}  // namespace trv::desktop
