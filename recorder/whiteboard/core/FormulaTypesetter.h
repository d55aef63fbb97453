#pragma once
// Formulas typed as LaTeX become pictures: the formula is typeset by pdflatex in a private
// folder with a hardened command line and a time limit, the page is drawn with Poppler, cut to
// the ink and recoloured to the pen colour on a transparent ground.
#include <QColor>
#include <QImage>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace trv::wb {

struct TFormulaResult {
  QImage image;       // premultiplied ARGB, null on failure
  QString error;      // the first TeX error line or why the run failed; empty on success
  bool timedOut = false;
  int texPid = -1;    // the process group pdflatex ran in (gone when the call returns)
};

inline constexpr int kFormulaTimeLimitMs = 10000;
inline constexpr double kFormulaDpi = 180.0;

// The whole document for a formula: amsmath and amssymb, no page number, the formula in a
// display environment where "\\" breaks lines. Blank lines (paragraph ends, which display math
// refuses) are folded into one line break.
std::string FormulaDocument(const QString& formula);

// The first error line of a TeX log ("! Undefined control sequence."), without the "! ".
QString FirstTexError(const QString& log);

// The dark parts of a rendered page in `colour`, their darkness as opacity, cut to the ink
// with a margin of 4 pixels. Null when the page holds no ink.
QImage RecolourFormula(const QImage& page, QColor colour);

// Typesets and draws the formula. The private folder lives under the temporary root and is
// removed before the call returns. `cancelled` ends a run early (the window closed).
TFormulaResult TypesetFormula(const QString& formula, QColor colour, double dpi = kFormulaDpi,
                              std::function<bool()> cancelled = {}, int timeLimitMs = kFormulaTimeLimitMs);

// Settings hold one line per value: '%', CR and LF are written as %25, %0D and %0A, so a
// formula with line breaks survives the store whole and backslashes stay as typed.
std::string EscapeLineBreaks(const std::string& text);
std::string UnescapeLineBreaks(const std::string& stored);

// Typesets on a worker thread of its own; only the newest request is worked on. The result is
// handed to `deliver` on the worker thread (a window posts it to itself). The destructor ends a
// running pdflatex and joins the thread.
class TFormulaWorker {
 public:
  using TDeliver = std::function<void(uint64_t ticket, const TFormulaResult& result)>;
  explicit TFormulaWorker(TDeliver deliver);
  ~TFormulaWorker();
  TFormulaWorker(const TFormulaWorker&) = delete;
  TFormulaWorker& operator=(const TFormulaWorker&) = delete;

  // Returns the ticket that the result will carry.
  uint64_t Request(const QString& formula, QColor colour);

 private:
  void Run(std::stop_token stop);

  TDeliver deliver_;
  std::mutex requestLock_;
  std::condition_variable_any wake_;
  bool pending_ = false;
  QString formula_;
  QColor colour_;
  uint64_t ticket_ = 0;
  std::jthread thread_;
};

}  // namespace trv::wb
