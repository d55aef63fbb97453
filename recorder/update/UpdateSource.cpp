/*
 * Turns the settings into a server description and runs one blocking update check against it. The
 * steps of the check depend on their order: fetch the manifest, fetch its signature, verify,
 * parse, compare the product name, then let PlanUpdate decide. A step that fails returns at once,
 * and the plan carries a verdict only when the status is Checked.
 */
#include "UpdateSource.h"

#include <QFileInfo>
#include <QUrl>

#include "SettingsUnit.h"
#include "UpdateSignature.h"

namespace trv::update {
namespace {

QString Str(const std::string& s) { return QString::fromStdString(s).trimmed(); }

}  // namespace

TUpdateServer UpdateServerFromSettings(const char* endpoint, const QString& programFolder) {
  TUpdateServer s;
  const QString server = Str(ReadSetting(keys::UpdateServer));
  QString base;
  if (server.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
    base = server;
  } else if (!server.isEmpty() && !server.contains(QLatin1String("://")) && !server.contains(QLatin1Char('/'))) {
    base = QStringLiteral("https://") + server;
  }
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  if (!base.isEmpty() && IsFetchableUrl(base + QLatin1String(endpoint))) s.manifestUrl = base + QLatin1String(endpoint);
  s.options.caFile = Str(ReadSetting(kUpdateCaFileKey));
  s.options.timeoutMs = 15000;
  // Without a scheme QUrl reads the text as a path and host() is empty; the raw setting then
  // serves.
  QString site = QUrl(Str(ReadSetting(keys::ProductWebSite))).host();
  if (site.isEmpty()) site = Str(ReadSetting(keys::ProductWebSite));
  s.options.userAgent = (QStringLiteral("Mozilla/4.0 (compatible;") + site + QLatin1Char(')')).toUtf8();
  s.publicKey = TrustedUpdateKey(programFolder);
  return s;
}

QString NoUpdateKeyText() {
  return QStringLiteral("此版本没有内置升级签名公钥，无法验证升级文件，自动升级已停用。");
}

TCheckResult CheckForUpdate(const TUpdateServer& server, const QString& programFolder,
                            const std::atomic<bool>* cancel, TSerialSeries series) {
  TCheckResult r;
  if (server.manifestUrl.isEmpty()) return r;
  if (server.publicKey.isEmpty()) {
    r.status = TCheckStatus::NoKey;
    return r;
  }
  TFetchOptions manifestOptions = server.options;
  manifestOptions.maxBytes = 1 << 20;
  const QByteArray form = QByteArrayLiteral("mac=");
  const TFetchResult manifest = FetchSync(server.manifestUrl, &form, manifestOptions, {}, cancel);
  // Tested before manifest.ok, so that a fetch broken off by the user is reported as Cancelled and
  // not as Unreachable.
  if (cancel && cancel->load()) {
    r.status = TCheckStatus::Cancelled;
    return r;
  }
  if (!manifest.ok) {
    r.status = TCheckStatus::Unreachable;
    r.error = manifest.error;
    return r;
  }
  TFetchOptions sigOptions = server.options;
  sigOptions.maxBytes = 64;
  const TFetchResult sig = FetchSync(server.manifestUrl + QLatin1String(kSignatureSuffix), nullptr, sigOptions, {}, cancel);
  if (cancel && cancel->load()) {
    r.status = TCheckStatus::Cancelled;
    return r;
  }
  if (!sig.ok) {
    r.status = TCheckStatus::Unreachable;
    r.error = sig.error;
    return r;
  }
  if (!VerifyManifestSignature(manifest.body, sig.body, server.publicKey)) {
    r.status = TCheckStatus::BadSignature;
    return r;
  }
  // From here on the status stays Checked; a refusal is told through plan.result.
  r.status = TCheckStatus::Checked;
  r.manifest = ParseUpdateManifest(manifest.body);
  // Both series are signed with one key: the product name keeps a manifest of one from being
  // taken for the other (and from raising the other's serial).
  const QLatin1String product(series == TSerialSeries::Toolkit ? kToolkitProduct : kProgramFilesProduct);
  if (r.manifest.valid && r.manifest.product != product) {
    r.plan.result = TPlanResult::OtherProduct;
    r.plan.badFile = r.manifest.product;
    return r;
  }
  TInstalledList installed = ReadInstalledList(programFolder);
  if (series == TSerialSeries::Toolkit) {
    // The toolkit is fetched while trvRecorder runs: it never replaces the program's own files.
    for (const TUpdateEntry& e : r.manifest.entries)
      if (IsProgramFile(installed, e.file)) {
        r.plan.result = TPlanResult::BadEntry;
        r.plan.badFile = e.file;
        return r;
      }
    // Just this local copy changes: the toolkit's serial takes the place of the program's, so
    // PlanUpdate needs no knowledge of the two series.
    installed.serial = installed.toolkitSerial;
  }
  const QString root = programFolder;
  r.plan = PlanUpdate(r.manifest, installed, [&root](const QString& name) {
    return QFileInfo::exists(root + QLatin1Char('/') + name);
  });
  return r;
}

}  // namespace trv::update
