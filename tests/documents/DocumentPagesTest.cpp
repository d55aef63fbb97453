// The shared page rules: names, the PowerPoint test, document kinds by their bytes, page and
// canvas sizes, and how the importer reads the pages back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DocumentPages.h"
#include "TestServers.h"

namespace trv::docs {
namespace {

namespace fs = std::filesystem;

// The name, kind and page-collecting tests put small real files into temporary folders through
// Touch, since several of the questions asked depend on what is on disk and not just on the path.
// Touch creates missing parent folders first, as an ofstream would not, and writes one byte unless
// a test supplies its own. Naming and kind detection run as tables of cases; the prefix, size and
// message checks are plain calls that need no files.
void Touch(const std::string& path, const std::string& bytes = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct NameCase {
  const char* document;
  const char* prefix;
  int page;
  const char* expected;
};

class PageNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(PageNameTest, FollowsTheNamingRule) {
  const NameCase& c = GetParam();
  const std::string dir = trv::test::MakeTempDir("names");
  const std::string doc = dir + "/" + c.document;
  // The document is created before it is named because IsPowerPointDocument says no to a path
  // without a file.
  Touch(doc);
  EXPECT_EQ(PageFileName(PageBaseName(doc, c.prefix), c.page), c.expected) << c.document;
}

// Page 1 carries no number and later pages have theirs in parentheses, so prefix 9 and page 12 of
// a .ppt give PPT9(12).jpg. The extension decides on PPT in either letter case; .pot does not earn
// it, nor does a PDF whose own name starts with PPT. An empty prefix still gives a name.
INSTANTIATE_TEST_SUITE_P(
    Documents, PageNameTest,
    testing::Values(NameCase{"Lesson.pptx", "123", 1, "PPT123.jpg"}, NameCase{"Lesson.pptx", "123", 2, "PPT123(2).jpg"},
                    NameCase{"Lesson.PPSX", "123", 3, "PPT123(3).jpg"}, NameCase{"Lesson.ppt", "9", 12, "PPT9(12).jpg"},
                    NameCase{"Lesson.pps", "9", 1, "PPT9.jpg"}, NameCase{"Lesson.pot", "123", 1, "123.jpg"},
                    NameCase{"Report.docx", "123", 2, "123(2).jpg"}, NameCase{"Report.docx", "", 1, ".jpg"},
                    NameCase{"Lesson.pptx", "", 1, "PPT.jpg"}, NameCase{"PPTnotes.pdf", "7", 1, "7.jpg"}));

TEST(PowerPointTest, OnlyTheFileNameCounts) {
  const std::string root = trv::test::MakeTempDir("home");
  // A home folder named like a presentation turns nothing into a slide.
  const std::string pptLab = root + "/PPTlab/files/toravel_t/";
  Touch(pptLab + "123.jpg");
  Touch(root + "/PPTlab/report.docx");
  Touch(root + "/PPTlab.pptx/report.docx");
  EXPECT_FALSE(IsSlidePageFile(pptLab + "123.jpg"));
  // This file was not created: a slide page is told by its name alone, while a PowerPoint document
  // must also exist.
  EXPECT_TRUE(IsSlidePageFile(pptLab + "PPT123(2).jpg"));
  EXPECT_FALSE(IsPowerPointDocument(root + "/PPTlab/report.docx"));
  EXPECT_FALSE(IsPowerPointDocument(root + "/PPTlab.pptx/report.docx"));
  EXPECT_FALSE(IsPowerPointDocument(root + "/missing.pptx")) << "a file that does not exist is no document";
  EXPECT_TRUE(HasPowerPointExtension("/a/b.PpTx"));
}

TEST(PrefixTest, ASlashIsRefused) {
  EXPECT_TRUE(IsValidPagePrefix("123456"));
  EXPECT_TRUE(IsValidPagePrefix(""));
  // The prefix becomes part of a file name, so a slash in it could put pages into another folder.
  EXPECT_FALSE(IsValidPagePrefix("../123"));
  EXPECT_FALSE(IsValidPagePrefix("/tmp/x"));
  EXPECT_FALSE(IsValidPagePrefix(std::string(201, '1')));
}

struct KindCase {
  const char* name;
  std::string bytes;
  DocumentKind kind;
};

class KindTest : public testing::TestWithParam<KindCase> {};

TEST_P(KindTest, IsToldByTheBytes) {
  const std::string path = trv::test::MakeTempDir("kind") + "/" + GetParam().name;
  Touch(path, GetParam().bytes);
  EXPECT_EQ(DetectDocumentKind(path), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Files, KindTest,
    testing::Values(KindCase{"a.pdf", "%PDF-1.4\n", DocumentKind::Pdf},
                    KindCase{"renamed.docx", "%PDF-1.7\n", DocumentKind::Pdf},
                    KindCase{"junk-first.bin", std::string(100, ' ') + "%PDF-1.5", DocumentKind::Pdf},
                    KindCase{"p.png", std::string("\x89PNG\r\n\x1a\n", 8), DocumentKind::Picture},
                    KindCase{"p.jpeg", "\xff\xd8\xff\xe0", DocumentKind::Picture},
                    KindCase{"p.gif", "GIF89a", DocumentKind::Picture},
                    KindCase{"fake.pdf", "PK\x03\x04", DocumentKind::Office},
                    KindCase{"r.docx", "PK\x03\x04", DocumentKind::Office}));

TEST(KindTest, AMissingFileOrAFolderIsMissing) {
  const std::string dir = trv::test::MakeTempDir("kind");
  EXPECT_EQ(DetectDocumentKind(dir + "/none.pdf"), DocumentKind::Missing);
  EXPECT_EQ(DetectDocumentKind(dir), DocumentKind::Missing);
}

TEST(SizeTest, PagesAndCanvasesHaveTheirWidthAndACappedHeight) {
  const PageSize slide = FitPage(720, 405, kSlidePageWidth);
  // 1100 * 405 / 720 is 618.75, which becomes 619; the A4 page gives 1697.1 and becomes 1697, so
  // heights go to the nearest whole number.
  EXPECT_EQ(slide.width, 1100);
  EXPECT_EQ(slide.height, 619);
  const PageSize a4 = FitPage(595.28, 841.89, kDocumentPageWidth);
  EXPECT_EQ(a4.width, 1200);
  EXPECT_EQ(a4.height, 1697);
  // At full width this page would be 1,200,000 high. Capping only the height would distort it, so
  // the width shrinks too, to a thousandth of the height.
  const PageSize strip = FitPage(100, 100000, kDocumentPageWidth);
  EXPECT_EQ(strip.height, kMaxPageSide) << "a very tall page is scaled down as a whole";
  EXPECT_EQ(strip.width, 8);
  EXPECT_EQ(FitPage(0, 100, 1200).width, 0);

  // Canvases are 1100 wide: 1100 * 1754 / 1240 is 1555.97, hence 1556.
  EXPECT_EQ(DocumentCanvasHeight(1240, 1754), 1556);
  EXPECT_EQ(DocumentCanvasHeight(1200, 1697), 1556);
  EXPECT_EQ(DocumentCanvasHeight(1100, 619), 619);
  EXPECT_EQ(DocumentCanvasHeight(10, 100000), kMaxPageSide);
  EXPECT_EQ(DocumentCanvasHeight(0, 100), 0) << "no division by a missing page's width";
}

TEST(CollectTest, PagesAreReadBackByTheirNamesInOrder) {
  const std::string dir = trv::test::MakeTempDir("collect") + "/";
  // The hidden .part file stands for a page still being written and must not be listed.
  for (const char* n : {"4711.jpg", "4711(2).jpg", "4711(3).jpg", ".4711(4).jpg.part"}) Touch(dir + n);
  EXPECT_EQ(CollectPages(dir, "4711"),
            (std::vector<std::string>{dir + "4711.jpg", dir + "4711(2).jpg", dir + "4711(3).jpg"}));
}

// Page 3 exists but page 2 does not, so only page 1 is returned.
TEST(CollectTest, AGapEndsTheListAtTheNumberOfFiles) {
  const std::string dir = trv::test::MakeTempDir("collect") + "/";
  Touch(dir + "4711.jpg");
  Touch(dir + "4711(3).jpg");
  EXPECT_EQ(CollectPages(dir, "4711"), (std::vector<std::string>{dir + "4711.jpg"}));
}

TEST(MessageTest, FailuresReadAsTheProgramShowsThem) {
  EXPECT_EQ(FailureMessage(kOfficeTimedOut, "/a/x.doc"), "文件名/a/x.doc\n导入失败,错误代码(5)。");
  EXPECT_EQ(FailureMessage(kNoOfficeDriver, "/a/x.doc"), "请安装文档导入驱动。");
}

}  // namespace
}  // namespace trv::docs
