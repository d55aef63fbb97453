#pragma once
// Documents made for the tests and benchmarks: a PDF written here byte by byte, and office files
// made by LibreOffice from flat ODF sources (three coloured 720 x 405 pt slides; three A4 text
// pages), plus a password-protected PDF.
#include <cstdint>
#include <string>
#include <vector>

namespace trv::test {

// The colours of the three slides, in order.
inline const std::vector<uint32_t> kSlideColours = {0xff0000, 0x0000ff, 0x00ff00};

// A PDF with one page per colour, each wPt x hPt points, filled with its colour, with
// textLines lines of text on each page.
bool WriteColourPdf(const std::string& path, const std::vector<uint32_t>& rgb, double wPt = 595.28,
                    double hPt = 841.89, int textLines = 0);

// A PDF of `pages` empty A4 pages that all share one content stream: 100000 pages take about
// 9 MB.
bool WriteBlankPagesPdf(const std::string& path, int pages);

// A PDF whose first A4 page draws a hundred million tiny squares (forms within forms, so the file
// stays small; Poppler takes minutes over it) and whose second page is filled with red.
bool WriteSlowPagePdf(const std::string& path);

// Makes dir/name with LibreOffice. A presentation extension (.pptx, .ppt, .pps, .ppsx, .odp)
// gives the three coloured slides; any other (.docx, .doc, .odt, .pdf) the three A4 pages.
// With password, the PDF is encrypted with it. Returns the path, "" on failure.
std::string MakeOfficeDocument(const std::string& dir, const std::string& name, const std::string& password = "");

}  // namespace trv::test
