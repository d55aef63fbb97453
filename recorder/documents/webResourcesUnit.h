#pragma once
// Web pages inside the program: the web view shared by the cloud library and the resource
// window, and the resource window TwebResourcesForm of "资源库" and "更多背景".
//
// The resource window shows a picture library page of the update server. A picture link that the
// page marks for insertion (an address ending in "img=1") is not followed: the picture is fetched
// over HTTPS from the page's own server (one at a time, size-capped, its format told by its
// bytes), put on the current section as a picture object and its temporary file deleted.
#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace trv::update {
class TSecureFetch;
}

namespace trv::docs {

// Whether pages can be shown inside the program: built with Qt WebEngine and the engine's helper
// program is where the engine looks for it (without it the engine would end the whole program
// when the first view is made). Otherwise pages open in the desktop browser.
bool WebViewsAvailable();
// Opens an http or https address in the desktop browser (xdg-open or the desktop's own opener).
// False when the address is of another kind or no browser could be started.
bool OpenInDesktopBrowser(const QUrl& address);
// Before the QApplication is made: the context sharing WebEngine needs, and (only when running as
// root, where Chromium refuses its sandbox) QTWEBENGINE_DISABLE_SANDBOX=1.
void PrepareWebEngine();

// A web view in a private, off-the-record profile: no context menu, no downloads of its own,
// certificates checked (a private authority of UpdateCaFile is honoured, no error is ever
// waved through). TakeOver sees each address the main frame is about to open; returning true
// keeps the page where it is.
class TWebBox : public QWidget {
  Q_OBJECT
 public:
  explicit TWebBox(QWidget* parent);
  ~TWebBox() override;
  void Load(const QUrl& address);
  QUrl Address() const;
  // Runs script in the page; done (if given) gets its result.
  void RunJavaScript(const QString& script, std::function<void(const QVariant&)> done = {});

  std::function<bool(const QUrl& address)> TakeOver;

 signals:
  void Loaded(bool ok);
  // A certificate that nothing vouches for: the page is not shown.
  void CertificateRefused(const QUrl& address);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The two pages of the resource window, on the update server.
enum class TResourcePage { Library, Backgrounds };
inline constexpr const char* kResourceLibraryPath = "/update/DozOzovivozArez/view.php";
inline constexpr const char* kMoreBackgroundsPath = "/update/DozOzovivozArez/v2.php?newdir=%E8%83%8C%E6%99%AF";
// https://<UpdateServer> + the page's path, or an empty address when no server is configured.
QUrl ResourcePageAddress(TResourcePage page);

// An address whose last five characters are "img=1" (any case).
bool IsPictureLink(const QString& address);
// The extension the link names: the four characters that begin its last ten, upper-cased (".JPG").
QString PictureLinkExtension(const QString& address);
// The picture format the bytes begin with: "png", "jpg", "gif", "bmp", "ico", or empty.
QString PictureFormatOf(const QByteArray& head);

class TwebResourcesForm : public QWidget {
  Q_OBJECT
 public:
  struct THost {
    QWidget* mainWindow = nullptr;
    std::function<QString()> title;
    std::function<QString()> tempFolder;                    // ends in "/"
    std::function<bool(const QString& file)> insertPicture;  // onto the current section
    std::function<void(const QString& text)> showNotice;
    std::function<QRect()> placement;                       // where the window goes, on the screen
  };
  explicit TwebResourcesForm(const THost& host);
  ~TwebResourcesForm() override;

  // Shows the window and opens the page (again).
  void OpenPage(const QUrl& address);
  // A picture link: fetches it and inserts it. False when it is not fetched (another download
  // runs, or the address is not on the page's server).
  bool DownloadPicture(const QUrl& address);
  bool Downloading() const;

  TWebBox* UrlBox = nullptr;

 signals:
  // A picture download ended; inserted says whether a picture reached the section.
  void PictureDone(bool inserted);

 protected:
  bool event(QEvent* e) override;

 private:
  void PictureFetched(bool ok);

  THost host_;
  std::unique_ptr<QNetworkAccessManager> network_;
  update::TSecureFetch* fetch_ = nullptr;
  QString pictureFile_;
  QString pageHost_;
};

// "资源库" and "更多背景": one window for the run, made when first asked for; without web views the
// page opens in the desktop browser and the teacher is told that pictures cannot be inserted
// from there.
class TWebResources : public QObject {
  Q_OBJECT
 public:
  TWebResources(const TwebResourcesForm::THost& host, QObject* parent);
  void Show(TResourcePage page);
  TwebResourcesForm* Window() const { return window_; }

 private:
  TwebResourcesForm::THost host_;
  QPointer<TwebResourcesForm> window_;
};

}  // namespace trv::docs
