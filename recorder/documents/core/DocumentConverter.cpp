/*
 * Turns a document into numbered JPG pages. ConvertDocument chooses the route by content: a
 * picture goes to RenderPicture, a PDF to RenderPdf, and the rest first through ConvertToPdf,
 * which runs LibreOffice on a copy in a WorkFolder. RenderPdf draws pages on the calling thread
 * while a PageWriter saves the previous one on its own thread. Failures travel as result codes;
 * the first one ends the work, and pages already written stay in the folder.
 */
#include "DocumentConverter.h"

#include <poppler-qt6.h>
#include <stdlib.h>
#include <unistd.h>

#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "DocumentPages.h"
#include "Paths.h"
#include "ProcessGroup.h"

namespace trv::docs {
namespace {

namespace fs = std::filesystem;

constexpr int kJpegQuality = 90;

// A request without a stop flag can't be stopped.
bool Stopped(const ConvertRequest& r) { return r.stop && r.stop->load(); }

// A private folder for one conversion, removed with everything in it.
class WorkFolder {
 public:
  WorkFolder() {
    std::string pattern = trv::platform::TempRoot() + "/pagepress-XXXXXX";
    // mkdtemp fills in the pattern in place and makes the folder for this user only. On failure
    // path_ stays empty, which users of the class have to check before they build paths from it.
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~WorkFolder() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The extension of the private copy: letters and digits of the original's, lower case, so
// LibreOffice still picks its filter by it; nothing else of the name goes along.
std::string SafeExtension(const std::string& document) {
  const std::string name = fs::path(document).filename().string();
  const size_t dot = name.find_last_of('.');
  // "Report.PPTX" gives ".pptx". A name without a dot, a hidden name like ".profile", a trailing
  // dot, or an ending over five characters such as ".backup" gives no extension.
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext;
  for (size_t i = dot + 1; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) || ext.size() >= 5) return {};
    ext.push_back(static_cast<char>(std::tolower(c)));
  }
  return ext.empty() ? std::string() : "." + ext;
}

std::string FileUrl(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://";
  // Encodes byte by byte, so a space becomes %20 and a UTF-8 "é" becomes %C3%A9, while slashes
  // stay as separators. The bytes must be unsigned, or the shift below could give a negative index
  // into hex.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(hex[c >> 4]);
      url.push_back(hex[c & 15]);
    }
  }
  return url;
}

bool StartsWithPdfHeader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[5] = {};
  in.read(head, 5);
  // A file that is absent or shorter than five bytes fails the count and is no PDF.
  return in.gcount() == 5 && std::string(head, 5) == "%PDF-";
}

// Writes one page under its temporary name, then renames it into place.
bool WritePage(const QImage& page, const std::string& folder, const std::string& base, int n) {
  const std::string partial = folder + PartialPageFileName(base, n);
  const std::string final = folder + PageFileName(base, n);
  // The format is named because the temporary name ends in ".part", which tells QImageWriter
  // nothing.
  QImageWriter writer(QString::fromStdString(partial), "jpeg");
  writer.setQuality(kJpegQuality);
  if (!writer.write(page)) {
    std::remove(partial.c_str());
    return false;
  }
  // Both names are in the same folder, so the rename replaces the page in one step.
  if (std::rename(partial.c_str(), final.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

// Writes pages on its own thread while the next page renders, in page order. Owned and joined
// by the renderer; a failed write stops it from taking more pages.
class PageWriter {
 public:
  PageWriter(const ConvertRequest& r, std::string folder, std::string base)
      : request_(r), folder_(std::move(folder)), base_(std::move(base)), thread_([this] { Run(); }) {}
  ~PageWriter() { Finish(); }
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Hands over page n; waits while the page before is still being written. False once a
  // write has failed.
  bool Put(QImage image, int n) {
    std::unique_lock lock(slotLock_);
    // The slot holds one page. hasPage_ stays true during the write, so rendering gets at most one
    // page ahead of the disk and memory use stays bounded.
    slotFree_.wait(lock, [this] { return !hasPage_ || failed_; });
    // A failed write also empties the slot, but the thread has ended by then and nobody would take
    // another page.
    if (failed_) return false;
    page_ = std::move(image);
    number_ = n;
    hasPage_ = true;
    slotFull_.notify_one();
    return true;
  }
  // Waits for the pages handed over; returns how many were written.
  int Finish() {
    {
      std::lock_guard lock(slotLock_);
      // done_ does not discard a page still in the slot: Run leaves only when the slot is empty. A
      // second call, as from the destructor, finds nothing to join and returns the same number.
      done_ = true;
    }
    slotFull_.notify_one();
    if (thread_.joinable()) thread_.join();
    return written_;
  }
  bool Failed() {
    std::lock_guard lock(slotLock_);
    return failed_;
  }

 private:
  void Run() {
    for (;;) {
      QImage image;
      int n = 0;
      {
        std::unique_lock lock(slotLock_);
        slotFull_.wait(lock, [this] { return hasPage_ || done_; });
        if (!hasPage_) return;
        image = std::move(page_);
        n = number_;
      }
      // The write runs outside the lock, so Failed and Finish need not wait for the disk to get
      // it.
      const bool ok = WritePage(image, folder_, base_, n);
      {
        std::lock_guard lock(slotLock_);
        hasPage_ = false;
        // Pages come in order from 1 and the first failure ends the thread, so the last number
        // written is also the count.
        if (ok) written_ = n;
        else failed_ = true;
      }
      slotFree_.notify_one();
      if (!ok) return;
      // This callback runs on the writer's thread, not on the one that called ConvertDocument, and
      // without the lock held.
      if (request_.onPageWritten) request_.onPageWritten(n);
    }
  }

  // Held by reference: the request has to outlive the writer.
  const ConvertRequest& request_;
  const std::string folder_, base_;
  std::mutex slotLock_;  // guards the slot and the counters below
  std::condition_variable slotFree_, slotFull_;
  QImage page_;
  int number_ = 0;
  bool hasPage_ = false, done_ = false, failed_ = false;
  int written_ = 0;
  // Declared last because members are built in this order, and Run uses the lock, the conditions
  // and the flags at once.
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Poppler::Document> OpenPdf(const std::string& pdf, int* code) {
  // A damaged PDF is reported by its code; Poppler's own parser chatter would only repeat it.
  Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(QString::fromStdString(pdf));
  int result = kPagesWritten;
  if (!doc) {
    result = kPdfUnreadable;
  } else if (doc->isLocked()) {
    // Poppler loads a locked file but can't render it without its password. Dropping it here means
    // that a document returned is one that can be drawn.
    result = kPdfLocked;
    doc.reset();
  }
  if (doc) {
    doc->setRenderHint(Poppler::Document::Antialiasing, true);
    doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
    doc->setPaperColor(Qt::white);
  }
  if (code) *code = result;
  return doc;
}

namespace {

// Poppler asks this between drawing steps; the closure carries the caller's `cancelled`.
bool RenderCancelled(const QVariant& closure) {
  // The closure holds the address of the caller's function as a number. It stays valid because
  // renderToImage returns before RenderPdfPage does.
  const auto* cancelled = reinterpret_cast<const std::function<bool()>*>(closure.value<quintptr>());
  return cancelled && *cancelled && (*cancelled)();
}

}  // namespace

QImage RenderPdfPage(const Poppler::Document& doc, int page, int pageWidth, const std::function<bool()>& cancelled) {
  if (page < 1 || page > doc.numPages()) return {};
  std::unique_ptr<Poppler::Page> p = doc.page(page - 1);
  const QSizeF pt = p ? p->pageSizeF() : QSizeF();
  const PageSize px = FitPage(pt.width(), pt.height(), pageWidth);
  if (!p || px.width <= 0) return {};
  // A PDF point is 1/72 inch, so a page 595 points wide drawn 1190 pixels wide needs 144 dpi. The
  // axes are worked out apart because width and height were each rounded to whole pixels.
  const double xres = 72.0 * px.width / pt.width(), yres = 72.0 * px.height / pt.height();
  QImage picture = p->renderToImage(xres, yres, 0, 0, px.width, px.height, Poppler::Page::Rotate0, nullptr, nullptr,
                                    RenderCancelled, QVariant::fromValue(reinterpret_cast<quintptr>(&cancelled)));
  // A cancelled drawing may be half done, so it is dropped.
  if (cancelled && cancelled()) return {};
  return picture;
}

namespace {

ConvertResult RenderPdf(const ConvertRequest& r, const std::string& pdf, const std::string& folder,
                        const std::string& base, int pageWidth) {
  ConvertResult result;
  std::unique_ptr<Poppler::Document> doc = OpenPdf(pdf, &result.code);
  if (!doc) return result;
  result.pageCount = doc->numPages();
  const int limit = r.maxPages > 0 ? r.maxPages : kMaxImportPages;
  const int pages = std::min(result.pageCount, limit);
  // With maxPages 50 and a document of 80 pages, onPageLimit gets 80, onPageCount gets 50 and
  // result.pageCount stays 80.
  if (result.pageCount > limit && r.onPageLimit) r.onPageLimit(result.pageCount);
  if (r.onPageCount) r.onPageCount(pages);
  if (result.pageCount <= 0) {
    result.code = kPageFailed;
    return result;
  }
  // Made only after the early returns, so a document without pages starts no thread.
  PageWriter writer(r, folder, base);
  const std::function<bool()> stopped = [&r] { return Stopped(r); };
  for (int i = 0; i < pages && result.code == kPagesWritten; ++i) {
    if (Stopped(r)) {
      result.code = kStopped;
      break;
    }
    QImage image = RenderPdfPage(*doc, i + 1, pageWidth, stopped);
    // Asked again before the null test: a stop also makes the picture null and would otherwise be
    // reported as a failed page.
    if (Stopped(r)) {
      result.code = kStopped;
      break;
    }
    if (image.isNull()) {
      result.code = kPageFailed;
      break;
    }
    if (!writer.Put(std::move(image), i + 1)) result.code = kWriteFailed;
  }
  // Finish comes before Failed, since the last page may still be on its way to the disk after Put
  // has accepted it. After a stop, too, the page handed over is completed and counted.
  result.pagesWritten = writer.Finish();
  if (result.code == kPagesWritten && writer.Failed()) result.code = kWriteFailed;
  return result;
}

ConvertResult RenderPicture(const ConvertRequest& r, const std::string& folder, const std::string& base,
                            int pageWidth) {
  ConvertResult result;
  QImageReader reader(QString::fromStdString(r.document));
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  // The page size comes from the size the reader reports before decoding; a picture that reports
  // none counts as unreadable.
  const PageSize px = size.isValid() ? FitPage(size.width(), size.height(), pageWidth) : PageSize{};
  if (px.width <= 0) {
    result.code = kPictureUnreadable;
    return result;
  }
  result.pageCount = 1;
  if (r.onPageCount) r.onPageCount(1);
  // Decoded straight at the page size, so a huge picture never needs its full size in memory.
  reader.setScaledSize(QSize(px.width, px.height));
  const QImage picture = reader.read();
  if (picture.isNull()) {
    result.code = kPictureUnreadable;
    return result;
  }
  QImage page(px.width, px.height, QImage::Format_RGB32);
  page.fill(Qt::white);  // transparent parts of the picture show white, as on paper
  {
    QPainter p(&page);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, px.width, px.height), picture);
  }
  // A single page gains nothing from a writer thread, so it is written here and onPageWritten runs
  // on the calling thread.
  if (!WritePage(page, folder, base, 1)) {
    result.code = kWriteFailed;
    return result;
  }
  result.pagesWritten = 1;
  if (r.onPageWritten) r.onPageWritten(1);
  return result;
}

}  // namespace

std::string OfficeProgram() {
  std::string p = trv::platform::FindExecutableOnPath("soffice");
  if (p.empty()) p = trv::platform::FindExecutableOnPath("libreoffice");
  return p;
}

int ConvertToPdf(const std::string& document, const std::string& pdf, const std::atomic<bool>* stop,
                 int officeTimeoutMs, int niceness) {
  if (DetectDocumentKind(document) == DocumentKind::Missing) return kNoDocument;
  const std::string office = OfficeProgram();
  if (office.empty()) return kNoOfficeDriver;
  WorkFolder work;
  if (work.Path().empty()) return kWriteFailed;
  // Only a private copy with a fixed name reaches LibreOffice: the user's file name, whatever
  // it holds (quotes, "$(...)", a leading "-", "-env:..."), is never part of its command line.
  const std::string input = work.Path() + "/in/document" + SafeExtension(document);
  const std::string output = work.Path() + "/out";
  std::error_code ec;
  // Checked before the copy: a file of gigabytes would fill the temporary folder first.
  const std::uintmax_t size = fs::file_size(document, ec);
  if (ec) return kNoDocument;
  if (size > kMaxOfficeDocumentBytes) return kDocumentTooLarge;
  const fs::space_info room = fs::space(work.Path(), ec);
  // Twice the document's size must be free: a 40 MB file needs 80 MB, half for the copy and the
  // rest for what LibreOffice writes. When the free space can't be read, the test is skipped.
  if (!ec && room.available < 2 * size) return kDocumentTooLarge;
  fs::create_directories(work.Path() + "/in", ec);
  fs::create_directories(output, ec);
  if (!fs::copy_file(document, input, ec)) return kNoDocument;
  trv::platform::GroupRunOptions options;
  options.niceness = niceness;
  // Two limits, because a busy loop uses up processor time while a hang uses none and is caught
  // only by the clock.
  options.cpuTimeoutMs = kOfficeTimeoutMs;
  options.timeoutMs = officeTimeoutMs > 0 ? officeTimeoutMs : kOfficeWallTimeoutMs;
  options.stop = [stop] { return stop && stop->load(); };
  options.outputFile = work.Path() + "/office.log";
  // The profile of its own keeps this run apart from a LibreOffice the user has open, which would
  // otherwise take over the request or hold the profile's lock.
  const trv::platform::GroupRunResult run = trv::platform::RunInOwnGroup(
      {office, "-env:UserInstallation=" + FileUrl(work.Path() + "/profile"), "--headless", "--invisible", "--nologo",
       "--nodefault", "--norestore", "--nolockcheck", "--convert-to", "pdf", "--outdir", output, input},
      options);
  // A stop or timeout is reported as such before the output is looked at, since a run cut short
  // may leave anything there.
  if (run.stopped) return kStopped;
  if (run.timedOut) return kOfficeTimedOut;
  // LibreOffice exits 0 also when it converted nothing: only a PDF in the output counts.
  const std::string made = output + "/document.pdf";
  if (!run.started || !StartsWithPdfHeader(made)) return run.started ? kOfficeFailed : kNoOfficeDriver;
  // A rename can't cross file systems, and the temporary folder may be on another one than pdf;
  // the copy covers that case.
  fs::rename(made, pdf, ec);
  if (ec) {
    ec.clear();
    fs::copy_file(made, pdf, fs::copy_options::overwrite_existing, ec);
    if (ec) return kWriteFailed;
  }
  return kPagesWritten;
}

ConvertResult ConvertDocument(const ConvertRequest& r) {
  ConvertResult result;
  const DocumentKind kind = DetectDocumentKind(r.document);
  if (kind == DocumentKind::Missing) {
    result.code = kNoDocument;
    return result;
  }
  if (!IsValidPagePrefix(r.prefix)) {
    result.code = kBadPrefix;
    return result;
  }
  std::string folder = r.folder;
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  const std::string base = PageBaseName(r.document, r.prefix);
  // The base name decides the width: PageBaseName puts "PPT" before the prefix of a presentation,
  // and that marks the pages as slides.
  const int width = IsSlidePageFile(base) ? kSlidePageWidth : kDocumentPageWidth;

  if (kind == DocumentKind::Picture) return RenderPicture(r, folder, base, width);
  if (kind == DocumentKind::Pdf) return RenderPdf(r, r.document, folder, base, width);

  WorkFolder work;
  if (work.Path().empty()) {
    result.code = kWriteFailed;
    return result;
  }
  const std::string pdf = work.Path() + "/document.pdf";
  result.code = ConvertToPdf(r.document, pdf, r.stop, r.officeTimeoutMs);
  if (result.code != kPagesWritten) return result;
  // The PDF lies in work, which therefore has to live until the rendering has returned.
  return RenderPdf(r, pdf, folder, base, width);
}

}  // namespace trv::docs
