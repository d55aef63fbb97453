#pragma once
// The update server's manifest: an XML document whose second top-level node holds, as its second
// child, one element per program file. Element names are not looked at; the XML declaration,
// comments and processing instructions count as nodes, white-space-only text does not.
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <update serial="12">
//     <product name="trvRecorder"/>
//     <files>
//       <file file="trvRecorder" version="2.0.0.1" url="https://host/f/trvRecorder"
//             size="123456" sha256="64 hex digits"/>
//     </files>
//   </update>
//
// `serial` (on the top-level element) only ever rises from one published manifest to the next,
// so an old manifest cannot be replayed. `product` names the series the manifest belongs to
// (the program files or the video playback toolkit), so that a manifest signed for one series
// is never taken for the other.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace trv::update {

struct TUpdateEntry {
  QString file;     // name relative to the program folder
  QString version;  // four decimal numbers joined by dots, or empty
  QString url;
  int64_t size = -1;  // bytes; -1 when the attribute is missing or not a number
  QString sha256;     // lower-case hex, or empty when missing or malformed
};

struct TUpdateManifest {
  bool valid = false;      // the bytes were well-formed XML of the expected shape
  bool hasSerial = false;  // the top-level element carried a decimal `serial`
  uint64_t serial = 0;
  QString product;  // name of the one <product> element beside the file list, else empty
  std::vector<TUpdateEntry> entries;
};

// Parses the manifest's exact bytes (UTF-8). A reply without an XML declaration, or one whose
// nodes do not have the shape above, yields valid == false or no entries.
TUpdateManifest ParseUpdateManifest(const QByteArray& bytes);

}  // namespace trv::update
