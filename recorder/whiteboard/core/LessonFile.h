#pragma once
// Lesson files (".trvlesson"): one ZIP package holding "manifest.json" (see LessonManifest.h) and
// the pictures and files it names: every section's background, logo and ink as lossless PNG with
// alpha, picture and formula objects as PNG, document pages as they were imported, and the files
// of attachments and music clips.
//
// TLesson is a copy of the whiteboard that needs no widgets: the window takes it on its own
// thread (pictures are shared, not copied) and WriteLessonFile may run on any thread.
//
// Writing goes to a temporary file in the same folder that is synced and then renamed over the
// target, so a crash while saving never leaves a half file in place of the last good one.
// Reading checks the whole package before anything is given back: entry names, links, sizes
// (a ZIP bomb is refused before anything is unpacked), the manifest and every picture; files are
// only ever written below the folder the caller names, under names made here.
#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "TeachingAidUnit.h"

namespace trv::wb {

inline constexpr const char* kLessonExtension = ".trvlesson";
// Limits of what a package may unpack to.
inline constexpr int64_t kLessonMaxEntryBytes = 1LL << 30;
inline constexpr int64_t kLessonMaxTotalBytes = 4LL << 30;
inline constexpr int kLessonMaxEntries = 200000;
inline constexpr int64_t kLessonMaxRatio = 1000;  // uncompressed : compressed, above 1 MiB

struct TLessonLayer {
  QImage ink;           // canvas-sized ink (ARGB); null: none
  std::string inkFile;  // instead of ink: a per-page ink file, read when the lesson is written
  std::vector<TRulerBase> objects;
};

struct TLessonPage {
  std::string image;  // the page picture's file
  bool hasLayer = false;
  TLessonLayer layer;
};

struct TLessonPanel {
  bool music = false;
  QPoint at;
  std::string file;  // full path of the file
};

struct TLessonSection {
  QString caption;
  int width = 0, height = 0;
  int32_t color = 0xFFFFFF;  // Windows colour value
  int backgroundStyle = -1;
  int baseOpacity = 255;
  QImage base;  // the page background as the canvas shows it
  QImage logo;
  QPoint logoAt;
  bool logoVisible = false;
  TLessonLayer canvas;
  std::string documentPath;
  int pageNumber = 0, inkPageNumber = 1;
  bool pagesLayered = false;
  std::vector<TLessonPage> pages;
  std::vector<TLessonPanel> panels;
};

struct TLesson {
  std::vector<TLessonSection> sections;
  int current = 0;
};

// Writes the lesson to path. False with a message on failure; path is then untouched.
bool WriteLessonFile(const std::string& path, const TLesson& lesson, QString& error);

// Reads the lesson in path; the files of attachments, music clips and document pages are
// unpacked into new folders below filesFolder. False with a message for the teacher when the
// file is damaged, truncated, hostile or from a newer version; nothing is left behind then.
bool ReadLessonFile(const std::string& path, const std::string& filesFolder, TLesson& out, QString& error);

}  // namespace trv::wb
