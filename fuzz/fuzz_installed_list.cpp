// installed.xml of the program folder fed arbitrary bytes: reading never crashes, and what it
// reads survives being written and read again unchanged.
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "InstalledList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const trv::update::TInstalledList list = trv::update::ParseInstalledList(bytes);
  (void)list.VersionOf(QStringLiteral("trvRecorder"));
  const trv::update::TInstalledList again = trv::update::ParseInstalledList(trv::update::SerializeInstalledList(list));
  if (again.serial != list.serial || again.toolkitSerial != list.toolkitSerial ||
      again.files.size() != list.files.size())
    __builtin_trap();
  for (size_t i = 0; i < list.files.size(); ++i)
    if (again.files[i].file != list.files[i].file || again.files[i].version != list.files[i].version ||
        again.files[i].serial != list.files[i].serial)
      __builtin_trap();
  return 0;
}
