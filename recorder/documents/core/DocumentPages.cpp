/*
 * Holds the rules that importing and showing documents share: how page files are named, what kind
 * a file is by its first bytes, how large a page becomes and what a failure says. PageBaseName and
 * PageFileName make the names that CollectPages later looks for, so a change to the naming has to
 * keep them in step. The functions keep no state between calls.
 */
#include "DocumentPages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Paths.h"

namespace trv::docs {
namespace {

namespace fs = std::filesystem;

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which the bytes of a UTF-8 name can be as plain
  // char; hence the cast.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string ImportFolder() { return trv::platform::FilesFolder() + "toravel_t/"; }
std::string SectionPagesRoot() { return trv::platform::FilesFolder() + "pages/"; }

bool HasPowerPointExtension(const std::string& path) {
  // Only the last path part is searched, so a dot in a folder's name is not taken for an
  // extension.
  const std::string name = FileNameOf(path);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  const std::string ext = Upper(name.substr(dot));
  return ext == ".PPT" || ext == ".PPS" || ext == ".PPTX" || ext == ".PPSX";
}

bool IsPowerPointDocument(const std::string& path) {
  std::error_code ec;
  return HasPowerPointExtension(path) && fs::is_regular_file(path, ec);
}

std::string PageBaseName(const std::string& documentPath, const std::string& prefix) {
  // The answer depends on the disk: prefix "7_" gives "PPT7_" for an existing deck.pptx, but "7_"
  // once that file is gone.
  return IsPowerPointDocument(documentPath) ? "PPT" + prefix : prefix;
}

std::string PageFileName(const std::string& base, int page) {
  // Base "PPT7_" gives "PPT7_.jpg" for page 1 and "PPT7_(3).jpg" for page 3.
  if (page <= 1) return base + ".jpg";
  return base + "(" + std::to_string(page) + ").jpg";
}

std::string PartialPageFileName(const std::string& base, int page) {
  // Hidden and without the .jpg ending, so no reader counts or lists it.
  return "." + PageFileName(base, page) + ".part";
}

// "PPT" counts in upper case and anywhere in the file name, so a prefix that holds it also makes
// slide pages.
bool IsSlidePageFile(const std::string& path) { return FileNameOf(path).find("PPT") != std::string::npos; }

bool IsValidPagePrefix(const std::string& prefix) {
  // The prefix becomes part of a file name: a slash would lead into another folder, and a null
  // byte would cut the name short. The length leaves room for the additions within the usual 255
  // bytes.
  return prefix.find('/') == std::string::npos && prefix.find('\0') == std::string::npos && prefix.size() <= 200;
}

DocumentKind DetectDocumentKind(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  if (!in || !fs::is_regular_file(path, ec)) return DocumentKind::Missing;
  char head[1024] = {};
  in.read(head, sizeof head);
  const size_t n = static_cast<size_t>(in.gcount());
  const auto starts = [&](const char* sig, size_t len) { return n >= len && std::memcmp(head, sig, len) == 0; };
  // Readers accept a PDF header anywhere in the first kilobyte.
  for (size_t i = 0; i + 5 <= n; ++i)
    if (std::memcmp(head + i, "%PDF-", 5) == 0) return DocumentKind::Pdf;
  if (starts("\x89PNG\r\n\x1a\n", 8) || starts("\xff\xd8\xff", 3) || starts("GIF87a", 6) || starts("GIF89a", 6) ||
      starts("BM", 2))
    return DocumentKind::Picture;
  // Whatever is not recognised, plain text included, is left for LibreOffice to try.
  return DocumentKind::Office;
}

bool IsMovieFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[3] = {};
  if (!in.read(head, sizeof head)) return false;
  const std::string sig(head, sizeof head);
  return sig == "FWS" || sig == "CWS" || sig == "ZWS";
}

bool IsPresentationContainer(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[8] = {};
  in.read(head, sizeof head);
  const std::string sig(head, static_cast<size_t>(in.gcount()));
  // Only the container is tested, so a word processor file in the same kind of container passes
  // too.
  return sig.rfind(std::string("PK\x03\x04", 4), 0) == 0 ||
         sig == std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) || sig.rfind("<?xml", 0) == 0;
}

std::string MovieFileMessage(const std::string& path) {
  return "文件" + fs::path(path).filename().string() + "是Flash动画，本程序无法播放，请先将它转换为PDF或视频后再导入。";
}

PageSize FitPage(double wPt, double hPt, int pageWidth) {
  PageSize s;
  // Written as negations so that a NaN size is refused as well. 720 x 405 points at 1280 pixels
  // wide gives 1280 x 720.
  if (!(wPt > 0) || !(hPt > 0) || pageWidth <= 0) return s;
  double w = std::min(pageWidth, kMaxPageSide);
  double h = w * hPt / wPt;
  // A very tall page is held to the height limit and narrowed in proportion, so it can end up
  // narrower than pageWidth.
  if (h > kMaxPageSide) {
    h = kMaxPageSide;
    w = h * wPt / hPt;
  }
  s.width = std::max(1, static_cast<int>(std::nearbyint(w)));
  s.height = std::max(1, static_cast<int>(std::nearbyint(h)));
  return s;
}

int DocumentCanvasHeight(int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  const double height = std::nearbyint(static_cast<double>(kCanvasWidth) * h / w);
  // Clamped while still a double, because an extreme ratio would not fit into an int.
  return static_cast<int>(std::clamp(height, 1.0, static_cast<double>(kMaxPageSide)));
}

std::vector<std::string> CollectPages(const std::string& folder, const std::string& base) {
  std::vector<std::string> pages;
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  int count = 0;
  std::error_code ec;
  // A folder that can't be opened gives an empty loop, not an exception.
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file(ec) && name.size() >= 4 && Upper(name.substr(name.size() - 4)) == ".JPG") ++count;
  }
  if (fs::is_regular_file(dir + PageFileName(base, 1), ec)) pages.push_back(dir + PageFileName(base, 1));
  // The converter numbers pages without gaps, so the count of JPG files is a high enough bound;
  // files of other bases only raise it. Counting up also keeps page 2 before page 10, which
  // sorting by name would not.
  for (int n = 2; n <= count; ++n)
    if (fs::is_regular_file(dir + PageFileName(base, n), ec)) pages.push_back(dir + PageFileName(base, n));
  return pages;
}

std::string FailureMessage(int code, const std::string& documentPath) {
  if (code == kNoOfficeDriver) return "请安装文档导入驱动。";
  if (code == kDocumentTooLarge)
    return "文件名" + documentPath + "\n导入失败,文件超过 " + std::to_string(kMaxOfficeDocumentBytes >> 20) +
           " MB 或临时文件夹空间不足。";
  return "文件名" + documentPath + "\n导入失败,错误代码(" + std::to_string(code) + ")。";
}

std::string PageLimitMessage(int total, int imported) {
  return "本文档共 " + std::to_string(total) + " 页，只导入了前 " + std::to_string(imported) + " 页。";
}

}  // namespace trv::docs
