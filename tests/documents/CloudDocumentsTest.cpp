// The cloud library and the resource window through the real main window under Xvfb, with
// their pages in WebEngine views, against the tests' HTTPS server on 127.0.0.1 (it checks the
// cloud service's signatures and logs every request).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QWebEngineView>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>


#include <algorithm>
#include <filesystem>
#include <memory>

#include "DisplayEnvironment.h"
#include "DocumentFixtures.h"
#include "DrawUnit.h"
#include "GetPPTCloudExUnit.h"
#include "ImportExUnit.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "SettingsUnit.h"
#include "StartupUnit.h"
#include "TeachingAidUnit.h"
#include "UpdateSource.h"
#include "UpdateTestServer.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"
#include "webResourcesUnit.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using test::PumpUntil;

class WebDisplay : public test::DisplayEnvironment {
 public:
  using DisplayEnvironment::DisplayEnvironment;

 protected:
  // Qt WebEngine has to be set up before the application object exists, so this cannot wait until
  // a test runs.
  void BeforeApplication() override { docs::PrepareWebEngine(); }
};
test::DisplayEnvironment* g_env = test::AddDisplayEnvironment<WebDisplay>(1280, 800, "cloud_documents_test");

// Given both to the server and to the program's settings; the signatures agree only while the two
// are the same.
constexpr const char* kSecret = "k3Y!s8#q";

// Goes by the accessible name, which must match exactly, spaces included. Hidden buttons are
// passed over, and if several visible ones match, the first in Qt's list is returned; null if
// there is none.
QAbstractButton* ButtonNamed(const QString& name) {
  for (QWidget* w : QApplication::allWidgets())
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isVisible() && b->accessibleName() == name) return b;
  return nullptr;
}

// Waits until the button is both visible and enabled, because click() does nothing on a disabled
// one. The button is looked up afresh on each try, so one that is replaced meanwhile is not used.
// Returns false if it never gets ready.
bool Press(const QString& name) {
  QAbstractButton* b = nullptr;
  if (!PumpUntil([&] { return (b = ButtonNamed(name)) && b->isEnabled(); })) return false;
  b->click();
  return true;
}

// A time value whose signed page request, in Base64, holds both "+" and "/". Plain ASCII text can
// never give those two (its bytes stay below 0x80), so the service's time is a date as it shows
// dates, in Chinese.
std::string TimeWithPlusAndSlash() {
  static const QString days = QStringLiteral("一二三四五六日");
  // The counter is spread over the fields like the digits of a number: 28 days, 7 weekdays, 24
  // hours (28 * 7 = 196) and then minutes (196 * 24 = 4704), so no two tries give the same text.
  // For i = 200 it is day 5, the first weekday, 1:00. The weekday need not fit the date.
  for (int i = 0; i < 20000; ++i) {
    const QByteArray time = QStringLiteral("2026年12月%1日 星期%2 %3:%4")
                                .arg(1 + i % 28)
                                .arg(days[i / 28 % 7])
                                .arg(i / 196 % 24)
                                .arg(i / 4704 % 60, 2, 10, QLatin1Char('0'))
                                .toUtf8();
    // Built with the program's own function, so the text looked at is the one the program will
    // send for this time.
    const QByteArray text = docs::CloudPageRequest(kSecret, time);
    // Both characters are at risk in an address: a "+" that is not escaped is commonly read as a
    // space in a query. With both present, a request escaped wrongly cannot pass as valid.
    if (text.contains('+') && text.contains('/')) return time.toStdString();
  }
  // No suitable time was found; SetUp stops the test on the empty text.
  return {};
}

// Counts the lines that begin with start and, if end is given, also finish with it.
int CountLines(const std::vector<std::string>& log, const std::string& start, const std::string& end = {}) {
  return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
    // The length is compared first: for a line shorter than end, the subtraction would wrap round
    // and compare would throw.
    return l.rfind(start, 0) == 0 && (end.empty() || (l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0));
  }));
}

// Files the downloads left in the program's temporary folder.
QStringList TempFiles() {
  // Hidden files are listed as well, so a partial download under a dot name would be noticed. The
  // tests compare this list before and after instead of expecting it to be empty.
  return QDir(shell::TmainForm::TempFolder()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Each test gets its own HTTPS server and main window. The server and the program's settings share
// the address, secret and certificate, and import_ is the importer found inside the window. The
// import's hook for making a viewer is wrapped, so the tests can see what was handed over while
// the real viewer still runs.
class CloudDocumentsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    time_ = TimeWithPlusAndSlash();
    ASSERT_FALSE(time_.empty());
    fs::create_directories(server_.Root() + "/docs");
    // A PDF of three pages, red, green and blue, under a name ending in .swf. The page count and
    // the red first slide identify it later.
    ASSERT_TRUE(test::WriteColourPdf(server_.Root() + "/docs/lesson.pdf.swf", {0xff0000, 0x00ff00, 0x0000ff}));
    server_.SetCloud(kSecret, time_,
                     "<html><body><h1>云端文档</h1><a id=\"doc\" href=\"" + server_.Url("/docs/lesson.pdf.swf") +
                         "\">lesson</a></body></html>");
    // The name looks like a document but the content is HTML, for the case that must be refused
    // after a complete download.
    server_.Put("/docs/page.swf", "<html><body>not a document</body></html>");
    ASSERT_TRUE(WriteSetting(keys::CloudServer, server_.Host()));
    ASSERT_TRUE(WriteSetting(docs::kCloudSecretKey, kSecret));
    // Makes the program accept the certificate of the test server.
    ASSERT_TRUE(WriteSetting(update::kUpdateCaFileKey, server_.CaFile()));
    ASSERT_TRUE(test::OpenLessonWindow(form_, wiring_));
    import_ = form_->findChild<docs::TDocumentImport*>(QStringLiteral("DocumentImport"));
    ASSERT_NE(import_, nullptr);
    // What insert document hands over is noted, then goes on to the slide viewer.
    import_->CreateViewer = [this, viewer = import_->CreateViewer](wb::TDrawForm& section, const QString& file,
                                                                   const QString& kind) {
      // pdfinfo runs at once, while the file is sure to be there; the tests look at its output
      // only after the import has moved on.
      inserted_.push_back({file, kind, test::RunCommand({"pdfinfo", file.toStdString()}).out});
      // The earlier hook was captured before it was replaced, so this calls the original and not
      // itself. If none was set, the insert counts as successful.
      return viewer ? viewer(section, file, kind) : true;
    };
  }
  // The window goes first, while the server and the members its callbacks use still exist. import_
  // and wiring_ must not be used after this.
  void TearDown() override {
    form_.reset();
    QCoreApplication::processEvents();
  }
  wb::TWhiteboard& Board() { return wiring_->Board(); }

  // "导入文档" then " 从云端导入...        ".
  docs::TGetPPTCloudExForm* OpenCloud() {
    if (!Press(QStringLiteral("导入文档"))) return nullptr;
    docs::TGetPPTCloudExForm* chooser = import_->Chooser();
    // The chooser has to be there already when the first press returns.
    if (!chooser) return nullptr;
    // Connected between the two presses: the second one starts the loading, so its end cannot be
    // missed. The chooser is the context object, so the connection ends with it.
    QObject::connect(chooser, &docs::TGetPPTCloudExForm::PageLoaded, chooser, [this](bool ok) { loaded_ = ok ? 1 : -1; });
    if (!Press(QStringLiteral(" 从云端导入...        "))) return nullptr;
    return chooser;
  }

  // One document passed to the viewer hook: its path, its kind, and what pdfinfo printed about it
  // at that moment.
  struct Inserted {
    QString file, kind;
    std::string pdfinfo;
  };
  test::UpdateTestServer server_;
  std::string time_;
  std::unique_ptr<shell::TmainForm> form_;
  shell::TLessonWiring* wiring_ = nullptr;
  docs::TDocumentImport* import_ = nullptr;
  std::vector<Inserted> inserted_;
  // 0 while the cloud page is loading, 1 once it has loaded, -1 if loading failed.
  int loaded_ = 0;
};

TEST_F(CloudDocumentsTest, SignedRequestsOpenThePageAndAChosenDocumentIsHandedOver) {
  QPointer<docs::TGetPPTCloudExForm> chooser = OpenCloud();
  ASSERT_NE(chooser, nullptr);
  // Checked straight after the press, before the event loop can bring the page.
  EXPECT_TRUE(chooser->PanelInfo->isVisible());
  EXPECT_EQ(chooser->PanelInfo->text(), QStringLiteral("正在连接云服务，请稍后...."));
  ASSERT_TRUE(PumpUntil([&] { return loaded_ != 0; }, 60000)) << "the cloud page never finished loading";
  ASSERT_EQ(loaded_, 1);
  EXPECT_FALSE(chooser->PanelInfo->isVisible()) << "the page shows once it has loaded";
  EXPECT_FALSE(chooser->ButtonCloudDoc->isVisible());

  const std::vector<std::string> log = server_.Log();
  std::string all;
  for (const std::string& l : log) all += l + "\n";
  // Each request is counted twice, once in all and once with the VALID ending. Both being 1 means
  // there was exactly one request and its signature was accepted; a retry after a refused one
  // would fail the first count.
  EXPECT_EQ(CountLines(log, "POST /i.aspx param="), 1) << all;
  EXPECT_EQ(CountLines(log, "POST /i.aspx param=", " VALID"), 1) << all;
  EXPECT_EQ(CountLines(log, "GET /ppt.aspx?param="), 1) << all;
  EXPECT_EQ(CountLines(log, "GET /ppt.aspx?param=", " VALID"), 1) << all;
  EXPECT_EQ(all.find(kSecret), std::string::npos) << "the secret never travels";

  // The teacher opens the document on the page.
  static_cast<docs::TWebBox*>(chooser->WebBox)->RunJavaScript(QStringLiteral("document.getElementById('doc').click()"));
  ASSERT_TRUE(PumpUntil([&] { return !inserted_.empty(); }, 30000)) << chooser->PanelInfo->text().toStdString();
  ASSERT_EQ(inserted_.size(), 1u);
  // The kind is SWF although the content is a PDF, as the page count read by pdfinfo below shows.
  EXPECT_EQ(inserted_[0].kind, QStringLiteral("SWF"));
  const QString address = QString::fromStdString(server_.Url("/docs/lesson.pdf.swf"));
  // The local name is the MD5 of the full address in hex with ".doc.swf" after it, so nothing of
  // the server's own file name gets into the path.
  EXPECT_EQ(inserted_[0].file,
            shell::TmainForm::TempFolder() + QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Md5).toHex() +
                QStringLiteral(".doc.swf"));
  EXPECT_TRUE(QString::fromStdString(inserted_[0].pdfinfo).contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))))
      << inserted_[0].pdfinfo;
  EXPECT_TRUE(PumpUntil([&] { return chooser.isNull(); })) << "the chooser closes after the insert";
  // Slide 1 (red) lands on the section's canvas.
  const auto red = [&] {
    const wb::TDrawForm* section = Board().CurrentSection();
    // The section may have no bitmap until the slide is drawn, so this is asked again until it has
    // one.
    if (!section || section->BaseBitmap.isNull()) return false;
    const QRgb c = section->BaseBitmap.pixel(section->BaseBitmap.width() / 2, 300);
    // Limits instead of the exact colour, as the slide is rendered and scaled on its way to the
    // canvas.
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
  };
  EXPECT_TRUE(PumpUntil(red, 60000)) << "slide 1 of the cloud document is not on the canvas";
  // One download only: showing the slides must work from the local file.
  EXPECT_EQ(CountLines(server_.Log(), "GET /docs/lesson.pdf.swf"), 1);
}

struct FailedDownload {
  const char* name;
  const char* path;
};
// gtest finds this by the argument's type and prints the case's name instead of its raw bytes.
void PrintTo(const FailedDownload& c, std::ostream* os) { *os << c.name; }

class CloudDownloadFails : public CloudDocumentsTest, public testing::WithParamInterface<FailedDownload> {};

TEST_P(CloudDownloadFails, InsertsNothingAndLeavesNoFile) {
  docs::TGetPPTCloudExForm* chooser = OpenCloud();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return loaded_ != 0; }, 60000));
  // Taken after the page has loaded, so only files of the download itself can make a difference.
  const QStringList before = TempFiles();
  // A true result only means that the download has started. Its failure shows later, when
  // Downloading() turns false and the panel has the message.
  ASSERT_TRUE(chooser->DownloadDocument(QUrl(QString::fromStdString(server_.Url(GetParam().path)))));
  ASSERT_TRUE(PumpUntil([&] { return !chooser->Downloading(); }, 30000));
  EXPECT_TRUE(inserted_.empty());
  EXPECT_EQ(TempFiles(), before);
  // Still the same chooser, so the teacher can read the message and choose again.
  ASSERT_EQ(import_->Chooser(), chooser) << "the chooser stays open";
  EXPECT_TRUE(chooser->PanelInfo->text().startsWith(QStringLiteral("文档下载失败"))) << chooser->PanelInfo->text().toStdString();
}

// Nothing is ever stored under the first path. The last one arrives complete, with the HTML that
// SetUp put there, so neither a finished transfer nor the name's ending may be enough for an
// insert.
INSTANTIATE_TEST_SUITE_P(Cases, CloudDownloadFails,
                         testing::Values(FailedDownload{"NotFound", "/docs/missing.pdf.swf"},
                                         FailedDownload{"CutShort", "/cut/docs/lesson.pdf.swf"},
                                         FailedDownload{"HugeDeclaredLength", "/huge/lesson.pdf.swf"},
                                         FailedDownload{"NotADocument", "/docs/page.swf"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudDocumentsTest, ClosingTheChooserStopsItsDownload) {
  QPointer<docs::TGetPPTCloudExForm> chooser = OpenCloud();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return loaded_ != 0; }, 60000));
  const QStringList before = TempFiles();
  ASSERT_TRUE(chooser->DownloadDocument(QUrl(QString::fromStdString(server_.Url("/stall/docs/lesson.pdf.swf")))));
  // Closing only makes sense once the request has reached the server; before that there would be
  // no running download to stop.
  ASSERT_TRUE(PumpUntil([&] { return CountLines(server_.Log(), "GET /stall/docs/") == 1; }, 30000))
      << server_.Log().size() << " " << server_.Log().back() << " / " << chooser->PanelInfo->text().toStdString();
  EXPECT_EQ(chooser->PanelInfo->text(), QStringLiteral("正在接收数据，请稍后..."));
  // The chooser's own "关闭" (the main window has one too), pressed from the event loop as a click is.
  QTimer::singleShot(0, chooser->ButtonClose, &QToolButton::click);
  // The QPointer turns null when the chooser is really deleted, not merely hidden.
  ASSERT_TRUE(PumpUntil([&] { return chooser.isNull(); }));
  EXPECT_TRUE(inserted_.empty());
  // Whatever had been written of the unfinished download must be gone as well.
  EXPECT_EQ(TempFiles(), before);
}

TEST_F(CloudDocumentsTest, AnUntrustedCertificateGetsNoRequestThrough) {
  // SetUp has already opened the main window, so the program has to read this setting when it
  // connects and not keep what it saw at start-up.
  ASSERT_TRUE(WriteSetting(update::kUpdateCaFileKey, ""));
  docs::TGetPPTCloudExForm* chooser = OpenCloud();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return chooser->PanelInfo->text().contains(QStringLiteral("证书不可信")); }, 60000))
      << chooser->PanelInfo->text().toStdString();
  // Leaves time for a request sent in spite of the message to show up in the log.
  PumpUntil([] { return false; }, 500);
  // The text after << is evaluated only if the check fails, so front() is not called on an empty
  // log.
  EXPECT_TRUE(server_.Log().empty()) << server_.Log().front();
  // Both "still loading" and "failed" are accepted; only a loaded page would be wrong.
  EXPECT_NE(loaded_, 1);
}

// Adds a small resource library to the cloud server: a picture and a page with three links, served
// under the addresses of both "资源库" and "更多背景".
class ResourceWindowTest : public CloudDocumentsTest {
 protected:
  void SetUp() override {
    CloudDocumentsTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it has to be asked for
    // here before its server and window are used.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WriteSetting(keys::UpdateServer, server_.Host()));
    QImage picture(40, 30, QImage::Format_ARGB32);
    picture.fill(QColor(0, 200, 0));
    const std::string png = server_.Root() + "/pic/1.png";
    fs::create_directories(server_.Root() + "/pic");
    ASSERT_TRUE(picture.save(QString::fromStdString(png), "PNG"));
    server_.Put("/pic/page.html", "<html><body>not a picture</body></html>");
    // "pic" has the mark img=1 and leads to a real PNG. "other" has img=2 and is an ordinary link.
    // "fake" has the mark and ".jpg" in its address but leads to HTML, so only its bytes give it
    // away.
    const std::string page = "<html><body><a id=\"pic\" href=\"/pic/1.png?img=1\">pic</a>"
                             "<a id=\"other\" href=\"/pic/page.html?img=2\">other</a>"
                             "<a id=\"fake\" href=\"/pic/page.html?x.jpg?img=1\">fake</a></body></html>";
    server_.Put(docs::kResourceLibraryPath, page);
    server_.Put("/update/DozOzovivozArez/v2.php", page);
  }
  // Only visible windows count, so two results would mean that a second press had opened another
  // one.
  std::vector<docs::TwebResourcesForm*> Windows() {
    std::vector<docs::TwebResourcesForm*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<docs::TwebResourcesForm*>(w); f && f->isVisible()) found.push_back(f);
    return found;
  }
  // Counts pictures on the current section only; other kinds of objects do not disturb the
  // numbers.
  size_t Pictures() {
    size_t n = 0;
    for (const auto& o : Board().CurrentSection()->ObjectLayer->Objects())
      if (o->Kind == wb::KindPicture) ++n;
    return n;
  }
};

TEST_F(ResourceWindowTest, PressedTwiceIsOneWindowAndAMarkedPictureLandsOnTheSection) {
  ASSERT_TRUE(Press(QStringLiteral("资源库")));
  ASSERT_TRUE(PumpUntil([&] { return Windows().size() == 1; }));
  docs::TwebResourcesForm* w = Windows().front();
  int loads = 0;
  int failed = 0;
  // Failed loads are counted apart, to tell a page that failed from one that never finished in the
  // messages below.
  QObject::connect(w->UrlBox, &docs::TWebBox::Loaded, w, [&](bool ok) { (ok ? loads : failed) += 1; });
  ASSERT_TRUE(PumpUntil([&] { return loads >= 1; }, 60000))
      << failed << " failed loads at " << w->UrlBox->Address().toString().toStdString() << "; server saw "
      << server_.Log().size() << " requests";
  ASSERT_TRUE(Press(QStringLiteral("资源库")));
  // The second press must load the page again in the window that is already open, so the same view
  // reports a second load.
  ASSERT_TRUE(PumpUntil([&] { return loads >= 2; }, 60000))
      << failed << " failed loads at " << w->UrlBox->Address().toString().toStdString() << "; server saw "
      << server_.Log().size() << " requests";
  EXPECT_EQ(Windows().size(), 1u);
  EXPECT_EQ(w->width(), 500);
  EXPECT_EQ(w->windowTitle(), shell::ApplicationTitle());

  const size_t before = Pictures();
  const QStringList files = TempFiles();
  int done = 0;
  bool inserted = false;
  // done counts finished attempts, good or bad, and inserted holds the result of the last. Waiting
  // for the exact count keeps the two picture links apart.
  QObject::connect(w, &docs::TwebResourcesForm::PictureDone, w, [&](bool ok) {
    ++done;
    inserted = ok;
  });
  w->UrlBox->RunJavaScript(QStringLiteral("document.getElementById('pic').click()"));
  ASSERT_TRUE(PumpUntil([&] { return done == 1; }, 30000));
  EXPECT_TRUE(inserted);
  EXPECT_EQ(Pictures(), before + 1);
  EXPECT_EQ(TempFiles(), files) << "the downloaded picture is deleted after use";
  // The click on a marked link must be taken over by the download and must not move the view to
  // the picture.
  EXPECT_TRUE(w->UrlBox->Address().path().endsWith(QLatin1String("view.php"))) << "the page stays";

  // Bytes that are no picture, whatever the link says, insert nothing.
  w->UrlBox->RunJavaScript(QStringLiteral("document.getElementById('fake').click()"));
  ASSERT_TRUE(PumpUntil([&] { return done == 2; }, 30000));
  EXPECT_FALSE(inserted);
  EXPECT_EQ(Pictures(), before + 1);
  EXPECT_EQ(TempFiles(), files);

  // A link without the mark is an ordinary page change.
  w->UrlBox->RunJavaScript(QStringLiteral("document.getElementById('other').click()"));
  ASSERT_TRUE(PumpUntil([&] { return w->UrlBox->Address().query() == QLatin1String("img=2"); }, 30000));
  // Still 2: following the unmarked link started no picture download.
  EXPECT_EQ(done, 2);

  // "更多背景" of the background menu reuses the same window with its own page.
  ASSERT_TRUE(Press(QStringLiteral("背景")));
  QMenu* menu = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (menu = test::VisibleTopLevel<QMenu>(QStringLiteral("pmBGGridStyle"))) != nullptr; }));
  for (QAction* a : menu->actions())
    if (a->text() == QStringLiteral("更多背景")) a->trigger();
  // Waits on the old window's view, so it also shows that the menu's page was loaded there and not
  // elsewhere.
  ASSERT_TRUE(PumpUntil([&] { return w->UrlBox->Address().path().endsWith(QLatin1String("v2.php")); }, 30000));
  EXPECT_EQ(Windows().size(), 1u);
}

// An address that must not lead to a picture on the section.
struct RefusedPicture {
  const char* name;
  const char* address;  // %1 is the server's port
};
void PrintTo(const RefusedPicture& c, std::ostream* os) { *os << c.name; }

// Takes the server and library page from the base, but hands the addresses straight to the window
// instead of clicking links.
class ResourcePictureRefused : public ResourceWindowTest, public testing::WithParamInterface<RefusedPicture> {};

TEST_P(ResourcePictureRefused, InsertsNothingAndLeavesNoFile) {
  ASSERT_TRUE(Press(QStringLiteral("资源库")));
  ASSERT_TRUE(PumpUntil([&] { return Windows().size() == 1; }));
  docs::TwebResourcesForm* w = Windows().front();
  // The library page must be the one in the view first, so that each address is judged with that
  // page open.
  ASSERT_TRUE(PumpUntil([&] { return w->UrlBox->Address().path().endsWith(QLatin1String("view.php")); }, 60000));
  const size_t before = Pictures();
  const QStringList files = TempFiles();
  int done = 0;
  // Starts as true, so the check below passes only if the signal really reported a failure.
  bool inserted = true;
  QObject::connect(w, &docs::TwebResourcesForm::PictureDone, w, [&](bool ok) {
    ++done;
    inserted = ok;
  });
  // The port is known only once the server runs, so it is filled in here.
  w->DownloadPicture(QUrl(QString::fromLatin1(GetParam().address).arg(server_.Port())));
  ASSERT_TRUE(PumpUntil([&] { return done == 1; }, 30000));
  EXPECT_FALSE(inserted);
  EXPECT_EQ(Pictures(), before);
  EXPECT_EQ(TempFiles(), files);
}

// The last two name the same existing picture and port as an allowed address would: one differs
// only in the host name, the other only in the scheme. Either difference alone must be enough to
// refuse it, although the name localhost leads to the same machine.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResourcePictureRefused,
    testing::Values(RefusedPicture{"NotFound", "https://127.0.0.1:%1/pic/missing.png?img=1"},
                    RefusedPicture{"CutShort", "https://127.0.0.1:%1/cut/pic/1.png?img=1"},
                    RefusedPicture{"HugeDeclaredLength", "https://127.0.0.1:%1/huge/1.png?img=1"},
                    RefusedPicture{"AnotherHost", "https://localhost:%1/pic/1.png?img=1"},
                    RefusedPicture{"PlainHttp", "http://127.0.0.1:%1/pic/1.png?img=1"}),
    [](const auto& info) { return std::string(info.param.name); });


}  // namespace
}  // namespace trv

namespace trv::links {

// What the desktop's opener would have been asked to open: Qt hands an address of a scheme to
// the handler registered for that scheme instead.
class DesktopCatcher : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> opened;
 public slots:
  // Qt calls this by its name through the meta-object system, so it has to stay a slot with one
  // QUrl, and its name must match the one given to setUrlHandler.
  void Open(const QUrl& url) { opened.push_back(url); }
};

}  // namespace trv::links

namespace trv {
namespace {

using links::DesktopCatcher;

// Links of schemes the view does not show itself: the teacher clicks them with the real mouse,
// and none of them reaches the desktop's opener.
class ForeignSchemeLink : public ResourceWindowTest, public testing::WithParamInterface<const char*> {};

TEST_P(ForeignSchemeLink, IsNotHandedToTheDesktop) {
  const QString scheme = QString::fromLatin1(GetParam());
  DesktopCatcher catcher;
  // From here on, anything the program passes to QDesktopServices::openUrl with this scheme ends
  // in the catcher and no outside program is started.
  QDesktopServices::setUrlHandler(scheme, &catcher, "Open");
  // The page is one foreign link; pressing it notes the press in the title.
  server_.Put("/links.html", "<html><body style=\"margin:0\">"
                             "<a id=\"foreign\" href=\"" + scheme.toStdString() + "://127.0.0.1/share/x\" "
                             "onclick=\"document.title='pressed'\" "
                             "style=\"display:block;height:100vh;background:#fcc\">foreign</a></body></html>");
  ASSERT_TRUE(Press(QStringLiteral("资源库")));
  ASSERT_TRUE(PumpUntil([&] { return Windows().size() == 1; }));
  docs::TwebResourcesForm* w = Windows().front();
  int loads = 0;
  QObject::connect(w->UrlBox, &docs::TWebBox::Loaded, w, [&](bool ok) { loads += ok ? 1 : 0; });
  w->UrlBox->Load(QUrl(QString::fromStdString(server_.Url("/links.html"))));
  // The library page may finish loading after the connection was made and raise the count by
  // itself, so the address is checked too.
  ASSERT_TRUE(PumpUntil([&] { return loads >= 1 && w->UrlBox->Address().path() == QLatin1String("/links.html"); }, 60000));
  // A press and release of the left button on the page, as the window system delivers them: the
  // engine takes it for the teacher's own click.
  auto* view = w->UrlBox->findChild<QWebEngineView*>();
  ASSERT_NE(view, nullptr);
  QString title;
  auto pressed = [&] {
    // The script's answer comes later through the callback, so the comparison below sees the title
    // from an earlier round. Asked repeatedly, it catches up. title is declared outside because an
    // answer can arrive after this function has returned.
    w->UrlBox->RunJavaScript(QStringLiteral("document.title"), [&](const QVariant& v) { title = v.toString(); });
    return title == QLatin1String("pressed");
  };
  ASSERT_TRUE(PumpUntil(
      [&] {
        // The view passes its input to an inner widget, its focus proxy, and events sent to the
        // view itself would not reach the page. That widget may not be there yet, in which case
        // the next round tries again.
        QWidget* target = view->focusProxy();
        if (!target || !target->isVisible()) return false;
        // The link fills the whole height of the page, so the middle is sure to hit it whatever
        // the window's size.
        const QPointF at(target->width() / 2.0, target->height() / 2.0), global = target->mapToGlobal(at);
        QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QMouseEvent down(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // No button is listed as held here, since the left one has just been let go.
        QMouseEvent up(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        QCoreApplication::sendEvent(target, &down);
        QCoreApplication::sendEvent(target, &up);
        // One click gets up to 2000 for the title to change; if it was lost, the outer wait clicks
        // again until its own limit of 30000.
        return test::PumpUntil(pressed, 2000);
      },
      30000))
      << "the click did not reach the link";
  // Whatever the click set off is handled before a page asked for after it has loaded.
  w->UrlBox->Load(QUrl(QString::fromStdString(server_.Url("/pic/page.html?img=2"))));
  // Seeing the new address is not enough, as it can change before the page is there; the second
  // successful load shows that it has arrived.
  ASSERT_TRUE(PumpUntil([&] { return w->UrlBox->Address().query() == QLatin1String("img=2") && loads >= 2; }, 30000));
  // The catcher is a local object, so its registration is taken back before it goes out of scope
  // and before the next case runs.
  QDesktopServices::unsetUrlHandler(scheme);
  EXPECT_TRUE(catcher.opened.empty()) << catcher.opened.front().toString().toStdString() << " went to the desktop";
}

// The scheme is also the name of the test, so a failure shows at once which kind of link got
// through.
INSTANTIATE_TEST_SUITE_P(Cases, ForeignSchemeLink, testing::Values("sftp", "smb", "apt"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace trv

#include "CloudDocumentsTest.moc"
