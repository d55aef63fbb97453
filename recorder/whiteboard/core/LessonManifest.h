#pragma once
// The manifest of a lesson file ("manifest.json" inside the package): every section in order with
// its canvas, background, logo, ink and objects, document pages and panels, naming the package
// entries that hold pictures and files. Plain data and Qt's JSON classes only, so that the reader
// can be fuzzed on its own.
//
// The reader trusts nothing: every field is checked for its type and range, entry names must be
// plain relative names of our own shape (no "..", no absolute path, no backslash), and anything
// else refuses the whole manifest with a message for the teacher.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace trv::wb {

inline constexpr int kLessonFormatVersion = 1;
inline constexpr int kLessonMaxSections = 256;
inline constexpr int kLessonMaxCanvasSide = 16384;
inline constexpr int64_t kLessonMaxCanvasPixels = 64LL * 1024 * 1024;
inline constexpr int kLessonMaxObjectsPerLayer = 20000;
inline constexpr int kLessonMaxPages = 2000;
inline constexpr int kLessonMaxPanels = 256;
inline constexpr int kLessonMaxTextChars = 1 << 20;

struct TObjectRecord {
  int kind = 0, style = 0;
  uint32_t mainColor = 0, contrastColor = 0, penColor = 0;
  int outlineWidth = 3, penWidth = 1, alpha = 255;
  bool filled = false, finished = true, secondArm = false, p1Set = false, p2Set = false;
  std::array<int, 8> points{};  // P1..P4, x then y
  std::array<int, 8> edgeMids{};
  std::array<int, 4> pencil{};  // PencilPrev, PencilTip
  std::array<int, 2> dragAnchor{};
  int legSpread = 30, legLength = 380;
  double angle = 0;
  QString text, font;
  QString picture;  // entry of the picture (pictures and formulas)
  QString formula, formulaColour;
};

struct TLayerRecord {
  QString ink;  // entry of the ink picture; empty: no ink
  std::vector<TObjectRecord> objects;
};

struct TPageRecord {
  QString image;  // entry of the page picture
  bool hasLayer = false;
  TLayerRecord layer;
};

struct TPanelRecord {
  bool music = false;  // a music clip; otherwise an attachment
  int x = 0, y = 0;
  QString name;   // the file's own name, shown on the panel
  QString entry;  // entry of the file's contents
};

struct TSectionRecord {
  QString caption;
  int width = 0, height = 0;
  int32_t color = 0xFFFFFF;  // canvas colour (Windows colour value)
  int backgroundStyle = -1;  // the ruled style last chosen, -1 none
  int baseOpacity = 255;
  QString background;        // entry of the page background picture
  QString logo;              // entry of the logo picture, empty: none
  int logoX = 0, logoY = 0;
  bool logoVisible = false;
  TLayerRecord canvas;       // what the canvas shows
  QString documentName;      // the imported document's file name
  int pageNumber = 0, inkPageNumber = 1;
  bool pagesLayered = false; // ink and objects kept per page
  std::vector<TPageRecord> pages;
  std::vector<TPanelRecord> panels;
};

struct TLessonManifest {
  int version = kLessonFormatVersion;
  int current = 0;
  std::vector<TSectionRecord> sections;
};

QByteArray ManifestToJson(const TLessonManifest& manifest);
// False with a message for the teacher when the text is no manifest we can read (including one
// written by a newer version of the program).
bool ParseLessonManifest(const QByteArray& json, TLessonManifest& out, QString& error);

// Whether an entry name has the shape this program writes: relative, lower-case letters, digits,
// '.', '-', '_' and '/' separators, no empty or dot-only parts, at most 128 characters.
bool IsSafeEntryName(const QString& name);
// The last part of a file name as an attachment may be called on disk, or empty when nothing
// usable is left (no folders, no "..", no control characters, at most 200 bytes).
QString SafeFileName(const QString& name);

}  // namespace trv::wb
