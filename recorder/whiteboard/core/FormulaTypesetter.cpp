#include "FormulaTypesetter.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <poppler-qt6.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Paths.h"
#include "ProcessGroup.h"

namespace trv::wb {

std::string FormulaDocument(const QString& formula) {
  QString body = formula;
  body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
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

QImage RecolourFormula(const QImage& page, QColor colour) {
  const QImage gray = page.convertToFormat(QImage::Format_Grayscale8);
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
      const int a = 255 - src[sx];
      dst[x] = qRgba(r * a / 255, g * a / 255, b * a / 255, a);
    }
  }
  return out;
}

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
  run.stop = std::move(cancelled);
  run.graceMs = 0;  // TeX keeps nothing worth saving: the group is killed at once
  const platform::GroupRunResult ran = platform::RunInOwnGroup(
      {tex, "-no-shell-escape", "-halt-on-error", "-interaction=nonstopmode", "formula.tex"}, run);
  result.texPid = ran.pid;
  if (!ran.started) {
    result.error = QStringLiteral("无法运行 pdflatex: ") + QString::fromStdString(ran.error);
    return result;
  }
  if (ran.timedOut) {
    result.timedOut = true;
    result.error = QStringLiteral("公式排版超过 %1 秒，已停止").arg(timeLimitMs / 1000);
    return result;
  }
  if (ran.stopped) return result;
  QFile log(dir.filePath(QStringLiteral("formula.log")));
  const QString logText = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  if (ran.exitCode != 0) {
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
  const QImage rendered = page ? page->renderToImage(dpi, dpi) : QImage();
  result.image = RecolourFormula(rendered, colour);
  if (result.image.isNull()) result.error = QStringLiteral("公式是空的");
  return result;
}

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

TFormulaWorker::TFormulaWorker(TDeliver deliver)
    : deliver_(std::move(deliver)), thread_([this](std::stop_token stop) { Run(stop); }) {}

TFormulaWorker::~TFormulaWorker() {
  thread_.request_stop();
  wake_.notify_all();
}

uint64_t TFormulaWorker::Request(const QString& formula, QColor colour) {
  std::lock_guard lock(requestLock_);
  formula_ = formula;
  colour_ = colour;
  pending_ = true;
  ++ticket_;
  wake_.notify_all();
  return ticket_;
}

void TFormulaWorker::Run(std::stop_token stop) {
  for (;;) {
    QString formula;
    QColor colour;
    uint64_t ticket = 0;
    {
      std::unique_lock lock(requestLock_);
      if (!wake_.wait(lock, stop, [this] { return pending_; })) return;
      pending_ = false;
      formula = formula_;
      colour = colour_;
      ticket = ticket_;
    }
    // A newer request or the owner's stop ends the run that is no longer wanted.
    auto superseded = [this, ticket, &stop] {
      if (stop.stop_requested()) return true;
      std::lock_guard lock(requestLock_);
      return ticket_ != ticket;
    };
    const TFormulaResult result = TypesetFormula(formula, colour, kFormulaDpi, superseded);
    if (stop.stop_requested()) return;
    if (!superseded() && deliver_) deliver_(ticket, result);
  }
}

}  // namespace trv::wb
