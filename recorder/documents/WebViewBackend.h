#pragma once
// The web view behind TWebBox. It lives in a library of its own (webview/), loaded when the first
// view is made: the web engine's libraries are large, and linked into the program they would be
// loaded, and their memory taken, at every start although most lessons never show a web page.
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>

class QWidget;

namespace trv::docs {

// What the view asks of the program.
struct TWebViewHost {
  // Sees each address the main frame is about to open; true keeps the page where it is.
  std::function<bool(const QUrl& address)> takeOver;
  std::function<void(bool ok)> loaded;
  // Whether a certificate chain that no known authority vouches for is trusted for host all the
  // same (by the configured authority file).
  std::function<bool(const QList<QSslCertificate>& chain, const QString& host)> trustChain;
  // A certificate that nothing vouches for: the page is not shown.
  std::function<void(const QUrl& address)> certificateRefused;
};

class TWebViewBackend {
 public:
  virtual ~TWebViewBackend() = default;
  // The view's widget, a child of the parent it was made with.
  virtual QWidget* Widget() = 0;
  virtual void Load(const QUrl& address) = 0;
  virtual QUrl Address() const = 0;
  virtual void RunJavaScript(const QString& script, std::function<void(const QVariant&)> done) = 0;
};

// The library's one entry point, found by this name.
using TMakeWebView = TWebViewBackend* (*)(QWidget* parent, const TWebViewHost& host);
inline constexpr const char* kMakeWebViewSymbol = "trv_make_web_view";
inline constexpr const char* kWebViewLibraryName = "libtrv_webview.so";

}  // namespace trv::docs
