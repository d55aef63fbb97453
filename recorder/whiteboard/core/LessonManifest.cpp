/*
 * Turns lesson records into JSON text and reads such text back into records, checking it field by
 * field. Writing runs from ManifestToJson through LayerJson, which serves the canvas and the
 * document pages alike. Reading runs from ParseLessonManifest through one Reader, whose error text
 * is the state its checks share: the first fault stays there, the loops stop at it, and the
 * caller's manifest is replaced only if it is still empty at the end. Keys and defaults must match
 * on both sides, because an optional key that is missing reads as its default without a fault.
 */
#include "LessonManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace trv::wb {

namespace {

// 16777216 in either direction. Sums and differences of a few such values fit an int with much
// room, but a product of two does not.
constexpr int kMaxCoordinate = 1 << 24;
// 67108864 bytes, compared before the JSON parser runs, so that oversized text is refused without
// building a document from it.
constexpr qsizetype kMaxManifestBytes = 64 * 1024 * 1024;
// Written by ManifestToJson and compared exactly by ParseLessonManifest; with another value here,
// manifests already saved would be refused.
const QString kFormatName = QStringLiteral("trvlesson");

// The caller vouches that n integers stand behind v. The counts used below equal the array sizes
// in TObjectRecord, since Reader::Ints refuses an array of another length.
QJsonArray IntArray(const int* v, int n) {
  QJsonArray a;
  for (int i = 0; i < n; ++i) a.append(v[i]);
  return a;
}

// Empty strings and a zero angle are left out, which is lossless because the reader gives the same
// empty value for a missing key.
QJsonObject LayerJson(const TLayerRecord& l) {
  QJsonObject o;
  if (!l.ink.isEmpty()) o[QStringLiteral("ink")] = l.ink;
  QJsonArray objects;
  for (const TObjectRecord& r : l.objects) {
    QJsonObject j;
    j[QStringLiteral("kind")] = r.kind;
    j[QStringLiteral("style")] = r.style;
    // A double holds any 32-bit value exactly. Cast to int instead, 0xFF000000 would come out
    // negative and Reader::Colour would refuse it; as a double it is 4278190080.
    j[QStringLiteral("mainColor")] = static_cast<double>(r.mainColor);
    j[QStringLiteral("contrastColor")] = static_cast<double>(r.contrastColor);
    j[QStringLiteral("penColor")] = static_cast<double>(r.penColor);
    j[QStringLiteral("outlineWidth")] = r.outlineWidth;
    j[QStringLiteral("penWidth")] = r.penWidth;
    j[QStringLiteral("alpha")] = r.alpha;
    j[QStringLiteral("filled")] = r.filled;
    j[QStringLiteral("finished")] = r.finished;
    j[QStringLiteral("secondArm")] = r.secondArm;
    j[QStringLiteral("p1Set")] = r.p1Set;
    j[QStringLiteral("p2Set")] = r.p2Set;
    j[QStringLiteral("points")] = IntArray(r.points.data(), 8);
    j[QStringLiteral("edgeMids")] = IntArray(r.edgeMids.data(), 8);
    // These four are kept for kind 5 alone. Other kinds get the record's defaults back on reading:
    // zeros, 30 and 380.
    if (r.kind == 5) {
      j[QStringLiteral("pencil")] = IntArray(r.pencil.data(), 4);
      j[QStringLiteral("dragAnchor")] = IntArray(r.dragAnchor.data(), 2);
      j[QStringLiteral("legSpread")] = r.legSpread;
      j[QStringLiteral("legLength")] = r.legLength;
    }
    if (r.angle != 0) j[QStringLiteral("angle")] = r.angle;
    if (!r.text.isEmpty()) j[QStringLiteral("text")] = r.text;
    if (!r.font.isEmpty()) j[QStringLiteral("font")] = r.font;
    if (!r.picture.isEmpty()) j[QStringLiteral("picture")] = r.picture;
    // The colour travels with its formula; a colour set on an object without a formula is not
    // saved.
    if (!r.formula.isEmpty()) {
      j[QStringLiteral("formula")] = r.formula;
      j[QStringLiteral("formulaColour")] = r.formulaColour;
    }
    objects.append(j);
  }
  o[QStringLiteral("objects")] = objects;
  return o;
}

// Reads fields out of one JSON object; the first fault is kept and every later read is a no-op.
class Reader {
 public:
  // Empty means no fault so far, so Fail must be given a text that is not empty.
  QString error;
  bool ok() const { return error.isEmpty(); }
  void Fail(const QString& what) {
    if (error.isEmpty()) error = what;
  }

  // A missing key comes back as Undefined, which the callers turn into their default. A JSON null
  // is not Undefined, so it goes on to the type check and is refused there.
  QJsonValue Field(const QJsonObject& o, const char* key, bool required) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() && required) Fail(QStringLiteral("缺少字段 %1").arg(QLatin1String(key)));
    return v;
  }
  // Accepts whole numbers from lo to hi. With 0 to 255, the values 12.5, 256 and the string "12"
  // are all faults. The default is returned as it stands, without a range check.
  int Int(const QJsonObject& o, const char* key, int lo, int hi, int def, bool required = false) {
    const QJsonValue v = Field(o, key, required);
    if (v.isUndefined()) return def;
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || !std::isfinite(d) || d != std::floor(d) || d < lo || d > hi) {
      Fail(QStringLiteral("字段 %1 的值无效").arg(QLatin1String(key)));
      return def;
    }
    // The range test has to come before this cast, because converting a double that does not fit
    // an int is undefined.
    return static_cast<int>(d);
  }
  // A colour has no default and must be a whole number from 0 to 4294967295, the full unsigned
  // 32-bit range.
  uint32_t Colour(const QJsonObject& o, const char* key) {
    const QJsonValue v = Field(o, key, true);
    const double d = v.toDouble(-1);
    if (!v.isDouble() || d != std::floor(d) || d < 0 || d > 4294967295.0) {
      Fail(QStringLiteral("字段 %1 的值无效").arg(QLatin1String(key)));
      return 0;
    }
    return static_cast<uint32_t>(d);
  }
  double Real(const QJsonObject& o, const char* key, double lo, double hi) {
    const QJsonValue v = Field(o, key, false);
    if (v.isUndefined()) return 0;
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || !std::isfinite(d) || d < lo || d > hi) {
      Fail(QStringLiteral("字段 %1 的值无效").arg(QLatin1String(key)));
      return 0;
    }
    return d;
  }
  // Numbers such as 0 and 1 do not count as booleans; they leave a fault and yield the default.
  bool Bool(const QJsonObject& o, const char* key, bool def) {
    const QJsonValue v = Field(o, key, false);
    if (v.isUndefined()) return def;
    if (!v.isBool()) Fail(QStringLiteral("字段 %1 的值无效").arg(QLatin1String(key)));
    return v.toBool(def);
  }
  // The length is counted in UTF-16 units, so a character outside the basic plane counts as two.
  QString Text(const QJsonObject& o, const char* key, int maxChars, bool required = false) {
    const QJsonValue v = Field(o, key, required);
    if (v.isUndefined()) return {};
    if (!v.isString() || v.toString().size() > maxChars) {
      Fail(QStringLiteral("字段 %1 的值无效").arg(QLatin1String(key)));
      return {};
    }
    return v.toString();
  }
  // An optional entry may be missing or empty, and both mean that there is no picture. A required
  // one must be present, not empty and well formed.
  QString Entry(const QJsonObject& o, const char* key, bool required = false) {
    const QString s = Text(o, key, 128, required);
    if (s.isEmpty()) {
      if (required) Fail(QStringLiteral("字段 %1 的值无效").arg(QLatin1String(key)));
      return {};
    }
    if (!IsSafeEntryName(s)) Fail(QStringLiteral("课件中的文件名不安全：%1").arg(s));
    return s;
  }
  // Copies while checking, so [1, 2, 3.5, 4] writes 1 and 2 before the fault. That does no harm,
  // as the fault refuses the whole manifest. A missing optional array leaves out as the record
  // initialised it.
  template <size_t N>
  void Ints(const QJsonObject& o, const char* key, std::array<int, N>& out, bool required) {
    const QJsonValue v = Field(o, key, required);
    if (v.isUndefined()) return;
    const QJsonArray a = v.toArray();
    if (!v.isArray() || a.size() != static_cast<qsizetype>(N)) {
      Fail(QStringLiteral("字段 %1 的值无效").arg(QLatin1String(key)));
      return;
    }
    for (size_t i = 0; i < N; ++i) {
      const double d = a[static_cast<qsizetype>(i)].toDouble(std::nan(""));
      if (!a[static_cast<qsizetype>(i)].isDouble() || d != std::floor(d) || std::fabs(d) > kMaxCoordinate) {
        Fail(QStringLiteral("字段 %1 的值无效").arg(QLatin1String(key)));
        return;
      }
      out[i] = static_cast<int>(d);
    }
  }
  // A missing list reads as an empty one without a fault. Callers that need at least one item test
  // for it themselves, as for sections and document pages.
  QJsonArray Array(const QJsonObject& o, const char* key, int maxItems) {
    const QJsonValue v = Field(o, key, false);
    if (v.isUndefined()) return {};
    if (!v.isArray() || v.toArray().size() > maxItems) {
      Fail(QStringLiteral("字段 %1 的值无效").arg(QLatin1String(key)));
      return {};
    }
    return v.toArray();
  }
  // A value of another type yields an empty object, so callers can read on without a test; the
  // faults that follow are dropped in favour of this one.
  QJsonObject Object(const QJsonValue& v, const char* what) {
    if (!v.isObject()) Fail(QStringLiteral("%1 的格式无效").arg(QLatin1String(what)));
    return v.toObject();
  }

  TLayerRecord Layer(const QJsonObject& o) {
    TLayerRecord l;
    l.ink = Entry(o, "ink");
    const QJsonArray objects = Array(o, "objects", kLessonMaxObjectsPerLayer);
    // The count has already been limited by Array, so a hostile length cannot ask for a huge
    // reservation.
    l.objects.reserve(static_cast<size_t>(objects.size()));
    for (const QJsonValue& v : objects) {
      if (!ok()) break;
      const QJsonObject j = Object(v, "objects");
      TObjectRecord r;
      // Kind, style, the three colours and the points are required. The defaults passed for the
      // other fields repeat the initialisers of TObjectRecord and should change together with
      // them.
      r.kind = Int(j, "kind", 0, 13, 0, true);
      r.style = Int(j, "style", 0, 100, 0, true);
      r.mainColor = Colour(j, "mainColor");
      r.contrastColor = Colour(j, "contrastColor");
      r.penColor = Colour(j, "penColor");
      r.outlineWidth = Int(j, "outlineWidth", 0, 1000, 3);
      r.penWidth = Int(j, "penWidth", 0, 1000, 1);
      r.alpha = Int(j, "alpha", 0, 255, 255);
      r.filled = Bool(j, "filled", false);
      r.finished = Bool(j, "finished", true);
      r.secondArm = Bool(j, "secondArm", false);
      r.p1Set = Bool(j, "p1Set", false);
      r.p2Set = Bool(j, "p2Set", false);
      Ints(j, "points", r.points, true);
      Ints(j, "edgeMids", r.edgeMids, false);
      Ints(j, "pencil", r.pencil, false);
      Ints(j, "dragAnchor", r.dragAnchor, false);
      r.legSpread = Int(j, "legSpread", -kMaxCoordinate, kMaxCoordinate, 30);
      r.legLength = Int(j, "legLength", -kMaxCoordinate, kMaxCoordinate, 380);
      r.angle = Real(j, "angle", -1e6, 1e6);
      r.text = Text(j, "text", kLessonMaxTextChars);
      r.font = Text(j, "font", 1000);
      r.picture = Entry(j, "picture");
      r.formula = Text(j, "formula", kLessonMaxTextChars);
      r.formulaColour = Text(j, "formulaColour", 16);
      l.objects.push_back(std::move(r));
    }
    return l;
  }
};

}  // namespace

// Tests the characters first and the parts between slashes second. "pages/3.png" passes;
// "Logo.png" fails on its capital, "a//b" on the empty part and "../x" on the dots. "a..b" passes,
// since dots are refused only when a part holds nothing else.
bool IsSafeEntryName(const QString& name) {
  if (name.isEmpty() || name.size() > 128) return false;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    const bool plain = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_' || u == '/';
    if (!plain) return false;
  }
  for (const QString& part : name.split(QLatin1Char('/'))) {
    if (part.isEmpty()) return false;  // absolute names, "//" and a trailing '/'
    bool dotsOnly = true;
    for (const QChar c : part) dotsOnly = dotsOnly && c == QLatin1Char('.');
    if (dotsOnly) return false;  // ".", ".." and more
  }
  return true;
}

// Cuts a name down instead of refusing it: "C:\docs\..notes.txt" becomes "notes.txt", and "..."
// becomes empty, which the caller has to handle.
QString SafeFileName(const QString& name) {
  QString s = name;
  // Both separators count on any platform, because the name may come from another system. With
  // neither present the result is -1 and nothing is cut.
  const qsizetype slash = std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
  if (slash >= 0) s = s.mid(slash + 1);
  QString out;
  for (const QChar c : s)
    if (c.unicode() >= 0x20 && c.unicode() != 0x7F) out.append(c);
  out = out.trimmed();
  while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
  // Keeps the tail so that a usual extension survives. Sixty UTF-16 units take at most 180 bytes
  // in UTF-8, which is within the limit.
  if (out.toUtf8().size() > 200) out = out.right(60);
  return out;
}

// Values are written as they stand. The caller must keep them within the limits that
// ParseLessonManifest applies, or the text is refused when read back.
QByteArray ManifestToJson(const TLessonManifest& m) {
  QJsonObject root;
  root[QStringLiteral("format")] = kFormatName;
  root[QStringLiteral("version")] = m.version;
  root[QStringLiteral("current")] = m.current;
  QJsonArray sections;
  for (const TSectionRecord& s : m.sections) {
    QJsonObject j;
    j[QStringLiteral("caption")] = s.caption;
    j[QStringLiteral("width")] = s.width;
    j[QStringLiteral("height")] = s.height;
    j[QStringLiteral("color")] = s.color;
    j[QStringLiteral("backgroundStyle")] = s.backgroundStyle;
    j[QStringLiteral("baseOpacity")] = s.baseOpacity;
    j[QStringLiteral("background")] = s.background;
    // Without a picture the whole logo object is left out, and the position and visibility in the
    // record are not saved.
    if (!s.logo.isEmpty()) {
      QJsonObject logo;
      logo[QStringLiteral("image")] = s.logo;
      logo[QStringLiteral("x")] = s.logoX;
      logo[QStringLiteral("y")] = s.logoY;
      logo[QStringLiteral("visible")] = s.logoVisible;
      j[QStringLiteral("logo")] = logo;
    }
    j[QStringLiteral("canvas")] = LayerJson(s.canvas);
    // The reader refuses a document without pages, so the key appears only when there are some; a
    // document name without pages is not saved.
    if (!s.pages.empty()) {
      QJsonObject doc;
      doc[QStringLiteral("name")] = s.documentName;
      doc[QStringLiteral("page")] = s.pageNumber;
      doc[QStringLiteral("inkPage")] = s.inkPageNumber;
      doc[QStringLiteral("layered")] = s.pagesLayered;
      QJsonArray pages;
      for (const TPageRecord& p : s.pages) {
        QJsonObject pj;
        pj[QStringLiteral("image")] = p.image;
        if (p.hasLayer) pj[QStringLiteral("layer")] = LayerJson(p.layer);
        pages.append(pj);
      }
      doc[QStringLiteral("pages")] = pages;
      j[QStringLiteral("document")] = doc;
    }
    QJsonArray panels;
    for (const TPanelRecord& p : s.panels) {
      QJsonObject pj;
      pj[QStringLiteral("kind")] = p.music ? QStringLiteral("music") : QStringLiteral("attachment");
      pj[QStringLiteral("x")] = p.x;
      pj[QStringLiteral("y")] = p.y;
      pj[QStringLiteral("name")] = p.name;
      pj[QStringLiteral("file")] = p.entry;
      panels.append(pj);
    }
    j[QStringLiteral("panels")] = panels;
    sections.append(j);
  }
  root[QStringLiteral("sections")] = sections;
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Checks run from the outside in: size, JSON syntax, format name, version, then the fields. The
// output is written on success only and the error on failure only.
bool ParseLessonManifest(const QByteArray& json, TLessonManifest& out, QString& error) {
  if (json.size() > kMaxManifestBytes) {
    error = QStringLiteral("课件的目录过大。");
    return false;
  }
  QJsonParseError pe;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
  if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
    error = QStringLiteral("课件的目录已损坏。");
    return false;
  }
  const QJsonObject root = doc.object();
  Reader r;
  if (root.value(QStringLiteral("format")).toString() != kFormatName) {
    error = QStringLiteral("这不是课件文件。");
    return false;
  }
  const QJsonValue version = root.value(QStringLiteral("version"));
  // Checked before the contents are read, so that a manifest of a newer version gets its own
  // message instead of being called damaged over a field unknown here. The comparison stays in
  // double, as the number may not fit an int yet.
  if (!version.isDouble() || version.toDouble() < 1 || version.toDouble() != std::floor(version.toDouble())) {
    error = QStringLiteral("课件的版本号无效。");
    return false;
  }
  if (version.toDouble() > kLessonFormatVersion) {
    error = QStringLiteral("这个课件由更新版本的软件保存，请先升级软件再打开。");
    return false;
  }
  TLessonManifest m;
  m.version = static_cast<int>(version.toDouble());
  const QJsonArray sections = r.Array(root, "sections", kLessonMaxSections);
  if (r.ok() && sections.isEmpty()) r.Fail(QStringLiteral("课件中没有小节。"));
  // Three sections allow 0 to 2. The inner maximum keeps the range valid when the list is empty,
  // where a fault has already been recorded.
  m.current = r.Int(root, "current", 0, std::max<int>(0, static_cast<int>(sections.size()) - 1), 0);
  for (const QJsonValue& sv : sections) {
    if (!r.ok()) break;
    const QJsonObject j = r.Object(sv, "sections");
    TSectionRecord s;
    s.caption = r.Text(j, "caption", 200, true);
    s.width = r.Int(j, "width", 1, kLessonMaxCanvasSide, 1, true);
    s.height = r.Int(j, "height", 1, kLessonMaxCanvasSide, 1, true);
    // The area is limited as well as the sides: 16384 by 4096 is exactly 67108864 pixels and
    // passes, 16384 by 4097 is refused.
    if (r.ok() && static_cast<int64_t>(s.width) * s.height > kLessonMaxCanvasPixels)
      r.Fail(QStringLiteral("小节的画布过大。"));
    s.color = r.Int(j, "color", -0x7FFFFFFF, 0x7FFFFFFF, 0xFFFFFF, true);
    s.backgroundStyle = r.Int(j, "backgroundStyle", -1, 100, -1);
    s.baseOpacity = r.Int(j, "baseOpacity", 0, 255, 255);
    s.background = r.Entry(j, "background", true);
    // The logo is optional, but once present it needs its picture and position. Visibility
    // defaults to true here, unlike the false in a fresh record.
    if (const QJsonValue logo = j.value(QStringLiteral("logo")); !logo.isUndefined()) {
      const QJsonObject lj = r.Object(logo, "logo");
      s.logo = r.Entry(lj, "image", true);
      s.logoX = r.Int(lj, "x", -kMaxCoordinate, kMaxCoordinate, 0, true);
      s.logoY = r.Int(lj, "y", -kMaxCoordinate, kMaxCoordinate, 0, true);
      s.logoVisible = r.Bool(lj, "visible", true);
    }
    s.canvas = r.Layer(r.Object(r.Field(j, "canvas", true), "canvas"));
    if (const QJsonValue docv = j.value(QStringLiteral("document")); !docv.isUndefined()) {
      const QJsonObject dj = r.Object(docv, "document");
      s.documentName = r.Text(dj, "name", 1000);
      const QJsonArray pages = r.Array(dj, "pages", kLessonMaxPages);
      const int count = static_cast<int>(pages.size());
      if (r.ok() && count == 0) r.Fail(QStringLiteral("文档没有页。"));
      // Page numbers start at 1, so a document of five pages allows 1 to 5.
      s.pageNumber = r.Int(dj, "page", 1, std::max(1, count), 1, true);
      s.inkPageNumber = r.Int(dj, "inkPage", 1, std::max(1, count), 1, true);
      s.pagesLayered = r.Bool(dj, "layered", false);
      for (const QJsonValue& pv : pages) {
        if (!r.ok()) break;
        const QJsonObject pj = r.Object(pv, "pages");
        TPageRecord p;
        p.image = r.Entry(pj, "image", true);
        // The presence of the key sets the flag, so an empty layer object still counts as a layer
        // of its own.
        if (const QJsonValue lv = pj.value(QStringLiteral("layer")); !lv.isUndefined()) {
          p.hasLayer = true;
          p.layer = r.Layer(r.Object(lv, "layer"));
        }
        s.pages.push_back(std::move(p));
      }
    }
    for (const QJsonValue& pv : r.Array(j, "panels", kLessonMaxPanels)) {
      if (!r.ok()) break;
      const QJsonObject pj = r.Object(pv, "panels");
      TPanelRecord p;
      const QString kind = r.Text(pj, "kind", 20, true);
      if (kind != QStringLiteral("music") && kind != QStringLiteral("attachment"))
        r.Fail(QStringLiteral("字段 kind 的值无效"));
      p.music = kind == QStringLiteral("music");
      p.x = r.Int(pj, "x", -kMaxCoordinate, kMaxCoordinate, 0, true);
      p.y = r.Int(pj, "y", -kMaxCoordinate, kMaxCoordinate, 0, true);
      // "docs/a.pdf" is taken as "a.pdf", while a name like ".." leaves nothing and refuses the
      // manifest.
      p.name = SafeFileName(r.Text(pj, "name", 1000, true));
      if (r.ok() && p.name.isEmpty()) r.Fail(QStringLiteral("附件的文件名无效。"));
      p.entry = r.Entry(pj, "file", true);
      s.panels.push_back(std::move(p));
    }
    m.sections.push_back(std::move(s));
  }
  // The one place where faults from the reads above become a failure; a new field needs no check
  // of its own as long as it is read through the Reader.
  if (!r.ok()) {
    error = QStringLiteral("课件的目录已损坏：") + r.error;
    return false;
  }
  out = std::move(m);
  return true;
}

}  // namespace trv::wb
