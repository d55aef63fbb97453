#pragma once
// Reading picture files for picture objects, and the texts of the attachment and music panels.
//
// Pictures are decoded by Qt's image reader under an allocation limit: a file that declares more
// pixels than kMaxDeclaredPixels (a decompression bomb) is refused before anything is decoded, a
// large picture is decoded shrunk so that it fits kMaxSide x kMaxSide and kMaxPixels, and the
// decoded picture (alpha included) is what the section shows.
#include <QImage>
#include <QString>

#include <cstdint>
#include <string>

namespace trv::wb {

inline constexpr int kMaxSide = 8192;
inline constexpr int64_t kMaxPixels = 40'000'000;
inline constexpr int64_t kMaxDeclaredPixels = 250'000'000;
inline constexpr int kPictureAllocationLimitMb = 1024;

struct TPictureLoad {
  QImage image;     // ARGB32 premultiplied; null on failure
  QString error;    // the message for the teacher on failure
  bool scaled = false;  // shrunk to fit the limits
};

TPictureLoad LoadPicture(const QString& file);

// The size of a file as the attachment panel shows it: "1023 B", "1.50 KB", "3.00 MB", "2.00 GB".
std::string FileSizeText(int64_t bytes);

// A play time in milliseconds, rounded up to whole seconds: "mm:ss", or "h:mm:ss" from one hour.
std::string PlayTimeText(int64_t ms);

}  // namespace trv::wb
