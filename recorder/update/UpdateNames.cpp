/*
 * Decides whether a name from a manifest can serve as a path and turns it into one under the
 * program folder. IsPlainRelativeName looks only at the text; ResolveInside runs it first and then
 * checks the folders on disk.
 */
#include "UpdateNames.h"

#include <QDir>
#include <QFileInfo>

namespace trv::update {

bool IsPlainRelativeName(const QString& name) {
  if (name.isEmpty() || name.size() > 255) return false;
  const QStringList segments = name.split(QLatin1Char('/'));
  for (const QString& s : segments) {
    // A leading, trailing or doubled slash gives an empty segment, so "/a", "a/" and "a//b" fail
    // here.
    if (s.isEmpty() || s == QLatin1String(".") || s == QLatin1String("..")) return false;
    for (QChar c : s)
      if (c.unicode() < 0x20 || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() == 0x7f) return false;
  }
  return true;
}

std::optional<QString> ResolveInside(const QString& programFolder, const QString& name) {
  if (!IsPlainRelativeName(name)) return std::nullopt;
  const QString root = QFileInfo(programFolder).canonicalFilePath();
  if (root.isEmpty()) return std::nullopt;
  // Walk down the folders that exist and make sure none of them leaves the program folder.
  QString folder = root;
  const QStringList segments = name.split(QLatin1Char('/'));
  for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
    const QString next = folder + QLatin1Char('/') + segments[i];
    const QFileInfo fi(next);
    // exists() follows links, so a dangling link looks absent; isSymLink() keeps it from being
    // taken for a folder still to be made.
    if (!fi.exists() && !fi.isSymLink()) {
      folder = next;  // made later, below a folder already known to be inside
      continue;
    }
    if (fi.isSymLink() || !fi.isDir()) return std::nullopt;
    const QString canonical = fi.canonicalFilePath();
    // The added slash matters: with root /opt/trv, /opt/trv2 must not pass as inside.
    if (canonical != root && !canonical.startsWith(root + QLatin1Char('/'))) return std::nullopt;
    folder = canonical;
  }
  const QString target = folder + QLatin1Char('/') + segments.back();
  if (QFileInfo(target).isSymLink()) return std::nullopt;
  return target;
}

}  // namespace trv::update
