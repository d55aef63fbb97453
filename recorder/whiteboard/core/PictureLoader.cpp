#include "PictureLoader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

namespace trv::wb {

namespace {

// Windows metafiles: a placeable WMF starts with D7 CD C6 9A, a plain one with 01 00 09 00 or
// 02 00 09 00; an EMF has the record type 1 and " EMF" at offset 40.
bool IsMetafile(const QString& file) {
  const QString ext = QFileInfo(file).suffix().toLower();
  if (ext == QLatin1String("emf") || ext == QLatin1String("wmf")) return true;
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(44);
  if (head.startsWith(QByteArray::fromHex("d7cdc69a"))) return true;
  if (head.startsWith(QByteArray::fromHex("01000900")) || head.startsWith(QByteArray::fromHex("02000900"))) return true;
  return head.size() >= 44 && head.startsWith(QByteArray::fromHex("01000000")) && head.mid(40, 4) == " EMF";
}

QSize FitLimits(QSize s) {
  double f = 1.0;
  f = std::min(f, static_cast<double>(kMaxSide) / s.width());
  f = std::min(f, static_cast<double>(kMaxSide) / s.height());
  const double pixels = static_cast<double>(s.width()) * s.height();
  f = std::min(f, std::sqrt(static_cast<double>(kMaxPixels) / pixels));
  if (f >= 1.0) return s;
  return QSize(std::max(1, static_cast<int>(s.width() * f)), std::max(1, static_cast<int>(s.height() * f)));
}

// A reader for the file with Qt's own allocation cap just above the limit, as a second guard
// for formats whose header says nothing of their size.
void PrepareReader(QImageReader& reader) {
  static const bool capped = [] {
    QImageReader::setAllocationLimit(static_cast<int>(kMaxPixels * 4 / (1024 * 1024)) + 16);
    return true;
  }();
  (void)capped;
  reader.setAutoTransform(true);
  reader.setDecideFormatFromContent(true);
}

}  // namespace

int PictureReduction(QSize declared, bool decodesReduced) {
  if (!declared.isValid()) return 0;
  const int64_t pixels = static_cast<int64_t>(declared.width()) * declared.height();
  if (pixels <= kMaxPixels) return 0;
  if (!decodesReduced) return -1;
  for (int n = 1; n <= 3; ++n)
    if ((pixels >> (2 * n)) <= kMaxPixels) return n;
  return -1;
}

QString PictureTooLargeText(QSize declared, const QString& fileName) {
  return QStringLiteral("图片尺寸过大（%1 × %2），无法打开：%3\n请先把它缩小到 %4 万像素以内。")
      .arg(declared.width())
      .arg(declared.height())
      .arg(fileName)
      .arg(kMaxPixels / 10000);
}

namespace {

// ReadPicture with a wish for the size to decode at (kept only where the decoder shrinks while
// decoding); scaled tells whether it was used.
QImage ReadLimited(const QString& file, QString* error, QSize wanted, bool* scaled, bool* tooLarge = nullptr) {
  const QString name = QFileInfo(file).fileName();
  QImageReader reader(file);
  PrepareReader(reader);
  const QSize declared = reader.size();
  // Of Qt's readers only JPEG shrinks while decoding; the others decode whole and scale after.
  const bool shrinks = reader.format() == "jpeg";
  const int reduction = PictureReduction(declared, shrinks);
  if (tooLarge) *tooLarge = reduction < 0;
  if (reduction < 0) {
    if (error) *error = PictureTooLargeText(declared, name);
    return {};
  }
  if (shrinks && declared.isValid()) {
    QSize target = reduction > 0 ? QSize(std::max(1, declared.width() >> reduction), std::max(1, declared.height() >> reduction))
                                 : declared;
    if (wanted.isValid() && wanted.width() <= target.width() && wanted.height() <= target.height()) target = wanted;
    if (target != declared) {
      reader.setScaledSize(target);
      if (scaled) *scaled = true;
    }
  }
  QImage img = reader.read();
  if (img.isNull() && error) *error = QStringLiteral("无法读取图片文件：%1\n（%2）").arg(name, reader.errorString());
  return img;
}

}  // namespace

QImage ReadPicture(const QString& file, QString* error, bool* tooLarge) {
  return ReadLimited(file, error, QSize(), nullptr, tooLarge);
}

TPictureLoad LoadPicture(const QString& file) {
  TPictureLoad r;
  const QString name = QFileInfo(file).fileName();
  if (!QFileInfo(file).isFile()) {
    r.error = QStringLiteral("图片文件不存在：%1").arg(file);
    return r;
  }
  if (IsMetafile(file)) {
    r.error = QStringLiteral("不支持 EMF / WMF 格式的图片：%1\n请先将它转换为 PNG 或 JPG 图片。").arg(name);
    return r;
  }
  // A picture larger than the section allows is decoded straight at the allowed size where the
  // reader can.
  const QSize declared = QImageReader(file).size();
  QImage img = ReadLimited(file, &r.error, declared.isValid() ? FitLimits(declared) : QSize(), &r.scaled);
  if (img.isNull()) return r;
  r.error.clear();
  const QSize fit = FitLimits(img.size());
  if (fit != img.size()) {
    img = img.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    r.scaled = true;
  }
  r.image = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return r;
}

TPictureLoad LoadPictureAside(const QString& file) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return LoadPicture(file);
  TPictureLoad result;
  QEventLoop loop;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = LoadPicture(file);
    done = true;
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  return result;
}

std::string FileSizeText(int64_t n) {
  char buf[64];
  if (n < 1024) std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(n));
  else if (n <= 1048575) std::snprintf(buf, sizeof buf, "%.2f KB", n / 1024.0);
  else if (n <= 1073741823) std::snprintf(buf, sizeof buf, "%.2f MB", n / (1024.0 * 1024.0));
  else std::snprintf(buf, sizeof buf, "%.2f GB", n / (1024.0 * 1024.0 * 1024.0));
  return buf;
}

std::string PlayTimeText(int64_t ms) {
  if (ms < 0) ms = 0;
  const int64_t s = (ms + 999) / 1000;
  char buf[64];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return buf;
}

}  // namespace trv::wb
