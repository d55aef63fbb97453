// The start-up update check of trvRecorder against a real HTTPS update server, with a private
// program folder whose "trvRecorderUpdate" is a script that notes how it was started.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QLockFile>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Paths.h"
#include "SettingsUnit.h"
#include "UpdateInstall.h"
#include "UpdateNewThreadUnit.h"
#include "UpdateSelfUnit.h"
#include "UpdateSignature.h"
#include "UpdateTestServer.h"

namespace trv::update {
namespace {

namespace fs = std::filesystem;
using Outcome = TUpdateNewThread::Outcome;

// Owns the one QApplication the tests share. GoogleTest runs SetUp before the first test and
// TearDown after the last, so widgets, timers and event processing work in the tests between.
class OffscreenEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // Must come before the QApplication is built, because Qt picks its platform plugin there. With
    // this one the tests need no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps using argc and argv for as long as it lives, so they are static and
    // outlast this call.
    static int argc = 1;
    static char name[] = "update_check_test";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
  }
  void TearDown() override { delete app; }
  QApplication* app = nullptr;
};
// Registered during static initialisation, so it is in place before the tests run. GoogleTest
// takes ownership and deletes the object itself.
testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new OffscreenEnvironment);

// Turns the event loop of the test thread until done() holds, so that timers and queued calls get
// delivered. Only the sleeps are counted: 20000 means up to 2000 rounds of 10 ms, and the real
// time can be longer. A predicate that stays false makes it a plain wait with events running.
template <typename F>
bool PumpUntil(F done, int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 10) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look catches a condition that came true during the final sleep.
  return done();
}

class UpdateCheck : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    prog_ = test::MakeTempDir("prog");
    // The marker lies outside the program folder, so it cannot show up in a comparison of that
    // folder. Nothing creates it here; its existence later means a script was run.
    marker_ = test::MakeTempDir("marker") + "/updater-started";
    test::WriteFileBytes(prog_ + "/trvRecorder", "program", 0755);
    test::WriteFileBytes(prog_ + "/installed.xml",
                         "<installed serial=\"4\"><file file=\"trvRecorder\" version=\"1.0.0.1\"/></installed>");
    // The script writes its arguments to the marker, joined by blanks and closed by a newline,
    // which lets a test compare them exactly. It needs mode 0755 to be startable.
    test::WriteFileBytes(prog_ + "/trvRecorderUpdate", "#!/bin/sh\necho \"$@\" > " + marker_ + "\n", 0755);
    test::TrustTestKeyIn(prog_);
    // These bytes must equal the contents given to the manifest in PublishVersion, because the
    // manifest describes the file that is served here.
    server_.Put("/files/trvRecorder", "new program");
    // Settings are written anew for each test, so one that empties or changes the server address
    // does not affect the next.
    ASSERT_TRUE(WriteSetting(keys::UpdateServer, server_.Host()));
    ASSERT_TRUE(WriteSetting(kUpdateCaFileKey, server_.CaFile()));
    // Nothing has to answer at this address: the openInBrowser callback notes the link and opens
    // no page.
    ASSERT_TRUE(WriteSetting(keys::InfoSite, "https://127.0.0.1:9/info"));
    PublishVersion("2.0.0.1", 5);
  }
  void PublishVersion(const std::string& version, unsigned long long serial) {
    server_.PutSignedManifest(kProgramFilesEndpoint,
                              test::MakeManifest(serial, {{"trvRecorder", version, server_.Url("/files/trvRecorder"),
                                                           "new program"}}));
  }
  // Builds callbacks that write into the fixture instead of showing or ending anything. They
  // capture this, so the check must be destroyed before the fixture, which holds for the checks
  // local to a test body. recording_ is read at the moment of the call, so a test can flip it
  // while a check is running.
  TUpdateNewThread::Host MakeHost() {
    TUpdateNewThread::Host h;
    h.recordingActive = [this] { return recording_; };
    h.showSystemMessage = [this](const QString& t) { notices_ << t; };
    h.openInBrowser = [this](const QString& u) {
      opened_ << u;
      return true;
    };
    h.endProgram = [this] { ++ended_; };
    h.title = QStringLiteral("MirevoV1.0.0.1");
    return h;
  }
  bool UpdaterStarted() const { return fs::exists(marker_); }

  test::UpdateTestServer server_;
  std::string prog_, marker_;
  bool recording_ = false;
  QStringList notices_, opened_;
  int ended_ = 0;
};

TEST_F(UpdateCheck, NewerVersionIsAnnouncedAndHandedOverOnlyAfterTheRecordingStops) {
  // Set before Start, so the check meets a running recording from its first question on.
  recording_ = true;
  TUpdateNewThread check(MakeHost(), QString::fromStdString(prog_));
  check.Start();
  ASSERT_TRUE(PumpUntil([&] { return check.State() == Outcome::WaitingForRecording; }));
  // The state alone does not prove restraint, so events run for another 2.5 seconds in which a
  // wrong notice or hand-over would show.
  PumpUntil([] { return false; }, 2500);
  EXPECT_TRUE(notices_.isEmpty()) << "nothing pops up over the recording";
  EXPECT_FALSE(UpdaterStarted()) << "no hand-over while a recording runs";
  EXPECT_EQ(ended_, 0);
  // Nothing else tells the check that the recording ended; it has to find out through the
  // recordingActive callback.
  recording_ = false;
  ASSERT_TRUE(PumpUntil([&] { return check.State() == Outcome::HandedOver; }));
  EXPECT_EQ(notices_, QStringList{QStringLiteral("系统检测到新版本，需要升级。")});
  // The script runs as a process of its own, so its marker can appear later than the HandedOver
  // state and gets its own wait.
  ASSERT_TRUE(PumpUntil([&] { return UpdaterStarted(); }, 5000));
  // The newline comes from echo. An exact match also rules out further arguments.
  EXPECT_EQ(test::ReadFileBytes(marker_), QCoreApplication::applicationFilePath().toStdString() + "\n")
      << "the program's own path is argument 1";
  EXPECT_EQ(ended_, 1);
  const auto log = server_.Log();
  // Guards the access to log[0]. The log is copied once, so the lines looked at belong to the same
  // moment.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], std::string("POST ") + kProgramFilesEndpoint + " mac=") << "no hardware address leaves the machine";
}

TEST_F(UpdateCheck, RunsOncePerRunAndClearsTheLastRunsWorkFolderOnlyThen) {
  // The path already ends in a separator, since the file name is appended directly.
  const std::string work = platform::FilesFolder();
  test::WriteFileBytes(work + "Ink1.bmp", "last run");
  TUpdateNewThread check(MakeHost(), QString::fromStdString(prog_));
  check.Start();
  // Looked at without pumping events, so the folder has to be cleared before Start returns.
  // Otherwise the clearing could hit files written right after it.
  EXPECT_FALSE(fs::exists(work + "Ink1.bmp"));
  test::WriteFileBytes(work + "Ink1.bmp", "this lesson");
  check.Start();  // shown again after a restore from minimised
  ASSERT_TRUE(PumpUntil([&] { return check.State() == Outcome::HandedOver; }));
  EXPECT_EQ(test::ReadFileBytes(work + "Ink1.bmp"), "this lesson");
  int posts = 0;
  // rfind with position 0 is a prefix test, and its result adds 0 or 1. A second check would have
  // sent a second POST.
  for (const std::string& line : server_.Log()) posts += line.rfind("POST ", 0) == 0;
  EXPECT_EQ(posts, 1);
}

struct QuietCase {
  const char* name;
  const char* version;
  unsigned long long serial;
  bool badSignature;
  const char* product = kProgramFilesProduct;
};
// GoogleTest finds this overload by its name and prints the case name in failures instead of raw
// bytes.
void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }
class UpdateCheckQuiet : public UpdateCheck, public testing::WithParamInterface<QuietCase> {};

TEST_P(UpdateCheckQuiet, EndsWithoutAWordAndStartsNothing) {
  const QuietCase& c = GetParam();
  const std::string manifest = test::MakeManifest(
      c.serial, {{"trvRecorder", c.version, server_.Url("/files/trvRecorder"), "new program"}}, c.product);
  // Takes the place of the manifest from SetUp. For BadSignature the text handed over for signing
  // is one byte longer than the manifest, so the signature does not match the bytes served.
  server_.PutSignedManifest(kProgramFilesEndpoint, manifest, c.badSignature ? manifest + "x" : std::string());
  TUpdateNewThread check(MakeHost(), QString::fromStdString(prog_));
  check.Start();
  ASSERT_TRUE(PumpUntil([&] { return check.State() == Outcome::NothingToDo; }));
  // Keeps events running after the end state, so a late notice or a late start would still be
  // caught.
  PumpUntil([] { return false; }, 1500);
  EXPECT_TRUE(notices_.isEmpty());
  EXPECT_FALSE(UpdaterStarted());
  EXPECT_EQ(ended_, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateCheckQuiet,
                         testing::Values(QuietCase{"SameVersion", "1.0.0.1", 5, false},
                                         QuietCase{"EmptyVersion", "", 5, false},
                                         QuietCase{"LowerVersion", "1.0.0.0", 5, false},
                                         QuietCase{"ReplayedSerial", "2.0.0.1", 4, false},
                                         QuietCase{"BadSignature", "2.0.0.1", 5, true},
                                         QuietCase{"ToolkitManifest", "2.0.0.1", 5, false, kToolkitProduct}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCheck, MissingUpdaterIsReportedAndTheProgramKeepsRunning) {
  fs::remove(prog_ + "/trvRecorderUpdate");
  TUpdateNewThread check(MakeHost(), QString::fromStdString(prog_));
  check.Start();
  ASSERT_TRUE(PumpUntil([&] { return check.State() == Outcome::UpdaterMissing; }));
  // Has to be an ASSERT, because the next lines dereference the pointer.
  ASSERT_NE(check.Warning(), nullptr);
  EXPECT_EQ(check.Warning()->text(), UpdaterMissingText(QStringLiteral("https://127.0.0.1:9/info")));
  EXPECT_EQ(check.Warning()->windowTitle(), QStringLiteral("MirevoV1.0.0.1"));
  EXPECT_EQ(opened_, QStringList{QStringLiteral("https://127.0.0.1:9/info")});
  EXPECT_EQ(ended_, 0);
}

TEST_F(UpdateCheck, NoServerSetAsksNothing) {
  ASSERT_TRUE(WriteSetting(keys::UpdateServer, ""));
  TUpdateNewThread check(MakeHost(), QString::fromStdString(prog_));
  check.Start();
  // Read straight after Start with no events pumped: this outcome must be settled before Start
  // returns.
  EXPECT_EQ(check.State(), Outcome::NoServer);
  EXPECT_TRUE(server_.Log().empty());
}

// Installed copies of the programs trust no key but the release key built into them; without
// one nothing is asked, and the teacher is told why updating is off.
TEST_F(UpdateCheck, NoTrustedKeyAsksNothingAndSaysWhy) {
  fs::remove(prog_ + "/" + kTestKeyFileName);
  // With a release key built in, a trusted key remains after the key file is gone, so NoKey could
  // not be reached.
  if (!BuiltInUpdateKey().isEmpty()) GTEST_SKIP() << "this build carries a release key";
  TUpdateNewThread check(MakeHost(), QString::fromStdString(prog_));
  check.Start();
  EXPECT_EQ(check.State(), Outcome::NoKey);
  EXPECT_EQ(notices_, QStringList{NoUpdateKeyText()});
  EXPECT_TRUE(server_.Log().empty());
  EXPECT_FALSE(UpdaterStarted());
}

TEST_F(UpdateCheck, PlainHttpServerAddressIsRefused) {
  // Host() carries no scheme, and the other tests show that the bare form is accepted. An explicit
  // http address ends the same way as an empty one.
  ASSERT_TRUE(WriteSetting(keys::UpdateServer, "http://" + server_.Host()));
  TUpdateNewThread check(MakeHost(), QString::fromStdString(prog_));
  check.Start();
  EXPECT_EQ(check.State(), Outcome::NoServer);
}

TEST_F(UpdateCheck, UnwritableProgramFolderTurnsUpdatingOff) {
  // Permission bits do not stop root, so the folder would count as writable.
  if (geteuid() == 0) GTEST_SKIP() << "root may write every folder";
  fs::permissions(prog_, fs::perms::owner_write, fs::perm_options::remove);
  TUpdateNewThread check(MakeHost(), QString::fromStdString(prog_));
  check.Start();
  // Given back before the expectations, so the folder can be cleaned up whatever they find. It
  // also means that Start itself must have tested the folder.
  fs::permissions(prog_, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(check.State(), Outcome::ReadOnlyFolder);
  EXPECT_EQ(notices_.size(), 1);
  EXPECT_TRUE(server_.Log().empty());
}

TEST_F(UpdateCheck, QuittingDuringTheRequestReturnsPromptly) {
  // The endpoint is appended to the path in the server setting, so the manifest has to be
  // published under the same prefix.
  server_.PutSignedManifest("/stall" + std::string(kProgramFilesEndpoint), "x");
  ASSERT_TRUE(WriteSetting(keys::UpdateServer, "https://" + server_.Host() + "/stall"));
  // Held by pointer so that the test picks the moment of destruction.
  auto check = std::make_unique<TUpdateNewThread>(MakeHost(), QString::fromStdString(prog_));
  check->Start();
  // Waits until the server has logged the request; destroying the check earlier would not test
  // quitting in the middle of one.
  ASSERT_TRUE(PumpUntil([&] { return !server_.Log().empty(); }));
  check.reset();  // joins the worker; the stalled request is abandoned, not waited for
  EXPECT_FALSE(UpdaterStarted());
}

// ------------------------------------------------------------------------- toolkit fetcher

class ToolkitFetcher : public UpdateCheck {
 protected:
  // Serial 3 lies below the installed program serial 4 on purpose: the toolkit has a serial of its
  // own, so this manifest is still new.
  void Publish(const std::vector<test::ManifestFile>& files, unsigned long long serial = 3,
               const std::string& product = kToolkitProduct) {
    server_.PutSignedManifest(kToolkitEndpoint, test::MakeManifest(serial, files, product));
  }
  // Runs the fetcher, answering every message box it shows and noting its text.
  int RunFetcher() {
    // Run does not return until the fetcher is finished, so the timer must be started first and
    // does its work inside the event loop that Run keeps going.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [this] {
      // The cast gives null for other modal widgets, such as the form itself, so only message
      // boxes are answered. Without accept() the box would block Run for good.
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        messages_ << box->text();
        box->accept();
      }
      // Looks on each tick and keeps the answer, because the form is gone again when Run returns.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("TUpdateSelfForm") && w->isVisible()) shown_ = true;
    });
    answer.start(20);
    return TUpdateSelfForm::Run(nullptr, QString::fromStdString(prog_), QStringLiteral("MirevoV1.0.0.1"));
  }
  QStringList messages_;
  bool shown_ = false;
};

TEST_F(ToolkitFetcher, FetchesMissingAndNewerFilesAndRunsNone) {
  test::WriteFileBytes(prog_ + "/libplay.so", "old player");
  test::WriteFileBytes(prog_ + "/installed.xml",
                       "<installed serial=\"4\"><file file=\"libplay.so\" version=\"1.0.0.0\"/></installed>");
  server_.Put("/tk/libplay.so", "new player");
  // Were this script ever run, it would create the same marker that UpdaterStarted looks for.
  server_.Put("/tk/RUVARUVOR.EXE", "#!/bin/sh\ntouch " + marker_ + "\n");
  Publish({{"libplay.so", "1.0.0.2", server_.Url("/tk/libplay.so"), "new player"},
           {"RUVARUVOR.EXE", "3.0.0.0", server_.Url("/tk/RUVARUVOR.EXE"), "#!/bin/sh\ntouch " + marker_ + "\n"}});
  EXPECT_EQ(RunFetcher(), QDialog::Accepted);
  EXPECT_TRUE(shown_);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(test::ReadFileBytes(prog_ + "/libplay.so"), "new player");
  EXPECT_EQ(fs::status(prog_ + "/RUVARUVOR.EXE").permissions() & fs::perms::owner_exec, fs::perms::none)
      << "a downloaded file is never made executable";
  PumpUntil([] { return false; }, 500);
  EXPECT_FALSE(UpdaterStarted()) << "the downloaded installer is never run";
  const std::string installed = test::ReadFileBytes(prog_ + "/installed.xml");
  // The program serial stays at 4 and the toolkit serial is noted beside it, so fetching a toolkit
  // cannot make a program update look old.
  EXPECT_NE(installed.find("serial=\"4\" toolkitSerial=\"3\""), std::string::npos) << installed;
  const auto log = server_.Log();
  // Manifest, signature and two downloads, in manifest order. The exact count also guards the
  // indexes below.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], std::string("POST ") + kToolkitEndpoint + " mac=");
  EXPECT_EQ(log[2], "GET /tk/libplay.so ");
  EXPECT_EQ(log[3], "GET /tk/RUVARUVOR.EXE ");
}

TEST_F(ToolkitFetcher, AFailedFileIsNamedAndNoneIsInstalled) {
  test::WriteFileBytes(prog_ + "/c.so", "old c");
  test::WriteFileBytes(prog_ + "/installed.xml",
                       "<installed serial=\"4\"><file file=\"c.so\" version=\"1.0.0.0\"/></installed>");
  server_.Put("/tk/b.so", "bbb");
  server_.Put("/tk/c.so", "new c");
  // Nothing is served at the address of a.so. The other two could be installed, one as a new file
  // and one over an older version, which is what makes the all-or-none rule visible.
  Publish({{"a.so", "1.0.0.0", server_.Url("/tk/missing"), "aaa"},
           {"b.so", "1.0.0.0", server_.Url("/tk/b.so"), "bbb"},
           {"c.so", "1.0.0.1", server_.Url("/tk/c.so"), "new c"}});
  const auto before = test::FolderPicture(prog_);
  // The result is Accepted although a file failed, so a caller cannot tell a failure from it.
  EXPECT_EQ(RunFetcher(), QDialog::Accepted);
  EXPECT_EQ(messages_, QStringList{QStringLiteral("a.so新版本获取失败！")});
  EXPECT_EQ(test::FolderPicture(prog_), before) << "all files of the toolkit or none: installed.xml and c.so stay";
  const auto log = server_.Log();
  // Two requests for manifest and signature plus three for files, the failed one included.
  ASSERT_EQ(log.size(), 5u) << "the other files were still fetched";
  EXPECT_EQ(log[4], "GET /tk/c.so ");
}

// The fetcher runs inside trvRecorder: a manifest of the program files, or one naming a program
// file, changes nothing, whoever signed it.
struct ToolkitRefusal {
  const char* name;
  const char* file;
  const char* product;
};
void PrintTo(const ToolkitRefusal& c, std::ostream* os) { *os << c.name; }
class ToolkitFetcherRefuses : public ToolkitFetcher, public testing::WithParamInterface<ToolkitRefusal> {};

TEST_P(ToolkitFetcherRefuses, FetchesNothingAndShowsNothing) {
  const ToolkitRefusal& c = GetParam();
  test::WriteFileBytes(prog_ + "/libtrv.so", "old library");
  // The mark program="1" is what sets libtrv.so apart from a toolkit file; its name alone would
  // not.
  test::WriteFileBytes(prog_ + "/installed.xml",
                       "<installed serial=\"4\"><file file=\"trvRecorder\" version=\"1.0.0.1\"/>"
                       "<file file=\"libtrv.so\" version=\"1.0.0.1\" program=\"1\"/></installed>");
  server_.Put("/tk/file", "replaced");
  // The first entry is acceptable by itself. That it is not fetched either shows that one refused
  // entry rejects the whole manifest.
  Publish({{"libplay.so", "1.0.0.0", server_.Url("/tk/file"), "replaced"},
           {c.file, "9.0.0.0", server_.Url("/tk/file"), "replaced"}},
          3, c.product);
  const auto before = test::FolderPicture(prog_);
  EXPECT_EQ(RunFetcher(), QDialog::Accepted);
  EXPECT_FALSE(shown_);
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(test::FolderPicture(prog_), before);
  EXPECT_EQ(server_.Log().size(), 2u) << "manifest and signature only";
}

// The first row fails on the product, though its file name is new and harmless. The others carry
// the right product and fail on the name; trvRecorderUpdate does not even appear in installed.xml,
// so its refusal cannot come from that list.
INSTANTIATE_TEST_SUITE_P(Cases, ToolkitFetcherRefuses,
                         testing::Values(ToolkitRefusal{"ProgramFilesManifest", "libnew.so", kProgramFilesProduct},
                                         ToolkitRefusal{"NamesTheProgram", "trvRecorder", kToolkitProduct},
                                         ToolkitRefusal{"NamesTheUpdater", "trvRecorderUpdate", kToolkitProduct},
                                         ToolkitRefusal{"NamesAnUpdatedProgramFile", "libtrv.so", kToolkitProduct}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToolkitFetcher, WhileAnUpdaterInstallsNothingIsFetchedOrTouched) {
  test::WriteFileBytes(prog_ + "/libplay.so", "old player");
  test::WriteFileBytes(prog_ + "/installed.xml",
                       "<installed serial=\"4\"><file file=\"libplay.so\" version=\"1.0.0.0\"/></installed>");
  // A staging folder of the running updater, half way through its downloads.
  test::WriteFileBytes(prog_ + "/.trvupdate-run123/0", "being downloaded");
  server_.Put("/tk/libplay.so", "new player");
  server_.Put("/tk/libnew.so", "new library");
  Publish({{"libplay.so", "1.0.0.2", server_.Url("/tk/libplay.so"), "new player"},
           {"libnew.so", "1.0.0.0", server_.Url("/tk/libnew.so"), "new library"}});
  // Plays the part of the updater by holding its install lock, which is released when this object
  // goes out of scope. The 0 makes tryLock return at once instead of waiting.
  QLockFile updater(InstallLockPath(QString::fromStdString(prog_)));
  ASSERT_TRUE(updater.tryLock(0));
  // Taken with the lock already held, so that taking it cannot count as a change.
  const auto before = test::FolderPicture(prog_);
  // Unlike a failed download, a busy lock is reported to the caller as Rejected.
  EXPECT_EQ(RunFetcher(), QDialog::Rejected);
  EXPECT_EQ(messages_, QStringList{QStringLiteral("升级程序正在更新程序文件，请稍后再获取工具包。")});
  EXPECT_EQ(test::FolderPicture(prog_), before) << "the updater's staging folder and the old files stay";
  EXPECT_EQ(server_.Log().size(), 2u) << "manifest and signature only";
}

TEST_F(ToolkitFetcher, NothingToFetchShowsNothing) {
  test::WriteFileBytes(prog_ + "/a.so", "aaa");
  // The file exists and the manifest gives no version, so there is nothing to compare and nothing
  // to fetch, even though installed.xml does not list a.so.
  Publish({{"a.so", "", server_.Url("/tk/a.so"), "aaa"}});
  EXPECT_EQ(RunFetcher(), QDialog::Accepted);
  EXPECT_FALSE(shown_);
  EXPECT_EQ(server_.Log().size(), 2u) << "manifest and signature only";
}

}  // namespace
}  // namespace trv::update
