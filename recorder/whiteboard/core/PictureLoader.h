#pragma once
// Reading picture files for picture objects, and the texts of the attachment and music panels.
//
// One limit holds for every picture the program opens, whoever opens it: the size a file's header
// declares is looked at before anything is decoded. A picture of up to kMaxPixels is decoded
// whole; a larger one only by a reader that shrinks while it decodes (JPEG), at a half, a quarter
// or an eighth of each side so that it fits; any other is refused with a message. A picture
// object is then shrunk to fit kMaxSide x kMaxSide as well, and shows alpha as decoded.
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <string>

namespace trv::wb {

inline constexpr int kMaxSide = 8192;
inline constexpr int64_t kMaxPixels = 40'000'000;

// How a picture of the declared size may be decoded: 0 whole, n (1..3) at 1/2^n of each side,
// -1 not at all. decodesReduced: the decoder can shrink while decoding.
int PictureReduction(QSize declared, bool decodesReduced);
// The teacher's message for a picture refused by that limit.
QString PictureTooLargeText(QSize declared, const QString& fileName);

// Opens any picture file under the limit (its natural size, or reduced by the decoder); null with
// *error set when it cannot or may not be read, and *tooLarge telling which.
QImage ReadPicture(const QString& file, QString* error = nullptr, bool* tooLarge = nullptr);

struct TPictureLoad {
  QImage image;     // ARGB32 premultiplied; null on failure
  QString error;    // the message for the teacher on failure
  bool scaled = false;  // shrunk to fit the limits
};

TPictureLoad LoadPicture(const QString& file);
// LoadPicture on a worker thread, for pictures the teacher opens: the windows go on painting (and
// ignore clicks and keys) meanwhile.
TPictureLoad LoadPictureAside(const QString& file);

// The size of a file as the attachment panel shows it: "1023 B", "1.50 KB", "3.00 MB", "2.00 GB".
std::string FileSizeText(int64_t bytes);

// A play time in milliseconds, rounded up to whole seconds: "mm:ss", or "h:mm:ss" from one hour.
std::string PlayTimeText(int64_t ms);

}  // namespace trv::wb
