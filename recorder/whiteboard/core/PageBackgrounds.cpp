/*
 * Turns a ruled-paper style into a list of TBgLine segments for the canvas size and paints these,
 * background pictures, a dotted grid and the logo into QImages. PaintBackground takes the segments
 * from BackgroundLines, sets their pixels through DrawBgLine, fades the result and returns the
 * opacity used. DrawPageImage takes that opacity so that a picture fades as the lines do.
 * PaintBackground refills the whole base, so it has to run before DrawPageImage on the same
 * bitmap.
 */
#include "PageBackgrounds.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "PictureLoader.h"
#include "SettingsUnit.h"
#include "WbColor.h"

namespace trv::wb {

namespace {

int CeilDiv(int a, int b) { return static_cast<int>(std::ceil(static_cast<double>(a) / b)); }
// Halves go to the even neighbour, as the rounding of the composition grid has always done.
int RoundHalfEven(double v) { return static_cast<int>(std::nearbyint(v)); }

void HLine(std::vector<TBgLine>& out, int x1, int x2, int y, int alpha = 255) { out.push_back({x1, y, x2, y, alpha}); }
void VLine(std::vector<TBgLine>& out, int x, int y1, int y2, int alpha = 255) { out.push_back({x, y1, x, y2, alpha}); }

void Notebook(std::vector<TBgLine>& out, int w, int h) {
  for (int y = 50; y < h - 50; y += 32) HLine(out, 30, w - 50, y);
}

void Pinyin(std::vector<TBgLine>& out, int w, int h) {
  // Only the second line of a group is tested against the margin, so the last group of four may
  // reach down to h - 30.
  for (int y = 50; y < h - 50 && y + 10 <= h - 50; y += 50)
    for (int k = 0; k < 4; ++k) HLine(out, 30, w - 50, y + 10 * k);
}

void FieldGrid(std::vector<TBgLine>& out, int w, int h) {
  // Rounds up to whole 40-pixel boxes, then drops one if the row ends beyond w - 40. With w = 800,
  // 740 / 40 gives 19 and c = 790, past 760, so c becomes 750 and n 18; c has to stay 30 + 40 * n,
  // where the closing vertical goes.
  int n = CeilDiv(w - 60, 40);
  int c = 40 * n + 30;
  if (c > w - 40) {
    c = 40 * n - 10;
    --n;
  }
  // A 40-pixel row is accepted once its first 30 pixels fit, so it can end as low as h - 40.
  for (int y = 50; y < h - 50 && y + 30 <= h - 50; y += 45) {
    HLine(out, 30, c, y);
    HLine(out, 30, c, y + 20, 100);
    HLine(out, 30, c, y + 40);
    for (int i = 0; i < n; ++i) {
      const int x = 30 + 40 * i;
      VLine(out, x, y, y + 40);
      VLine(out, x + 20, y, y + 40, 100);
    }
    if (n >= 1) VLine(out, 30 + 40 * n, y, y + 40);
  }
}

void RiceGrid(std::vector<TBgLine>& out, int w, int h) {
  int c = CeilDiv(w - 60, 100);
  int d = 100 * c + 30;
  if (d > w - 100) {
    d = 100 * c - 70;
    --c;
  }
  for (int y = 50; y < h - 50 && y + 50 <= h - 50; y += 105) {
    HLine(out, 30, d, y);
    HLine(out, 30, d, y + 1);
    HLine(out, 30, d, y + 50, 80);
    HLine(out, 30, d, y + 100);
    HLine(out, 30, d, y + 101);
    for (int i = 0; i < c; ++i) {
      const int x = 30 + 100 * i;
      VLine(out, x, y, y + 100);
      VLine(out, x + 1, y, y + 100);
      out.push_back({x, y, x + 100, y + 100, 80});
      out.push_back({x + 100, y, x, y + 100, 80});
      VLine(out, x + 50, y, y + 100, 80);
    }
    if (c >= 0) {
      VLine(out, 30 + 100 * c, y, y + 100);
      VLine(out, 31 + 100 * c, y, y + 100);
    }
  }
}

void Composition(std::vector<TBgLine>& out, int w, int h) {
  const int c = RoundHalfEven((w - 60) / 32.0);
  int d = 32 * c + 30;
  // Dropping a column moves d to 30 + 32 * (c - 1) but leaves c alone, so the loop's last vertical
  // falls on d itself: w = 820 gives c = 24 and d = 798, past 790, and both end up at 766.
  if (d > w - 30) d = 32 * c - 2;
  // Rows repeat every 40 pixels, a 32-pixel box and an 8-pixel gap. For h = 600, 12.5 rounds to
  // 12, so e = 480 and bottom = 530; the side lines stop at 522, the foot of the twelfth row.
  const int e = RoundHalfEven((h - 100) / 40.0) * 40;
  int bottom = e + 50;
  if (bottom > h - 50) bottom = e + 18;
  VLine(out, 30, 50, bottom - 8);
  VLine(out, d, 50, bottom - 8);
  for (int y = 50; y < bottom && y + 32 <= bottom; y += 40) {
    HLine(out, 30, d, y);
    HLine(out, 30, d, y + 32);
    for (int k = 0; k < c; ++k) VLine(out, 30 + 32 * k, y, y + 32);
  }
}

void MusicStaff(std::vector<TBgLine>& out, int w, int h) {
  for (int y = 50; y < h - 50 && y + 32 <= h - 50; y += 74)
    for (int k = 0; k < 5; ++k) HLine(out, 30, w - 30, y + 10 * k);
}

void GraphPaper(std::vector<TBgLine>& out, int w, int h) {
  int c = CeilDiv(w - 60, 60);
  int d = 60 * c + 30;
  if (d > w - 60) {
    d = 60 * c - 30;
    --c;
  }
  for (int y = 50; y < h - 50 && y + 30 <= h - 50; y += 60) {
    HLine(out, 30, d, y);
    HLine(out, 30, d, y + 1);
    for (int k = 1; k <= 4; ++k) HLine(out, 30, d, y + 12 * k, 80);
    HLine(out, 30, d, y + 60);
    HLine(out, 30, d, y + 61);
    for (int i = 0; i < c; ++i) {
      const int x = 30 + 60 * i;
      VLine(out, x, y, y + 60);
      VLine(out, x + 1, y, y + 60);
      for (int k = 1; k <= 4; ++k) VLine(out, x + 12 * k, y, y + 60, 80);
    }
    if (c >= 0) {
      VLine(out, 30 + 60 * c, y, y + 60);
      VLine(out, 31 + 60 * c, y, y + 60);
    }
  }
}

void DoubleLine(std::vector<TBgLine>& out, int w, int h) {
  for (int y = 50; y < h - 50; y += 60) {
    HLine(out, 30, w - 50, y);
    HLine(out, 30, w - 50, y + 10);
  }
}

// Adding 127 before the division rounds to the nearest value; alpha 255 gives over exactly and 0
// gives under. The result is opaque whatever alpha the two colours carry.
QRgb Blend(QRgb under, QRgb over, int alpha) {
  auto mix = [alpha](int a, int b) { return (a * (255 - alpha) + b * alpha + 127) / 255; };
  return qRgb(mix(qRed(under), qRed(over)), mix(qGreen(under), qGreen(over)), mix(qBlue(under), qBlue(over)));
}

}  // namespace

// Repeats the fitting in FieldGrid and has to change with it, or the count no longer matches the
// drawn row; w = 800 gives 18.
int FieldGridBoxes(int w) {
  const int n = CeilDiv(w - 60, 40);
  return 40 * n + 30 > w - 40 ? n - 1 : n;
}

std::vector<TBgLine> BackgroundLines(int style, int w, int h) {
  std::vector<TBgLine> out;
  switch (style) {
    case BgNotebook: Notebook(out, w, h); break;
    case BgPinyin: Pinyin(out, w, h); break;
    case BgFieldGrid: FieldGrid(out, w, h); break;
    case BgRiceGrid: RiceGrid(out, w, h); break;
    case BgComposition: Composition(out, w, h); break;
    case BgMusicStaff: MusicStaff(out, w, h); break;
    case BgGraphPaper: GraphPaper(out, w, h); break;
    case BgDoubleLine: DoubleLine(out, w, h); break;
    default: break;
  }
  return out;
}

void DrawBgLine(QImage& img, const TBgLine& line, QRgb colour) {
  // Bresenham over the whole segment; the end point itself is not set.
  int x = line.x1, y = line.y1;
  const int dx = std::abs(line.x2 - line.x1), dy = -std::abs(line.y2 - line.y1);
  const int sx = line.x1 < line.x2 ? 1 : -1, sy = line.y1 < line.y2 ? 1 : -1;
  int err = dx + dy;
  const int w = img.width(), h = img.height();
  const int alpha = std::clamp(line.alpha, 0, 255);
  // Both tests use the same e2, so one pass can step in x and y together. From (0, 0) to (4, 2)
  // this sets (0, 0), (1, 1), (2, 1) and (3, 2); a line of zero length sets nothing.
  while (!(x == line.x2 && y == line.y2)) {
    if (x >= 0 && y >= 0 && x < w && y < h) {
      auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
      row[x] = Blend(row[x], colour, alpha);
    }
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

int PaintBackground(QImage& base, int style, int32_t penWinColor, QColor viewColor) {
  // Rows are accessed as QRgb words below, which needs 32 bits per pixel; the pixels written are
  // opaque, so plain and premultiplied ARGB hold the same values.
  if (base.format() != QImage::Format_RGB32 && base.format() != QImage::Format_ARGB32 &&
      base.format() != QImage::Format_ARGB32_Premultiplied)
    base = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QRgb view = viewColor.rgb();
  base.fill(view);
  if (style == BgBlank) return 255;
  const QRgb line = OpaqueColor(penWinColor);
  for (const TBgLine& l : BackgroundLines(style, base.width(), base.height())) DrawBgLine(base, l, line);
  // The ruled paper shows through at a fixed opacity over the canvas colour.
  for (int y = 0; y < base.height(); ++y) {
    // With black lines on white, a full line ends at 125, while one of alpha 80 is first 175 and
    // then 214.
    auto* row = reinterpret_cast<QRgb*>(base.scanLine(y));
    for (int x = 0; x < base.width(); ++x)
      if (row[x] != view) row[x] = Blend(view, row[x], kRuledBaseOpacity);
  }
  // An unknown style has no lines but still returns this opacity, not 255.
  return kRuledBaseOpacity;
}

void PaintGridOverlay(QImage& grid, int32_t canvasWinColor, int sx, int sy) {
  grid.fill(Qt::transparent);
  const QRgb dot = OpaqueColor(InverseWinColor(canvasWinColor));
  const int w = grid.width(), h = grid.height();
  // Writes QRgb words directly, so grid has to be a 32-bit image with alpha. The bounds test also
  // drops row h and column w, which the loops below can reach.
  auto put = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < w && y < h) reinterpret_cast<QRgb*>(grid.scanLine(y))[x] = dot;
  };
  if (sy > 0)
    for (int y = 0; y <= h; y += sy)
      for (int x = 0; x < w; x += 10) put(x, y);
  if (sx > 0)
    for (int x = 0; x <= w; x += sx)
      for (int y = 0; y < h; y += 10) put(x, y);
}

void PaintGridOverlayFromSettings(QImage& grid, int32_t canvasWinColor) {
  if (!ReadSettingFlagUnlessZero(keys::BGGridDisplay, "0")) {
    // Clears even with the grid switched off, so that dots from an earlier call disappear.
    grid.fill(Qt::transparent);
    return;
  }
  PaintGridOverlay(grid, canvasWinColor, ReadSettingInt(keys::BGGridWidth, 50), ReadSettingInt(keys::BGGridHeight, 50));
}

bool DrawPageImage(QImage& base, const std::string& file, int mode, int opacity, QColor viewColor) {
  const QString name = QString::fromStdString(file);
  if (file.empty() || !QFileInfo(name).isFile()) return false;
  QImage picture = ReadPicture(name);
  if (picture.isNull()) return false;
  // The negative offset puts the picture's first 50 rows and columns outside the base.
  QPoint at(-50, -50);
  // Pages of a presentation carry "PPT" in their file name; the folders above it do not count.
  if (mode == kPageImageFitMode || QFileInfo(name).fileName().contains(QStringLiteral("PPT"), Qt::CaseSensitive)) {
    if (picture.width() > 1100) picture = picture.scaledToWidth(1100, Qt::SmoothTransformation);
    at = QPoint(0, 0);
  }
  QPainter p(&base);
  if (opacity < 255) {
    // Pictures in a ruled page's base show at the base's opacity over the canvas colour.
    QImage faded(picture.size(), QImage::Format_ARGB32_Premultiplied);
    faded.fill(viewColor);
    {
      QPainter f(&faded);
      f.setOpacity(opacity / 255.0);
      f.drawImage(0, 0, picture);
    }
    picture = faded;
  }
  p.drawImage(at, picture);
  return true;
}

// Text that matches no case puts the logo at the top left. A 200 x 100 logo centred on 1280 x 720
// lands at (540, 310); one larger than the canvas gets negative coordinates.
QPoint LogoPosition(const QString& location, int W, int H, int w, int h) {
  const int cx = W / 2 - w / 2, cy = H / 2 - h / 2;
  if (location == QStringLiteral("上居中")) return {cx, 0};
  if (location == QStringLiteral("右上")) return {W - w, 0};
  if (location == QStringLiteral("左居中")) return {0, cy};
  if (location == QStringLiteral("正中")) return {cx, cy};
  if (location == QStringLiteral("右居中")) return {W - w, cy};
  if (location == QStringLiteral("左下")) return {0, H - h};
  if (location == QStringLiteral("下居中")) return {cx, H - h};
  if (location == QStringLiteral("右下")) return {W - w, H - h};
  return {0, 0};
}

QImage LoadLogo(const std::string& file, int masterAlpha) {
  const QString name = QString::fromStdString(file);
  if (file.empty() || !QFileInfo(name).isFile()) return {};
  const QImage picture = ReadPicture(name);
  if (picture.isNull()) return {};
  QImage logo(picture.size(), QImage::Format_ARGB32_Premultiplied);
  logo.fill(Qt::transparent);
  QPainter p(&logo);
  // The opacity goes into the pixels themselves, so the logo can later be drawn without setting it
  // again.
  p.setOpacity(std::clamp(masterAlpha, 0, 255) / 255.0);
  p.drawImage(0, 0, picture);
  return logo;
}

}  // namespace trv::wb
