// text_formula_bench: a formula typeset and drawn (p50/p95) while the window's thread keeps
// answering timer ticks (longest gap between ticks), and a 10 000-character text box painted.
// Offscreen platform unless QT_QPA_PLATFORM says otherwise. Asserts nothing; prints figures.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FormulaTypesetter.h"
#include "TeachingAidUnit.h"

using namespace trv::wb;
using Clock = std::chrono::steady_clock;

namespace {

// Measures two things and prints their percentiles: formulas rendered by a worker while the main
// thread's event loop keeps a 5 ms timer going, and repaints of a long text box on a layer.
// Formula requests go out one at a time; each result is timed in the worker's callback and queued
// back to the main thread, which counts it before the next request starts. The vectors of samples
// then go through the helpers here, which sort a copy.
double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  // Picks the nearest rank without interpolating: 20 samples at p = 0.95 give 0.95 * 19 + 0.5 =
  // 18.55, so index 18, the second largest. No samples give 0.
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void Print(const char* what, const std::vector<double>& ms) {
  std::printf("%-44s n=%3zu  p50 %8.2f ms  p95 %8.2f ms  max %8.2f ms\n", what, ms.size(), Percentile(ms, 0.5),
              Percentile(ms, 0.95), Percentile(ms, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  // Text that is not a number parses as 0 and is raised to 1 run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

  // Formulas on the worker while the main thread runs its event loop with a 5 ms timer.
  std::vector<double> renders, gaps;
  {
    int done = 0;
    Clock::time_point requested;
    QString error;
    TFormulaWorker worker([&](uint64_t, const TFormulaResult& r) {
      // Taken before the result is queued, so the figure leaves out the wait for the main event
      // loop.
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - requested).count();
      // The result is captured by value because this runs after the callback has returned. The
      // counters and vectors change only here, on the main thread.
      QMetaObject::invokeMethod(&app, [&, ms, r] {
        renders.push_back(ms);
        if (!r.error.isEmpty()) error = r.error;
        ++done;
      }, Qt::QueuedConnection);
    });
    QTimer tick;
    tick.setInterval(5);
    Clock::time_point last = Clock::now();
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      // Gaps include the interval itself: 12 ms means a tick about 7 ms late.
      gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    });
    tick.start();
    for (int i = 0; i < runs; ++i) {
      // Overwritten only once the previous result has been counted, so the callback never measures
      // from a later request's start.
      requested = Clock::now();
      // The run number goes into the subscript, so no two requests carry the same text.
      worker.Request(QStringLiteral("\\frac{a_%1}{b} + \\sqrt{x^2+y^2} = \\sum_{k=1}^{n} k").arg(i), Qt::red);
      while (done <= i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    if (!error.isEmpty()) std::printf("formula error: %s\n", qPrintable(error));
  }
  Print("formula typeset + drawn", renders);
  Print("window thread: gap between 5 ms ticks", gaps);

  // A 10 000-character text box.
  std::vector<double> paints;
  {
    TRulerLayer layer(1100, 620, "/tmp/");
    const TColor32 pen = 0xFF000000;
    TRulerBase* o = layer.AddObject(KindText, pen, pen, pen, 2, 0, "");
    // The drag spans a box of 1000 x 550 inside the 1100 x 620 layer.
    layer.HandleMouseDown(ButtonLeft, ShiftNone, 50, 50);
    layer.HandleMouseMove(ShiftNone, 1050, 600);
    layer.HandleMouseUp(ButtonLeft, ShiftNone, 1050, 600);
    std::string text;
    while (text.size() < 10000) text += "The quick brown fox jumps over the lazy dog. ";
    // The sentence has 45 characters, so 223 copies make 10035 before the cut.
    text.resize(10000);
    o->Text = text;
    const auto first = Clock::now();
    layer.Repaint();  // the first paint also loads the fonts
    std::printf("%-44s %8.2f ms\n", "first paint (fonts loaded)",
                std::chrono::duration<double, std::milli>(Clock::now() - first).count());
    for (int i = 0; i < 50; ++i) {
      const auto t0 = Clock::now();
      layer.Repaint();
      paints.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  Print("10 000-character text box painted", paints);
  return 0;
}
