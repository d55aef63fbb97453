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

#include <QDir>
#include <QLibrary>

#include "SecureFetch.h"
#include "SettingsUnit.h"
#include "UpdateSource.h"
#include "WebViewBackend.h"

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

// The library with the web view (WebViewBackend.h): installed in lib/trvRecorder beside the
// program's bin folder, or beside the program; in the build tree where it was built.
TMakeWebView WebViewMaker() {
  static const TMakeWebView make = [] {
    QStringList folders{QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/trvRecorder"),
                        QCoreApplication::applicationDirPath()};
#ifdef TRV_WEBVIEW_BUILD_DIR
    folders << QStringLiteral(TRV_WEBVIEW_BUILD_DIR);
#endif
    for (const QString& folder : folders) {
      const QString path = QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(kWebViewLibraryName));
      if (!QFileInfo::exists(path)) continue;
      QLibrary library(path);
      if (auto make = reinterpret_cast<TMakeWebView>(library.resolve(kMakeWebViewSymbol))) return make;
    }
    return TMakeWebView(nullptr);
  }();
  return make;
}
}  // namespace
#endif

bool WebViewsAvailable() {
#ifdef TRV_HAVE_WEBENGINE
  return WebEngineHelperFound() && WebViewMaker() != nullptr;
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
  // Needed before the application exists, although web views load later from their own library:
  // without a context shared from the start the web engine ends the program when its first
  // view shows. The price is the GL driver in every start (about 56 MB of the idle program).
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
}

struct TWebBox::Impl {
  std::unique_ptr<TWebViewBackend> view;
};

TWebBox::TWebBox(QWidget* parent) : QWidget(parent), impl_(std::make_unique<Impl>()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
#ifdef TRV_HAVE_WEBENGINE
  TWebViewHost host;
  host.takeOver = [this](const QUrl& address) { return TakeOver && TakeOver(address); };
  host.loaded = [this](bool ok) { emit Loaded(ok); };
  host.trustChain = [](const QList<QSslCertificate>& chain, const QString& serverHost) {
    const QString caFile = QString::fromStdString(ReadSetting(update::kUpdateCaFileKey)).trimmed();
    return update::ChainTrustedByCaFile(chain, caFile, serverHost);
  };
  host.certificateRefused = [this](const QUrl& address) { emit CertificateRefused(address); };
  if (const TMakeWebView make = WebViewMaker()) impl_->view.reset(make(this, host));
  if (impl_->view) layout->addWidget(impl_->view->Widget());
#endif
}

TWebBox::~TWebBox() = default;

void TWebBox::Load(const QUrl& address) {
  if (impl_->view) impl_->view->Load(address);
}
QUrl TWebBox::Address() const { return impl_->view ? impl_->view->Address() : QUrl(); }
void TWebBox::RunJavaScript(const QString& script, std::function<void(const QVariant&)> done) {
  if (impl_->view)
    impl_->view->RunJavaScript(script, std::move(done));
  else if (done)
    done(QVariant());
}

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
