#pragma once
// installed.xml in the program folder: which version of each program file is installed, its
// SHA-256, and the serial of the manifest that installed it. The updater writes it; the update
// check reads the local versions from it.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <installed serial="12" toolkitSerial="3">
//     <file file="trvRecorder" version="2.0.0.1" sha256="..." serial="12"/>
//   </installed>
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace trv::update {

inline constexpr const char* kInstalledListName = "installed.xml";

struct TInstalledFile {
  QString file;
  QString version;
  QString sha256;
  uint64_t serial = 0;
};

struct TInstalledList {
  uint64_t serial = 0;         // 0 when nothing was ever installed by the updater
  uint64_t toolkitSerial = 0;  // the same for the video playback toolkit's own manifests
  std::vector<TInstalledFile> files;

  // The installed version of file, or empty when the list does not know it.
  QString VersionOf(const QString& file) const;
  // Adds file or replaces its record.
  void Set(const TInstalledFile& record);
};

// Unreadable or malformed input gives an empty list (serial 0).
TInstalledList ParseInstalledList(const QByteArray& bytes);
QByteArray SerializeInstalledList(const TInstalledList& list);

TInstalledList ReadInstalledList(const QString& programFolder);
// Writes the list atomically (temporary file + rename) into programFolder.
bool WriteInstalledList(const QString& programFolder, const TInstalledList& list);

}  // namespace trv::update
