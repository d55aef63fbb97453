#pragma once
// installed.xml in the program folder: which version of each program file is installed, its
// SHA-256, and the serial of the manifest that installed it. The updater writes it; the update
// check reads the local versions from it.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <installed serial="12" toolkitSerial="3">
//     <file file="trvRecorder" version="2.0.0.1" sha256="..." serial="12" program="1"/>
//     <file file="libplay.so" version="1.0.0.2" sha256="..." serial="3"/>
//   </installed>
//
// program="1" marks a file the updater installed from the program files' manifest: only the
// updater replaces it again, never while trvRecorder runs (the toolkit fetcher runs inside it).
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
  bool program = false;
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
