#include "SlideRenderer.h"

#include <poppler-qt6.h>
#include <pthread.h>

#include <functional>
#include <memory>

#include "DocumentConverter.h"

namespace trv::docs {

SlideRenderer::SlideRenderer(std::string pdf, int pageWidth, ReadyFn onReady)
    : pdf_(std::move(pdf)), pageWidth_(pageWidth), onReady_(std::move(onReady)) {
  worker_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

SlideRenderer::~SlideRenderer() {
  worker_.request_stop();
  wake_.notify_all();
  // jthread joins here, before the members it uses go away.
  if (worker_.joinable()) worker_.join();
}

void SlideRenderer::Show(int page) {
  QImage ready;
  bool found = false;
  {
    std::lock_guard lock(queueLock_);
    wanted_ = page;
    auto it = cache_.find(page);
    found = it != cache_.end();
    if (found) ready = it->second;
  }
  wake_.notify_all();
  if (found && onReady_) onReady_(page, ready);
}

QImage SlideRenderer::Cached(int page) const {
  std::lock_guard lock(queueLock_);
  auto it = cache_.find(page);
  return it == cache_.end() ? QImage() : it->second;
}

void SlideRenderer::Run(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "trv-slides");  // seen in top and the benchmarks
  std::unique_ptr<Poppler::Document> doc = OpenPdf(pdf_);
  const int count = doc ? doc->numPages() : 0;
  while (!stop.stop_requested()) {
    int page = 0;
    {
      std::unique_lock lock(queueLock_);
      // The wanted page first, then the one after it; nothing else is kept.
      const auto next = [&] {
        if (wanted_ < 1 || wanted_ > count) return 0;
        if (!cache_.count(wanted_)) return wanted_;
        if (wanted_ + 1 <= count && !cache_.count(wanted_ + 1)) return wanted_ + 1;
        return 0;
      };
      wake_.wait(lock, stop, [&] { return next() != 0; });
      if (stop.stop_requested()) break;
      page = next();
      std::erase_if(cache_, [&](const auto& e) { return e.first < wanted_ - 1 || e.first > wanted_ + 1; });
    }
    // A page that takes long to draw is given up once the viewer goes, or steps to a page that
    // neither is it nor has it as the next one; it is drawn again when it is wanted again.
    const std::function<bool()> unwanted = [&] {
      if (stop.stop_requested()) return true;
      std::lock_guard lock(queueLock_);
      return page != wanted_ && page != wanted_ + 1;
    };
    // A page that cannot be rendered is kept as a null picture, so it is not tried again.
    const QImage picture = RenderPdfPage(*doc, page, pageWidth_, unwanted);
    if (picture.isNull() && unwanted()) continue;
    bool handOver = false;
    {
      std::lock_guard lock(queueLock_);
      cache_[page] = picture;
      // A page rendered ahead is handed over too when the viewer stepped onto it meanwhile.
      handOver = page == wanted_;
    }
    if (handOver && onReady_) onReady_(page, picture);
  }
}

}  // namespace trv::docs
