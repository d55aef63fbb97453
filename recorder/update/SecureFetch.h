#pragma once
// Fetching over HTTPS with the checks every download of the program needs: status 200, the full
// declared length, a size cap, an idle time-out, no redirects, certificates always verified (a
// private certificate authority may be added, never errors ignored). A body goes to memory or is
// streamed into a file, hashed with SHA-256 on the way.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QSslCertificate;

namespace trv::update {

struct TFetchOptions {
  QString caFile;                      // PEM certificates trusted besides the system's
  int64_t maxBytes = 256ll << 20;      // larger bodies are refused
  int64_t expectedSize = -1;           // when >= 0 the body must have exactly this size
  int timeoutMs = 15000;               // no byte for this long ends the transfer
  bool allowLoopbackHttp = false;      // plain http to 127.0.0.1 (tests of other services only)
  QStringList allowedHosts;            // empty: any host
  QByteArray userAgent;
};

struct TFetchResult {
  bool ok = false;
  int status = 0;
  QString error;            // why it failed, in plain words (for messages, never a secret)
  int64_t received = 0;
  QByteArray sha256Hex;     // of the body received
  QByteArray body;          // when fetched into memory
};

class TDownloadSession;

class TSecureFetch : public QObject {
  Q_OBJECT
  friend class TDownloadSession;  // shares the hasher

 public:
  explicit TSecureFetch(QNetworkAccessManager& manager, QObject* parent = nullptr);
  ~TSecureFetch() override;

  // GET into memory (filePath empty) or into filePath (created or truncated, mode 0600).
  // Returns false when the request could not start; Finished follows otherwise.
  bool StartGet(const QString& url, const TFetchOptions& options, const QString& filePath = {});
  // POST of an application/x-www-form-urlencoded body; the reply goes to memory.
  bool StartPost(const QString& url, const QByteArray& form, const TFetchOptions& options);
  // Ends a running transfer; Finished(false) follows.
  void Abort();
  bool Running() const { return !reply_.isNull(); }
  const TFetchResult& Result() const { return result_; }

 signals:
  void Progress(qint64 received, qint64 total);
  void Finished(bool ok);

 private:
  bool Start(const QString& url, const QByteArray* form, const TFetchOptions& options, const QString& filePath);
  void OnReadyRead();
  void OnFinished();
  void Fail(const QString& why);

  QNetworkAccessManager& manager_;
  QPointer<QNetworkReply> reply_;
  std::unique_ptr<QFile> file_;
  struct Hasher;
  std::unique_ptr<Hasher> hash_;
  TFetchOptions options_;
  TFetchResult result_;
  int64_t limit_ = 0;
  int64_t declared_ = -1;
  static constexpr qsizetype kReadChunk = 256 << 10;
  QByteArray buffer_;
};

// The blocking form, for worker threads: its own network manager and event loop. cancel is
// looked at every 50 ms.
// Usable on a user-interface thread too: the nested loop keeps windows answering. A manager of
// the calling thread may be given so that several fetches share its connections.
TFetchResult FetchSync(const QString& url, const QByteArray* postForm, const TFetchOptions& options,
                       const QString& filePath = {}, const std::atomic<bool>* cancel = nullptr,
                       const std::function<void(qint64 received, qint64 total)>& progress = {},
                       QNetworkAccessManager* manager = nullptr);

// Program files fetched one after the other into files, for the updater and the toolkit fetch:
// one kept-alive HTTPS connection per server, the body read, hashed and written on the calling
// thread (no network thread and no copies between threads, which cost as much processor time as
// the rest of the download). Every check of FetchSync holds: https only, the allowed hosts,
// certificates verified (caFile added, no error ever ignored), status 200 (no redirects), the
// declared length within the cap and equal to the expected size, the whole body, the idle
// time-out, cancel. A reply that does not declare its length (chunked) is fetched again through
// FetchSync. Like FetchSync it runs a nested event loop, so windows keep answering.
class TDownloadSession {
 public:
  TDownloadSession();
  ~TDownloadSession();
  TDownloadSession(const TDownloadSession&) = delete;
  TDownloadSession& operator=(const TDownloadSession&) = delete;

  TFetchResult Get(const QString& url, const TFetchOptions& options, const QString& filePath,
                   const std::atomic<bool>* cancel = nullptr,
                   const std::function<void(qint64 received, qint64 total)>& progress = {});
  // Connections opened so far (a kept-alive connection serves the following files).
  int Connections() const { return connections_; }

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  int connections_ = 0;
};

// Whether a certificate chain (leaf first) that the system's authorities do not vouch for is
// valid for host under one of the authorities in caFile: signatures, dates and the host name are
// all checked. For the web views, whose TLS stack cannot be given the file itself; any other
// certificate error is never overlooked.
bool ChainTrustedByCaFile(const QList<QSslCertificate>& chain, const QString& caFile, const QString& host);

}  // namespace trv::update
