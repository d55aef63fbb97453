/*
 * Keeps the record of installed files as XML: parsing turns the bytes into a list, Set() holds it
 * to one record per file name, and serializing writes the same attributes back. Reading and
 * writing the file wrap these two steps. A missing or broken file comes back as an empty list, not
 * as an error.
 */
#include "InstalledList.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace trv::update {
namespace {

// Missing, negative, overflowing or non-numeric text gives 0: "12" gives 12, "-1" gives 0.
uint64_t ToSerial(QStringView s) {
  bool ok = false;
  const qulonglong v = s.trimmed().toULongLong(&ok);
  return ok ? v : 0;
}

}  // namespace

QString TInstalledList::VersionOf(const QString& file) const {
  for (const TInstalledFile& f : files)
    if (f.file == file) return f.version;
  return {};
}

// A known file keeps its place in the order; a new one goes to the end.
void TInstalledList::Set(const TInstalledFile& record) {
  for (TInstalledFile& f : files)
    if (f.file == record.file) {
      f = record;
      return;
    }
  files.push_back(record);
}

// Elements are told apart by depth, not by name: depth 1 is the root with both serials, depth 2 a
// file record, and anything deeper is skipped.
TInstalledList ParseInstalledList(const QByteArray& bytes) {
  TInstalledList list;
  QXmlStreamReader xml(bytes);
  int depth = 0;
  while (!xml.atEnd()) {
    const auto t = xml.readNext();
    if (t == QXmlStreamReader::StartElement) {
      ++depth;
      const QXmlStreamAttributes a = xml.attributes();
      if (depth == 1) {
        list.serial = ToSerial(a.value(QLatin1String("serial")));
        list.toolkitSerial = ToSerial(a.value(QLatin1String("toolkitSerial")));
      } else if (depth == 2) {
        TInstalledFile f;
        f.file = a.value(QLatin1String("file")).toString().trimmed();
        f.version = a.value(QLatin1String("version")).toString().trimmed();
        f.sha256 = a.value(QLatin1String("sha256")).toString().trimmed();
        f.serial = ToSerial(a.value(QLatin1String("serial")));
        f.program = a.value(QLatin1String("program")).trimmed() == QLatin1String("1");
        // Through Set(), the last of two records with the same name wins.
        if (!f.file.isEmpty()) list.Set(f);
      }
    } else if (t == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  if (xml.hasError()) return {};
  return list;
}

QByteArray SerializeInstalledList(const TInstalledList& list) {
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  xml.writeStartElement(QStringLiteral("installed"));
  xml.writeAttribute(QStringLiteral("serial"), QString::number(list.serial));
  if (list.toolkitSerial) xml.writeAttribute(QStringLiteral("toolkitSerial"), QString::number(list.toolkitSerial));
  for (const TInstalledFile& f : list.files) {
    xml.writeEmptyElement(QStringLiteral("file"));
    xml.writeAttribute(QStringLiteral("file"), f.file);
    xml.writeAttribute(QStringLiteral("version"), f.version);
    xml.writeAttribute(QStringLiteral("sha256"), f.sha256);
    xml.writeAttribute(QStringLiteral("serial"), QString::number(f.serial));
    if (f.program) xml.writeAttribute(QStringLiteral("program"), QStringLiteral("1"));
  }
  xml.writeEndElement();
  xml.writeEndDocument();
  return out;
}

TInstalledList ReadInstalledList(const QString& programFolder) {
  QFile f(programFolder + QLatin1Char('/') + QLatin1String(kInstalledListName));
  if (!f.open(QIODevice::ReadOnly)) return {};
  // Reads at most 1 MiB. A list cut off there has an unclosed root, so parsing returns the empty
  // list.
  return ParseInstalledList(f.read(1 << 20));
}

bool WriteInstalledList(const QString& programFolder, const TInstalledList& list) {
  QSaveFile f(programFolder + QLatin1Char('/') + QLatin1String(kInstalledListName));
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(SerializeInstalledList(list));
  // commit() also fails when an earlier write failed, so write() needs no check of its own; the
  // old file then stays.
  return f.commit();
}

}  // namespace trv::update
