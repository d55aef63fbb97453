/*
 * Turns a LaTeX formula into a cropped picture in the pen colour, on a background thread so that
 * the requester need not wait. TypesetFormula is the pipeline: it writes the document, runs
 * pdflatex, loads the PDF, checks the page size, draws the page and recolours it. TFormulaWorker
 * and its thread meet only in TShared, where a rising ticket tells which request is current; a run
 * whose ticket is outdated is stopped and its result dropped. Threads of destroyed workers move to
 * TRetiredThreads, which joins them later.
 */
#include "FormulaTypesetter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <poppler-qt6.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "Paths.h"
#include "ProcessGroup.h"

namespace trv::wb {

std::string FormulaDocument(const QString& formula) {
  QString body = formula;
  body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // Needs the CRLF replacement above. A run of two or more newlines, with the blanks between and
  // after them, becomes one: "a\n\n  b" turns into "a\nb", while a single newline is left as it
  // is.
  body.replace(QRegularExpression(QStringLiteral("\\n[ \\t\\r]*(\\n[ \\t\\r]*)+")), QStringLiteral("\n"));
  const QString doc = QStringLiteral(
                          "\\documentclass[12pt]{article}\n"
                          "\\usepackage{amsmath}\n"
                          "\\usepackage{amssymb}\n"
                          "\\pagestyle{empty}\n"
                          "\\begin{document}\n"
                          "\\begin{gather*}\n") +
                      body +
                      QStringLiteral(
                          "\n\\end{gather*}\n"
                          "\\end{document}\n");
  return doc.toStdString();
}

QString FirstTexError(const QString& log) {
  for (const QString& line : log.split('\n'))
    if (line.startsWith(QLatin1String("! "))) return line.mid(2).trimmed();
  return {};
}

QString FormulaPageTooLarge(int w, int h) {
  if (w <= kFormulaMaxPageSide && h <= kFormulaMaxPageSide) return {};
  // One arg() call fills both places of %3. A side of exactly 4000 still passes; 4001 is refused.
  return QStringLiteral("公式页面太大（%1 × %2 像素，最多 %3 × %3 像素），未绘制：请不要改变页面大小")
      .arg(w)
      .arg(h)
      .arg(kFormulaMaxPageSide);
}

QString ReadTexLog(const QString& path) {
  QFile log(path);
  if (!log.open(QIODevice::ReadOnly)) return {};
  const qint64 size = log.size();
  // Up to 131072 bytes the log is read whole, since head and tail would otherwise overlap. From a
  // log of 1,000,000 bytes come the first 65536 and those from offset 934464 on.
  if (size <= 2 * kFormulaLogPartBytes) return QString::fromUtf8(log.read(2 * kFormulaLogPartBytes));
  QByteArray text = log.read(kFormulaLogPartBytes);
  // Keeps the cut-off last line of the head from running into the line fragment that starts the
  // tail.
  text += '\n';
  if (log.seek(size - kFormulaLogPartBytes)) text += log.read(kFormulaLogPartBytes);
  return QString::fromUtf8(text);
}

namespace {

// Poppler asks this between drawing steps; the closure carries the caller's `cancelled`.
bool RenderCancelled(const QVariant& closure) {
  const auto* cancelled = reinterpret_cast<const std::function<bool()>*>(closure.value<quintptr>());
  return cancelled && *cancelled && (*cancelled)();
}

}  // namespace

QImage RecolourFormula(const QImage& page, QColor colour) {
  const QImage gray = page.convertToFormat(QImage::Format_Grayscale8);
  // The box starts inside out, so the first ink pixel sets all four sides; right still at -1 after
  // the scan means there was no ink.
  int left = gray.width(), top = gray.height(), right = -1, bottom = -1;
  for (int y = 0; y < gray.height(); ++y) {
    const uchar* row = gray.constScanLine(y);
    for (int x = 0; x < gray.width(); ++x)
      if (row[x] < 250) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  }
  if (right < 0) return {};
  constexpr int kMargin = 4;
  // With ink near the page's edge the margin reaches beyond the page. The loops below skip those
  // rows and columns, which stay transparent.
  const QRect ink = QRect(QPoint(left, top), QPoint(right, bottom)).adjusted(-kMargin, -kMargin, kMargin, kMargin);
  QImage out(ink.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  const int r = colour.red(), g = colour.green(), b = colour.blue();
  for (int y = 0; y < out.height(); ++y) {
    const int sy = ink.top() + y;
    if (sy < 0 || sy >= gray.height()) continue;
    const uchar* src = gray.constScanLine(sy);
    auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const int sx = ink.left() + x;
      if (sx < 0 || sx >= gray.width()) continue;
      // Darkness becomes opacity: white gives 0, black 255. The colour is scaled by it because the
      // format is premultiplied: grey 155 gives a = 100, and a red of 200 is stored as 200 * 100 /
      // 255 = 78.
      const int a = 255 - src[sx];
      dst[x] = qRgba(r * a / 255, g * a / 255, b * a / 255, a);
    }
  }
  return out;
}

// A null image with an empty error is not a failure: it means a blank formula or a cancelled run.
// `cancelled` is asked during the pdflatex run, while Poppler draws and once more after drawing,
// so it must be cheap and callable repeatedly.
TFormulaResult TypesetFormula(const QString& formula, QColor colour, double dpi, std::function<bool()> cancelled,
                              int timeLimitMs) {
  TFormulaResult result;
  if (formula.trimmed().isEmpty()) return result;
  QTemporaryDir dir(QString::fromStdString(platform::TempRoot()) + QStringLiteral("/formula-XXXXXX"));
  if (!dir.isValid()) {
    result.error = QStringLiteral("无法建立临时文件夹");
    return result;
  }
  const QString texFile = dir.filePath(QStringLiteral("formula.tex"));
  {
    // The inner scope closes the file, and so flushes it, before pdflatex reads it.
    QFile f(texFile);
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::fromStdString(FormulaDocument(formula))) < 0) {
      result.error = QStringLiteral("无法写入临时文件");
      return result;
    }
  }
  const std::string tex = platform::FindExecutableOnPath("pdflatex");
  if (tex.empty()) {
    result.error = QStringLiteral("无法运行 pdflatex: pdflatex: ") + QString::fromUtf8(std::strerror(ENOENT));
    return result;
  }
  const std::string workDir = dir.path().toStdString();
  platform::GroupRunOptions run;
  run.workDir = workDir;
  // Paranoid file access: no reading or writing outside the private folder, no dot files.
  run.extraEnv = {"openout_any=p", "openin_any=p", "shell_escape=f", "TEXMFOUTPUT=" + workDir};
  run.outputFile = dir.filePath(QStringLiteral("pdflatex.out")).toStdString();
  run.timeoutMs = timeLimitMs;
  run.stop = cancelled;
  run.graceMs = 0;  // TeX keeps nothing worth saving: the group is killed at once
  run.fileSizeLimitBytes = kFormulaFileLimitBytes;
  // nonstopmode keeps TeX from waiting at a prompt, and -halt-on-error ends it at the first error.
  // The file name is relative to workDir.
  const platform::GroupRunResult ran = platform::RunInOwnGroup(
      {tex, "-no-shell-escape", "-halt-on-error", "-interaction=nonstopmode", "formula.tex"}, run);
  result.texPid = ran.pid;
  if (!ran.started) {
    result.error = QStringLiteral("无法运行 pdflatex: ") + QString::fromStdString(ran.error);
    return result;
  }
  // Time-out, cancelling and the size limit are sorted out before the exit code, so a run ended
  // from outside is not reported as a TeX error.
  if (ran.timedOut) {
    result.timedOut = true;
    result.error = QStringLiteral("公式排版超过 %1 秒，已停止").arg(timeLimitMs / 1000);
    return result;
  }
  if (ran.stopped) return result;
  if (ran.termSignal == SIGXFSZ) {
    result.error = QStringLiteral("公式排版的输出超过 %1 MB，已停止").arg(kFormulaFileLimitBytes / (1024 * 1024));
    return result;
  }
  if (ran.exitCode != 0) {
    const QString logText = ReadTexLog(dir.filePath(QStringLiteral("formula.log")));
    result.error = FirstTexError(logText);
    if (result.error.isEmpty()) result.error = QStringLiteral("pdflatex 出错 (%1)").arg(ran.exitCode);
    return result;
  }
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(dir.filePath(QStringLiteral("formula.pdf")));
  if (!doc || doc->isLocked() || doc->numPages() < 1) {
    result.error = QStringLiteral("公式没有生成页面");
    return result;
  }
  doc->setRenderHint(Poppler::Document::Antialiasing);
  doc->setRenderHint(Poppler::Document::TextAntialiasing);
  std::unique_ptr<Poppler::Page> page = doc->page(0);
  if (!page) {
    result.error = QStringLiteral("公式没有生成页面");
    return result;
  }
  // The page's size in pixels is known before a pixel is drawn: a formula that set its page to
  // metres would otherwise take gigabytes here, and again for the grey copy and the ink.
  const QSizeF points = page->pageSizeF();
  // A point is 1/72 inch: a page of 612 x 792 points becomes 1530 x 1980 pixels at 180 dpi. The
  // cap at 1e9 comes before the cast, as converting a double beyond the range of int is undefined.
  const double pw = std::ceil(points.width() * dpi / 72.0), ph = std::ceil(points.height() * dpi / 72.0);
  result.error = FormulaPageTooLarge(static_cast<int>(std::min(pw, 1e9)), static_cast<int>(std::min(ph, 1e9)));
  if (!result.error.isEmpty()) return result;
  // The closure holds the address of the parameter `cancelled`, which outlives this synchronous
  // call.
  const QImage rendered = page->renderToImage(dpi, dpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr, nullptr,
                                              RenderCancelled, QVariant::fromValue(reinterpret_cast<quintptr>(&cancelled)));
  // An interrupted drawing may be incomplete, so it is dropped here.
  if (cancelled && cancelled()) return result;
  result.image = RecolourFormula(rendered, colour);
  if (result.image.isNull()) result.error = QStringLiteral("公式是空的");
  return result;
}

// '%' itself is escaped so that a typed "%0A" is not taken for a line break: it is stored as
// "%250A" and comes back unchanged.
std::string EscapeLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%') out += "%25";
    else if (c == '\n') out += "%0A";
    else if (c == '\r') out += "%0D";
    else out += c;
  }
  return out;
}

std::string UnescapeLineBreaks(const std::string& stored) {
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    // Unknown codes and a '%' with fewer than two characters after it are copied as they stand.
    // Decoding is a single pass, so "%250A" ends as "%0A" and not as a newline.
    if (stored[i] == '%' && i + 2 < stored.size()) {
      const std::string code = stored.substr(i + 1, 2);
      if (code == "25" || code == "0A" || code == "0a" || code == "0D" || code == "0d") {
        out += code == "25" ? '%' : (code[1] == 'A' || code[1] == 'a') ? '\n' : '\r';
        i += 2;
        continue;
      }
    }
    out += stored[i];
  }
  return out;
}

// There is one request slot, not a queue. The `_any` condition variable is used because its wait
// accepts a stop token; `finished` is atomic because TRetiredThreads reads it without this lock.
struct TFormulaWorker::TShared {
  std::mutex lock;  // guards everything below
  std::condition_variable_any wake;
  TDeliver deliver;  // emptied by the owner's destructor
  bool pending = false;
  QString formula;
  QColor colour;
  uint64_t ticket = 0;
  std::stop_source stop;
  std::atomic<bool> finished{false};  // the thread has left its loop
};

namespace {

// Worker threads whose owner has gone: each is joined once it has finished, when the next one
// retires, and the rest when the program ends (their runs have been told to stop by then).
class TRetiredThreads {
 public:
  static TRetiredThreads& Instance() {
    static TRetiredThreads retired;
    return retired;
  }
  void Add(std::thread thread, std::shared_ptr<TFormulaWorker::TShared> shared) {
    std::lock_guard guard(lock_);
    // A finished thread must be joined before its entry is erased, since destroying a joinable
    // std::thread ends the program. The join is short, as setting `finished` is the thread's last
    // step.
    std::erase_if(threads_, [](TEntry& e) {
      if (!e.shared->finished.load()) return false;
      e.thread.join();
      return true;
    });
    threads_.push_back({std::move(thread), std::move(shared)});
  }
  ~TRetiredThreads() {
    for (TEntry& e : threads_)
      if (e.thread.joinable()) e.thread.join();
  }

 private:
  struct TEntry {
    std::thread thread;
    std::shared_ptr<TFormulaWorker::TShared> shared;
  };
  std::mutex lock_;
  std::vector<TEntry> threads_;
};

void RunWorker(const std::shared_ptr<TFormulaWorker::TShared>& shared);

}  // namespace

TFormulaWorker::TFormulaWorker(TDeliver deliver) : shared_(std::make_shared<TShared>()) {
  shared_->deliver = std::move(deliver);
  // The thread captures the shared state and not `this`, so it can outlast the worker object.
  thread_ = std::thread([shared = shared_] {
    RunWorker(shared);
    shared->finished.store(true);
  });
}

TFormulaWorker::~TFormulaWorker() {
  {
    std::lock_guard guard(shared_->lock);
    shared_->deliver = nullptr;
    shared_->stop.request_stop();
  }
  shared_->wake.notify_all();
  // The stop was requested above, so the thread is already winding down. Moving it out leaves
  // thread_ empty, which lets the destructor return without a join.
  TRetiredThreads::Instance().Add(std::move(thread_), shared_);
}

// Overwrites a request not yet taken. If requests 2 and 3 arrive during run 1, that run is stopped
// and only 3 is typeset. The ticket rises under the same lock, so it always matches its formula.
uint64_t TFormulaWorker::Request(const QString& formula, QColor colour) {
  std::lock_guard guard(shared_->lock);
  shared_->formula = formula;
  shared_->colour = colour;
  shared_->pending = true;
  ++shared_->ticket;
  shared_->wake.notify_all();
  return shared_->ticket;
}

namespace {

void RunWorker(const std::shared_ptr<TFormulaWorker::TShared>& shared) {
  TFormulaWorker::TShared& s = *shared;
  const std::stop_token stop = s.stop.get_token();
  for (;;) {
    QString formula;
    QColor colour;
    uint64_t ticket = 0;
    {
      std::unique_lock guard(s.lock);
      // Returns false only when a stop was requested and nothing is pending. If a request is still
      // pending at the stop, one more round runs, is cancelled by `superseded`, and the next wait
      // ends the thread.
      if (!s.wake.wait(guard, stop, [&s] { return s.pending; })) return;
      s.pending = false;
      formula = s.formula;
      colour = s.colour;
      ticket = s.ticket;
    }
    // A newer request or the owner's going ends the run that is no longer wanted.
    auto superseded = [&s, ticket, &stop] {
      if (stop.stop_requested()) return true;
      std::lock_guard guard(s.lock);
      return s.ticket != ticket;
    };
    const TFormulaResult result = TypesetFormula(formula, colour, kFormulaDpi, superseded);
    TFormulaWorker::TDeliver deliver;
    {
      std::lock_guard guard(s.lock);
      if (stop.stop_requested() || s.ticket != ticket) continue;
      // Copied under the lock but called after its release, so `deliver` may call Request without
      // a deadlock.
      deliver = s.deliver;
    }
    if (deliver) deliver(ticket, result);
  }
}

}  // namespace

}  // namespace trv::wb
