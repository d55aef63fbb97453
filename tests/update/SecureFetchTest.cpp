// The HTTPS fetcher against a real HTTPS server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QSslCertificate>
#include <atomic>
#include <filesystem>

#include "SecureFetch.h"
#include "UpdateSource.h"
#include "UpdateTestServer.h"
#include "SettingsUnit.h"

namespace trv::update {
namespace {

// Runs the one-shot fetch, the download session, the certificate chain check and the update check
// against a local server that serves known bodies. The server lives as long as a suite: set-up
// starts it, the tests ask it through U() and Trusting(), and tear-down deletes it. The two
// parameterised fixtures inherit this set-up and the static members, so their suites start a
// server of their own the same way. What a test puts on the server stays there for the tests after
// it in the suite, so a test that needs other content uses another path or puts its own first.
class SecureFetchTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static because QCoreApplication keeps a reference to argc and the argv pointers, which must
    // stay valid as long as the application object does.
    static int argc = 1;
    static char name[] = "secure_fetch_test";
    static char* argv[] = {name, nullptr};
    // The derived fixtures run this set-up again, and a process may hold just one
    // QCoreApplication. Tear-down therefore leaves the application alone and the next suite finds
    // it here.
    if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    server_ = new test::UpdateTestServer;
    ASSERT_TRUE(server_->Start());
    // 100000 + 3 = 100003 bytes, the size the tests below expect. The different tail makes a body
    // that lost its end differ in content as well as in length.
    server_->Put("/files/body", std::string(100000, 'x') + "end");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  TFetchOptions Trusting() const {
    TFetchOptions o;
    o.caFile = QString::fromStdString(server_->CaFile());
    o.timeoutMs = 5000;
    return o;
  }
  // Options of a case that must be refused: with or without our test authority, the size the
  // answer must have (-1: any) and a cap on its bytes (0: the default).
  TFetchOptions RefusalOptions(bool trustCa, long long expectedSize, long long maxBytes) const {
    // Without trustCa the options name no authority file, so the test server's certificate has
    // nothing to vouch for it. The timeout is set below for both branches, since the default
    // options do not get it from Trusting().
    TFetchOptions o = trustCa ? Trusting() : TFetchOptions{};
    o.timeoutMs = 5000;
    o.expectedSize = expectedSize;
    if (maxBytes > 0) o.maxBytes = maxBytes;
    return o;
  }
  static QString U(const std::string& path) { return QString::fromStdString(server_->Url(path)); }
  static inline QCoreApplication* app_ = nullptr;
  static inline test::UpdateTestServer* server_ = nullptr;
};

TEST_F(SecureFetchTest, StreamsTheBodyIntoAFileWithItsHash) {
  const std::string file = test::MakeTempDir("fetch") + "/out";
  TFetchOptions o = Trusting();
  o.expectedSize = 100003;
  const TFetchResult r = FetchSync(U("/files/body"), nullptr, o, QString::fromStdString(file));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.received, 100003);
  EXPECT_EQ(r.sha256Hex.toStdString(), test::Sha256Hex(std::string(100000, 'x') + "end"));
  EXPECT_EQ(test::ReadFileBytes(file), std::string(100000, 'x') + "end");
  // The bytes went to the named file, so the result must not carry a second copy in memory.
  EXPECT_TRUE(r.body.isEmpty());
}

// One row of the table below. The name becomes part of the test's name, so it has to be unique and
// made of characters GoogleTest accepts there.
struct RefusedCase {
  const char* name;
  const char* path;
  bool trustCa;
  long long expectedSize;
  long long maxBytes;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusedCase. Without it a failure would print the row's raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class SecureFetchRefuses : public SecureFetchTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(SecureFetchRefuses, LeavesNoFileBehind) {
  const RefusedCase& c = GetParam();
  // The folder is new and empty, so a file found at this path after the call can only have been
  // left by the fetch.
  const std::string file = test::MakeTempDir("fetch") + "/out";
  const TFetchOptions o = RefusalOptions(c.trustCa, c.expectedSize, c.maxBytes);
  const TFetchResult r = FetchSync(U(c.path), nullptr, o, QString::fromStdString(file));
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.isEmpty());
  EXPECT_FALSE(std::filesystem::exists(file)) << r.error.toStdString();
}

// The body has 100003 bytes, so an expected size of 100002 is wrong by one and a cap of 1000 is
// far exceeded. CutShort gives no size, so there the fetch has to notice the missing end by
// itself; CutShortWithSize gives the true size.
INSTANTIATE_TEST_SUITE_P(Cases, SecureFetchRefuses,
                         testing::Values(RefusedCase{"NotFoundPage", "/files/missing", true, -1, 0},
                                         RefusedCase{"CutShort", "/cut/files/body", true, -1, 0},
                                         RefusedCase{"CutShortWithSize", "/cut/files/body", true, 100003, 0},
                                         RefusedCase{"UntrustedCertificate", "/files/body", false, -1, 0},
                                         RefusedCase{"OtherSizeThanDeclared", "/files/body", true, 100002, 0},
                                         RefusedCase{"LargerThanTheCap", "/files/body", true, -1, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The check the web views use for a certificate that no system authority vouches for.
TEST_F(SecureFetchTest, AChainIsTrustedOnlyByItsAuthorityAndForItsHost) {
  // The authority file holds one certificate, which serves here both as the chain a server would
  // present and as the authority to check it against.
  const QList<QSslCertificate> chain = QSslCertificate::fromPath(QString::fromStdString(server_->CaFile()));
  ASSERT_EQ(chain.size(), 1);
  const QString ca = QString::fromStdString(server_->CaFile());
  EXPECT_TRUE(ChainTrustedByCaFile(chain, ca, QStringLiteral("127.0.0.1")));
  EXPECT_FALSE(ChainTrustedByCaFile(chain, ca, QStringLiteral("127.0.0.2")));
  EXPECT_FALSE(ChainTrustedByCaFile(chain, ca, QStringLiteral("example.org")));
  EXPECT_FALSE(ChainTrustedByCaFile(chain, QString(), QStringLiteral("127.0.0.1")));
  const std::string other = test::MakeTempDir("ca");
  // Makes a self-signed certificate for the same IP address. The host would match, so the refusal
  // below has to come from the different key.
  ASSERT_EQ(test::RunCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1", "-keyout", other + "/k.pem", "-out", other + "/c.pem"})
                .exitCode,
            0);
  EXPECT_FALSE(ChainTrustedByCaFile(chain, QString::fromStdString(other + "/c.pem"), QStringLiteral("127.0.0.1")))
      << "another authority with the same name";
}

TEST_F(SecureFetchTest, PlainHttpIsNeverAsked) {
  // Uses the port the test server really listens on, so the address does not fail merely because
  // nobody is there.
  const TFetchResult r = FetchSync(QStringLiteral("http://127.0.0.1:%1/files/body").arg(server_->Port()), nullptr,
                                   Trusting());
  EXPECT_FALSE(r.ok);
  for (const std::string& line : server_->Log()) EXPECT_EQ(line.find("http://"), std::string::npos);
}

// ------------------------------------------------------------------------- download session

TEST_F(SecureFetchTest, ASessionFetchesFileAfterFileOverOneConnection) {
  const std::string dir = test::MakeTempDir("session");
  server_->Put("/files/second", std::string(300000, 'y'));
  TDownloadSession session;
  TFetchOptions o = Trusting();
  o.expectedSize = 100003;
  const std::string body = std::string(100000, 'x') + "end";
  for (int i = 0; i < 3; ++i) {
    const std::string file = dir + "/f" + std::to_string(i);
    const TFetchResult r = session.Get(U("/files/body"), o, QString::fromStdString(file));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.received, 100003);
    EXPECT_EQ(r.sha256Hex.toStdString(), test::Sha256Hex(body));
    EXPECT_EQ(test::ReadFileBytes(file), body);
    // Masked to the permission bits, the mode must be exactly 0600: no access for group or others.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // The options are reused, so the size must change with the file; the old 100003 would get this
  // body refused.
  o.expectedSize = 300000;
  qint64 last = 0;
  TFetchResult r = session.Get(U("/files/second"), o, QString::fromStdString(dir + "/s"), nullptr,
                               [&](qint64 got, qint64 total) {
                                 // The total must be the full size at each call, while last keeps
                                 // the latest count and so shows whether the final report reached
                                 // the end.
                                 EXPECT_EQ(total, 300000);
                                 last = got;
                               });
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(last, 300000);
  // Three rounds of the loop and this file make four transfers over a single connection.
  EXPECT_EQ(session.Connections(), 1) << "kept alive between the files";
  // A refused reply drops the connection; the next file comes over a new one.
  r = session.Get(U("/files/missing"), o, QString::fromStdString(dir + "/m"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 404);
  r = session.Get(U("/files/second"), o, QString::fromStdString(dir + "/s2"));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  // The count is of connections opened so far, not of those open now: the first one and the one
  // made after the 404.
  EXPECT_EQ(session.Connections(), 2);
}

TEST_F(SecureFetchTest, ASessionTakesAReplyWithoutALengthThroughTheGeneralFetch) {
  const std::string file = test::MakeTempDir("session") + "/out";
  TDownloadSession session;
  TFetchOptions o = Trusting();
  o.expectedSize = 100003;
  const TFetchResult r = session.Get(U("/chunked/files/body"), o, QString::fromStdString(file));
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(r.sha256Hex.toStdString(), test::Sha256Hex(std::string(100000, 'x') + "end"));
  EXPECT_EQ(test::ReadFileBytes(file), std::string(100000, 'x') + "end");
  // One byte less than the body has, with the same target path as the good fetch above.
  o.expectedSize = 100002;
  EXPECT_FALSE(session.Get(U("/chunked/files/body"), o, QString::fromStdString(file)).ok) << "its checks hold there too";
  // The path held the complete file from the first fetch, so the refused one must also remove what
  // was there before.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SecureFetchTest, ASessionStopsWhenCancelled) {
  const std::string file = test::MakeTempDir("session") + "/out";
  TDownloadSession session;
  std::atomic<bool> cancel{false};
  // The timer fires in this thread's event loop, so the flag is set only if Get() keeps handling
  // events while it waits for the stalled server.
  QTimer::singleShot(300, [&] { cancel = true; });
  QElapsedTimer took;
  took.start();
  const TFetchResult r = session.Get(U("/stall/files/body"), Trusting(), QString::fromStdString(file), &cancel);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, QStringLiteral("cancelled"));
  // 5000 ms is also the timeout from Trusting(), so a shorter time shows that the cancel flag
  // ended the wait and not the timeout.
  EXPECT_LT(took.elapsed(), 5000) << "the stalled server is not waited for";
  EXPECT_FALSE(std::filesystem::exists(file));
}

struct SessionRefusal {
  const char* name;
  const char* path;  // below the server, or a whole address with %1 for its port
  bool trustCa;
  long long expectedSize;
  long long maxBytes;
  const char* why;  // the error given
};
void PrintTo(const SessionRefusal& c, std::ostream* os) { *os << c.name; }

class DownloadSessionRefuses : public SecureFetchTest, public testing::WithParamInterface<SessionRefusal> {};

TEST_P(DownloadSessionRefuses, LeavesNoFileBehind) {
  const SessionRefusal& c = GetParam();
  const std::string file = test::MakeTempDir("session") + "/out";
  TFetchOptions o = RefusalOptions(c.trustCa, c.expectedSize, c.maxBytes);
  // Chosen by the row's name, so renaming that row in the table would drop the host list and let
  // the fetch go through.
  if (std::string(c.name) == "AnotherHost") o.allowedHosts = QStringList{QStringLiteral("localhost")};
  TDownloadSession session;
  // A leading slash marks a path on the test server. Other rows hold a whole address, where arg()
  // puts the port in place of %1.
  const QString address = c.path[0] == '/' ? U(c.path) : QString::fromLatin1(c.path).arg(server_->Port());
  const TFetchResult r = session.Get(address, o, QString::fromStdString(file));
  EXPECT_FALSE(r.ok);
  // Looks for a part of the message, so the row tells the reasons apart without fixing the full
  // wording.
  EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.why))) << r.error.toStdString();
  EXPECT_FALSE(std::filesystem::exists(file));
}

// CutShortWithSize expects "transfer cut short" and not "unexpected length": the declared 100003
// passes the length check and the loss shows only later. HugeDeclaredLength sets neither size nor
// cap, so the default limits have to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadSessionRefuses,
    testing::Values(SessionRefusal{"NotFoundPage", "/files/missing", true, -1, 0, "server answered 404"},
                    SessionRefusal{"CutShort", "/cut/files/body", true, -1, 0, "transfer cut short"},
                    SessionRefusal{"CutShortWithSize", "/cut/files/body", true, 100003, 0, "transfer cut short"},
                    SessionRefusal{"UntrustedCertificate", "/files/body", false, -1, 0, "certificate"},
                    SessionRefusal{"OtherSizeThanDeclared", "/files/body", true, 100002, 0, "unexpected length"},
                    SessionRefusal{"LargerThanTheCap", "/files/body", true, -1, 1000, "unexpected length"},
                    SessionRefusal{"HugeDeclaredLength", "/huge/files/body", true, -1, 0, "unexpected length"},
                    SessionRefusal{"AnotherHost", "/files/body", true, -1, 0, "host not allowed"},
                    SessionRefusal{"PlainHttp", "http://127.0.0.1:%1/files/body", true, -1, 0, "not an https address"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecureFetchTest, TheCheckPostsAnEmptyMacAndVerifiesBeforeParsing) {
  const std::string prog = test::MakeTempDir("prog");
  test::WriteFileBytes(prog + "/trvRecorder", "old", 0755);
  test::WriteFileBytes(prog + "/installed.xml",
                       "<installed serial=\"1\"><file file=\"trvRecorder\" version=\"1.0.0.0\"/></installed>");
  const std::string manifest =
      test::MakeManifest(2, {{"trvRecorder", "1.0.0.1", server_->Url("/files/body"), std::string(100000, 'x') + "end"}});
  server_->PutSignedManifest(kProgramFilesEndpoint, manifest);
  // The settings must be written before UpdateServerFromSettings() reads them, and the test key
  // must be trusted in the program folder before the check verifies the signature.
  ASSERT_TRUE(WriteSetting(keys::UpdateServer, server_->Host()));
  ASSERT_TRUE(WriteSetting(kUpdateCaFileKey, server_->CaFile()));
  test::TrustTestKeyIn(prog);
  const TUpdateServer server = UpdateServerFromSettings(kProgramFilesEndpoint, QString::fromStdString(prog));
  EXPECT_EQ(server.manifestUrl.toStdString(), server_->Url(kProgramFilesEndpoint));
  TCheckResult r = CheckForUpdate(server, QString::fromStdString(prog));
  ASSERT_EQ(r.status, TCheckStatus::Checked) << r.error.toStdString();
  EXPECT_EQ(r.plan.result, TPlanResult::Update);
  const auto log = server_->Log();
  // std::find compares whole log lines, so a line with anything after "mac=" would not match.
  EXPECT_NE(std::find(log.begin(), log.end(), std::string("POST ") + kProgramFilesEndpoint + " mac="), log.end());

  // The two texts differ by a single newline, which would not matter to an XML parser but must
  // break the signature.
  server_->PutSignedManifest(kProgramFilesEndpoint, manifest, manifest + "\n");
  r = CheckForUpdate(server, QString::fromStdString(prog));
  EXPECT_EQ(r.status, TCheckStatus::BadSignature);
  // No entries may come out of a manifest that failed its signature, even though the same content
  // gave an update plan above.
  EXPECT_TRUE(r.plan.entries.empty());
}

}  // namespace
}  // namespace trv::update
