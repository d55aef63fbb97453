#pragma once
// Page backgrounds without widgets: the ruled paper styles as lists of one-pixel lines, their
// painter into a base bitmap, the dotted grid overlay, background pictures and the logo's place.
#include <QImage>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace trv::wb {

enum TBackgroundStyle : int {
  BgNotebook = 0,
  BgPinyin = 1,
  BgFieldGrid = 2,
  BgRiceGrid = 3,
  BgComposition = 4,
  BgMusicStaff = 5,
  BgBlank = 6,
  BgGraphPaper = 7,
  BgDoubleLine = 8,
};

// The opacity of the base bitmap over the canvas colour once a ruled style is chosen.
inline constexpr int kRuledBaseOpacity = 130;

// A one-pixel line from (x1, y1) to (x2, y2), its last pixel left out, in the line colour with
// this alpha (255 full, 100 and 80 faint).
struct TBgLine {
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int alpha = 255;
  friend bool operator==(const TBgLine&, const TBgLine&) = default;
};

// The lines of a style on a w x h canvas (none for the blank style or an unknown one).
std::vector<TBgLine> BackgroundLines(int style, int w, int h);

// Boxes per row of the field grid, rice grid and graph paper (and columns of the composition
// grid) on a canvas w pixels wide.
int FieldGridBoxes(int w);

// Draws the style into base: cleared to viewColor, the lines in OpaqueColor(penWinColor) and,
// except for the blank style, the result shown at kRuledBaseOpacity over viewColor. Returns the
// base bitmap's opacity (255 for the blank style).
int PaintBackground(QImage& base, int style, int32_t penWinColor, QColor viewColor);

// Draws one line, last pixel left out, clipped; colour blended over what is there.
void DrawBgLine(QImage& img, const TBgLine& line, QRgb colour);

// The dotted grid: dots in the colour opposite to the canvas colour on transparent, rows every
// sy pixels and columns every sx pixels; a spacing of 0 or less draws nothing in that direction.
void PaintGridOverlay(QImage& grid, int32_t canvasWinColor, int sx, int sy);
// The overlay as the settings ask for it (BGGridDisplay, BGGridWidth, BGGridHeight).
void PaintGridOverlayFromSettings(QImage& grid, int32_t canvasWinColor);

// Draws a background or page picture into base: with mode 100, or when the name contains "PPT",
// scaled to at most 1100 pixels wide at (0, 0); otherwise unscaled at (-50, -50). opacity is the
// base bitmap's current opacity. False when the file is missing or is no picture.
inline constexpr int kPageImageFitMode = 100;
bool DrawPageImage(QImage& base, const std::string& file, int mode, int opacity, QColor viewColor);

// Where the logo of size w x h goes on a canvas of W x H for a LogoFileLocation value.
QPoint LogoPosition(const QString& location, int canvasW, int canvasH, int w, int h);
// The logo picture with the master opacity (0..255) applied; null when the file is no picture.
QImage LoadLogo(const std::string& file, int masterAlpha);

}  // namespace trv::wb
