// The update manifest, the update rule, file names, installed.xml, the manifest signature and the
// staged install with its rollback.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <filesystem>

#include "InstalledList.h"
#include "UpdateInstall.h"
#include "UpdateManifest.h"
#include "UpdateNames.h"
#include "UpdateRule.h"
#include "UpdateSignature.h"
#include "UpdateTestServer.h"

namespace trv::update {
namespace {

using trv::test::FolderPicture;
using trv::test::ReadFileBytes;
using trv::test::WriteFileBytes;

// Copies by length, so binary signatures with zero bytes inside come through whole.
QByteArray Q(const std::string& s) { return QByteArray::fromStdString(s); }

// Has the form of a SHA-256 in lower-case hex, 64 digits. Only the form matters here; no test
// content hashes to it.
const char* kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// ------------------------------------------------------------------------- manifest

struct ManifestCase {
  const char* name;
  const char* xml;
  bool valid;
  int entries;
  long long serial;  // -1: none
};

void PrintTo(const ManifestCase& c, std::ostream* os) { *os << c.name; }

// The instantiated suite runs as Layouts/ManifestParse, so the plain tests below can use the same
// suite name without a clash.
class ManifestParse : public testing::TestWithParam<ManifestCase> {};

// The parser goes by position, not by element names: the root must be the second node of the
// document and the file list the second child of the root.
TEST_P(ManifestParse, FindsTheEntriesWhereTheLayoutPutsThem) {
  const ManifestCase& c = GetParam();
  const TUpdateManifest m = ParseUpdateManifest(QByteArray(c.xml));
  EXPECT_EQ(m.valid, c.valid);
  EXPECT_EQ(static_cast<int>(m.entries.size()), c.entries);
  // Folds a manifest without a serial into -1, so one column of the table covers both facts.
  EXPECT_EQ(m.hasSerial ? static_cast<long long>(m.serial) : -1, c.serial);
}

// In Normal the declaration is node 0 and the root node 1, with p as child 0 and files as child 1.
// A comment before the root takes place 1, and nothing is found; a comment or text in place of p
// keeps files at 1, so its entry is read. White space between elements takes no place. A serial of
// -4 leaves the manifest valid but without a serial.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ManifestParse,
    testing::Values(
        ManifestCase{"Normal",
                     "<?xml version=\"1.0\"?>\n<u serial=\"7\">\n <p/>\n <files>\n  <f file=\"a\"/>\n  <f file=\"b\"/>\n "
                     "</files>\n</u>",
                     true, 2, 7},
        ManifestCase{"NoDeclarationYieldsNothing", "<u serial=\"7\"><p/><files><f file=\"a\"/></files></u>", false, 0, -1},
        ManifestCase{"CommentBeforeRootIsNodeOne",
                     "<?xml version=\"1.0\"?><!-- c --><u serial=\"7\"><p/><files><f file=\"a\"/></files></u>", false, 0, -1},
        ManifestCase{"CommentCountsAmongChildren",
                     "<?xml version=\"1.0\"?><u serial=\"3\"><!-- c --><files><f file=\"a\"/></files></u>", true, 1, 3},
        ManifestCase{"TextCountsAmongChildren", "<?xml version=\"1.0\"?><u>text<files><f file=\"a\"/></files></u>", true,
                     1, -1},
        ManifestCase{"BrokenXml", "<?xml version=\"1.0\"?><u serial=\"1\"><p/><files><f file=\"a\"></files></u>", false, 0,
                     -1},
        ManifestCase{"SerialNotANumber", "<?xml version=\"1.0\"?><u serial=\"-4\"><p/><files/></u>", true, 0, -1},
        ManifestCase{"HtmlErrorPage", "<html><body>404 Not Found</body></html>", false, 0, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// Blanks around values are dropped, and the hash, given here in upper case, comes back in lower
// case.
TEST(ManifestParse, ReadsAndTrimsEveryAttribute) {
  const TUpdateManifest m = ParseUpdateManifest(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><u serial=\" 12 \"><p/><files>"
      "<file file=\" trvRecorder \" version=\" 2.0.0.1\" url=\"https://h/x\" size=\"42\" sha256=\"" +
      QByteArray(kHash).toUpper() + "\"/><file file=\"b\" size=\"x\" sha256=\"12\"/></files></u>");
  // An ASSERT, because both entries are indexed below.
  ASSERT_EQ(m.entries.size(), 2u);
  EXPECT_EQ(m.serial, 12u);
  EXPECT_EQ(m.entries[0].file, QStringLiteral("trvRecorder"));
  EXPECT_EQ(m.entries[0].version, QStringLiteral("2.0.0.1"));
  EXPECT_EQ(m.entries[0].url, QStringLiteral("https://h/x"));
  EXPECT_EQ(m.entries[0].size, 42);
  EXPECT_EQ(m.entries[0].sha256, QString::fromLatin1(kHash));
  // Unusable values do not drop the entry. The size x becomes -1 and the two-digit hash becomes
  // empty, which leaves the refusal to the update rule.
  EXPECT_EQ(m.entries[1].size, -1);
  EXPECT_TRUE(m.entries[1].sha256.isEmpty());
}

// The series a manifest belongs to is the name of its one <product> element.
TEST(ManifestParse, ReadsTheProductBesideTheFileList) {
  // The product element may take the free first place, as the file list has to stay second. Two
  // product elements give no product rather than the first one, and a name on some other element
  // does not count.
  const struct {
    const char* children;
    const char* product;
  } cases[] = {
      {"<product name=\" trvRecorder-videolib \"/><files/>", "trvRecorder-videolib"},
      {"<product name=\"trvRecorder\"/><files/><product name=\"trvRecorder-videolib\"/>", ""},
      {"<p name=\"trvRecorder\"/><files/>", ""},
      {"<product/><files/>", ""},
  };
  for (const auto& c : cases) {
    const TUpdateManifest m =
        ParseUpdateManifest(QByteArray("<?xml version=\"1.0\"?><u serial=\"2\">") + c.children + "</u>");
    // Validity says nothing about the product: the manifest stays valid when the product is empty,
    // so a caller has to compare it separately.
    EXPECT_TRUE(m.valid) << c.children;
    EXPECT_EQ(m.product, QString::fromLatin1(c.product)) << c.children;
  }
}

// ------------------------------------------------------------------------- update rule

struct PlanCase {
  const char* name;
  unsigned long long installedSerial;
  const char* installedVersion;  // of "trvRecorder"; "" unknown
  bool present;                  // "trvRecorder" exists in the program folder
  const char* file;
  const char* version;
  const char* url;
  bool withHash;
  // 0 stands for a manifest without a serial.
  unsigned long long manifestSerial;
  TPlanResult expected;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class UpdatePlanRule : public testing::TestWithParam<PlanCase> {};

// Builds a manifest of one entry and an installed list of at most one file, then compares the
// verdict of PlanUpdate. No disk is touched, since the existence of files comes in through a
// callback.
TEST_P(UpdatePlanRule, DecidesWhatToFetch) {
  const PlanCase& c = GetParam();
  TUpdateManifest m;
  m.valid = true;
  m.hasSerial = c.manifestSerial > 0;
  m.serial = c.manifestSerial;
  TUpdateEntry e;
  e.file = QString::fromUtf8(c.file);
  e.version = QString::fromUtf8(c.version);
  e.url = QString::fromUtf8(c.url);
  // The same acceptable size for all rows, so that it never decides a case.
  e.size = 10;
  if (c.withHash) e.sha256 = QString::fromLatin1(kHash);
  m.entries.push_back(e);
  TInstalledList installed;
  installed.serial = c.installedSerial;
  // With an empty version nothing is entered. The file can then exist without a known version,
  // which is what UnknownLocalVersion needs.
  if (*c.installedVersion) installed.Set({QStringLiteral("trvRecorder"), QString::fromUtf8(c.installedVersion), {}, 1});
  const TUpdatePlan plan = PlanUpdate(m, installed, [&c](const QString& f) {
    return c.present && f == QLatin1String("trvRecorder");
  });
  // Cast to int so that a failure prints readable numbers.
  EXPECT_EQ(static_cast<int>(plan.result), static_cast<int>(c.expected));
  // Entries are handed out only with the result Update, so a caller cannot start fetching from a
  // refused plan.
  EXPECT_EQ(plan.entries.size(), c.expected == TPlanResult::Update ? 1u : 0u);
}

constexpr const char* kUrl = "https://127.0.0.1/f";
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdatePlanRule,
    testing::Values(
        PlanCase{"NewerVersion", 1, "2.0.0.0", true, "trvRecorder", "2.0.0.1", kUrl, true, 2, TPlanResult::Update},
        PlanCase{"NumbersNotText", 1, "2.0.0.9", true, "trvRecorder", "2.0.0.10", kUrl, true, 2, TPlanResult::Update},
        PlanCase{"SameVersion", 1, "2.0.0.1", true, "trvRecorder", "2.0.0.1", kUrl, true, 2, TPlanResult::UpToDate},
        PlanCase{"LowerVersionIsADowngrade", 1, "2.0.0.1", true, "trvRecorder", "2.0.0.0", kUrl, true, 2,
                 TPlanResult::Downgrade},
        PlanCase{"ReplayedSerial", 2, "2.0.0.0", true, "trvRecorder", "2.0.0.1", kUrl, true, 2, TPlanResult::Stale},
        PlanCase{"OlderSerial", 5, "2.0.0.0", true, "trvRecorder", "2.0.0.1", kUrl, true, 4, TPlanResult::Stale},
        PlanCase{"NoSerial", 0, "2.0.0.0", true, "trvRecorder", "2.0.0.1", kUrl, true, 0, TPlanResult::Stale},
        PlanCase{"MissingFile", 1, "", false, "trvRecorder", "", kUrl, true, 2, TPlanResult::Update},
        PlanCase{"EmptyManifestVersion", 1, "2.0.0.0", true, "trvRecorder", "", kUrl, true, 2, TPlanResult::UpToDate},
        PlanCase{"UnknownLocalVersion", 1, "", true, "trvRecorder", "2.0.0.1", kUrl, true, 2, TPlanResult::UpToDate},
        PlanCase{"ParentFolderName", 1, "", false, "../evil", "2.0.0.1", kUrl, true, 2, TPlanResult::BadEntry},
        PlanCase{"AbsoluteName", 1, "", false, "/tmp/evil", "2.0.0.1", kUrl, true, 2, TPlanResult::BadEntry},
        PlanCase{"BackSlashName", 1, "", false, "..\\evil", "2.0.0.1", kUrl, true, 2, TPlanResult::BadEntry},
        PlanCase{"InnerParentName", 1, "", false, "lib/../../evil", "2.0.0.1", kUrl, true, 2, TPlanResult::BadEntry},
        PlanCase{"InstalledListName", 1, "", false, "installed.xml", "2.0.0.1", kUrl, true, 2, TPlanResult::BadEntry},
        PlanCase{"PlainHttp", 1, "", false, "trvRecorder", "2.0.0.1", "http://127.0.0.1/f", true, 2,
                 TPlanResult::BadEntry},
        PlanCase{"NoHash", 1, "", false, "trvRecorder", "2.0.0.1", kUrl, false, 2, TPlanResult::BadEntry},
        PlanCase{"ThreePartVersion", 1, "", false, "trvRecorder", "2.0.1", kUrl, true, 2, TPlanResult::BadEntry},
        PlanCase{"SubfolderName", 1, "", false, "lib/libx.so", "2.0.0.1", kUrl, true, 2, TPlanResult::Update}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdatePlanRule, ABadEntryThatNeedsNothingStillRejectsTheManifest) {
  TUpdateManifest m;
  m.valid = true;
  m.hasSerial = true;
  m.serial = 9;
  // This entry alone would give an update: the file does not exist and its fields are in order.
  m.entries.push_back({QStringLiteral("trvRecorder"), QStringLiteral("2.0.0.1"), QString::fromLatin1(kUrl), 1,
                       QString::fromLatin1(kHash)});
  m.entries.push_back({QStringLiteral("../evil"), QString(), QString(), -1, QString()});
  const TUpdatePlan plan = PlanUpdate(m, {}, [](const QString&) { return false; });
  EXPECT_EQ(plan.result, TPlanResult::BadEntry);
  EXPECT_EQ(plan.badFile, QStringLiteral("../evil"));
  // The good entry must not survive in the plan, or a caller could install part of a refused
  // manifest.
  EXPECT_TRUE(plan.entries.empty());
}

// ------------------------------------------------------------------------- names

TEST(UpdateNames, ResolvesOnlyInsideTheProgramFolder) {
  const std::string dir = test::MakeTempDir("prog");
  const std::string outside = test::MakeTempDir("outside");
  std::filesystem::create_directory(dir + "/lib");
  // Two links that leave the folder: one to an existing folder, one to a file that does not exist.
  // A check of the text alone would let both names pass.
  std::filesystem::create_directory_symlink(outside, dir + "/link");
  std::filesystem::create_symlink(outside + "/x", dir + "/filelink");
  const QString root = QString::fromStdString(dir);
  // The temporary folder may itself be reached through a link, so expected paths start from the
  // canonical form that ResolveInside returns.
  const QString canonical = QString::fromStdString(std::filesystem::canonical(dir).string());
  // value_or turns a refusal into an empty string, so a wrong refusal shows as a failed comparison
  // and not as an exception.
  EXPECT_EQ(ResolveInside(root, QStringLiteral("trvRecorder")).value_or(QString()), canonical + "/trvRecorder");
  EXPECT_EQ(ResolveInside(root, QStringLiteral("lib/a.so")).value_or(QString()), canonical + "/lib/a.so");
  // The folder new does not exist yet; a name may point into a folder that the install has still
  // to create.
  EXPECT_EQ(ResolveInside(root, QStringLiteral("new/a.so")).value_or(QString()), canonical + "/new/a.so");
  EXPECT_FALSE(ResolveInside(root, QStringLiteral("link/x")));
  EXPECT_FALSE(ResolveInside(root, QStringLiteral("filelink")));
  EXPECT_FALSE(ResolveInside(root, QStringLiteral("../x")));
  // An empty part, a dot part and a line break are refused as well, although none of them would
  // lead out of the folder.
  EXPECT_FALSE(ResolveInside(root, QStringLiteral("a//b")));
  EXPECT_FALSE(ResolveInside(root, QStringLiteral("./a")));
  EXPECT_FALSE(ResolveInside(root, QStringLiteral("a\nb")));
}

// ------------------------------------------------------------------------- installed.xml

TEST(InstalledListFile, RoundTripsThroughTheProgramFolder) {
  const QString dir = QString::fromStdString(test::MakeTempDir("prog"));
  TInstalledList list;
  list.serial = 12;
  list.Set({QStringLiteral("trvRecorder"), QStringLiteral("2.0.0.1"), QString::fromLatin1(kHash), 12});
  // The name holds characters that XML reserves, so it comes back intact only if writing escapes
  // them.
  list.Set({QStringLiteral("lib/<&\">.so"), QStringLiteral("1.0.0.0"), QString(), 3});
  ASSERT_TRUE(WriteInstalledList(dir, list));
  const TInstalledList back = ReadInstalledList(dir);
  EXPECT_EQ(back.serial, 12u);
  // Guards the indexes below, which also rely on the files keeping the order in which they were
  // set.
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.VersionOf(QStringLiteral("trvRecorder")), QStringLiteral("2.0.0.1"));
  EXPECT_EQ(back.files[0].sha256, QString::fromLatin1(kHash));
  EXPECT_EQ(back.files[1].file, QStringLiteral("lib/<&\">.so"));
  EXPECT_EQ(back.files[1].serial, 3u);
  // The 4 was readable before the tear but is not used: a damaged list gives 0, the same as an
  // absent one, rather than half of its contents.
  EXPECT_EQ(ParseInstalledList("<installed serial=\"4\"><file file=\"a\"").serial, 0u) << "a torn file counts as none";
  EXPECT_EQ(ReadInstalledList(dir + "/missing").serial, 0u);
}

// ------------------------------------------------------------------------- signature

QByteArray TestKey() {
  // The key is stored as hex text. Trimming drops a closing newline before the digits are turned
  // into raw bytes.
  return QByteArray::fromHex(
      Q(ReadFileBytes(test::SourceDir() + "/tests/data/update/update_test_key.pub.hex")).trimmed());
}

TEST(ManifestSignature, OpensslSignatureVerifiesOverTheExactBytes) {
  const std::string manifest = "<?xml version=\"1.0\"?>\n<u serial=\"1\"><p/><files/></u>\n";
  const std::string sig = test::SignWithTestKey(manifest);
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_TRUE(VerifyManifestSignature(Q(manifest), Q(sig), TestKey()));
  std::string changed = manifest;
  // Position 30 is the last letter of serial: the first line takes 22 bytes with its newline, and
  // eight more come before it. One byte differs and the length stays the same.
  changed[30] = '2';
  EXPECT_FALSE(VerifyManifestSignature(Q(changed), Q(sig), TestKey()));
  EXPECT_FALSE(VerifyManifestSignature(Q(manifest + " "), Q(sig), TestKey())) << "one more byte";
  std::string badSig = sig;
  // Flips a single bit, so the signature keeps its length and only its value is wrong.
  badSig[5] ^= 1;
  EXPECT_FALSE(VerifyManifestSignature(Q(manifest), Q(badSig), TestKey()));
  // A signature one byte short is refused, and so is an empty key in the next line.
  EXPECT_FALSE(VerifyManifestSignature(Q(manifest), Q(sig.substr(0, 63)), TestKey()));
  EXPECT_FALSE(VerifyManifestSignature(Q(manifest), Q(sig), QByteArray()));
}

// The tests' key is trusted only through the key file a build with tests puts beside its own
// programs; it is never built into a program, so an installed copy trusts it nowhere.
TEST(ManifestSignature, TheTestsKeyIsTrustedOnlyFromTheKeyFileBesideTheProgram) {
  EXPECT_NE(BuiltInUpdateKey(), TestKey()) << "the tests' key is built in";
  const std::string withKey = test::MakeTempDir("prog");
  test::TrustTestKeyIn(withKey);
  EXPECT_EQ(TrustedUpdateKey(QString::fromStdString(withKey)), TestKey());
  // A folder without the key file falls back to the built-in key, which can be empty.
  EXPECT_EQ(TrustedUpdateKey(QString::fromStdString(test::MakeTempDir("prog"))), BuiltInUpdateKey());
  EXPECT_EQ(ReadFileBytes(test::BinDir() + "/" + kTestKeyFileName), ReadFileBytes(withKey + "/" + kTestKeyFileName))
      << "the build's own programs trust the tests' key";
}

// ------------------------------------------------------------------------- staged install

class StagedInstall : public testing::Test {
 protected:
  // The two files get different modes, so that the tests can tell whether a swap keeps the mode of
  // the file it replaces.
  void SetUp() override {
    dir_ = test::MakeTempDir("prog");
    WriteFileBytes(dir_ + "/trvRecorder", "old program", 0755);
    WriteFileBytes(dir_ + "/libold.so", "old library", 0644);
    root_ = QString::fromStdString(dir_);
  }
  std::string dir_;
  QString root_;
};

TEST_F(StagedInstall, SwapsEveryFileAndInstalledListThenDropsTheOldCopies) {
  {
    // The inner block matters: leaving it destroys the staging object, and only afterwards is the
    // folder compared.
    TUpdateStaging staging(root_);
    ASSERT_TRUE(staging.IsValid());
    // Staged files are written with mode 0600, which none of the expected results has, so a mode
    // carried over from staging would be noticed.
    WriteFileBytes(staging.FileFor(0).toStdString(), "new program", 0600);
    WriteFileBytes(staging.FileFor(1).toStdString(), "new library", 0600);
    WriteFileBytes(staging.FileFor(2).toStdString(), "plugin", 0600);
    QString error;
    // Pairs a name in the program folder with its staged file. The folder plugins does not exist
    // yet, so Commit has to create it.
    ASSERT_TRUE(staging.Commit({{QStringLiteral("trvRecorder"), staging.FileFor(0)},
                                {QStringLiteral("libold.so"), staging.FileFor(1)},
                                {QStringLiteral("plugins/p.so"), staging.FileFor(2)}},
                               "<installed serial=\"3\"/>", &error))
        << error.toStdString();
  }
  const auto after = FolderPicture(dir_);
  // to_string writes the mode in decimal, so 0755 appears as 493 and the expected text is 493:new
  // program. 0644 appears as 420.
  EXPECT_EQ(after.at("trvRecorder"), std::to_string(0755) + ":new program") << "keeps the executable mode";
  EXPECT_EQ(after.at("libold.so"), std::to_string(0644) + ":new library");
  // A file that replaces nothing has no mode to keep and gets 0644 instead of its staged 0600.
  EXPECT_EQ(after.at("plugins/p.so"), std::to_string(0644) + ":plugin");
  EXPECT_EQ(after.at("installed.xml"), std::to_string(0644) + ":<installed serial=\"3\"/>");
  // The four files and the folder plugins, which has an entry of its own in the picture.
  EXPECT_EQ(after.size(), 5u) << "the staging folder with the old copies is gone";
}

TEST_F(StagedInstall, AFailureHalfwaySwapsEverythingBack) {
  // A folder stands where the third file should go, so the swap fails after two entries are
  // already in place.
  std::filesystem::create_directory(dir_ + "/blocker");
  WriteFileBytes(dir_ + "/installed.xml", "<installed serial=\"1\"/>");
  const auto before = FolderPicture(dir_);
  {
    TUpdateStaging staging(root_);
    WriteFileBytes(staging.FileFor(0).toStdString(), "new program", 0600);
    WriteFileBytes(staging.FileFor(1).toStdString(), "new file", 0600);
    WriteFileBytes(staging.FileFor(2).toStdString(), "in the way", 0600);
    QString error;
    // The order matters: an existing file is replaced and a new one is created in a new folder
    // before the failure, so the rollback has both kinds to undo.
    EXPECT_FALSE(staging.Commit({{QStringLiteral("trvRecorder"), staging.FileFor(0)},
                                 {QStringLiteral("sub/new"), staging.FileFor(1)},
                                 {QStringLiteral("blocker"), staging.FileFor(2)}},
                                "<installed serial=\"3\"/>", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("blocker"))) << error.toStdString();
  }
  // Equality covers the contents and mode of trvRecorder, the old installed.xml, and the absence
  // of sub and of the staging folder.
  EXPECT_EQ(FolderPicture(dir_), before);
}

// A swap cut short: a child process swaps two of the four entries in and dies; clearing the
// leftovers then puts the program folder back byte for byte.
TEST_F(StagedInstall, ASwapCutShortByACrashIsUndoneAtTheNextStart) {
  WriteFileBytes(dir_ + "/installed.xml", "<installed serial=\"1\"/>");
  const auto before = FolderPicture(dir_);
  // A real process is needed, because an object destroyed in the normal way would clean up after
  // itself.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TUpdateStaging staging(root_);
    WriteFileBytes(staging.FileFor(0).toStdString(), "new program", 0600);
    WriteFileBytes(staging.FileFor(1).toStdString(), "new file", 0600);
    WriteFileBytes(staging.FileFor(2).toStdString(), "new library", 0600);
    // _exit ends the child without running destructors, so the staging folder and the old copies
    // stay behind as after a crash. At 2, trvRecorder and sub/new are in place, while libold.so
    // and installed.xml are still the old ones.
    staging.AfterSwap = [](size_t swapped) {
      if (swapped == 2) ::_exit(0);
    };
    // The last argument is null, since nobody in the child reads the error text. Returning from
    // this call leads to exit code 1, which means the hook did not stop the swap.
    staging.Commit({{QStringLiteral("trvRecorder"), staging.FileFor(0)},
                    {QStringLiteral("sub/new"), staging.FileFor(1)},
                    {QStringLiteral("libold.so"), staging.FileFor(2)}},
                   "<installed serial=\"3\"/>", nullptr);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Code 0 comes only from the hook. Anything else would mean that the parent is not looking at a
  // half-done swap.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not stop halfway";
  const auto half = FolderPicture(dir_);
  // Proves that the folder really is half changed; otherwise the comparison at the end would pass
  // without anything being undone.
  ASSERT_EQ(half.at("trvRecorder"), std::to_string(0755) + ":new program") << "the crash came after the first swap";
  ASSERT_EQ(half.at("libold.so"), std::to_string(0644) + ":old library");

  // The old copies lie in the staging folder, so they have to be moved back before it is deleted.
  RemoveStaleStagingFolders(root_);
  EXPECT_EQ(FolderPicture(dir_), before);
}

// Here no swap had begun: the folder holds just a download, so there is nothing to put back and it
// is simply removed. The file keep must remain as the single entry.
TEST(StagedInstallLeftovers, StaleStagingFoldersAreRemoved) {
  const std::string dir = test::MakeTempDir("prog");
  WriteFileBytes(dir + "/.trvupdate-abc123/0", "x");
  WriteFileBytes(dir + "/keep", "y");
  RemoveStaleStagingFolders(QString::fromStdString(dir));
  EXPECT_EQ(FolderPicture(dir).size(), 1u);
}

}  // namespace
}  // namespace trv::update
