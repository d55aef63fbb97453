// lesson_file_bench: lesson files on the offscreen platform (unless QT_QPA_PLATFORM says
// otherwise). Prints, asserts nothing:
//   - saving a 50-section lesson with ink on every page (the window's copy, then the package
//     written) and opening it again (the package read, then the sections replaced);
//   - the package's size against the raw ink (4 bytes a pixel) and against 32-bit ink files;
//   - for an autosave of 20 sections while the pen draws: the window thread's copy of the lesson
//     and the longest time between two pen moves (one every 2 ms) while the package is written
//     on its worker, next to the same without an autosave.
#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "LessonFile.h"
#include "LessonSnapshot.h"
#include "WhiteboardUnit.h"

using namespace trv::wb;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A page written on: 40 strokes of the pen and a few objects.
void Scribble(TDrawForm& f, unsigned seed) {
  std::mt19937 rng(seed);
  QPainter p(&f.InkLayer.Bitmap);
  p.setRenderHint(QPainter::Antialiasing);
  const int w = f.InkLayer.Bitmap.width(), h = f.InkLayer.Bitmap.height();
  for (int s = 0; s < 40; ++s) {
    p.setPen(QPen(QColor::fromRgb(rng() % 200, rng() % 200, rng() % 200), 2 + rng() % 4, Qt::SolidLine, Qt::RoundCap));
    QPointF at(rng() % w, rng() % h);
    for (int k = 0; k < 30; ++k) {
      const QPointF next = at + QPointF(static_cast<int>(rng() % 41) - 20, static_cast<int>(rng() % 41) - 20);
      p.drawLine(at, next);
      at = next;
    }
  }
  p.end();
  for (int k = 0; k < 5; ++k) {
    TRulerBase* o = f.ObjectLayer->AddObject(KindRect, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 2, 0, "PASTE");
    o->SetP1({10 + 40 * k, 10});
    o->SetP2({40 + 40 * k, 60});
    o->Finished = true;
  }
  f.ObjectLayer->Creating = nullptr;
}

void MakeSections(TWhiteboard& board, int n) {
  std::vector<QString> captions;
  for (int i = 1; i <= n; ++i) captions.push_back(QStringLiteral("第 %1 节").arg(i));
  board.ReplaceSections(captions);
  for (int i = 0; i < n; ++i) Scribble(*board.Section(i), static_cast<unsigned>(i + 1));
  board.ListClick(0);
}

// The longest gap between pen moves (one every 2 ms) while `during` runs on another thread, in ms.
double LongestPenGap(TWhiteboard& board, const std::function<void()>& start, const std::atomic<bool>& done,
                     double runMs) {
  TDrawForm& f = *board.CurrentSection();
  board.Tool.ToolMode = ToolPen;
  board.Tool.PenKind = PenFixed;
  f.CanvasMouseDown(Qt::LeftButton, Qt::NoModifier, 100, 100, 0);
  double longest = 0;
  auto last = Clock::now();
  const auto begin = last;
  if (start) start();
  int i = 0;
  while (Ms(Clock::now() - begin) < runMs || !done) {
    const int x = 100 + (i * 7) % 800, y = 100 + (i / 100) % 400;
    f.CanvasMouseMove(Qt::NoModifier, x, y, 0);
    QCoreApplication::processEvents();
    const auto now = Clock::now();
    longest = std::max(longest, Ms(now - last));
    last = now;
    ++i;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    last = Clock::now();
  }
  f.CanvasMouseUp(Qt::LeftButton, Qt::NoModifier, 100, 100);
  return longest;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir tmp;
  qputenv("XDG_DATA_HOME", tmp.filePath(QStringLiteral("data")).toUtf8());
  QWidget dock;
  dock.resize(1200, 700);
  dock.show();
  TWhiteboard board(&dock);

  // 50 sections: save and open.
  MakeSections(board, 50);
  const std::string path = tmp.filePath(QStringLiteral("fifty.trvlesson")).toStdString();
  std::vector<double> saves, opens, copies, reads;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = Clock::now();
    TLesson lesson = CaptureLesson(board);
    const auto t1 = Clock::now();
    QString error;
    if (!WriteLessonFile(path, lesson, error)) {
      std::fprintf(stderr, "save failed: %s\n", qPrintable(error));
      return 1;
    }
    copies.push_back(Ms(t1 - t0));
    saves.push_back(Ms(Clock::now() - t0));
  }
  int64_t rawInk = 0;
  for (int i = 0; i < board.SectionCount(); ++i)
    rawInk += static_cast<int64_t>(board.Section(i)->InkLayer.Bitmap.sizeInBytes());
  for (int run = 0; run < 3; ++run) {
    const auto t0 = Clock::now();
    TLesson lesson;
    QString error;
    if (!ReadLessonFile(path, tmp.filePath(QStringLiteral("files")).toStdString(), lesson, error)) {
      std::fprintf(stderr, "open failed: %s\n", qPrintable(error));
      return 1;
    }
    reads.push_back(Ms(Clock::now() - t0));
    ApplyLesson(board, std::move(lesson));
    opens.push_back(Ms(Clock::now() - t0));
  }
  std::sort(saves.begin(), saves.end());
  std::sort(opens.begin(), opens.end());
  std::sort(copies.begin(), copies.end());
  std::sort(reads.begin(), reads.end());
  const TDrawForm& first = *board.Section(0);
  std::printf("50 sections of %dx%d with ink and 5 objects each\n", first.InkLayer.Bitmap.width(),
              first.InkLayer.Bitmap.height());
  std::printf("  save (copy + package written and synced)  median %7.1f ms  (copy on the window thread %.1f ms)\n",
              saves[1], copies[1]);
  std::printf("  open (package read + sections replaced)   median %7.1f ms  (package read %.1f ms)\n", opens[1],
              reads[1]);
  const auto size = static_cast<double>(std::filesystem::file_size(path));
  std::printf("  package %.2f MB; raw ink %.2f MB (%.1f %% of it); 32-bit ink files %.2f MB\n", size / 1e6,
              rawInk / 1e6, 100.0 * size / rawInk, (rawInk + 54.0 * 50) / 1e6);

  // 20 sections: the autosave's block of the window thread while the pen draws.
  MakeSections(board, 20);
  std::atomic<bool> none{true};
  const double baseline = LongestPenGap(board, {}, none, 2000);
  std::vector<double> gaps, captureMs, writeMs;
  for (int run = 0; run < 5; ++run) {
    std::atomic<bool> done{false};
    std::thread worker;
    double writeTook = 0;
    const double gap = LongestPenGap(
        board,
        [&] {
          const auto t0 = Clock::now();
          auto lesson = std::make_shared<TLesson>(CaptureLesson(board));
          captureMs.push_back(Ms(Clock::now() - t0));
          worker = std::thread([&, lesson] {
            const auto w0 = Clock::now();
            QString error;
            WriteLessonFile(tmp.filePath(QStringLiteral("auto.trvlesson")).toStdString(), *lesson, error);
            writeTook = Ms(Clock::now() - w0);
            done = true;
          });
        },
        done, 200);
    worker.join();
    gaps.push_back(gap);
    writeMs.push_back(writeTook);
  }
  std::sort(gaps.begin(), gaps.end());
  std::sort(captureMs.begin(), captureMs.end());
  std::sort(writeMs.begin(), writeMs.end());
  std::printf("autosave of 20 sections while the pen draws (5 runs)\n");
  std::printf("  window thread: copy of the lesson median %.2f ms, max %.2f ms\n", captureMs[2], captureMs.back());
  std::printf("  longest gap between pen moves: median %.2f ms, max %.2f ms (without an autosave %.2f ms)\n",
              gaps[2], gaps.back(), baseline);
  std::printf("  package written on the worker in median %.0f ms\n", writeMs[2]);
  return 0;
}
