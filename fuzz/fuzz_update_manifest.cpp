// The update manifest parser fed arbitrary bytes (only a signed manifest reaches it in the
// program, but the signer's tools and mistakes are outside input too): it must never crash, and
// whatever it returns must be what the update rule can judge without surprises.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QStringList>

#include "InstalledList.h"
#include "UpdateManifest.h"
#include "UpdateRule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const trv::update::TUpdateManifest m = trv::update::ParseUpdateManifest(bytes);
  if (!m.valid && !m.entries.empty()) __builtin_trap();
  for (const trv::update::TUpdateEntry& e : m.entries) {
    if (e.sha256.size() != 0 && e.sha256.size() != 64) __builtin_trap();
    if (e.size < -1) __builtin_trap();
  }
  trv::update::TInstalledList installed;
  installed.serial = 1;
  installed.files.push_back({QStringLiteral("trvRecorder"), QStringLiteral("1.0.0.1"), {}, 1});
  const trv::update::TUpdatePlan plan =
      trv::update::PlanUpdate(m, installed, [](const QString& name) { return name == QLatin1String("trvRecorder"); });
  for (const trv::update::TUpdateEntry& e : plan.entries) {
    if (e.file.isEmpty() || e.file.startsWith(QLatin1Char('/'))) __builtin_trap();
    for (const QString& segment : e.file.split(QLatin1Char('/')))
      if (segment == QLatin1String("..") || segment.isEmpty()) __builtin_trap();
  }
  return 0;
}
