#include "webResourcesUnit.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QNetworkAccessManager>
#include <QUuid>
#include <QVBoxLayout>

#include "SecureFetch.h"
#include "SettingsUnit.h"
#include "UpdateSource.h"

#ifdef TRV_HAVE_WEBENGINE
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif

namespace trv::docs {

namespace {
// Pictures of the library are small; a larger body is not a picture we want.
constexpr int64_t kPictureCap = 64ll << 20;
constexpr int kTransferIdleMs = 30000;
}  // namespace

#ifdef TRV_HAVE_WEBENGINE
namespace {
// The engine's helper program where the engine itself looks for it: only QTWEBENGINEPROCESS_PATH
// when that is set, else Qt's folder of helper programs, then the application's folder.
bool WebEngineHelperFound() {
  const QString name = QStringLiteral("QtWebEngineProcess");
  QStringList candidates;
  const QString fromEnvironment = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
  if (!fromEnvironment.isEmpty())
    candidates << fromEnvironment;
  else
    candidates << QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QLatin1Char('/') + name
               << QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
  for (const QString& c : candidates) {
    const QFileInfo info(c);
    if (info.isFile() && info.isExecutable()) return true;
  }
  return false;
}
}  // namespace
#endif

bool WebViewsAvailable() {
#ifdef TRV_HAVE_WEBENGINE
  return WebEngineHelperFound();
#else
  return false;
#endif
}

bool OpenInDesktopBrowser(const QUrl& address) {
  // Only web addresses: anything else could open a local program or file.
  if (!address.isValid() || address.host().isEmpty() ||
      (address.scheme() != QLatin1String("https") && address.scheme() != QLatin1String("http")))
    return false;
  return QDesktopServices::openUrl(address);
}

void PrepareWebEngine() {
#ifdef TRV_HAVE_WEBENGINE
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
}

#ifdef TRV_HAVE_WEBENGINE
namespace {

class TTrustingPage : public QWebEnginePage {
 public:
  TTrustingPage(QWebEngineProfile* profile, TWebBox* box) : QWebEnginePage(profile, box), box_(box) {
    connect(this, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) {
      const QUrl url = error.url();
      const QString caFile = QString::fromStdString(ReadSetting(update::kUpdateCaFileKey)).trimmed();
      // Only "no known authority" may be settled, and only by the configured authority file.
      if (error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
          update::ChainTrustedByCaFile(error.certificateChain(), caFile, url.host())) {
        error.acceptCertificate();
        return;
      }
      error.rejectCertificate();
      emit box_->CertificateRefused(url);
    });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    if (isMainFrame && box_->TakeOver && box_->TakeOver(url)) return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
  }
  // Links that open a new window stay in this view.
  QWebEnginePage* createWindow(WebWindowType) override { return this; }

 private:
  TWebBox* box_;
};

}  // namespace

struct TWebBox::Impl {
  QWebEngineProfile* profile = nullptr;
  QWebEngineView* view = nullptr;
};

TWebBox::TWebBox(QWidget* parent) : QWidget(parent), impl_(std::make_unique<Impl>()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  impl_->profile = new QWebEngineProfile(this);  // off the record: nothing of the pages is kept
  // The page's own downloads are refused; documents and pictures come through our checked fetch.
  connect(impl_->profile, &QWebEngineProfile::downloadRequested, this,
          [](QWebEngineDownloadRequest* request) { request->cancel(); });
  impl_->view = new QWebEngineView(this);
  impl_->view->setContextMenuPolicy(Qt::NoContextMenu);
  auto* page = new TTrustingPage(impl_->profile, this);
  page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  // A link of a scheme the engine does not show itself (sftp:, smb:, apt:, mailto: ...) would go
  // to the desktop's opener, which starts whatever program claims the scheme: it is refused.
  page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
  impl_->view->setPage(page);
  connect(page, &QWebEnginePage::loadFinished, this, &TWebBox::Loaded);
  layout->addWidget(impl_->view);
}

TWebBox::~TWebBox() {
  // The page goes before its profile.
  if (impl_->view) delete impl_->view->page();
}

void TWebBox::Load(const QUrl& address) { impl_->view->load(address); }
QUrl TWebBox::Address() const { return impl_->view->url(); }
void TWebBox::RunJavaScript(const QString& script, std::function<void(const QVariant&)> done) {
  impl_->view->page()->runJavaScript(script, [done](const QVariant& v) {
    if (done) done(v);
  });
}
#else
struct TWebBox::Impl {};
TWebBox::TWebBox(QWidget* parent) : QWidget(parent), impl_(std::make_unique<Impl>()) {}
TWebBox::~TWebBox() = default;
void TWebBox::Load(const QUrl&) {}
QUrl TWebBox::Address() const { return {}; }
void TWebBox::RunJavaScript(const QString&, std::function<void(const QVariant&)> done) {
  if (done) done(QVariant());
}
#endif

QUrl ResourcePageAddress(TResourcePage page) {
  const char* path = page == TResourcePage::Library ? kResourceLibraryPath : kMoreBackgroundsPath;
  const QString address = update::UpdateServerFromSettings(path).manifestUrl;
  if (address.isEmpty()) return {};
  return QUrl(address, QUrl::StrictMode);
}

bool IsPictureLink(const QString& address) {
  return address.size() >= 5 && address.right(5).compare(QLatin1String("img=1"), Qt::CaseInsensitive) == 0;
}

QString PictureLinkExtension(const QString& address) {
  if (address.size() < 10) return {};
  return address.right(10).left(4).toUpper();
}

QString PictureFormatOf(const QByteArray& head) {
  if (head.startsWith("\x89PNG\r\n\x1a\n")) return QStringLiteral("png");
  if (head.startsWith("\xff\xd8\xff")) return QStringLiteral("jpg");
  if (head.startsWith("GIF87a") || head.startsWith("GIF89a")) return QStringLiteral("gif");
  if (head.startsWith("BM") && head.size() >= 26) return QStringLiteral("bmp");
  if (head.size() >= 6 && head.startsWith(QByteArray("\0\0\1\0", 4)) && (head[4] != 0 || head[5] != 0))
    return QStringLiteral("ico");
  return {};
}

TwebResourcesForm::TwebResourcesForm(const THost& host)
    : QWidget(host.mainWindow, Qt::Window | Qt::WindowStaysOnTopHint), host_(host),
      network_(std::make_unique<QNetworkAccessManager>()) {
  setObjectName(QStringLiteral("webResourcesForm"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(host_.title ? host_.title() : QString());
  setAccessibleName(QStringLiteral("资源库"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  UrlBox = new TWebBox(this);
  UrlBox->setObjectName(QStringLiteral("UrlBox"));
  UrlBox->TakeOver = [this](const QUrl& address) {
    if (!IsPictureLink(address.toString(QUrl::FullyEncoded))) return false;
    DownloadPicture(address);
    return true;
  };
  connect(UrlBox, &TWebBox::CertificateRefused, this, [this](const QUrl& address) {
    if (host_.showNotice) host_.showNotice(QStringLiteral("无法安全连接资源服务器（证书不可信）：") + address.host());
  });
  layout->addWidget(UrlBox);
  resize(500, 600);
}

TwebResourcesForm::~TwebResourcesForm() {
  delete fetch_;  // ends a running download and removes its partial file
  fetch_ = nullptr;
  if (!pictureFile_.isEmpty()) QFile::remove(pictureFile_);
}

void TwebResourcesForm::OpenPage(const QUrl& address) {
  pageHost_ = address.host();
  show();
  raise();
  activateWindow();
  UrlBox->Load(address);
}

bool TwebResourcesForm::Downloading() const { return fetch_ && fetch_->Running(); }

bool TwebResourcesForm::DownloadPicture(const QUrl& address) {
  if (Downloading() || !host_.tempFolder) return false;
  update::TFetchOptions options = update::UpdateServerFromSettings(kResourceLibraryPath).options;
  options.maxBytes = kPictureCap;
  options.timeoutMs = kTransferIdleMs;
  // Pictures come only from the server of the page the teacher opened.
  options.allowedHosts = QStringList{pageHost_};
  delete fetch_;
  fetch_ = new update::TSecureFetch(*network_, this);
  connect(fetch_, &update::TSecureFetch::Finished, this, &TwebResourcesForm::PictureFetched);
  pictureFile_ = host_.tempFolder() + QUuid::createUuid().toString(QUuid::WithBraces);
  if (!fetch_->StartGet(address.toString(QUrl::FullyEncoded), options, pictureFile_)) {
    pictureFile_.clear();
    emit PictureDone(false);
    return false;
  }
  return true;
}

void TwebResourcesForm::PictureFetched(bool ok) {
  const QString file = pictureFile_;
  pictureFile_.clear();
  bool inserted = false;
  if (ok) {
    QFile in(file);
    const QString format = in.open(QIODevice::ReadOnly) ? PictureFormatOf(in.read(32)) : QString();
    in.close();
    // The extension follows the bytes, not the address: a page that names a picture wrongly, or
    // serves something else, inserts nothing that is not a picture.
    const QString named = file + QLatin1Char('.') + format;
    if (!format.isEmpty() && QFile::rename(file, named)) {
      if (host_.insertPicture) inserted = host_.insertPicture(named);
      QFile::remove(named);
    }
  }
  QFile::remove(file);
  emit PictureDone(inserted);
}

bool TwebResourcesForm::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) raise();
  return QWidget::event(e);
}

TWebResources::TWebResources(const TwebResourcesForm::THost& host, QObject* parent) : QObject(parent), host_(host) {
  setObjectName(QStringLiteral("WebResources"));
}

void TWebResources::Show(TResourcePage page) {
  const QUrl address = ResourcePageAddress(page);
  if (address.isEmpty()) {
    if (host_.showNotice) host_.showNotice(QStringLiteral("没有设置资源服务器（UpdateServer），无法打开资源库。"));
    return;
  }
  if (!WebViewsAvailable()) {
    const QString name = page == TResourcePage::Library ? QStringLiteral("资源库") : QStringLiteral("更多背景");
    if (!host_.showNotice) {
      OpenInDesktopBrowser(address);
    } else if (OpenInDesktopBrowser(address)) {
      host_.showNotice(name + QStringLiteral("已在浏览器中打开；本程序的网页组件不可用，无法从浏览器直接插入图片。"));
    } else {
      host_.showNotice(QStringLiteral("本程序的网页组件不可用，也无法打开浏览器，") + name +
                       QStringLiteral("无法显示。请检查系统的默认浏览器设置。"));
    }
    return;
  }
  if (!window_) {
    // Placed once, when made; later commands only show it and open their page.
    window_ = new TwebResourcesForm(host_);
    if (host_.placement) window_->setGeometry(host_.placement());
  }
  window_->OpenPage(address);
}

}  // namespace trv::docs
