// Figures for the slide viewer: the time from a step ("下步") to the new slide's finished picture,
// with the next slide rendered ahead as the viewer does, and a jump to a slide nobody rendered
// yet. 30 slides of 720 x 405 pt with text, 1100 pixels wide. Prints figures; asserts nothing.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QImage>

#include "DocumentFixtures.h"
#include "DocumentPages.h"
#include "SlideRenderer.h"
#include "Paths.h"

namespace {

using Clock = std::chrono::steady_clock;

class Handed {
 public:
  void Put(int page) {
    std::lock_guard lock(lock_);
    last_ = page;
    changed_.notify_all();
  }
  void Wait(int page) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return last_ == page; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int last_ = 0;
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main() {
  constexpr int kSlides = 30;
  std::vector<uint32_t> colours;
  for (int i = 0; i < kSlides; ++i) colours.push_back(0x102030u * (i + 1) & 0xffffff);
  std::string dir = trv::platform::TempRoot() + "/slidebench-XXXXXX";
  if (!mkdtemp(dir.data())) return 1;
  const std::string pdf = dir + "/deck.pdf";
  if (!trv::test::WriteColourPdf(pdf, colours, 720, 405, 12)) {
    std::fprintf(stderr, "could not write the deck\n");
    return 1;
  }
  Handed handed;
  trv::docs::SlideRenderer renderer(pdf, trv::docs::kSlidePageWidth, [&](int page, const QImage&) { handed.Put(page); });
  const auto start = Clock::now();
  renderer.Show(1);
  handed.Wait(1);
  const double first = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  std::vector<double> steps;
  for (int page = 2; page <= kSlides; ++page) {
    // A teacher talks over each slide; the next one is rendered ahead meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto t = Clock::now();
    renderer.Show(page);
    handed.Wait(page);
    steps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  std::vector<double> jumps;
  for (int page : {15, 3, 27, 9, 21}) {
    trv::docs::SlideRenderer cold(pdf, trv::docs::kSlidePageWidth, [&](int p, const QImage&) { handed.Put(p); });
    const auto t = Clock::now();
    cold.Show(page);
    handed.Wait(page);
    jumps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  std::printf("first slide (document opened on the worker): %.1f ms\n", first);
  std::printf("step to the next slide, %d steps: p50 %.2f ms, p95 %.2f ms, max %.2f ms\n",
              static_cast<int>(steps.size()), Percentile(steps, 0.5), Percentile(steps, 0.95),
              *std::max_element(steps.begin(), steps.end()));
  std::printf("jump to a slide not rendered yet (new worker and document): p50 %.1f ms, max %.1f ms\n",
              Percentile(jumps, 0.5), *std::max_element(jumps.begin(), jumps.end()));
  std::filesystem::remove_all(dir);
  std::printf("(shared machine: other builds run at the same time; figures vary)\n");
  return 0;
}
