/*
 * Saves a lesson as a ZIP package and loads it again. Saving walks the sections, queues pictures
 * for parallel PNG encoding, adds files, and builds a manifest of the entry names that goes in
 * last; the archive is then closed, synced and renamed into place. Loading first checks the entry
 * table and parses the manifest, then unpacks files into a fresh folder and reserves pictures
 * whose pixels are decoded together at the end. The writer and the reader each keep the first or
 * latest error text plus a list of waiting pictures, so FlushPictures and FinishPictures must run
 * before the result is complete.
 */
#include "LessonFile.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "InkBitmapFile.h"
#include "LessonManifest.h"
#include "PageImage.h"
#include "Paths.h"
#include "PngCodec.h"

namespace trv::wb {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMaxManifestEntry = 64LL * 1024 * 1024;
constexpr int kMaxPictureSide = 16384;

// Counts from one and pads to three digits: index 0 gives "s001/". Used both for entry names when
// writing and for folder names when reading.
QString SectionPrefix(size_t i) { return QStringLiteral("s%1/").arg(i + 1, 3, 10, QLatin1Char('0')); }

// Runs job(0) … job(n - 1) on every core; false once one of them failed (the rest are skipped).
template <typename Job>
bool OnEveryCore(size_t n, const Job& job) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    // The shared counter hands out each index once, whichever thread asks. Setting failed only
    // stops new jobs; those already running finish.
    for (size_t i; !failed && (i = next++) < n;)
      if (!job(i)) failed = true;
  };
  // The calling thread works too, hence the minus one: 20 jobs on 8 cores start 7 helpers. For n =
  // 0 the subtraction wraps to a huge number, and the n > 1 test in the loop below is what keeps
  // threads from being started.
  const size_t helpers = std::min<size_t>(n, std::max(1u, std::thread::hardware_concurrency())) - 1;
  std::vector<std::thread> threads;
  for (size_t t = 0; t < helpers && n > 1; ++t) threads.emplace_back(work);
  work();
  // Joining before the return lets jobs refer to the caller's locals and makes their results
  // visible to it.
  for (std::thread& t : threads) t.join();
  return !failed;
}

// ---------------------------------------------------------------------------------------------
// Writing

// The entries of a package being written; buffers stay alive until the archive is closed.
class PackageWriter {
 public:
  explicit PackageWriter(zip_t* z) : z_(z) {}
  QString error;

  // libzip reads the bytes only when the archive is closed and, with the final 0, does not free
  // them. The array is therefore kept in buffers_, and this writer must outlive zip_close.
  bool AddBytes(const QString& name, QByteArray data, bool compress) {
    buffers_.push_back(std::move(data));
    const QByteArray& b = buffers_.back();
    zip_source_t* src = zip_source_buffer(z_, b.constData(), static_cast<zip_uint64_t>(b.size()), 0);
    return Add(name, src, compress);
  }
  bool AddFile(const QString& name, const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      error = QStringLiteral("找不到文件：") + QString::fromStdString(path);
      return false;
    }
    // The file is not copied now: libzip reads it, from 0 to its end (-1), when the archive is
    // closed, so it must still be there then.
    zip_source_t* src = zip_source_file(z_, path.c_str(), 0, -1);
    return Add(name, src, !IsCompressed(path));
  }
  // A picture as PNG with alpha; nothing for a null picture. The pictures are encoded together,
  // on every core, once enough of them wait or before the manifest is added (FlushPictures): the
  // name is returned at once.
  QString AddPng(const QString& name, const QImage& image) {
    // An empty name means "not added", which callers treat as failure; they test for optional
    // pictures themselves before calling.
    if (image.isNull()) return {};
    pending_.push_back({name, image, {}});
    pendingBytes_ += image.sizeInBytes();
    // Pictures read from ink files exist only here: a bounded number of them are held at once.
    if (pendingBytes_ > kPendingPictureBytes && !FlushPictures()) return {};
    return name;
  }

  // Encodes the waiting pictures and adds them in the order they came.
  bool FlushPictures() {
    // Each job touches only its own element, and pending_ does not change size while the threads
    // run, so no lock is needed. Adding to the archive stays on this thread, after all jobs are
    // done.
    bool ok = OnEveryCore(pending_.size(), [&](size_t i) { return EncodePng(pending_[i].image, pending_[i].png); });
    if (!ok) error = QStringLiteral("无法编码图片。");
    for (PendingPicture& p : pending_)
      if (ok) ok = AddBytes(p.name, std::move(p.png), false);
    // Cleared after a failure as well; the images are released here, while the encoded bytes live
    // on in buffers_.
    pending_.clear();
    pendingBytes_ = 0;
    return ok;
  }

 private:
  // Judges by the suffix alone: "Song.MP3" becomes ".mp3" and is stored as it is, since deflating
  // packed data again gains next to nothing. A name without a suffix becomes "." and matches
  // nothing, so it is deflated.
  static bool IsCompressed(const std::string& path) {
    static const char* kPacked[] = {".jpg", ".jpeg", ".png", ".gif", ".mp3", ".m4a", ".ogg", ".flac", ".mp4",
                                    ".flv", ".zip", ".docx", ".pptx", ".xlsx", ".pdf", ".gz", ".7z"};
    const std::string ext = QFileInfo(QString::fromStdString(path)).suffix().toLower().prepend(QLatin1Char('.')).toStdString();
    for (const char* p : kPacked)
      if (ext == p) return true;
    return false;
  }
  bool Add(const QString& name, zip_source_t* src, bool compress) {
    if (!src) {
      error = QString::fromUtf8(zip_strerror(z_));
      return false;
    }
    // On success the archive owns src; on failure it still belongs to us and has to be freed
    // below. An entry of the same name would be replaced rather than doubled.
    const zip_int64_t idx = zip_file_add(z_, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      error = QString::fromUtf8(zip_strerror(z_));
      return false;
    }
    zip_set_file_compression(z_, static_cast<zip_uint64_t>(idx), compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                             compress ? 6 : 0);
    return true;
  }

  static constexpr qsizetype kPendingPictureBytes = 64 * 1024 * 1024;
  struct PendingPicture {
    QString name;
    QImage image;
    QByteArray png;
  };

  zip_t* z_;
  // Filled by AddBytes and never emptied during the writer's life, because the archive's sources
  // point into these arrays.
  std::deque<QByteArray> buffers_;
  std::vector<PendingPicture> pending_;
  qsizetype pendingBytes_ = 0;
};

// Flattens an object into plain values, points as x, y pairs in the order ToObject reads them
// back. The picture is left out: it needs an entry name, which WriteLayer gives it.
TObjectRecord ToRecord(const TRulerBase& o) {
  TObjectRecord r;
  r.kind = o.Kind;
  r.style = o.Style;
  r.mainColor = o.MainColor;
  r.contrastColor = o.ContrastColor;
  r.penColor = o.PenColor;
  r.outlineWidth = o.OutlineWidth;
  r.penWidth = o.PenWidth;
  r.alpha = o.Alpha;
  r.filled = o.Filled;
  r.finished = o.Finished;
  r.secondArm = o.SecondArm;
  r.p1Set = o.P1Set;
  r.p2Set = o.P2Set;
  r.points = {o.P1.x, o.P1.y, o.P2.x, o.P2.y, o.P3.x, o.P3.y, o.P4.x, o.P4.y};
  for (int i = 0; i < 4; ++i) {
    r.edgeMids[2 * i] = o.EdgeMids[i].x;
    r.edgeMids[2 * i + 1] = o.EdgeMids[i].y;
  }
  r.pencil = {o.PencilPrev.x, o.PencilPrev.y, o.PencilTip.x, o.PencilTip.y};
  r.dragAnchor = {o.DragAnchor.x, o.DragAnchor.y};
  r.legSpread = o.LegSpread;
  r.legLength = o.LegLength;
  r.angle = o.Angle;
  r.text = QString::fromStdString(o.Text);
  // Other kinds keep an empty font string, and ToObject then leaves the font of the new object
  // alone.
  if (o.Kind == KindText) r.font = o.TextFont.toString();
  r.formula = QString::fromStdString(o.Formula);
  r.formulaColour = QString::fromStdString(o.FormulaColour);
  return r;
}

// Adds a layer's ink and object pictures under names starting with prefix and notes those names in
// out. Objects are numbered by their place in the list, so a prefix "s001/canvas-" gives
// "s001/canvas-object2.png" for the second one, even if the first has no picture.
bool WriteLayer(PackageWriter& w, const QString& prefix, const TLessonLayer& layer, QSize canvas, TLayerRecord& out) {
  QImage ink = layer.ink;
  if (ink.isNull() && !layer.inkFile.empty()) {
    // LoadInkFile takes the size it demands from the image passed in, so a canvas-sized one is
    // made first. Its pixels have not been set and are used only if the load succeeded.
    QImage loaded(canvas, kInkFormat);
    if (LoadInkFile(layer.inkFile, loaded)) ink = loaded;
  }
  if (!ink.isNull()) {
    out.ink = w.AddPng(prefix + QStringLiteral("ink.png"), ink);
    if (out.ink.isEmpty()) return false;
  }
  for (size_t i = 0; i < layer.objects.size(); ++i) {
    const TRulerBase& o = layer.objects[i];
    TObjectRecord r = ToRecord(o);
    if (!o.Picture.isNull()) {
      r.picture = w.AddPng(prefix + QStringLiteral("object%1.png").arg(i + 1), o.Picture);
      if (r.picture.isEmpty()) return false;
    }
    out.objects.push_back(std::move(r));
  }
  return true;
}

// Gives the suffix for a page's entry name: "Scan.JPEG" yields ".jpeg". A missing suffix, one of
// more than five characters, or one with anything but a-z and 0-9 becomes ".bin", so nothing
// unusual from a source path reaches the package.
QString EntrySuffix(const std::string& path) {
  const QString s = QFileInfo(QString::fromStdString(path)).suffix().toLower();
  if (s.isEmpty() || s.size() > 5) return QStringLiteral(".bin");
  for (const QChar c : s)
    if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
      return QStringLiteral(".bin");
  return QLatin1Char('.') + s;
}

// Fills the manifest and the package side by side, so that each entry name in a record is one
// handed to the writer. Any failure ends the walk at once; the caller then discards the archive.
bool WriteEntries(PackageWriter& w, const TLesson& lesson, TLessonManifest& m) {
  m.current = lesson.current;
  for (size_t si = 0; si < lesson.sections.size(); ++si) {
    const TLessonSection& s = lesson.sections[si];
    const QString prefix = SectionPrefix(si);
    const QSize canvas(s.width, s.height);
    TSectionRecord r;
    r.caption = s.caption;
    r.width = s.width;
    r.height = s.height;
    r.color = s.color;
    r.backgroundStyle = s.backgroundStyle;
    r.baseOpacity = s.baseOpacity;
    QImage base = s.base;
    // The background is the one picture a section must have, as ReadSections fails without it. A
    // section with no base gets a plain sheet in its own colour.
    if (base.isNull()) {
      base = QImage(canvas, QImage::Format_RGB32);
      base.fill(QColor::fromRgb(OpaqueColor(s.color)));
    }
    r.background = w.AddPng(prefix + QStringLiteral("background.png"), base);
    if (r.background.isEmpty()) return false;
    if (!s.logo.isNull()) {
      r.logo = w.AddPng(prefix + QStringLiteral("logo.png"), s.logo);
      if (r.logo.isEmpty()) return false;
      r.logoX = s.logoAt.x();
      r.logoY = s.logoAt.y();
      r.logoVisible = s.logoVisible;
    }
    if (!WriteLayer(w, prefix + QStringLiteral("canvas-"), s.canvas, canvas, r.canvas)) return false;
    // Only the file name is kept, not the folder on this computer; ReadSections builds a new path
    // around it.
    r.documentName = QFileInfo(QString::fromStdString(s.documentPath)).fileName();
    r.pageNumber = s.pageNumber;
    r.inkPageNumber = s.inkPageNumber;
    r.pagesLayered = s.pagesLayered;
    for (size_t pi = 0; pi < s.pages.size(); ++pi) {
      const TLessonPage& p = s.pages[pi];
      // Four digits: page 1 of section 1 becomes "s001/page0001" plus its suffix, and its ink
      // "s001/page0001-ink.png".
      const QString pagePrefix = prefix + QStringLiteral("page%1").arg(pi + 1, 4, 10, QLatin1Char('0'));
      TPageRecord pr;
      pr.image = pagePrefix + EntrySuffix(p.image);
      if (!w.AddFile(pr.image, p.image)) return false;
      pr.hasLayer = p.hasLayer;
      if (p.hasLayer && !WriteLayer(w, pagePrefix + QLatin1Char('-'), p.layer, canvas, pr.layer)) return false;
      r.pages.push_back(std::move(pr));
    }
    for (size_t pi = 0; pi < s.panels.size(); ++pi) {
      const TLessonPanel& p = s.panels[pi];
      TPanelRecord pr;
      pr.music = p.music;
      pr.x = p.at.x();
      pr.y = p.at.y();
      // The teacher's file name goes into the manifest, while the entry gets a numbered name such
      // as "s001/file002". Two panels with files of the same name therefore do not collide in the
      // package.
      pr.name = SafeFileName(QFileInfo(QString::fromStdString(p.file)).fileName());
      if (pr.name.isEmpty()) pr.name = QStringLiteral("file");
      pr.entry = prefix + QStringLiteral("file%1").arg(pi + 1, 3, 10, QLatin1Char('0'));
      if (!w.AddFile(pr.entry, p.file)) return false;
      r.panels.push_back(std::move(pr));
    }
    m.sections.push_back(std::move(r));
  }
  // The order matters: pictures still waiting are encoded and added first, so a picture that fails
  // to encode stops the save before the manifest goes in.
  return w.FlushPictures() && w.AddBytes(QStringLiteral("manifest.json"), ManifestToJson(m), true);
}

// Opens the path again just to flush it. A read-only descriptor is enough for fsync and also works
// for a folder, which WriteLessonFile relies on after the rename.
bool SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Reading

struct EntryInfo {
  zip_uint64_t index = 0;
  int64_t size = 0;
};

class PackageReader {
 public:
  QString error;
  std::map<QString, EntryInfo> entries;

  ~PackageReader() {
    // Opened for reading only, so there is nothing to write back; discard just frees it.
    if (z_) zip_discard(z_);
  }

  // Builds the table of entries from the archive's directory and applies the limits on names,
  // types and sizes before any content is unpacked. The other methods find entries only through
  // this table, so Open has to succeed first.
  bool Open(const std::string& path) {
    int err = 0;
    z_ = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z_) return Fail(err == ZIP_ER_NOENT || err == ZIP_ER_OPEN ? QStringLiteral("无法打开课件文件。")
                                                                  : QStringLiteral("课件文件已损坏或不完整。"));
    const zip_int64_t n = zip_get_num_entries(z_, 0);
    if (n < 0 || n > kLessonMaxEntries) return Fail(QStringLiteral("课件文件中的内容过多。"));
    int64_t total = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(z_, static_cast<zip_uint64_t>(i), 0, &st) != 0) return Fail(QStringLiteral("课件文件已损坏或不完整。"));
      const QString name = QString::fromUtf8(st.name ? st.name : "");
      if (!IsSafeEntryName(name)) return Fail(QStringLiteral("课件文件中有不安全的文件名：") + name.left(100));
      zip_uint8_t opsys = 0;
      zip_uint32_t attributes = 0;
      // For entries made on Unix the upper 16 bits hold the file mode: 0100644 is a regular file
      // and passes, 0120777 is a symbolic link and is refused. A mode with no type bits passes
      // too.
      if (zip_file_get_external_attributes(z_, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
          opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) != 0 && ((attributes >> 16) & S_IFMT) != S_IFREG)
        return Fail(QStringLiteral("课件文件中有链接或特殊文件：") + name.left(100));
      if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) return Fail(QStringLiteral("课件文件已损坏或不完整。"));
      const int64_t size = static_cast<int64_t>(st.size);
      const int64_t packed = static_cast<int64_t>(st.comp_size);
      // The ratio has a free allowance of 1 MiB so that small, very regular entries pass: 1000
      // packed bytes may declare up to 1048576 + 1000000 = 2048576 bytes.
      if (size > kLessonMaxEntryBytes || size > 1024 * 1024 + kLessonMaxRatio * packed)
        return Fail(QStringLiteral("课件文件中的内容大得异常，已拒绝打开。"));
      total += size;
      if (total > kLessonMaxTotalBytes) return Fail(QStringLiteral("课件文件中的内容大得异常，已拒绝打开。"));
      // A second entry of the same name makes the insertion fail and the package is refused, as it
      // would be unclear which of the two the manifest means.
      if (!entries.emplace(name, EntryInfo{static_cast<zip_uint64_t>(i), size}).second)
        return Fail(QStringLiteral("课件文件已损坏或不完整。"));
    }
    return true;
  }

  bool Has(const QString& name) const { return entries.count(name) != 0; }

  // Reads a whole entry into memory (at most limit bytes).
  bool Read(const QString& name, int64_t limit, QByteArray& out) {
    auto it = entries.find(name);
    if (it == entries.end()) return Fail(QStringLiteral("课件文件不完整，缺少：") + name);
    if (it->second.size > limit) return Fail(QStringLiteral("课件文件中的内容大得异常，已拒绝打开。"));
    // Sized once from the declared size; Stream passes on no block reaching beyond it, so the copy
    // below stays inside the array.
    out.resize(static_cast<qsizetype>(it->second.size));
    return Stream(it->second, [&](const char* data, int64_t n, int64_t at) {
      std::memcpy(out.data() + at, data, static_cast<size_t>(n));
      return true;
    });
  }

  // Writes an entry into a new file.
  bool Extract(const QString& name, const std::string& target) {
    auto it = entries.find(name);
    if (it == entries.end()) return Fail(QStringLiteral("课件文件不完整，缺少：") + name);
    // The "x" makes opening fail if the target exists already, so no file is overwritten, not even
    // by two entries that lead to the same path.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(target.c_str(), "wbx"), &std::fclose);
    if (!f) return Fail(QStringLiteral("无法写入文件：") + QString::fromStdString(target));
    return Stream(it->second, [&](const char* data, int64_t n, int64_t) {
      if (std::fwrite(data, 1, static_cast<size_t>(n), f.get()) == static_cast<size_t>(n)) return true;
      Fail(QStringLiteral("无法写入文件：") + QString::fromStdString(target));
      return false;
    });
  }

  // A picture of the package, checked against the size it must have (`exact`) or may have at most
  // (`maxSide`). Its pixels are allocated here and filled in by FinishPictures, on every core at
  // once: the picture returned shares them and must not be read before.
  QImage Picture(const QString& name, QSize exact, int maxSide) {
    QByteArray data;
    if (!Read(name, kLessonMaxEntryBytes, data)) return {};
    const QSize size = PngSize(data);
    // With a valid exact size maxSide plays no part, which is why callers pass 0 there. The size
    // comes from the PNG data itself and is checked before any pixels are allocated.
    const bool fits = exact.isValid() ? size == exact
                                      : (size.isValid() && size.width() <= maxSide && size.height() <= maxSide);
    if (!fits) {
      Fail(QStringLiteral("课件中的图片大小不对：") + name);
      return {};
    }
    // The toolkit's own limit on one picture's memory, as when pictures are read anywhere else.
    const qint64 bytes = 4LL * size.width() * size.height();
    QImage image;
    // The limit is counted in MiB, hence the factor; an 8192 x 8192 picture needs 256 of them.
    if (bytes <= static_cast<qint64>(QImageReader::allocationLimit()) * 1024 * 1024)
      image = NewPageImage(size.width(), size.height(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
      Fail(QStringLiteral("课件中的图片已损坏：") + name);
      return {};
    }
    // The list and the caller now hold the same pixel buffer. Changing or converting the returned
    // image before FinishPictures would split off a copy that the decoder never fills.
    pictures_.push_back({name, std::move(data), image});
    return image;
  }

  bool FinishPictures() {
    // Read only after a failure, and by then a failed job has stored its index. If several fail at
    // once, the last one to store is named in the message.
    std::atomic<size_t> damaged{pictures_.size()};
    const bool ok = OnEveryCore(pictures_.size(), [&](size_t i) {
      const PendingPicture& p = pictures_[i];
      // Written through the shared pixels, without a detach: the lesson's copy sees them.
      if (DecodePng(p.png, const_cast<uchar*>(p.image.constBits()), p.image.bytesPerLine(), p.image.size()))
        return true;
      damaged = i;
      return false;
    });
    if (!ok) Fail(QStringLiteral("课件中的图片已损坏：") + pictures_[damaged].name);
    pictures_.clear();
    return ok;
  }

  // Keeps the first message, as it lies nearest to the cause; later calls on the way out do not
  // replace it. The constant false lets callers write "return Fail(...)".
  bool Fail(const QString& message) {
    if (error.isEmpty()) error = message;
    return false;
  }

 private:
  template <typename Sink>
  bool Stream(const EntryInfo& e, Sink sink) {
    zip_file_t* f = zip_fopen_index(z_, e.index, 0);
    if (!f) return Fail(QStringLiteral("课件文件已损坏或不完整。"));
    char buf[64 * 1024];
    int64_t at = 0;
    bool ok = true;
    // Never more than the size the package declared: one byte beyond it means a lie.
    while (ok) {
      // Asks for one byte more than should remain. For an entry declared as 10 bytes the first
      // request is 11: getting 10 is followed by a request for 1 that must return 0, while getting
      // 11 fails the test below.
      const int64_t want = std::min<int64_t>(sizeof buf, e.size - at + 1);
      const zip_int64_t got = zip_fread(f, buf, static_cast<zip_uint64_t>(want));
      if (got < 0) {
        ok = Fail(QStringLiteral("课件文件已损坏或不完整。"));
        break;
      }
      if (got == 0) break;
      if (at + got > e.size) {
        ok = Fail(QStringLiteral("课件文件已损坏或不完整。"));
        break;
      }
      ok = sink(buf, got, at);
      at += got;
    }
    zip_fclose(f);
    // Covers the opposite case, an entry that ends before its declared size. It is skipped after
    // an earlier failure, which has set its own message.
    if (ok && at != e.size) ok = Fail(QStringLiteral("课件文件已损坏或不完整。"));
    return ok;
  }

  struct PendingPicture {
    QString name;
    QByteArray png;
    QImage image;
  };

  zip_t* z_ = nullptr;
  std::vector<PendingPicture> pictures_;
};

// The reverse of ToRecord, filling a newly made object. A picture it names is only reserved here,
// so the object is not ready to draw until FinishPictures has run.
bool ToObject(PackageReader& r, const TObjectRecord& rec, TRulerBase& o) {
  o.Kind = static_cast<uint8_t>(rec.kind);
  o.Style = rec.style;
  o.MainColor = rec.mainColor;
  o.ContrastColor = rec.contrastColor;
  o.PenColor = rec.penColor;
  o.OutlineWidth = rec.outlineWidth;
  o.PenWidth = rec.penWidth;
  o.Alpha = rec.alpha;
  o.Filled = rec.filled;
  o.Finished = rec.finished;
  o.SecondArm = rec.secondArm;
  o.P1 = {rec.points[0], rec.points[1]};
  o.P2 = {rec.points[2], rec.points[3]};
  o.P3 = {rec.points[4], rec.points[5]};
  o.P4 = {rec.points[6], rec.points[7]};
  o.P1Set = rec.p1Set;
  o.P2Set = rec.p2Set;
  for (int i = 0; i < 4; ++i) o.EdgeMids[i] = {rec.edgeMids[2 * i], rec.edgeMids[2 * i + 1]};
  o.PencilPrev = {rec.pencil[0], rec.pencil[1]};
  o.PencilTip = {rec.pencil[2], rec.pencil[3]};
  o.DragAnchor = {rec.dragAnchor[0], rec.dragAnchor[1]};
  o.LegSpread = rec.legSpread;
  o.LegLength = rec.legLength;
  o.Angle = rec.angle;
  o.Text = rec.text.toStdString();
  if (!rec.font.isEmpty()) o.TextFont.fromString(rec.font);
  o.Formula = rec.formula.toStdString();
  o.FormulaColour = rec.formulaColour.toStdString();
  if (!rec.picture.isEmpty()) {
    o.Picture = r.Picture(rec.picture, QSize(), kMaxPictureSide);
    if (o.Picture.isNull()) return false;
  }
  return true;
}

bool ReadLayer(PackageReader& r, const TLayerRecord& rec, QSize canvas, TLessonLayer& out) {
  if (!rec.ink.isEmpty()) {
    // Pictures come in the ink's own layout: a conversion here would read pixels not yet decoded.
    static_assert(kInkFormat == QImage::Format_ARGB32_Premultiplied);
    out.ink = r.Picture(rec.ink, canvas, 0);
    if (out.ink.isNull()) return false;
  }
  // Sized first and then filled in place, which keeps the objects in their saved order.
  out.objects.resize(rec.objects.size());
  for (size_t i = 0; i < rec.objects.size(); ++i)
    if (!ToObject(r, rec.objects[i], out.objects[i])) return false;
  return true;
}

// Rebuilds the sections in manifest order. The folder must end with a slash, as names are simply
// appended. Files are unpacked at once, pictures only reserved; on failure whatever was already
// unpacked stays for the caller to remove.
bool ReadSections(PackageReader& r, const TLessonManifest& m, const std::string& folder, TLesson& out) {
  out.current = m.current;
  for (size_t si = 0; si < m.sections.size(); ++si) {
    const TSectionRecord& rec = m.sections[si];
    const QSize canvas(rec.width, rec.height);
    TLessonSection s;
    s.caption = rec.caption;
    s.width = rec.width;
    s.height = rec.height;
    s.color = rec.color;
    s.backgroundStyle = rec.backgroundStyle;
    s.baseOpacity = rec.baseOpacity;
    s.base = r.Picture(rec.background, canvas, 0);
    if (s.base.isNull()) return false;
    if (!rec.logo.isEmpty()) {
      s.logo = r.Picture(rec.logo, QSize(), kMaxPictureSide);
      if (s.logo.isNull()) return false;
      s.logoAt = QPoint(rec.logoX, rec.logoY);
      s.logoVisible = rec.logoVisible;
    }
    if (!ReadLayer(r, rec.canvas, canvas, s.canvas)) return false;
    s.pageNumber = rec.pageNumber;
    s.inkPageNumber = rec.inkPageNumber;
    s.pagesLayered = rec.pagesLayered;
    const std::string sectionFolder = folder + SectionPrefix(si).toStdString();
    // Page pictures in a folder of their own: it goes with the document, the panels' files stay.
    const std::string pagesFolder = sectionFolder + "pages/";
    if (!rec.pages.empty() || !rec.panels.empty()) {
      std::error_code ec;
      // Creates the section's folder along with "pages/" inside it.
      fs::create_directories(pagesFolder, ec);
      if (ec) return r.Fail(QStringLiteral("无法写入文件夹：") + QString::fromStdString(sectionFolder));
    }
    if (!rec.pages.empty()) {
      const QString name = SafeFileName(rec.documentName);
      // No file is created at this path: it carries the document's name and places it in the
      // section's folder, while the pages are separate pictures.
      s.documentPath = sectionFolder + (name.isEmpty() ? std::string("document") : name.toStdString());
    }
    for (size_t pi = 0; pi < rec.pages.size(); ++pi) {
      const TPageRecord& pr = rec.pages[pi];
      TLessonPage p;
      // Only the last part of the entry name is used: "s001/page0001.png" lands in
      // "s001/pages/page0001.png". Pages whose last parts are equal would meet at one path, and
      // Extract would refuse the second.
      p.image = pagesFolder + QFileInfo(pr.image).fileName().toStdString();
      if (!r.Extract(pr.image, p.image)) return false;
      p.hasLayer = pr.hasLayer;
      if (pr.hasLayer && !ReadLayer(r, pr.layer, canvas, p.layer)) return false;
      s.pages.push_back(std::move(p));
    }
    for (size_t pi = 0; pi < rec.panels.size(); ++pi) {
      const TPanelRecord& pr = rec.panels[pi];
      // Each file in a folder of its own, so that two files of the same name both keep it.
      const std::string dir = sectionFolder + "file" + std::to_string(pi + 1) + "/";
      std::error_code ec;
      fs::create_directories(dir, ec);
      TLessonPanel p;
      p.music = pr.music;
      p.at = QPoint(pr.x, pr.y);
      p.file = dir + pr.name.toStdString();
      // If Extract failed, its own message is passed on unchanged; the general text is for a
      // folder that could not be made.
      if (ec || !r.Extract(pr.entry, p.file)) return r.Fail(r.error.isEmpty() ? QStringLiteral("无法写入文件。") : r.error);
      s.panels.push_back(std::move(p));
    }
    out.sections.push_back(std::move(s));
  }
  return true;
}

}  // namespace

bool WriteLessonFile(const std::string& path, const TLesson& lesson, QString& error) {
  if (lesson.sections.empty()) {
    error = QStringLiteral("课件中没有小节。");
    return false;
  }
  // In the same folder as the target, so that the rename stays within one file system. mkstemp
  // replaces the X's in place, hence the writable, zero-terminated copy.
  std::string tmp = path + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    error = QStringLiteral("无法写入文件夹：") + QFileInfo(QString::fromStdString(path)).absolutePath();
    return false;
  }
  ::close(fd);
  tmp.assign(name.data());
  int err = 0;
  // mkstemp has left an empty file there; ZIP_TRUNCATE starts a new archive whatever the file
  // holds.
  zip_t* z = zip_open(tmp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) {
    ::unlink(tmp.c_str());
    error = QStringLiteral("无法写入课件文件。");
    return false;
  }
  PackageWriter w(z);
  TLessonManifest m;
  bool ok = WriteEntries(w, lesson, m);
  // The archive is really written here: libzip now reads the buffers held by w and the files given
  // to AddFile. On success z is gone; on failure it is still valid, so its error can be read and
  // it must be discarded below.
  if (ok && zip_close(z) != 0) {
    w.error = QString::fromUtf8(zip_strerror(z));
    ok = false;
  }
  if (!ok) {
    zip_discard(z);
    ::unlink(tmp.c_str());
    error = QStringLiteral("保存课件失败：") + w.error;
    return false;
  }
  // The package is on the disk before it takes the place of the last good one.
  ::chmod(tmp.c_str(), 0644);
  // Sync first, then rename: the other way round, a power cut could leave the new name on data
  // that never reached the disk. mkstemp creates files for the owner alone, which is why the mode
  // was widened before.
  if (!SyncFile(tmp) || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    error = QStringLiteral("保存课件失败：无法写入 ") + QString::fromStdString(path);
    return false;
  }
  // Syncing the folder makes the rename itself last. The result is not used, since the new file is
  // already in place. A bare file name has no parent path, so "." stands in.
  SyncFile(fs::path(path).parent_path().empty() ? std::string(".") : fs::path(path).parent_path().string());
  return true;
}

bool ReadLessonFile(const std::string& path, const std::string& filesFolder, TLesson& out, QString& error) {
  PackageReader r;
  TLessonManifest m;
  QByteArray json;
  if (!r.Open(path) || !r.Read(QStringLiteral("manifest.json"), kMaxManifestEntry, json)) {
    error = r.error;
    return false;
  }
  // Nothing has been created on the disk up to here, so these early returns have nothing to clean
  // up.
  if (!ParseLessonManifest(json, m, error)) return false;
  platform::MakeFolders(filesFolder);
  std::string folder = filesFolder;
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  folder += "lesson-XXXXXX";
  std::vector<char> name(folder.begin(), folder.end());
  name.push_back('\0');
  // A new folder for every load, so loading the same lesson twice does not run into the files of
  // the first load, which Extract would refuse to overwrite.
  if (!::mkdtemp(name.data())) {
    error = QStringLiteral("无法写入文件夹：") + QString::fromStdString(filesFolder);
    return false;
  }
  folder.assign(name.data());
  folder.push_back('/');
  TLesson lesson;
  // The pixels are decoded only after all sections were read. Until FinishPictures succeeds the
  // lesson holds unfilled images, so it stays local and out is not touched.
  if (!ReadSections(r, m, folder, lesson) || !r.FinishPictures()) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    error = r.error;
    return false;
  }
  out = std::move(lesson);
  return true;
}

}  // namespace trv::wb
