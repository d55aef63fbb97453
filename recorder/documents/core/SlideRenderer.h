#pragma once
// Renders the slides of a PDF on its own worker thread, with its own Poppler document (a
// document is not shared between threads). The viewer asks for the page it shows; once that page
// is done, the next one is rendered ahead so that a step finds it ready. Finished pictures are
// handed over whole through onReady, called on the worker thread: the receiver moves them to its
// own thread (a queued call) and never paints a picture that is still being drawn. A page that
// cannot be rendered is handed over as a null picture.
#include <QImage>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace trv::docs {

class SlideRenderer {
 public:
  using ReadyFn = std::function<void(int page, const QImage& picture)>;

  // Starts the worker; pages are rendered pageWidth pixels wide.
  SlideRenderer(std::string pdf, int pageWidth, ReadyFn onReady);
  ~SlideRenderer();  // stops and joins the worker (a page being drawn is given up at once)
  SlideRenderer(const SlideRenderer&) = delete;
  SlideRenderer& operator=(const SlideRenderer&) = delete;

  // Asks for page (1-based); a page already rendered is handed over again at once.
  void Show(int page);

  // The rendered picture of page, when the worker has it (null otherwise).
  QImage Cached(int page) const;

 private:
  void Run(std::stop_token stop);

  const std::string pdf_;
  const int pageWidth_;
  const ReadyFn onReady_;

  mutable std::mutex queueLock_;  // guards wanted_ and cache_
  std::condition_variable_any wake_;
  int wanted_ = 0;               // the page the viewer shows; 0 while nothing is asked
  std::map<int, QImage> cache_;  // the shown page and its neighbours
  std::jthread worker_;
};

}  // namespace trv::docs
