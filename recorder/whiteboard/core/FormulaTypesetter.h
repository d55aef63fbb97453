#pragma once
// Formulas typed as LaTeX become pictures: the formula is typeset by pdflatex in a private
// folder with a hardened command line and a time limit, the page is drawn with Poppler, cut to
// the ink and recoloured to the pen colour on a transparent ground.
#include <QColor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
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
// No side of a formula's page is drawn larger than this (about 56 cm at 180 dpi; an A4 or letter
// page is about 2100 pixels high): a formula that enlarges its page is refused, not drawn.
inline constexpr int kFormulaMaxPageSide = 4000;
// Of a TeX log only its head and its tail are read (where the first error line stands), so a
// formula that writes a log of hundreds of megabytes never makes us read it.
inline constexpr int kFormulaLogPartBytes = 64 * 1024;
// The largest file pdflatex may write for one formula (its log, its output, the page): a
// formula's own are a few kilobytes; a \message loop would otherwise fill the disk.
inline constexpr long long kFormulaFileLimitBytes = 16LL * 1024 * 1024;

// The whole document for a formula: amsmath and amssymb, no page number, the formula in a
// display environment where "\\" breaks lines. Blank lines (paragraph ends, which display math
// refuses) are folded into one line break.
std::string FormulaDocument(const QString& formula);

// The first error line of a TeX log ("! Undefined control sequence."), without the "! ".
QString FirstTexError(const QString& log);

// The head and the tail of a TeX log (kFormulaLogPartBytes each), all of it when it is short.
QString ReadTexLog(const QString& path);

// The message for a page of w x h pixels when it is larger than kFormulaMaxPageSide on a side;
// empty when it may be drawn.
QString FormulaPageTooLarge(int w, int h);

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
// handed to `deliver` on the worker thread (a window posts it to itself, so `deliver` must not
// rely on its owner: a result taken just before the owner went may still be handed over). The
// destructor never waits for a run: it ends the running pdflatex or drawing, the thread finishes
// on its own and is joined once it is done (at the latest when the program ends).
class TFormulaWorker {
 public:
  using TDeliver = std::function<void(uint64_t ticket, const TFormulaResult& result)>;
  explicit TFormulaWorker(TDeliver deliver);
  ~TFormulaWorker();
  TFormulaWorker(const TFormulaWorker&) = delete;
  TFormulaWorker& operator=(const TFormulaWorker&) = delete;

  // Returns the ticket that the result will carry.
  uint64_t Request(const QString& formula, QColor colour);

  struct TShared;  // what the thread and its owner share; it lives as long as either of them

 private:
  std::shared_ptr<TShared> shared_;
  std::thread thread_;
};

}  // namespace trv::wb
