// media_bench: inserting a 12-megapixel JPEG, repainting a page of 20 large pictures, and the
// screenshot tool's grab and mouse moves on a 1920 x 1080 screen. Starts its own Xvfb.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PictureLoader.h"
#include "TeachingAidUnit.h"
#include "U_SnapShot.h"
#include "XScreenGrab.h"

using Clock = std::chrono::steady_clock;

namespace {

// Sorts its own copy and needs at least one sample. The goal is only printed, not compared with
// the figures.
void Print(const char* what, std::vector<double> ms, const char* goal) {
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  // Integer arithmetic picks the rank: 200 samples give index 198, the second largest, while 10 or
  // 30 samples give the largest, so there p99 is simply the maximum.
  const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  std::printf("%-52s median %8.3f ms  p99 %8.3f ms  (n=%zu, goal %s)\n", what, median, p99, ms.size(), goal);
}

// Hands f the run's index so that a caller can vary its input. Whatever f creates is also
// destroyed inside the timed part.
template <typename F>
std::vector<double> Time(int n, F f) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    f(i);
    out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return out;
}

QImage Photo(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    // The channels follow different formulas, so neighbouring pixels differ: (3, 1) gives red 22,
    // green 3 and blue 10. Writing through the row pointer relies on RGB32 storing one QRgb per
    // pixel.
    for (int x = 0; x < w; ++x) row[x] = qRgb((x * 7 + y) & 255, (y * 3) & 255, ((x ^ y) * 5) & 255);
  }
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  QProcess xvfb;
  // With -displayfd 1 Xvfb chooses a free display number itself and writes it to stdout once it
  // accepts connections, so the first output is both the number and the sign that it is ready.
  xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
  if (!xvfb.waitForReadyRead(10000)) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  // The number arrives with a newline, which must go: "5\n" becomes ":5".
  const QByteArray display = ":" + xvfb.readAllStandardOutput().trimmed();
  // Both variables must be set before QApplication, which connects to the display while being
  // constructed.
  setenv("DISPLAY", display.constData(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  QTemporaryDir dir;

  std::printf("figures on a shared 2-core machine; other builds may run at the same time\n");

  // Inserting a 12-megapixel JPEG: decode under the limits and place it on an object layer.
  const QString jpeg = dir.filePath(QStringLiteral("photo.jpg"));
  // Written once outside the timing, so only reading it back is measured.
  Photo(4000, 3000).save(jpeg, "JPEG", 90);
  Print("insert 12-megapixel JPEG (decode + place + repaint)", Time(10, [&](int) {
          // A new layer for each run means every insert starts from an empty page; making and
          // destroying the layer is part of the figure.
          trv::wb::TRulerLayer layer(1100, 620, dir.path().toStdString() + "/");
          layer.AddPictureImage(trv::wb::LoadPicture(jpeg).image);
        }),
        "<= 400 ms");

  // Repainting a page of 20 large pictures, half of them stretched.
  {
    trv::wb::TRulerLayer layer(1100, 620, dir.path().toStdString() + "/");
    const QImage big = Photo(2000, 1500);
    for (int i = 0; i < 20; ++i) {
      // Each copy has its own pixels and its own width, from 2000 down to 1981, so no two pictures
      // share image data.
      trv::wb::TRulerBase* o = layer.AddPictureImage(big.copy(i, 0, 2000 - i, 1500));
      o->P1 = {i * 40, i * 20};
      // Even pictures get a box of exactly their own size and odd ones are squeezed into 600 x
      // 450. For i = 2 the box runs from (80, 40) to (2078, 1540), for i = 3 from (120, 60) to
      // (720, 510).
      o->P2 = i % 2 ? trv::wb::TPointI{i * 40 + 600, i * 20 + 450} : trv::wb::TPointI{i * 40 + 2000 - i, i * 20 + 1500};
    }
    layer.Repaint();  // the first paint scales the stretched ones once
    Print("repaint object layer with 20 large pictures", Time(50, [&](int) { layer.Repaint(); }), "<= 16 ms");
  }

  // The screenshot tool at 1920 x 1080.
  Print("screen grab 1920x1080 (XCB shared memory + copy)", Time(30, [&](int) {
          // Opened anew in each run, so the figure includes connecting and reserving; the next
          // measurement leaves both out.
          trv::platform::XScreenGrab g;
          g.Open({});
          g.Reserve(1920, 1080);
          uint8_t* px = g.Grab(0, 0, 1920, 1080);
          QImage img(1920, 1080, QImage::Format_RGB32);
          // Copies row by row, 7680 bytes each, from tightly packed pixels into the image's own
          // lines. When Grab returns null the copy is skipped.
          for (int y = 0; y < 1080 && px; ++y) std::memcpy(img.scanLine(y), px + y * 1920 * 4, 1920 * 4);
        }),
        "<= 5 ms");
  {
    trv::platform::XScreenGrab g;
    g.Open({});
    g.Reserve(1920, 1080);
    Print("screen grab 1920x1080, connection kept", Time(30, [&](int) { g.Grab(0, 0, 1920, 1080); }), "<= 5 ms");
  }
  Print("screenshot tool made (grab, dimmed copy, controls)", Time(10, [&](int) {
          // The tool is destroyed at the end of each run, so that cost is counted too.
          trv::desktop::TfrmSnapShot tool(true);
        }),
        "-");
  {
    trv::desktop::TfrmSnapShot tool(true);
    tool.resize(1920, 1080);
    QImage frame(1920, 1080, QImage::Format_RGB32);
    // Starts the drag that the next 200 moves continue; they run from (400, 350) to (599, 449).
    tool.Selection().MouseDown({300, 300});
    Print("mouse move while dragging + full 1920x1080 frame", Time(200, [&](int i) {
            tool.RouteMouseMove({400 + i, 350 + i / 2});
            // The painter lives only inside the lambda, so its destructor finishes the painting
            // before the clock stops.
            QPainter p(&frame);
            tool.PaintFrame(p, frame.rect());
          }),
          "<= 4 ms");
    // Ends the drag, so the moves below, at y 320 and x from 350 to 549, pass over a finished
    // selection instead of resizing it.
    tool.Selection().MouseUp({600, 450});
    Print("mouse move over a selection + full frame", Time(200, [&](int i) {
            tool.RouteMouseMove({350 + i, 320});
            QPainter p(&frame);
            tool.PaintFrame(p, frame.rect());
          }),
          "<= 4 ms");
  }
  xvfb.terminate();
  // Waits up to three seconds for the exit; a server still running after that is killed by
  // QProcess's destructor.
  xvfb.waitForFinished(3000);
  return 0;
}
