// The lesson manifest reader fed arbitrary bytes: it either refuses them with a message or gives
// back a manifest whose every entry name is one we would write ourselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "LessonManifest.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckLayer(const trv::wb::TLayerRecord& l) {
  Check(l.ink.isEmpty() || trv::wb::IsSafeEntryName(l.ink));
  for (const trv::wb::TObjectRecord& o : l.objects) {
    Check(o.kind >= 0 && o.kind <= 13);
    Check(o.picture.isEmpty() || trv::wb::IsSafeEntryName(o.picture));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trv::wb::TLessonManifest m;
  QString error;
  const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (!trv::wb::ParseLessonManifest(json, m, error)) {
    Check(!error.isEmpty());
    return 0;
  }
  Check(!m.sections.empty() && m.current >= 0 && m.current < static_cast<int>(m.sections.size()));
  for (const trv::wb::TSectionRecord& s : m.sections) {
    Check(s.width > 0 && s.height > 0 && s.width <= trv::wb::kLessonMaxCanvasSide);
    Check(trv::wb::IsSafeEntryName(s.background));
    CheckLayer(s.canvas);
    for (const trv::wb::TPageRecord& p : s.pages) {
      Check(trv::wb::IsSafeEntryName(p.image));
      CheckLayer(p.layer);
    }
    for (const trv::wb::TPanelRecord& p : s.panels) {
      Check(trv::wb::IsSafeEntryName(p.entry));
      Check(!p.name.isEmpty() && !p.name.contains(QLatin1Char('/')) && p.name != QStringLiteral(".."));
    }
  }
  // What was read writes back to a manifest that reads the same.
  trv::wb::TLessonManifest again;
  Check(trv::wb::ParseLessonManifest(trv::wb::ManifestToJson(m), again, error));
  Check(again.sections.size() == m.sections.size());
  return 0;
}
