// desktop_bench: runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "DesktopPicture.h"
#include "LensMagnifierUnit.h"
#include "ScreenPenControlUnit.h"
#include "ScreenPenStrokes.h"
#include "TimeClockUnit.h"

using namespace trv::desktop;
using trv::WaitPumping;
using Clock = std::chrono::steady_clock;

namespace {

// This thread's CPU time in microseconds: on a machine shared with other builds the wall
// time's tail is mostly waiting for a core, which the CPU time leaves out.
double ThreadCpuUs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// Wall and CPU time of each run of a piece of work.
struct Samples {
  // Both lists gain one entry per Begin and End pair, so their sizes match and Print can give the
  // size of wall as n for both.
  std::vector<double> wall, cpu;
  Clock::time_point w0;
  double c0 = 0;
  void Begin() {
    // The CPU clock is read first here and last in End, so the wall interval lies inside the CPU
    // interval and leaves out the cost of reading the CPU clock.
    c0 = ThreadCpuUs();
    w0 = Clock::now();
  }
  void End() {
    wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - w0).count());
    cpu.push_back(ThreadCpuUs() - c0);
  }
};

// Takes its own copy because it sorts. The two lists are sorted separately, so afterwards equal
// indexes no longer mean the same run. Needs at least one sample.
void Print(const char* what, Samples s) {
  for (auto* v : {&s.wall, &s.cpu}) std::sort(v->begin(), v->end());
  const auto at = [](const std::vector<double>& v, double q) {
    // Picks the value at rank q without interpolation: with 2000 samples q = 0.99 gives index
    // 1980. The min keeps the index inside the list for q close to 1.
    return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
  };
  std::printf("%-52s n=%zu  wall median %7.1f us p99 %8.1f us | cpu median %7.1f us p99 %7.1f us\n", what,
              s.wall.size(), at(s.wall, 0.5), at(s.wall, 0.99), at(s.cpu, 0.5), at(s.cpu, 0.99));
}

QImage Pattern(QSize size) {
  QImage img(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) img.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255));
  return img;
}

// A wavy stroke of n points starting at (x, y).
TPenStroke Wave(double x, double y, int n) {
  TPenStroke s;
  // Points are 3 pixels apart across and swing 10 up and down, so 50 points span 147 pixels.
  for (int i = 0; i < n; ++i) s.points.emplace_back(x + i * 3, y + 10 * std::sin(i * 0.3));
  s.width = 3;
  return s;
}

void SendMouse(QWidget* w, QEvent::Type type, QPointF at) {
  // Follows Qt's convention: a move names no button of its own but reports the left one as held,
  // while a release names the left button and reports none held.
  QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

void ScreenPenSegment() {
  TScreenPenControlForm overlay;
  overlay.setGeometry(0, 0, 1920, 1080);
  overlay.SetDesktop(Pattern({1920, 1080}));
  // Ten columns 180 apart and twenty rows 50 apart. The last stroke starts at (1670, 990) and ends
  // at x 1817, so all of them lie on the overlay.
  for (int i = 0; i < 200; ++i) overlay.Strokes().Add(Wave(50 + (i % 10) * 180, 40 + (i / 10) * 50, 50));
  overlay.Width = 150;
  overlay.show();
  // Lets the window's first full paint happen now, so that it is not charged to the first sample.
  QApplication::processEvents();
  Samples us;
  SendMouse(&overlay, QEvent::MouseButtonPress, {100, 540});
  QApplication::processEvents();
  for (int i = 1; i <= 3000; ++i) {
    // x runs from 101.1 to 1748.9 and falls back to 100 at i = 1500 and i = 3000, so two of the
    // segments cross nearly the whole width.
    const QPointF p(100 + (i % 1500) * 1.1, 540 + 200 * std::sin(i * 0.01));
    us.Begin();
    SendMouse(&overlay, QEvent::MouseMove, p);
    // sendEvent returns once the handler has run, but a repaint asked for with update() waits in
    // the event queue. Pumping inside the timed part makes the sample include it.
    QApplication::processEvents();
    us.End();
  }
  SendMouse(&overlay, QEvent::MouseButtonRelease, {100, 540});
  Print("screen pen: segment + repaint, 1920x1080, 200 strokes", us);

  // The segment's own area only, as the window repaints it.
  us = Samples();
  QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  for (int i = 1; i <= 3000; ++i) {
    const QPointF p(100 + (i % 1500) * 1.1, 300 + 200 * std::cos(i * 0.01));
    us.Begin();
    // The stroke is begun once and then only extended, so it grows to 3000 points. The first
    // sample also carries the cost of Begin.
    if (i == 1) overlay.Strokes().Begin(p, Qt::red, 3, 0);
    const QRect area = overlay.Strokes().Extend(p);
    QPainter painter(&target);
    painter.setClipRect(area);
    // The desktop goes down first, since it wipes the area's old pixels; the strokes are then
    // drawn over it.
    painter.drawImage(area, overlay.Desktop(), area);
    overlay.Strokes().Render(painter, area);
    // Ended explicitly so that finishing the painting falls before End rather than in the
    // destructor after it.
    painter.end();
    us.End();
  }
  Print("screen pen: segment painted into its area", us);
}

void EraserHitTest() {
  TScreenPenStrokes strokes;
  // A fixed seed gives the same strokes and the same picks on every run, so figures can be
  // compared.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(0, 1800), y(0, 1050);
  for (int i = 0; i < 1000; ++i) strokes.Add(Wave(x(rng), y(rng), 40));
  Samples miss, hit;
  for (int i = 0; i < 2000; ++i) {
    // A point far from every stroke: every box is looked at.
    miss.Begin();
    // Stroke points reach at most x 1917 and y 1060, so this point lies below them all and the
    // count stays at 1000 for the hits that follow.
    strokes.HitDelete({1919, 1079});
    miss.End();
  }
  for (int i = 0; i < 500 && strokes.Count() > 0; ++i) {
    // Takes a copy of a point in the middle of a random stroke, which has 40 points, so it stays
    // valid after the stroke is deleted. The loop's Count check keeps the modulo from dividing by
    // zero.
    const QPointF on = strokes.At(rng() % strokes.Count()).points[20];
    hit.Begin();
    strokes.HitDelete(on);
    hit.End();
  }
  Print("eraser: hit test over 1000 strokes, miss", miss);
  Print("eraser: hit test over 1000..500 strokes, hit + delete", hit);
}

void MagnifierFrame() {
  TLensMagnifierForm lens;
  lens.move(400, 300);
  lens.SetDesktop(Pattern({1920, 1080}));
  QImage out(TLensMagnifierForm::kDiameter, TLensMagnifierForm::kDiameter, QImage::Format_RGB32);
  Samples us;
  for (int i = 0; i < 2000; ++i) {
    // Moved before the clock starts, so only the painting counts, and each frame shows a different
    // part of the desktop.
    lens.move(200 + i % 1400, 200 + (i * 7) % 600);
    us.Begin();
    lens.PaintLens(out);
    us.End();
  }
  Print("magnifier: one 200x200 lens frame from 1920x1080", us);
}

// Counts user and system time of all the process's threads, unlike ThreadCpuUs.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Measures the same open window twice, first paused and then running, so the paused share serves
// as the baseline. Needs seconds above zero, since the paused share is divided by it.
void RunningStopwatch(int seconds) {
  auto* watch = TTimeClockForm::Open(TTimeClockMode::Stopwatch, QPoint(10, 10));
  WaitPumping(300);
  const double idleCpu0 = CpuSeconds();
  WaitPumping(seconds * 1000);
  const double idle = (CpuSeconds() - idleCpu0) / seconds;
  watch->buttonStartClick();
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  WaitPumping(seconds * 1000);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  // Divides by the measured wall time, because pumping can run past the time asked for. 0.1 s of
  // CPU over 10 s prints as 1 %.
  const double busy = (CpuSeconds() - cpu0) / wall;
  std::printf("%-52s %5.2f %% of a core (paused: %5.2f %%), over %d s\n", "stopwatch: running, window shown",
              busy * 100, idle * 100, seconds);
  watch->close();
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin while being constructed.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ScreenPenSegment();
  EraserHitTest();
  MagnifierFrame();
  RunningStopwatch(argc > 1 ? std::atoi(argv[1]) : 10);
  return 0;
}
