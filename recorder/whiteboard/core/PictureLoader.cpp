#include "PictureLoader.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <cstdio>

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

}  // namespace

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
  QImageReader::setAllocationLimit(kPictureAllocationLimitMb);
  QImageReader reader(file);
  reader.setAutoTransform(true);
  reader.setDecideFormatFromContent(true);
  const QSize declared = reader.size();
  if (declared.isValid()) {
    const int64_t pixels = static_cast<int64_t>(declared.width()) * declared.height();
    if (pixels > kMaxDeclaredPixels) {
      r.error = QStringLiteral("图片尺寸过大（%1 × %2），已拒绝插入：%3")
                    .arg(declared.width())
                    .arg(declared.height())
                    .arg(name);
      return r;
    }
    const QSize fit = FitLimits(declared);
    // Readers that shrink while decoding (JPEG) never hold the full picture.
    if (fit != declared && reader.supportsOption(QImageIOHandler::ScaledSize)) {
      reader.setScaledSize(fit);
      r.scaled = true;
    }
  }
  QImage img = reader.read();
  if (img.isNull()) {
    r.error = QStringLiteral("无法读取图片文件：%1\n（%2）").arg(name, reader.errorString());
    return r;
  }
  const QSize fit = FitLimits(img.size());
  if (fit != img.size()) {
    img = img.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    r.scaled = true;
  }
  r.image = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return r;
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
