/*
 * Turns the manifest's raw bytes into a TUpdateManifest in two passes: ParseTree builds a small
 * node tree, then ParseUpdateManifest picks nodes out of it by position. Because positions count,
 * comments, text and the like are kept as empty placeholder nodes. A number or hash that fails its
 * format check leaves its field at the default instead of failing the parse, so callers have to
 * test for -1, empty text or hasSerial.
 */
#include "UpdateManifest.h"

#include <QXmlStreamReader>
#include <memory>

namespace trv::update {
namespace {

// Just enough of a node tree to count nodes the way the manifest's layout is defined.
struct Node {
  bool element = false;
  QString name;
  QXmlStreamAttributes attributes;
  std::vector<std::unique_ptr<Node>> children;
};

bool ParseTree(const QByteArray& bytes, Node& document) {
  QXmlStreamReader xml(bytes);
  // The path from the document down to the innermost open element. The raw pointers stay good
  // while the children vectors grow, because the nodes themselves live on the heap behind
  // unique_ptr.
  std::vector<Node*> open{&document};
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType t = xml.readNext();
    switch (t) {
      case QXmlStreamReader::StartDocument:
        // The declaration is node 0 when present.
        if (!xml.documentVersion().isEmpty()) {
          document.children.push_back(std::make_unique<Node>());
        }
        break;
      case QXmlStreamReader::StartElement: {
        auto node = std::make_unique<Node>();
        node->element = true;
        node->name = xml.name().toString();
        node->attributes = xml.attributes();
        Node* raw = node.get();
        open.back()->children.push_back(std::move(node));
        open.push_back(raw);
        break;
      }
      case QXmlStreamReader::EndElement:
        if (open.size() > 1) open.pop_back();
        break;
      case QXmlStreamReader::Comment:
      case QXmlStreamReader::ProcessingInstruction:
      case QXmlStreamReader::DTD:
        open.back()->children.push_back(std::make_unique<Node>());
        break;
      case QXmlStreamReader::Characters:
        if (!xml.isWhitespace()) open.back()->children.push_back(std::make_unique<Node>());
        break;
      default:
        break;
    }
  }
  // atEnd() also turns true after an error, so input cut off in the middle ends the loop and is
  // reported here.
  return !xml.hasError();
}

QString Attr(const QXmlStreamAttributes& a, const char* name) {
  return a.value(QLatin1String(name)).toString().trimmed();
}

bool IsHex64(const QString& s) {
  if (s.size() != 64) return false;
  for (QChar c : s)
    if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
      return false;
  return true;
}

bool ParseDecimal(const QString& s, uint64_t& out) {
  // Nineteen digits at most: 9999999999999999999 is still below 2^64, so v cannot overflow.
  if (s.isEmpty() || s.size() > 19) return false;
  uint64_t v = 0;
  for (QChar c : s) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    v = v * 10 + static_cast<uint64_t>(c.unicode() - '0');
  }
  out = v;
  return true;
}

}  // namespace

TUpdateManifest ParseUpdateManifest(const QByteArray& bytes) {
  TUpdateManifest m;
  Node document;
  if (!ParseTree(bytes, document)) return m;
  // Index 1 is the root only when the declaration comes directly before it. A comment between the
  // two takes index 1 and makes the manifest invalid.
  if (document.children.size() < 2) return m;
  const Node& top = *document.children[1];
  if (!top.element || top.children.size() < 2) return m;
  const Node& list = *top.children[1];
  if (!list.element) return m;
  m.valid = true;
  // The series the manifest belongs to: the one element named "product" beside the file list.
  int products = 0;
  for (const auto& child : top.children) {
    if (!child->element || child->name != QLatin1String("product")) continue;
    if (++products == 1) m.product = Attr(child->attributes, "name");
  }
  // Two product elements are ambiguous, so neither name is kept.
  if (products != 1) m.product.clear();
  uint64_t serial = 0;
  if (ParseDecimal(Attr(top.attributes, "serial"), serial)) {
    m.hasSerial = true;
    m.serial = serial;
  }
  for (const auto& child : list.children) {
    if (!child->element) continue;
    TUpdateEntry e;
    e.file = Attr(child->attributes, "file");
    e.version = Attr(child->attributes, "version");
    e.url = Attr(child->attributes, "url");
    uint64_t size = 0;
    // ParseDecimal lets values above INT64_MAX through, which would not fit the signed field, so
    // such a size stays -1.
    if (ParseDecimal(Attr(child->attributes, "size"), size) && size <= static_cast<uint64_t>(INT64_MAX))
      e.size = static_cast<int64_t>(size);
    // Lower-cased first, because IsHex64 takes the letters a to f only in lower case.
    const QString hash = Attr(child->attributes, "sha256").toLower();
    if (IsHex64(hash)) e.sha256 = hash;
    m.entries.push_back(std::move(e));
  }
  return m;
}

}  // namespace trv::update
