#pragma once
// Comparison of a rendered picture with a stored golden PNG in tests/whiteboard/golden/. With
// TRV_UPDATE_GOLDEN=1 in the environment the golden is (re)written from the render instead.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <cstdlib>
#include <string>

namespace trv::test {

inline std::string GoldenPath(const std::string& name) {
  const char* src = std::getenv("TRV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/whiteboard/golden/" + name + ".png";
}

// Pixels whose channels all lie within channelTolerance count as equal; at most maxOffShare of
// the pixels may differ (text antialiasing varies a little between font versions).
inline ::testing::AssertionResult MatchesGolden(const QImage& render, const std::string& name,
                                                int channelTolerance = 48, double maxOffShare = 0.01) {
  const QString path = QString::fromStdString(GoldenPath(name));
  const QImage img = render.convertToFormat(QImage::Format_RGB32);
  const char* update = std::getenv("TRV_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    if (!img.save(path)) return ::testing::AssertionFailure() << "cannot write " << path.toStdString();
    return ::testing::AssertionSuccess();
  }
  const QImage golden = QImage(path).convertToFormat(QImage::Format_RGB32);
  if (golden.isNull()) return ::testing::AssertionFailure() << "no golden " << path.toStdString();
  if (golden.size() != img.size())
    return ::testing::AssertionFailure() << name << ": size " << img.width() << "x" << img.height() << ", golden "
                                         << golden.width() << "x" << golden.height();
  long off = 0;
  int firstX = -1, firstY = -1;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QRgb a = img.pixel(x, y), b = golden.pixel(x, y);
      if (std::abs(qRed(a) - qRed(b)) > channelTolerance || std::abs(qGreen(a) - qGreen(b)) > channelTolerance ||
          std::abs(qBlue(a) - qBlue(b)) > channelTolerance) {
        if (off++ == 0) {
          firstX = x;
          firstY = y;
        }
      }
    }
  }
  const long allowed = static_cast<long>(maxOffShare * img.width() * img.height());
  if (off > allowed) {
    img.save(QString::fromStdString(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name +
                                    "-render.png"));
    return ::testing::AssertionFailure() << name << ": " << off << " pixels differ (allowed " << allowed
                                         << "), first at " << firstX << "," << firstY;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace trv::test
