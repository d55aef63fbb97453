#pragma once
// The rules that the document-import program and the importer share: page-file names, the
// PowerPoint test, what a document is by its bytes, page sizes and the program's error codes.
// Plain C++, no Qt.
#include <string>
#include <vector>

namespace trv::docs {

// Pages of a presentation are this wide; they fill the 1100-pixel canvas from its left edge.
inline constexpr int kSlidePageWidth = 1100;
// Other pages are drawn 50 pixels up and left of the canvas, so they carry 50 pixels more on
// each side than the 1100-pixel canvas shows.
inline constexpr int kDocumentPageWidth = 1200;
inline constexpr int kCanvasWidth = 1100;
// No page side and no document canvas grows beyond this.
inline constexpr int kMaxPageSide = 8192;
// LibreOffice gets this much processor time for one document, and at most kOfficeWallTimeoutMs
// by the clock: on a busy machine its lowered priority may slow it down far beyond the first.
inline constexpr int kOfficeTimeoutMs = 120000;
inline constexpr int kOfficeWallTimeoutMs = 600000;
// One import makes at most this many pages (the first ones); the teacher is told when a document
// holds more.
inline constexpr int kMaxImportPages = 300;
// An office document is copied before LibreOffice sees it: a larger file is refused before the
// copy, and so is one the temporary folder has no room for (twice its size: the copy and its PDF).
inline constexpr unsigned long long kMaxOfficeDocumentBytes = 512ull << 20;

// The import folder that the import program writes into: files/toravel_t/ in the data folder.
std::string ImportFolder();
// The parent of every section's own page folder: files/pages/ in the data folder.
std::string SectionPagesRoot();

// The file name (not the path) ends in .ppt, .pps, .pptx or .ppsx, in any case.
bool HasPowerPointExtension(const std::string& path);
// A PowerPoint document: the file exists and its name has a PowerPoint extension.
bool IsPowerPointDocument(const std::string& path);
// "PPT" + prefix for a PowerPoint document, else the prefix.
std::string PageBaseName(const std::string& documentPath, const std::string& prefix);
// base + ".jpg" for page 1, base + "(N).jpg" for page N >= 2.
std::string PageFileName(const std::string& base, int page);
// The temporary name a page is written under before it is renamed to its page-file name.
std::string PartialPageFileName(const std::string& base, int page);
// A page of a presentation: its file name (never the folders above it) contains "PPT".
bool IsSlidePageFile(const std::string& path);
// A prefix that names files inside the import folder only.
bool IsValidPagePrefix(const std::string& prefix);

enum class DocumentKind { Missing, Pdf, Picture, Office };
// By the file's first bytes: a PDF header within the first 1024 bytes, or the signature of a
// PNG, JPEG, GIF or BMP picture; anything else is left to the office converter.
DocumentKind DetectDocumentKind(const std::string& path);

// A file of the old movie format, by its first three bytes ("FWS", "CWS" or "ZWS"), whatever
// its name. No player for it exists here.
bool IsMovieFile(const std::string& path);
// A presentation file by its first bytes: a ZIP container (.pptx, .ppsx, .odp), an OLE2
// compound file (.ppt, .pps) or flat XML (.fodp). LibreOffice would read anything else as text
// and turn random bytes into pages of garbage.
bool IsPresentationContainer(const std::string& path);

// What the teacher is told instead of seeing such a file.
std::string MovieFileMessage(const std::string& path);

// Width and height in pixels of a page of wPt x hPt points rendered pageWidth pixels wide,
// scaled down as a whole when its height would exceed kMaxPageSide.
struct PageSize {
  int width = 0;
  int height = 0;
};
PageSize FitPage(double wPt, double hPt, int pageWidth);

// The height of the 1100-pixel canvas for a first page of w x h pixels (rounded half to
// even, at most kMaxPageSide); 0 when the page has no size.
int DocumentCanvasHeight(int w, int h);

// The pages of one import, found the way the importer reads them back: with C the number of
// JPG files in the folder, page 1 and then pages 2..C where each exists, in this order.
std::vector<std::string> CollectPages(const std::string& folder, const std::string& base);

// Exit codes of the import program.
enum PagepressCode : int {
  kPagesWritten = 0,
  kNoDocument = 1,        // argument 1 names no readable file: silent
  kBadPrefix = 2,         // the page-name prefix contains '/'
  kNoOfficeDriver = 3,    // LibreOffice is not installed
  kOfficeFailed = 4,      // LibreOffice wrote no PDF
  kOfficeTimedOut = 5,    // LibreOffice ran past its time limit
  kPdfUnreadable = 6,     // the PDF is damaged or not a PDF
  kPdfLocked = 7,         // the PDF needs a password
  kPageFailed = 8,        // a page could not be rendered: fewer pages than the document holds
  kWriteFailed = 9,       // the import folder or a page file could not be written
  kImportBusy = 10,       // another import is writing the import folder
  kPictureUnreadable = 11,
  kStopped = 12,          // ended by SIGTERM
  kDocumentTooLarge = 13, // larger than kMaxOfficeDocumentBytes, or no room for its copy
};

// The message for a failure code: "请安装文档导入驱动。" for a missing driver, for a document
// too large what its limit is, else "文件名" + document + "\n导入失败,错误代码(" + code + ")。".
std::string FailureMessage(int code, const std::string& documentPath);

// What the teacher is told when only the first `imported` of a document's `total` pages came in.
std::string PageLimitMessage(int total, int imported);

}  // namespace trv::docs
