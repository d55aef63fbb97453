// The web view of TWebBox on Qt WebEngine: a private, off-the-record profile, no context menu, no
// downloads of its own, certificates checked. Built as a library of its own and loaded on first
// use (see WebViewBackend.h).
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include "WebViewBackend.h"

namespace trv::docs {
namespace {

class TTrustingPage : public QWebEnginePage {
 public:
  TTrustingPage(QWebEngineProfile* profile, const TWebViewHost& host, QObject* parent)
      : QWebEnginePage(profile, parent), host_(host) {
    connect(this, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) {
      const QUrl url = error.url();
      // Only "no known authority" may be settled, and only by the configured authority file.
      if (error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid && host_.trustChain &&
          host_.trustChain(error.certificateChain(), url.host())) {
        error.acceptCertificate();
        return;
      }
      error.rejectCertificate();
      if (host_.certificateRefused) host_.certificateRefused(url);
    });
  }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    if (isMainFrame && host_.takeOver && host_.takeOver(url)) return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
  }
  // Links that open a new window stay in this view.
  QWebEnginePage* createWindow(WebWindowType) override { return this; }

 private:
  TWebViewHost host_;
};

class TEngineView : public TWebViewBackend {
 public:
  TEngineView(QWidget* parent, const TWebViewHost& host) {
    widget_ = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget_);
    layout->setContentsMargins(0, 0, 0, 0);
    profile_ = new QWebEngineProfile(widget_);  // off the record: nothing of the pages is kept
    // The page's own downloads are refused; documents and pictures come through our checked fetch.
    QObject::connect(profile_, &QWebEngineProfile::downloadRequested, widget_,
                     [](QWebEngineDownloadRequest* request) { request->cancel(); });
    view_ = new QWebEngineView(widget_);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* page = new TTrustingPage(profile_, host, widget_);
    page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // A link of a scheme the engine does not show itself (sftp:, smb:, apt:, mailto: ...) would go
    // to the desktop's opener, which starts whatever program claims the scheme: it is refused.
    page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    view_->setPage(page);
    if (host.loaded) QObject::connect(page, &QWebEnginePage::loadFinished, widget_, host.loaded);
    layout->addWidget(view_);
  }
  ~TEngineView() override {
    // The page goes before its profile.
    if (view_) delete view_->page();
  }

  QWidget* Widget() override { return widget_; }
  void Load(const QUrl& address) override { view_->load(address); }
  QUrl Address() const override { return view_->url(); }
  void RunJavaScript(const QString& script, std::function<void(const QVariant&)> done) override {
    view_->page()->runJavaScript(script, [done](const QVariant& v) {
      if (done) done(v);
    });
  }

 private:
  QWidget* widget_ = nullptr;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
};

}  // namespace
}  // namespace trv::docs

extern "C" __attribute__((visibility("default"))) trv::docs::TWebViewBackend* trv_make_web_view(
    QWidget* parent, const trv::docs::TWebViewHost& host) {
  return new trv::docs::TEngineView(parent, host);
}
