#include "ApplicationTitle.h"

namespace trv {

QString ApplicationTitleFor(const QString& versionText) {
  // A file without version information reads as all 65535; the title then ends in "V".
  if (versionText.isEmpty() || versionText == QLatin1String("65535.65535.65535.65535"))
    return QStringLiteral("MirevoV");
  return QStringLiteral("MirevoV") + versionText;
}

QString ApplicationTitle() { return ApplicationTitleFor(QStringLiteral(TRV_VERSION_TEXT)); }

}  // namespace trv
