// pagepress as the importer runs it: real LibreOffice and Poppler, documents made by the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "DocumentFixtures.h"
#include "DocumentPages.h"
#include "Paths.h"
#include "TestServers.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using trv::test::RunCommand;

// Runs the pagepress program as a child process on documents made on the spot, then judges it by
// its exit code, its output and the files it leaves. The good cases compare the set of page files,
// their widths and the colour in the middle of each page. The failure cases expect a fixed code,
// an exact message and no page. The last tests send SIGTERM during a conversion or a drawing and
// use /proc to see that the started LibreOffice group ends with it.
std::string Pagepress() { return trv::test::BinDir() + "/pagepress"; }
// The tests append file names to this directly, so the path has to end in a slash.
std::string ImportDir() { return docs::ImportFolder(); }

// Compares each channel by itself. Pages are JPEG files, whose compression shifts colours a
// little: with the default tolerance of 40, red may come out as 215 to 255 in the red channel and
// 0 to 40 in the other two.
bool Near(QRgb a, uint32_t rgb, int tolerance = 40) {
  return std::abs(qRed(a) - int((rgb >> 16) & 255)) <= tolerance &&
         std::abs(qGreen(a) - int((rgb >> 8) & 255)) <= tolerance && std::abs(qBlue(a) - int(rgb & 255)) <= tolerance;
}

std::string Hex(QRgb c) { return QColor(c).name().toStdString(); }

// Every file below the test's folders (its temporary folder aside), for "nothing else was made".
std::set<std::string> FilesBelow(const std::string& root) {
  std::set<std::string> files;
  std::error_code ec;
  // increment(ec) reports a folder that vanished or cannot be read through ec, where ++ would
  // throw.
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string p = it->path().string();
    if (p.rfind(root + "/tmp", 0) == 0) continue;
    files.insert(p);
  }
  return files;
}

// What the document is made of and which pages it must give with the prefix 123.
struct DocCase {
  const char* file;
  const char* base;
  // middle needs at least this many entries, since the page loop reads middle[n - 1].
  int pages;
  int width;
  std::vector<uint32_t> middle;  // the colour in the middle of each page
};

// Makes the document by name: plain.pdf is written directly, a .png is painted here, and
// everything else comes from LibreOffice. An empty result means that it could not be made, and
// callers check for it before they run pagepress.
std::string MakeDocument(const std::string& dir, const std::string& file) {
  const std::string ext = fs::path(file).extension().string();
  if (file == "plain.pdf") {
    const std::string path = dir + "/" + file;
    return trv::test::WriteColourPdf(path, trv::test::kSlideColours) ? path : "";
  }
  if (ext == ".png") {
    // Transparent with a red square in the top-left quarter.
    QImage img(400, 200, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    // 200 x 100 of the 400 x 200 pixels turn opaque red; the rest stays transparent.
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) img.setPixel(x, y, qRgb(255, 0, 0));
    const std::string path = dir + "/" + file;
    return img.save(QString::fromStdString(path)) ? path : "";
  }
  return trv::test::MakeOfficeDocument(dir, file);
}

class PagepressDocumentTest : public testing::TestWithParam<DocCase> {};

TEST_P(PagepressDocumentTest, WritesEveryPageUnderItsNameAndWidth) {
  const DocCase& c = GetParam();
  const std::string dir = trv::test::MakeTempDir("doc");
  const std::string doc = MakeDocument(dir, c.file);
  ASSERT_FALSE(doc.empty()) << "could not make " << c.file;
  // 123 is the prefix for the page names; the expected base in each case is built from it.
  const auto r = RunCommand({Pagepress(), doc, "123"}, 150);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  std::set<std::string> expected;
  // The first page carries no number and later ones have it in parentheses, as in 77.jpg and
  // 77(3).jpg.
  for (int n = 1; n <= c.pages; ++n) expected.insert(docs::PageFileName(c.base, n));
  std::set<std::string> written;
  for (const auto& e : fs::directory_iterator(ImportDir())) written.insert(e.path().filename().string());
  // Comparing whole sets catches a missing page as well as a surplus file, such as pages left by
  // an earlier import.
  EXPECT_EQ(written, expected) << "exactly the pages, and no partial file left over";
  for (int n = 1; n <= c.pages; ++n) {
    const QImage page(QString::fromStdString(ImportDir() + docs::PageFileName(c.base, n)));
    ASSERT_FALSE(page.isNull()) << n;
    EXPECT_EQ(page.width(), c.width) << "page " << n;
    const QRgb mid = page.pixel(page.width() / 2, page.height() / 2);
    EXPECT_TRUE(Near(mid, c.middle[n - 1])) << "page " << n << " shows " << Hex(mid);
  }
  EXPECT_NE(r.out.find("pages " + std::to_string(c.pages)), std::string::npos) << r.out;
}

const uint32_t kWhite = 0xffffff;

INSTANTIATE_TEST_SUITE_P(
    Documents, PagepressDocumentTest,
    testing::Values(DocCase{"deck.pptx", "PPT123", 3, 1100, trv::test::kSlideColours},
                    DocCase{"deck.ppt", "PPT123", 3, 1100, trv::test::kSlideColours},
                    DocCase{"deck.odp", "123", 3, 1200, trv::test::kSlideColours},
                    DocCase{"report.docx", "123", 3, 1200, {kWhite, kWhite, kWhite}},
                    DocCase{"plain.pdf", "123", 3, 1200, trv::test::kSlideColours},
                    DocCase{"picture.png", "123", 1, 1200, {kWhite}}),
    [](const testing::TestParamInfo<DocCase>& info) {
      // gtest allows only letters, digits and underscores in a test name, so deck.pptx becomes
      // deck_pptx.
      std::string n = info.param.file;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(PagepressTest, TransparentPicturesAreFilledWithWhite) {
  const std::string dir = trv::test::MakeTempDir("pic");
  const std::string doc = MakeDocument(dir, "picture.png");
  ASSERT_EQ(RunCommand({Pagepress(), doc, "5"}, 60).exitCode, 0);
  const QImage page(QString::fromStdString(ImportDir() + "5.jpg"));
  // 400 x 200 is enlarged three times to a width of 1200.
  ASSERT_EQ(page.size(), QSize(1200, 600));
  // This point goes back to about (33, 33) in the picture, inside the red square; (900, 400) below
  // goes back to about (300, 133), which was transparent. JPEG has no transparency, so that part
  // needs a fill colour.
  EXPECT_TRUE(Near(page.pixel(100, 100), 0xff0000)) << Hex(page.pixel(100, 100));
  EXPECT_TRUE(Near(page.pixel(900, 400), kWhite)) << Hex(page.pixel(900, 400));
}

// Names that a shell, LibreOffice's option parser or a path would take for something else.
class HostileNameTest : public testing::TestWithParam<const char*> {};

TEST_P(HostileNameTest, ReachesNoShellAndNoOptionParser) {
  const std::string root = trv::test::TestRoot();
  const std::string dir = trv::test::MakeTempDir("hostile");
  const std::string report = trv::test::MakeOfficeDocument(dir, "report.docx");
  ASSERT_FALSE(report.empty());
  const std::string name = GetParam();
  // The document is made under a plain name and renamed afterwards, so only pagepress has to cope
  // with the odd one.
  fs::rename(report, dir + "/" + name);
  // Taken after the renaming, so the document itself does not count as a new file.
  const std::set<std::string> before = FilesBelow(root);
  // Started in the document's folder with the bare name, as a careless caller would.
  const auto r = RunCommand({"/usr/bin/env", "-C", dir, Pagepress(), name, "77"}, 150);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(ImportDir() + "77.jpg"));
  EXPECT_TRUE(fs::exists(ImportDir() + "77(3).jpg"));
  const std::string lock = trv::platform::FilesFolder() + "toravel_t.lock";
  for (const std::string& f : FilesBelow(root)) {
    // The import folder, its lock and the folders above it are where pages belong.
    if (before.count(f) || f.rfind(ImportDir(), 0) == 0 || f == lock || ImportDir().rfind(f + "/", 0) == 0) continue;
    ADD_FAILURE() << "made outside the import folder: " << f;
  }
  EXPECT_FALSE(fs::exists("/tmp/pwned")) << "a command in the name ran";
}

// Leading dashes look like options, $( ) and backticks like commands to run, and the semicolon and
// # like the end of a command. The last name adds Chinese letters, a space, parentheses and an
// extension in capitals. The tests are numbered because such names are not allowed in gtest.
INSTANTIATE_TEST_SUITE_P(Names, HostileNameTest,
                         testing::Values("-env:UserInstallation=file:%2Ftmp%2Fpwned.docx", "--help.docx",
                                         "$(touch pwned)'\"`touch pwned`.docx", "a; touch pwned #.docx",
                                         "-oconvert-to=png x.docx", "报告 (final).DOCX"),
                         [](const testing::TestParamInfo<const char*>& info) { return "name" + std::to_string(info.index); });

TEST(PagepressTest, APrefixWithASlashIsRefusedAndTheFolderStaysUntouched) {
  const std::string dir = trv::test::MakeTempDir("slash");
  const std::string doc = dir + "/plain.pdf";
  ASSERT_TRUE(trv::test::WriteColourPdf(doc, {0xff0000}));
  // A first import leaves 1.jpg, which shows below that the refusal came before the folder was
  // cleared.
  ASSERT_EQ(RunCommand({Pagepress(), doc, "1"}, 60).exitCode, 0);
  const auto r = RunCommand({Pagepress(), doc, "../../escaped"}, 60);
  EXPECT_EQ(r.exitCode, docs::kBadPrefix);
  // The whole error output is compared, so any additional line would fail the test too.
  EXPECT_EQ(r.err, docs::FailureMessage(docs::kBadPrefix, doc) + "\n");
  EXPECT_TRUE(fs::exists(ImportDir() + "1.jpg")) << "an earlier import's pages stay";
  EXPECT_FALSE(fs::exists(trv::platform::DataFolder() + "escaped.jpg"));
  EXPECT_FALSE(fs::exists(trv::platform::FilesFolder() + "escaped.jpg"));
}

TEST(PagepressTest, AMissingDocumentEndsSilentlyAndLeavesEarlierPages) {
  const std::string dir = trv::test::MakeTempDir("missing");
  ASSERT_TRUE(trv::test::WriteColourPdf(dir + "/plain.pdf", {0xff0000}));
  ASSERT_EQ(RunCommand({Pagepress(), dir + "/plain.pdf", "1"}, 60).exitCode, 0);
  const auto r = RunCommand({Pagepress(), dir + "/nothing.docx", "2"}, 60);
  EXPECT_EQ(r.exitCode, docs::kNoDocument);
  EXPECT_TRUE(r.err.empty()) << r.err;
  EXPECT_TRUE(fs::exists(ImportDir() + "1.jpg"));
  // A call without any arguments ends with the same code as a document that does not exist.
  EXPECT_EQ(RunCommand({Pagepress()}, 10).exitCode, docs::kNoDocument);
}

struct FailureCase {
  // Serves as the file name and also selects, in the test below, how the document is made.
  const char* name;
  int code;
};

class PagepressFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(PagepressFailureTest, IsReportedWithTheMessageAndItsCode) {
  const FailureCase& c = GetParam();
  const std::string dir = trv::test::MakeTempDir("fail");
  std::string doc = dir + "/" + c.name;
  std::map<std::string, std::string> env;
  if (std::string(c.name) == "locked.pdf") {
    // The third argument makes LibreOffice protect the PDF with a password, which pagepress is not
    // given.
    doc = trv::test::MakeOfficeDocument(dir, c.name, "secret");
    ASSERT_FALSE(doc.empty());
  } else if (std::string(c.name) == "damaged.pdf") {
    std::ofstream(doc) << "%PDF-1.4\nthis is no PDF at all\n";
  } else if (std::string(c.name) == "empty.pdf") {
    // A PDF with no pages at all: it can be opened, so the failure comes at the pages and has
    // another code than a damaged file.
    ASSERT_TRUE(trv::test::WriteColourPdf(doc, {}));
  } else {  // an office document on a machine without LibreOffice
    doc = trv::test::MakeOfficeDocument(dir, c.name);
    ASSERT_FALSE(doc.empty());
    // Only pagepress gets this PATH, which leads to an empty folder. The document was made before
    // with the normal one, since that needs LibreOffice.
    env["PATH"] = trv::test::MakeTempDir("emptypath");
  }
  const auto r = RunCommand({Pagepress(), doc, "9"}, 150, env);
  EXPECT_EQ(r.exitCode, c.code) << r.err;
  EXPECT_EQ(r.err, docs::FailureMessage(c.code, doc) + "\n");
  EXPECT_FALSE(fs::exists(ImportDir() + "9.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Documents, PagepressFailureTest,
                         testing::Values(FailureCase{"locked.pdf", docs::kPdfLocked},
                                         FailureCase{"damaged.pdf", docs::kPdfUnreadable},
                                         FailureCase{"empty.pdf", docs::kPageFailed},
                                         FailureCase{"report.docx", docs::kNoOfficeDriver}),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

// The empty PATH makes an office document fail with kNoOfficeDriver; a PDF must import all the
// same, because it goes to Poppler without a conversion.
TEST(PagepressTest, PdfsImportWithoutLibreOffice) {
  const std::string dir = trv::test::MakeTempDir("nooffice");
  ASSERT_TRUE(trv::test::WriteColourPdf(dir + "/plain.pdf", trv::test::kSlideColours));
  const auto r = RunCommand({Pagepress(), dir + "/plain.pdf", "4"}, 60, {{"PATH", trv::test::MakeTempDir("emptypath")}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::exists(ImportDir() + "4(3).jpg"));
}

struct ProcStat {
  pid_t pid;
  char state;
  pid_t ppid;
  pid_t group;
};

// Every process in /proc with its state, parent and process group.
std::vector<ProcStat> Processes() {
  std::vector<ProcStat> all;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may hold spaces or a ")", so the fields are counted from the last
    // one. A process that has just ended gives an empty line and is skipped here as well.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    ProcStat p{static_cast<pid_t>(std::stoi(name)), 0, 0, 0};
    rest >> p.state >> p.ppid >> p.group;
    all.push_back(p);
  }
  return all;
}

// The process ids with the given process group.
std::vector<pid_t> GroupMembers(pid_t pgid) {
  std::vector<pid_t> members;
  // Zombies are left out: they have ended and only wait for their parent to collect them.
  for (const ProcStat& p : Processes())
    if (p.group == pgid && p.state != 'Z') members.push_back(p.pid);
  return members;
}

// The first child found, or -1 while there is none, which lets the caller poll until pagepress has
// started LibreOffice.
pid_t ChildOf(pid_t parent) {
  for (const ProcStat& p : Processes())
    if (p.ppid == parent) return p.pid;
  return -1;
}

TEST(PagepressTest, SigtermEndsTheLibreOfficeGroupAndNothingElse) {
  const std::string dir = trv::test::MakeTempDir("term");
  const std::string doc = trv::test::MakeOfficeDocument(dir, "report.docx");
  ASSERT_FALSE(doc.empty());
  // A program of ours that merely carries LibreOffice's name keeps running.
  fs::copy_file("/bin/sleep", dir + "/soffice.bin");
  trv::test::ChildProcess decoy;
  ASSERT_TRUE(decoy.Start({dir + "/soffice.bin", "600"}));
  trv::test::ChildProcess press;
  ASSERT_TRUE(press.Start({Pagepress(), doc, "3"}));
  pid_t office = -1;
  // Looks every 10 ms, up to 500 times, so for at least 5 seconds before it gives up.
  for (int i = 0; i < 500 && office <= 0; ++i) {
    office = ChildOf(press.Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(office, 0) << "LibreOffice did not start";
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // let it start its helpers
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(press.Pid(), SIGTERM), 0);
  int status = 0;
  pid_t done = 0;
  // WNOHANG keeps the test from hanging if pagepress ignores the signal; after 1000 rounds of 10
  // ms the wait ends and the next assertion fails.
  for (int i = 0; i < 1000 && done == 0; ++i) {
    done = waitpid(press.Pid(), &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(done, press.Pid()) << "pagepress did not end after SIGTERM";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  std::printf("pagepress and its LibreOffice group ended %.2f s after SIGTERM\n", seconds);
  // WIFEXITED tells a program that caught the signal and left by itself from one that the signal
  // killed; only the first can return kStopped.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == docs::kStopped) << status;
  // The child's process id is used as a group id, which fits a child that leads its own process
  // group.
  EXPECT_TRUE(GroupMembers(office).empty()) << "LibreOffice outlived pagepress";
  EXPECT_TRUE(decoy.Running()) << "a process that pagepress did not start was ended";
}


// Entries of the temporary folder that pagepress runs with.
std::set<std::string> TempEntries() {
  std::set<std::string> names;
  // With ec a folder that does not exist gives an empty set instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(trv::platform::TempRoot(), ec)) names.insert(e.path().filename().string());
  return names;
}

// Also false while the file does not exist yet, so it can be polled as another process writes it.
bool FileHolds(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

TEST(PagepressTest, SigtermEndsAPageThatTakesLongToDraw) {
  const std::string dir = trv::test::MakeTempDir("slow");
  ASSERT_TRUE(trv::test::WriteSlowPagePdf(dir + "/slow.pdf"));
  // Taken before pagepress starts, so that whatever it makes and does not remove shows up as a
  // difference at the end.
  const std::set<std::string> before = TempEntries();
  trv::test::ChildProcess press;
  // The output goes to a file so that the test can follow the progress while the program is still
  // running.
  ASSERT_TRUE(press.Start({Pagepress(), dir + "/slow.pdf", "8"}, {}, dir + "/out.txt"));
  // "pages 2" comes just before page 1 is drawn.
  for (int i = 0; i < 3000 && !FileHolds(dir + "/out.txt", "pages 2\n"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(FileHolds(dir + "/out.txt", "pages 2\n"));
  // The signal arrives while Poppler is busy with page 1, so pagepress cannot wait for the page to
  // be finished before it reacts.
  ASSERT_EQ(kill(press.Pid(), SIGTERM), 0);
  int status = 0;
  pid_t done = 0;
  // The limit only ends a hung test: the page alone takes Poppler minutes.
  for (int i = 0; i < 3000 && done == 0; ++i) {
    done = waitpid(press.Pid(), &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(done, press.Pid()) << "pagepress went on drawing after SIGTERM";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == docs::kStopped) << status;
  EXPECT_FALSE(fs::exists(ImportDir() + "8.jpg"));
  EXPECT_EQ(TempEntries(), before) << "pagepress left something in the temporary folder";
}

// The size is checked before any work starts: the file gets its own exit code, and the temporary
// folder stays as it was.
TEST(PagepressTest, AnOfficeFileTooLargeIsRefusedBeforeItIsCopied) {
  const std::string dir = trv::test::MakeTempDir("large");
  const std::string doc = dir + "/large.docx";
  {
    // The unnamed stream is closed at the end of the statement, before the file is enlarged.
    std::ofstream(doc) << "PK";
  }
  // Sparse: the test takes no disk space; a copy of it would take 600 MB.
  fs::resize_file(doc, 600ull << 20);
  const std::set<std::string> before = TempEntries();
  const auto r = RunCommand({Pagepress(), doc, "6"}, 150);
  EXPECT_EQ(r.exitCode, docs::kDocumentTooLarge) << r.err;
  EXPECT_EQ(r.err, docs::FailureMessage(docs::kDocumentTooLarge, doc) + "\n");
  EXPECT_EQ(TempEntries(), before);
  EXPECT_FALSE(fs::exists(ImportDir() + "6.jpg"));
}

}  // namespace
}  // namespace trv
