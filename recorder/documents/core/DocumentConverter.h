#pragma once
// Turns one document into JPG page pictures: office files through LibreOffice (headless, on a
// private copy, with a private profile, in its own process group, niced and time-limited) to
// PDF, PDFs and pictures straight through Poppler and Qt. Pages are written under a temporary
// name and renamed when complete, so a reader never sees half a page.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <QImage>

#include "DocumentPages.h"

namespace Poppler {
class Document;
}

namespace trv::docs {

struct ConvertRequest {
  std::string document;  // the file to convert
  std::string prefix;    // the page-name prefix (see PageBaseName)
  std::string folder;    // where the pages go; must exist
  const std::atomic<bool>* stop = nullptr;  // polled between steps; true ends the work
  // The number of pages that will be written (at most maxPages), once known.
  std::function<void(int pageCount)> onPageCount;
  // Called before the pages when the document holds more than maxPages, with its page count.
  std::function<void(int documentPages)> onPageLimit;
  std::function<void(int page)> onPageWritten;
  int officeTimeoutMs = 0;  // LibreOffice's limit by the clock; 0: kOfficeWallTimeoutMs
  int maxPages = kMaxImportPages;
};

struct ConvertResult {
  int code = 0;          // PagepressCode
  int pageCount = 0;     // pages the document holds, when known
  int pagesWritten = 0;  // pages 1..pagesWritten are in the folder
};

ConvertResult ConvertDocument(const ConvertRequest& request);

// Converts an office document to the PDF file pdf with LibreOffice, the same way as
// ConvertDocument does before it renders pages. Returns kPagesWritten when pdf holds the PDF,
// else kNoDocument, kNoOfficeDriver, kOfficeFailed, kOfficeTimedOut, kStopped, kWriteFailed or
// kDocumentTooLarge (checked before the document is copied).
// stop may be null. LibreOffice may use kOfficeTimeoutMs of processor time, and officeTimeoutMs
// by the clock (0: kOfficeWallTimeoutMs). niceness is added to LibreOffice's
// nice value: background imports give way to the teacher's work, a slide show the teacher waits
// for does not.
int ConvertToPdf(const std::string& document, const std::string& pdf, const std::atomic<bool>* stop,
                 int officeTimeoutMs, int niceness = 10);

// The PDF opened with Poppler, or null with *code set to kPdfUnreadable or kPdfLocked.
std::unique_ptr<Poppler::Document> OpenPdf(const std::string& pdf, int* code = nullptr);

// Page (1-based) of doc rendered pageWidth pixels wide (see FitPage); null when it cannot be.
// `cancelled` is asked between drawing steps, so a page that takes very long (millions of paths)
// ends soon after it returns true; the picture is then null.
QImage RenderPdfPage(const Poppler::Document& doc, int page, int pageWidth,
                     const std::function<bool()>& cancelled = {});

// LibreOffice's program, found on $PATH ("" when it is not installed).
std::string OfficeProgram();

}  // namespace trv::docs
