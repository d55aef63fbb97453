#pragma once
// The chooser panel "文档导入" that the import command shows: a presentation, a document from
// this computer, or one from the cloud library.
//
// The cloud library: the panel asks the cloud document service for its time with a signed form
// post to "/i.aspx", then shows the service's document page ("/ppt.aspx?param=...", signed with
// that time) in its web view. When the teacher opens a converted document (an address holding
// ".swf") the file is downloaded over HTTPS from the same host and handed to insert document
// with kind "SWF".
#include <QByteArray>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <string_view>

class QLabel;
class QNetworkAccessManager;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace trv::update {
class TSecureFetch;
}

namespace trv::docs {

// The service's application identifier and the setting holding the secret the requests are
// signed with (it is never logged or shown).
inline constexpr const char* kCloudAppId = "trvapp1001";
inline constexpr std::string_view kCloudSecretKey = "CloudSecret";

// The request texts: Base64 (standard alphabet, "=" fill) of the signed query strings.
QByteArray CloudTimeRequest(const QByteArray& secret);
QByteArray CloudPageRequest(const QByteArray& secret, const QByteArray& time);
// A form or query value with every character but A-Z a-z 0-9 - . _ ~ percent-encoded: a raw "+"
// would reach the service as a space and break the signature.
QByteArray PercentEncoded(const QByteArray& value);
// The "time" member of the service's JSON reply, trimmed; empty when there is none.
QByteArray CloudTimeFromReply(const QByteArray& reply);
// MD5 of the address (32 lower-case hex digits) + ".doc" / ".ppt" by what the address names + ".swf".
QString CloudDownloadName(const QString& address);
// Whether an address names a converted document (".SWF" in it, any case).
bool IsCloudDocumentAddress(const QString& address);
// https://<CloudServer> (host[:port] or an https address), or empty when none is usable.
QString CloudServerBase();

class TCloudWebView;

class TGetPPTCloudExForm : public QFrame {
  Q_OBJECT
 public:
  explicit TGetPPTCloudExForm(QWidget* parent);
  ~TGetPPTCloudExForm() override;

  // Chosen file and kind ("PPT", "SWF", "DOC").
  std::function<void(const QString& file, const QString& kind)> onInsert;
  std::function<void()> onCloud;
  // Where downloaded documents go (the program's private temporary folder, ending in "/").
  std::function<QString()> tempFolder;

  QPushButton* ButtonLocalPpt = nullptr;
  QPushButton* ButtonLocalDoc = nullptr;
  QPushButton* ButtonCloudDoc = nullptr;
  QToolButton* ButtonClose = nullptr;
  QLabel* PanelInfo = nullptr;
  QWidget* PanelProcess = nullptr;
  QProgressBar* ProgressBar = nullptr;
  // The web view, made when the cloud library is first opened (null before, and without WebEngine).
  QWidget* WebBox = nullptr;

  static QString PowerPointFilter();
  static QString DocumentFilter();

  // " 从云端导入...        ": connects to the cloud service and shows its document page.
  void OpenCloud();
  // A converted document chosen on the page: downloads it and inserts it. False when it is not
  // fetched (another download runs, or the address is not on the cloud service).
  bool DownloadDocument(const QUrl& address);
  bool Downloading() const;
  // The address of the signed document page once it is known (for tests and the browser fallback).
  QUrl PageAddress() const { return pageAddress_; }

 signals:
  // The document page finished loading in the web view (ok: it loaded).
  void PageLoaded(bool ok);

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void ChooseFile(bool presentation);
  void ShowInfo(const QString& text, const QColor& colour);
  void TimeReceived();
  void ShowPage(const QByteArray& time);
  void PageFinished(bool ok);
  void DownloadFinished(bool ok);

  QVBoxLayout* layout_ = nullptr;
  QTimer* flash_ = nullptr;
  bool flashRed_ = false;
  std::unique_ptr<QNetworkAccessManager> network_;
  update::TSecureFetch* fetch_ = nullptr;
  bool fetchingTime_ = false;
  bool closing_ = false;
  QString downloadFile_;
  QUrl pageAddress_;
};

}  // namespace trv::docs
