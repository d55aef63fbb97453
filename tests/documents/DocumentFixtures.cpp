/*
 * Builds the input documents for the tests: PDFs are assembled as text in memory or written object
 * by object, while office files are converted by soffice from the flat ODF texts below. Both PDF
 * paths number their objects in the order they are written and note each one's byte offset for the
 * cross-reference table, so a reference such as "4 0 R" holds only as long as that order does. The
 * office path works in a folder of its own and moves the finished file out at the end. Failure is
 * told by the return value, false or an empty path.
 */
#include "DocumentFixtures.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessGroup.h"

namespace trv::test {
namespace {

namespace fs = std::filesystem;

// Each slide has no content but a solid page background, set through its drawing-page style. The
// styles run red, blue, green, the order of kSlideColours, and 720 x 405 pt makes the slides 16:9.
const char kDeck[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:automatic-styles>
  <style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="720pt" fo:page-height="405pt" style:print-orientation="landscape"/></style:page-layout>
  <style:style style:name="c1" style:family="drawing-page"><style:drawing-page-properties draw:fill="solid" draw:fill-color="#ff0000" presentation:background-visible="true"/></style:style>
  <style:style style:name="c2" style:family="drawing-page"><style:drawing-page-properties draw:fill="solid" draw:fill-color="#0000ff" presentation:background-visible="true"/></style:style>
  <style:style style:name="c3" style:family="drawing-page"><style:drawing-page-properties draw:fill="solid" draw:fill-color="#00ff00" presentation:background-visible="true"/></style:style>
 </office:automatic-styles>
 <office:master-styles><style:master-page style:name="Default" style:page-layout-name="PM1"/></office:master-styles>
 <office:body><office:presentation>
  <draw:page draw:name="s1" draw:style-name="c1" draw:master-page-name="Default"/>
  <draw:page draw:name="s2" draw:style-name="c2" draw:master-page-name="Default"/>
  <draw:page draw:name="s3" draw:style-name="c3" draw:master-page-name="Default"/>
 </office:presentation></office:body>
</office:document>
)";

// The style P1 breaks the page before its paragraph, so the second and third paragraphs each start
// a page and the text comes to three pages.
const char kText[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" fo:margin="2cm"/></style:page-layout>
  <style:style style:name="P1" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
 </office:automatic-styles>
 <office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"/></office:master-styles>
 <office:body><office:text>
  <text:p>Page one of the report</text:p>
  <text:p text:style-name="P1">Page two of the report</text:p>
  <text:p text:style-name="P1">Page three of the report</text:p>
 </office:text></office:body>
</office:document>
)";

// Compares with the dot and in lower case, so ".PPTX" would count as a text document.
bool IsPresentation(const std::string& ext) {
  return ext == ".pptx" || ext == ".ppt" || ext == ".pps" || ext == ".ppsx" || ext == ".odp";
}

}  // namespace

// Builds the whole file in memory first, because the offsets in the table must be byte positions
// in the finished file. The result has 3 + 2 * n objects for n colours.
bool WriteColourPdf(const std::string& path, const std::vector<uint32_t>& rgb, double wPt, double hPt, int textLines) {
  std::ostringstream pdf;
  std::vector<long> offsets;
  // The offset is taken before the object's header is written, and the new size of the list is the
  // object's number. Calls must therefore come in the order that the references assume.
  auto object = [&](const std::string& body) {
    offsets.push_back(static_cast<long>(pdf.tellp()));
    pdf << offsets.size() << " 0 obj\n" << body << "\nendobj\n";
  };
  // The second line is a PDF comment of four bytes above 127, which tells other programs that the
  // file is binary.
  pdf << "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
  const size_t n = rgb.size();
  // Objects: 1 catalog, 2 pages, 3 font, then per page a page object and its content.
  std::ostringstream kids;
  // Page i is object 4 + 2 * i and its content 5 + 2 * i. Three colours give the pages 4, 6 and 8,
  // named here before they are written.
  for (size_t i = 0; i < n; ++i) kids << (4 + 2 * i) << " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [" + kids.str() + "] /Count " + std::to_string(n) + " >>");
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < n; ++i) {
    std::ostringstream content;
    content.setf(std::ios::fixed);
    content.precision(3);
    // PDF colours run from 0 to 1, so 0xff0000 becomes "1.000 0.000 0.000 rg"; the rectangle then
    // covers the whole page.
    content << ((rgb[i] >> 16) & 255) / 255.0 << " " << ((rgb[i] >> 8) & 255) / 255.0 << " " << (rgb[i] & 255) / 255.0
            << " rg 0 0 " << wPt << " " << hPt << " re f\n";
    if (textLines > 0) {
      // Text starts from a point 72 pt below the top edge. The ' operator moves down by the 14 pt
      // leading before it shows its string, so the first line stands at hPt - 86.
      content << "0 0 0 rg BT /F1 11 Tf 56 " << hPt - 72 << " Td 14 TL\n";
      for (int l = 0; l < textLines; ++l)
        content << "(Line " << l + 1 << " of page " << i + 1
                << ": the quick brown fox jumps over the lazy dog 0123456789) '\n";
      content << "ET\n";
    }
    std::ostringstream page;
    page << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << wPt << " " << hPt
         << "] /Resources << /Font << /F1 3 0 R >> >> /Contents " << 5 + 2 * i << " 0 R >>";
    object(page.str());
    const std::string c = content.str();
    // Length counts just the bytes of the content, which ends in a line feed, so "endstream"
    // starts on its own line.
    object("<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "endstream");
  }
  const long xref = static_cast<long>(pdf.tellp());
  // Entry 0 is the head of the free list that the format asks for, hence one entry more than there
  // are objects.
  pdf << "xref\n0 " << offsets.size() + 1 << "\n0000000000 65535 f \n";
  for (long o : offsets) {
    char line[32];
    // An entry must be exactly 20 bytes long, since readers find entry k by multiplying. Ten
    // digits, five digits, the "n", the spaces and the line feed add up to that.
    std::snprintf(line, sizeof line, "%010ld 00000 n \n", o);
    pdf << line;
  }
  pdf << "trailer\n<< /Size " << offsets.size() + 1 << " /Root 1 0 R >>\nstartxref\n" << xref << "\n%%EOF\n";
  std::ofstream out(path, std::ios::binary);
  out << pdf.str();
  return static_cast<bool>(out);
}

namespace {

// Writes objects 1..N (object 1 the catalog) with their cross-reference table.
bool WritePdfObjects(const std::string& path, const std::vector<std::string>& objects) {
  std::ofstream out(path, std::ios::binary);
  std::vector<long> offsets;
  long at = 0;
  // Counts the bytes itself, so everything that goes into the file must pass through here or the
  // later offsets would be wrong.
  auto put = [&](const std::string& text) {
    out << text;
    at += static_cast<long>(text.size());
  };
  put("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
  for (size_t i = 0; i < objects.size(); ++i) {
    // objects[i] becomes object i + 1, and callers choose their references by that rule.
    offsets.push_back(at);
    put(std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n");
  }
  const long xref = at;
  put("xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n");
  for (long o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010ld 00000 n \n", o);
    put(line);
  }
  put("trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
      std::to_string(xref) + "\n%%EOF\n");
  return static_cast<bool>(out);
}

// Wraps the content as a stream object with its length. The dictionary part may be empty;
// non-empty content should end in a line feed, as nothing is put between it and "endstream".
std::string Stream(const std::string& dictionary, const std::string& content) {
  return "<< " + dictionary + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream";
}

}  // namespace

bool WriteBlankPagesPdf(const std::string& path, int pages) {
  // Object 2 stays empty until the list of pages is known, and object 3 is the empty content that
  // the pages share.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", Stream("", "")};
  std::string kids;
  kids.reserve(static_cast<size_t>(pages) * 10);
  for (int i = 0; i < pages; ++i) {
    // Pages follow the three fixed objects, so page i is object 4 + i.
    kids += std::to_string(4 + i) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 3 0 R >>");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return WritePdfObjects(path, objects);
}

bool WriteSlowPagePdf(const std::string& path) {
  // Object 4 holds 100 squares; objects 5 to 6 each draw the one before 100 times, shifted.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [8 0 R 10 0 R] /Count 2 >>", "", ""};
  // The squares are 0.2 pt wide on a 0.5 pt grid of 10 by 10, and the repeats shift by 5 pt. Each
  // shift sits between q and Q, otherwise the shifts would add up.
  std::string leaf, repeat;
  for (int i = 0; i < 100; ++i) {
    leaf += std::to_string((i % 10) * 0.5) + " " + std::to_string((i / 10) * 0.5) + " 0.2 0.2 re f\n";
    repeat += "q 1 0 0 1 " + std::to_string((i % 10) * 5) + " " + std::to_string((i / 10) * 5) + " cm /X Do Q\n";
  }
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 600 850]";
  // Black is set once here and the forms inherit it. This content draws object 9, which draws 6,
  // then 5, then 4, each level 100 times: 100 * 100 * 100 * 100 squares.
  objects[2] = Stream("", "0 0 0 rg /X Do\n");
  objects[3] = Stream(form, leaf);
  // The name X is looked up in each form's own resources, so the same repeat text draws a
  // different object at each level.
  objects.push_back(Stream(form + " /Resources << /XObject << /X 4 0 R >> >>", repeat));  // 5
  objects.push_back(Stream(form + " /Resources << /XObject << /X 5 0 R >> >>", repeat));  // 6
  objects.push_back(Stream("", "1 0 0 rg 0 0 595 842 re f\n"));                          // 7
  objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /X 9 0 R >> >> "
                    "/Contents 3 0 R >>");  // 8
  objects.push_back(Stream(form + " /Resources << /XObject << /X 6 0 R >> >>", repeat));  // 9
  objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 7 0 R >>");  // 10
  return WritePdfObjects(path, objects);
}

// The name must have an extension, because it picks the source text and the output format, and
// substr(1) throws on an empty one. Names with the same stem share a work folder, so they must not
// be made at the same time in one dir.
std::string MakeOfficeDocument(const std::string& dir, const std::string& name, const std::string& password) {
  const std::string ext = fs::path(name).extension().string();
  // Lies inside dir, so the final rename normally stays within one file system, where a rename can
  // work.
  const std::string work = dir + "/.office-" + fs::path(name).stem().string();
  std::error_code ec;
  fs::create_directories(work + "/out", ec);
  const std::string source = work + (IsPresentation(ext) ? "/source.fodp" : "/source.fodt");
  {
    // The inner block closes the file, and so flushes it, before soffice reads it.
    std::ofstream out(source);
    out << (IsPresentation(ext) ? kDeck : kText);
  }
  std::string filter = ext.substr(1);
  // The password goes into the JSON as it stands, so it must hold no quote or backslash. For
  // extensions other than .pdf it is ignored.
  if (ext == ".pdf" && !password.empty())
    filter = R"(pdf:writer_pdf_Export:{"EncryptFile":{"type":"boolean","value":"true"},)"
             R"("DocumentOpenPassword":{"type":"string","value":")" + password + R"("}})";
  const std::string office = trv::platform::FindExecutableOnPath("soffice");
  if (office.empty()) return {};
  trv::platform::GroupRunOptions options;
  options.timeoutMs = 120000;
  // A profile of its own keeps this run apart from a LibreOffice that is already open, which would
  // otherwise take over the request or hold the lock.
  const auto run = trv::platform::RunInOwnGroup({office, "-env:UserInstallation=file://" + work + "/profile",
                                                 "--headless", "--norestore", "--convert-to", filter, "--outdir",
                                                 work + "/out", source},
                                                options);
  // The output is named after the source, so "deck.pptx" first appears as "source.pptx". Its
  // presence decides success, not the exit code.
  const std::string made = work + "/out/source" + ext;
  if (!run.started || !fs::is_regular_file(made, ec)) return {};
  const std::string target = dir + "/" + name;
  fs::rename(made, target, ec);
  if (ec) return {};
  // The document is already in place, so an error in this clean-up does not count. On the failures
  // above the work folder is left behind.
  fs::remove_all(work, ec);
  return target;
}

}  // namespace trv::test
