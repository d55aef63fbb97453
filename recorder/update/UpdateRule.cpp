/*
 * Compares a parsed manifest with the list of installed files and yields either the entries to
 * fetch or one reason to fetch nothing. PlanUpdate applies the checks in order: the serial first,
 * then for each entry its name, its version and, if the file is needed, its address, size and
 * hash. Nothing is downloaded or written here; PlanUpdate learns what is on disk only through the
 * exists callback.
 */
#include "UpdateRule.h"

#include <QStringList>
#include <QUrl>

#include "UpdateInstall.h"
#include "UpdateNames.h"

namespace trv::update {
namespace {

bool Parts(const QString& v, unsigned long long out[4]) {
  const QStringList p = v.split(QLatin1Char('.'));
  if (p.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    // The limit of nine digits keeps each part far below what toULongLong can hold.
    if (p[i].isEmpty() || p[i].size() > 9) return false;
    for (QChar c : p[i])
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    out[i] = p[i].toULongLong();
  }
  return true;
}

}  // namespace

bool IsVersionText(const QString& v) {
  unsigned long long p[4];
  return Parts(v, p);
}

int CompareVersions(const QString& a, const QString& b) {
  unsigned long long pa[4] = {0, 0, 0, 0}, pb[4] = {0, 0, 0, 0};
  Parts(a, pa);
  Parts(b, pb);
  for (int i = 0; i < 4; ++i)
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  return 0;
}

bool IsReservedName(const QString& name) {
  const QString first = name.section(QLatin1Char('/'), 0, 0);
  // Testing the first segment also covers everything below a staging folder.
  return name == QLatin1String(kInstalledListName) || first.startsWith(QLatin1String(kStagingPrefix));
}

bool IsProgramFile(const TInstalledList& installed, const QString& name) {
  for (const char* program : {"trvRecorder", "trvRecorderUpdate", "pagepress"})
    if (name == QLatin1String(program)) return true;
  for (const TInstalledFile& f : installed.files)
    if (f.file == name) return f.program;
  return false;
}

bool IsFetchableUrl(const QString& url, bool allowLoopbackHttp) {
  const QUrl u(url, QUrl::StrictMode);
  if (!u.isValid() || u.host().isEmpty() || !u.userInfo().isEmpty()) return false;
  if (u.scheme() == QLatin1String("https")) return true;
  return allowLoopbackHttp && u.scheme() == QLatin1String("http") && u.host() == QLatin1String("127.0.0.1");
}

TUpdatePlan PlanUpdate(const TUpdateManifest& manifest, const TInstalledList& installed,
                       const std::function<bool(const QString&)>& exists) {
  TUpdatePlan plan;
  if (!manifest.valid) return plan;
  // An equal serial is stale too: with 12 installed, 12 stops here and 13 goes on.
  if (!manifest.hasSerial || manifest.serial <= installed.serial) {
    plan.result = TPlanResult::Stale;
    return plan;
  }
  auto fail = [&plan](TPlanResult r, const QString& file) {
    plan.result = r;
    plan.entries.clear();
    plan.badFile = file;
    return plan;
  };
  // Every entry is checked, also those that need nothing: one bad entry means the manifest was
  // not made by our release process, and nothing of it is used.
  for (const TUpdateEntry& e : manifest.entries) {
    if (!IsPlainRelativeName(e.file) || IsReservedName(e.file)) return fail(TPlanResult::BadEntry, e.file);
    if (!e.version.isEmpty() && !IsVersionText(e.version)) return fail(TPlanResult::BadEntry, e.file);
    const QString local = installed.VersionOf(e.file);
    const bool present = exists(e.file);
    bool needed = !present;
    if (present && !local.isEmpty() && !e.version.isEmpty()) {
      const int c = CompareVersions(e.version, local);
      if (c < 0) return fail(TPlanResult::Downgrade, e.file);
      needed = c > 0;
    }
    if (!needed) continue;
    if (!IsFetchableUrl(e.url) || e.size < 0 || e.sha256.isEmpty()) return fail(TPlanResult::BadEntry, e.file);
    // Two planned entries for one name would compete for the same target file.
    for (const TUpdateEntry& other : plan.entries)
      if (other.file == e.file) return fail(TPlanResult::BadEntry, e.file);
    plan.entries.push_back(e);
  }
  plan.result = plan.entries.empty() ? TPlanResult::UpToDate : TPlanResult::Update;
  return plan;
}

}  // namespace trv::update
