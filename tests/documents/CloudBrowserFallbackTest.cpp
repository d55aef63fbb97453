// The cloud library and the resource window where pages cannot be shown inside the program (a
// build without WebEngine, or the engine's helper program missing): the real main window under
// Xvfb hands the page to the desktop browser through the real xdg-open and tells the teacher that
// nothing can be inserted from there. The "browser" is a small script registered as the handler
// of https addresses in the test's private XDG folders; it writes the address it is given to a file.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "DisplayEnvironment.h"
#include "DocumentUi.h"
#include "GetPPTCloudExUnit.h"
#include "ImportExUnit.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "SettingsUnit.h"
#include "UpdateSource.h"
#include "UpdateTestServer.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"
#include "webResourcesUnit.h"

namespace trv {
namespace {

namespace fs = std::filesystem;
using test::PumpUntil;

class FallbackDisplay : public test::DisplayEnvironment {
 public:
  using DisplayEnvironment::DisplayEnvironment;

 protected:
  void BeforeApplication() override {
    // Where the web engine looks first for its helper program, pointed at nothing: as on a system
    // without the package that carries it. (A build without WebEngine has no views anyway.)
    setenv("QTWEBENGINEPROCESS_PATH", (test::TestRoot() + "/no-web-engine/QtWebEngineProcess").c_str(), 1);
    // A desktop xdg-open does not recognise, so that it asks the XDG default-application lists.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "XDG_SESSION_DESKTOP", "BROWSER", "DEFAULT_BROWSER"})
      unsetenv(name);
    docs::PrepareWebEngine();
  }
};
test::DisplayEnvironment* g_env =
    test::AddDisplayEnvironment<FallbackDisplay>(1280, 800, "cloud_browser_fallback_test");

constexpr const char* kSecret = "k3Y!s8#q";
constexpr const char* kTime = "2026-12-16 01:02:03";

std::vector<std::string> Lines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

class BrowserFallback : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(docs::WebViewsAvailable()) << "the web engine's helper program was found after all";
    // The handler of https addresses, found by xdg-open through the private XDG folders the tests
    // run with (XDG_CONFIG_HOME and XDG_DATA_HOME).
    const char* config = getenv("XDG_CONFIG_HOME");
    const char* data = getenv("XDG_DATA_HOME");
    ASSERT_TRUE(config && data);
    opened_ = test::TestRoot() + "/opened.txt";
    const std::string script = test::TestRoot() + "/browser.sh";
    {
      std::ofstream s(script);
      s << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_ << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(std::string(data) + "/applications");
    fs::create_directories(config);
    {
      std::ofstream d(std::string(data) + "/applications/trv-test-browser.desktop");
      d << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n";
    }
    {
      std::ofstream m(std::string(config) + "/mimeapps.list");
      m << "[Default Applications]\nx-scheme-handler/https=trv-test-browser.desktop\n"
           "x-scheme-handler/http=trv-test-browser.desktop\n";
    }
    ASSERT_TRUE(test::OpenLessonWindow(form_, wiring_, [this] {
      QObject::connect(form_.get(), &shell::TmainForm::NotificationShown, form_.get(),
                       [this](const QString& text) { notices_ << text; });
    }));
  }
  void TearDown() override {
    form_.reset();
    QCoreApplication::processEvents();
  }
  // The addresses the browser was given so far, waiting until there are count of them.
  std::vector<std::string> Opened(size_t count) {
    PumpUntil([&] { return Lines(opened_).size() >= count; }, 20000);
    return Lines(opened_);
  }
  bool NoResourceWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<docs::TwebResourcesForm*>(w)) return false;
    return true;
  }

  std::string opened_;
  std::unique_ptr<shell::TmainForm> form_;
  shell::TLessonWiring* wiring_ = nullptr;
  QStringList notices_;
};

TEST_F(BrowserFallback, ResourcePagesOpenInTheBrowserAndTheTeacherIsTold) {
  // Nothing is fetched by the program itself: the server need not even exist.
  ASSERT_TRUE(WriteSetting(keys::UpdateServer, "127.0.0.1:9"));
  ASSERT_TRUE(test::Press(QStringLiteral("资源库")));
  std::vector<std::string> opened = Opened(1);
  ASSERT_EQ(opened.size(), 1u) << "the browser was not started";
  EXPECT_EQ(opened[0], "https://127.0.0.1:9/update/DozOzovivozArez/view.php");
  ASSERT_TRUE(PumpUntil([&] { return !notices_.isEmpty(); }));
  EXPECT_EQ(notices_.last(), QStringLiteral("资源库已在浏览器中打开；本程序的网页组件不可用，无法从浏览器直接插入图片。"));
  EXPECT_TRUE(NoResourceWindow());

  // "更多背景" of the background menu, the same way with its own page.
  ASSERT_TRUE(test::Press(QStringLiteral("背景")));
  QMenu* menu = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (menu = test::VisibleTopLevel<QMenu>(QStringLiteral("pmBGGridStyle"))) != nullptr; }));
  bool found = false;
  for (QAction* a : menu->actions())
    if (a->text() == QStringLiteral("更多背景")) {
      found = true;
      menu->close();
      a->trigger();
    }
  ASSERT_TRUE(found);
  opened = Opened(2);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], "https://127.0.0.1:9/update/DozOzovivozArez/v2.php?newdir=%E8%83%8C%E6%99%AF");
  ASSERT_TRUE(PumpUntil([&] { return notices_.size() >= 2; }));
  EXPECT_EQ(notices_.last(), QStringLiteral("更多背景已在浏览器中打开；本程序的网页组件不可用，无法从浏览器直接插入图片。"));
  EXPECT_TRUE(NoResourceWindow());
}

TEST_F(BrowserFallback, TheCloudLibraryOpensItsSignedPageInTheBrowser) {
  test::UpdateTestServer server;
  ASSERT_TRUE(server.Start());
  server.SetCloud(kSecret, kTime, "<html><body>云端文档</body></html>");
  ASSERT_TRUE(WriteSetting(keys::CloudServer, server.Host()));
  ASSERT_TRUE(WriteSetting(docs::kCloudSecretKey, kSecret));
  ASSERT_TRUE(WriteSetting(update::kUpdateCaFileKey, server.CaFile()));

  auto* import = form_->findChild<docs::TDocumentImport*>(QStringLiteral("DocumentImport"));
  ASSERT_NE(import, nullptr);
  ASSERT_TRUE(test::Press(QStringLiteral("导入文档")));
  QPointer<docs::TGetPPTCloudExForm> chooser = import->Chooser();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(test::Press(QStringLiteral(" 从云端导入...        ")));
  const std::vector<std::string> opened = Opened(1);
  ASSERT_EQ(opened.size(), 1u) << "the browser was not started";
  ASSERT_FALSE(chooser.isNull()) << "the chooser stays open with its notice";
  EXPECT_EQ(QString::fromStdString(opened[0]), chooser->PageAddress().toString(QUrl::FullyEncoded));
  EXPECT_EQ(chooser->PanelInfo->text(),
            QStringLiteral("云端文档已在浏览器中打开；本程序的网页组件不可用，无法从浏览器直接导入文档。"));
  EXPECT_TRUE(chooser->PanelInfo->isVisible());
  EXPECT_EQ(chooser->WebBox, nullptr) << "no web view is made";

  // The program asked for the time once, signed; the page itself is left to the browser.
  std::vector<std::string> log = server.Log();
  std::ostringstream all;
  for (const std::string& l : log) all << l << "\n";
  ASSERT_EQ(log.size(), 1u) << all.str();
  EXPECT_EQ(log[0].rfind("POST /i.aspx param=", 0), 0u) << all.str();
  EXPECT_TRUE(log[0].ends_with(" VALID")) << all.str();
  // What the browser got is the page the service accepts: its signature holds the service's time.
  const auto fetched = test::RunCommand({"curl", "-s", "--fail", "--cacert", server.CaFile(), opened[0]});
  EXPECT_EQ(fetched.exitCode, 0);
  EXPECT_NE(fetched.out.find("云端文档"), std::string::npos) << fetched.out;
  log = server.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].rfind("GET /ppt.aspx?param=", 0), 0u) << log[1];
  EXPECT_TRUE(log[1].ends_with(" VALID")) << log[1];
}

}  // namespace
}  // namespace trv
