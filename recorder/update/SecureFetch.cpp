/*
 * Fetches a URL into memory or a file, checking its size and computing its SHA-256 on the way.
 * TSecureFetch runs one transfer at a time: Start() checks the address and opens the file,
 * OnReadyRead() hashes and stores the bytes, and OnFinished() settles the result. FetchSync()
 * wraps this in an event loop for callers that block. TDownloadSession speaks HTTP/1.1 itself over
 * a kept TLS connection and hands replies without a plain length to FetchSync(). The hash is
 * reported, not compared; that is left to the caller. ChainTrustedByCaFile() checks a certificate
 * chain separately with OpenSSL.
 */
#include "SecureFetch.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QEventLoop>
#include <QHostAddress>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstring>

namespace trv::update {

// OpenSSL's SHA-256 uses the processor's hash instructions: several times faster here than
// QCryptographicHash or libsodium, which matters for 100 MB of program files.
struct TSecureFetch::Hasher {
  // ok is initialised from ctx, so ctx must stay declared before it. If the allocation fails, ok
  // is false and later calls do nothing.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  ~Hasher() { EVP_MD_CTX_free(ctx); }
  void Add(const char* data, size_t size) {
    if (ok) ok = EVP_DigestUpdate(ctx, data, size) == 1;
  }
  // Empty when hashing failed, which never matches a manifest's hash.
  QByteArray HexResult() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!ok || EVP_DigestFinal_ex(ctx, out, &n) != 1) return {};
    // A finished context takes no more data; a second call returns an empty result.
    ok = false;
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(n)).toHex();
  }
};

namespace {
// Why nothing may be fetched from u, or "" when it may: https only (plain http to 127.0.0.1 only
// where the caller allows it), and only from the allowed hosts when they are given.
QString RefusedAddress(const QUrl& u, const TFetchOptions& options, bool loopbackHttpAllowed) {
  const bool https = u.scheme() == QLatin1String("https");
  const bool loopbackHttp =
      loopbackHttpAllowed && u.scheme() == QLatin1String("http") && u.host() == QLatin1String("127.0.0.1");
  if (!u.isValid() || u.host().isEmpty() || (!https && !loopbackHttp)) return QStringLiteral("not an https address");
  if (!options.allowedHosts.isEmpty() && !options.allowedHosts.contains(u.host(), Qt::CaseInsensitive))
    return QStringLiteral("host not allowed");
  return {};
}

// The system's authorities, with those of caFile added when one is given.
bool TlsConfiguration(const QString& caFile, QSslConfiguration* ssl, QString* error) {
  *ssl = QSslConfiguration::defaultConfiguration();
  if (!caFile.isEmpty()) {
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
    // A CA file that yields no certificate fails the fetch instead of going on with the system's
    // authorities alone.
    if (extra.isEmpty()) {
      *error = QStringLiteral("cannot read the certificate file ") + caFile;
      return false;
    }
    ssl->addCaCertificates(extra);
  }
  ssl->setPeerVerifyMode(QSslSocket::VerifyPeer);
  return true;
}

}  // namespace

TSecureFetch::TSecureFetch(QNetworkAccessManager& manager, QObject* parent) : QObject(parent), manager_(manager) {}

TSecureFetch::~TSecureFetch() {
  if (reply_) {
    // Disconnected first, so that the finished signal of abort() cannot reach OnFinished() while
    // this object is being destroyed.
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
  }
  if (file_) file_->remove();
}

bool TSecureFetch::StartGet(const QString& url, const TFetchOptions& options, const QString& filePath) {
  return Start(url, nullptr, options, filePath);
}

// The form goes on by address because null selects GET in Start(); an empty form is still a POST.
bool TSecureFetch::StartPost(const QString& url, const QByteArray& form, const TFetchOptions& options) {
  return Start(url, &form, options, {});
}

// When this returns false nothing was started and no Finished follows; the reason is in the
// result. While a transfer runs, the call is turned down without touching that transfer's result.
bool TSecureFetch::Start(const QString& url, const QByteArray* form, const TFetchOptions& options,
                         const QString& filePath) {
  if (reply_) return false;
  result_ = TFetchResult{};
  options_ = options;
  declared_ = -1;
  const QUrl u(url, QUrl::StrictMode);
  const bool https = u.scheme() == QLatin1String("https");
  result_.error = RefusedAddress(u, options, options.allowLoopbackHttp);
  if (!result_.error.isEmpty()) return false;
  limit_ = options.maxBytes;
  // A negative expectedSize means unknown. With maxBytes 1000 and expectedSize 400 the limit is
  // 400; with maxBytes 300 it is 300, and a 400-byte reply is refused.
  if (options.expectedSize >= 0) limit_ = std::min(limit_, options.expectedSize);
  hash_ = std::make_unique<Hasher>();
  if (!filePath.isEmpty()) {
    // Opened before the request goes out, so an unwritable path costs no traffic. Old content at
    // the path is lost: opening truncates it and a failed transfer removes the file.
    file_ = std::make_unique<QFile>(filePath);
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
      result_.error = QStringLiteral("cannot write ") + filePath;
      file_.reset();
      return false;
    }
    file_->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }

  QNetworkRequest request(u);
  // Redirects are not followed, since the new address would not have passed RefusedAddress(); a
  // 302 fails as a status other than 200.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Qt takes a timeout of 0 as no timeout, hence at least 1 ms.
  request.setTransferTimeout(std::max(1, options.timeoutMs));
  if (!options.userAgent.isEmpty()) request.setRawHeader("User-Agent", options.userAgent);
  request.setRawHeader("Accept", "*/*");
  if (https) {
    QSslConfiguration ssl;
    if (!TlsConfiguration(options.caFile, &ssl, &result_.error)) {
      // No reply exists yet, so OnFinished() will not come to remove the file.
      if (file_) file_->remove();
      file_.reset();
      return false;
    }
    request.setSslConfiguration(ssl);
  }
  if (form) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    reply_ = manager_.post(request, *form);
  } else {
    reply_ = manager_.get(request);
  }
  // A wrong declared length ends the transfer before the body is read. Without a Content-Length
  // declared_ stays -1, and the byte counts decide later.
  connect(reply_.data(), &QNetworkReply::metaDataChanged, this, [this] {
    if (!reply_) return;
    const QVariant len = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (len.isValid()) {
      declared_ = len.toLongLong();
      if (declared_ > limit_ || (options_.expectedSize >= 0 && declared_ != options_.expectedSize))
        Fail(QStringLiteral("unexpected length"));
    }
  });
  connect(reply_.data(), &QNetworkReply::readyRead, this, &TSecureFetch::OnReadyRead);
  connect(reply_.data(), &QNetworkReply::downloadProgress, this, [this](qint64 got, qint64 total) {
    emit Progress(got, total > 0 ? total : options_.expectedSize);
  });
  connect(reply_.data(), &QNetworkReply::finished, this, &TSecureFetch::OnFinished);
  return true;
}

// Also called by OnFinished() for the last bytes. Each Fail() is followed by a return, because
// abort() can run OnFinished() at once, which resets file_ and reply_.
void TSecureFetch::OnReadyRead() {
  if (!reply_) return;
  const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status != 200) {
    // An error page is never taken for the file.
    Fail(QStringLiteral("server answered %1").arg(status));
    return;
  }
  // Read through one reused buffer: no allocation per chunk, and straight on to the file.
  if (buffer_.size() != kReadChunk) buffer_.resize(kReadChunk);
  for (;;) {
    const qint64 n = reply_->read(buffer_.data(), buffer_.size());
    if (n <= 0) break;
    // Tested before storing, so neither the file nor the body grows beyond limit_.
    if (result_.received + n > limit_) {
      Fail(QStringLiteral("more data than expected"));
      return;
    }
    result_.received += n;
    hash_->Add(buffer_.constData(), static_cast<size_t>(n));
    if (file_) {
      if (file_->write(buffer_.constData(), n) != n) {
        Fail(QStringLiteral("cannot write ") + file_->fileName());
        return;
      }
    } else {
      result_.body.append(buffer_.constData(), static_cast<qsizetype>(n));
    }
    if (!reply_) return;
  }
}

// The first reason is kept; the error that abort() itself causes comes later and does not replace
// it. OnFinished() does the cleanup.
void TSecureFetch::Fail(const QString& why) {
  if (result_.error.isEmpty()) result_.error = why;
  if (reply_) reply_->abort();
}

void TSecureFetch::OnFinished() {
  QNetworkReply* reply = reply_.data();
  if (!reply) return;
  // Bytes may still wait in the reply, and one without a body may never have signalled readyRead;
  // this call takes the rest and checks the status.
  if (reply->error() == QNetworkReply::NoError) OnReadyRead();
  result_.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  bool ok = result_.error.isEmpty() && reply->error() == QNetworkReply::NoError && result_.status == 200;
  // The count must match each length that is known: 900 bytes of a declared 1000 end as "transfer
  // cut short".
  if (ok && declared_ >= 0 && result_.received != declared_) ok = false;
  if (ok && options_.expectedSize >= 0 && result_.received != options_.expectedSize) ok = false;
  if (!ok && result_.error.isEmpty()) {
    if (reply->error() != QNetworkReply::NoError)
      result_.error = reply->errorString();
    else if (result_.status != 200)
      result_.error = QStringLiteral("server answered %1").arg(result_.status);
    else
      result_.error = QStringLiteral("transfer cut short");
  }
  if (file_) {
    if (ok && !file_->flush()) {
      ok = false;
      result_.error = QStringLiteral("cannot write ") + file_->fileName();
    }
    file_->close();
    if (!ok) file_->remove();
    file_.reset();
  }
  if (!ok) result_.body.clear();
  result_.ok = ok;
  // After a failure this covers just the bytes that arrived.
  result_.sha256Hex = hash_->HexResult();
  // Cleared before the signal so that a slot of Finished can start the next transfer, which
  // Start() refuses while reply_ is set. The reply is deleted later because this runs inside one
  // of its own signals.
  reply_ = nullptr;
  reply->disconnect(this);
  reply->deleteLater();
  emit Finished(ok);
}

void TSecureFetch::Abort() { Fail(QStringLiteral("cancelled")); }

// Blocks the caller, but the nested event loop goes on handling the thread's other events. With
// postForm set, filePath is not used.
TFetchResult FetchSync(const QString& url, const QByteArray* postForm, const TFetchOptions& options,
                       const QString& filePath, const std::atomic<bool>* cancel,
                       const std::function<void(qint64, qint64)>& progress, QNetworkAccessManager* manager) {
  // Declared before fetch and so destroyed after it: the destructor of fetch may still touch a
  // reply of this manager.
  std::unique_ptr<QNetworkAccessManager> own;
  if (!manager) {
    own = std::make_unique<QNetworkAccessManager>();
    manager = own.get();
  }
  TSecureFetch fetch(*manager);
  QEventLoop loop;
  QObject::connect(&fetch, &TSecureFetch::Finished, &loop, &QEventLoop::quit);
  if (progress) QObject::connect(&fetch, &TSecureFetch::Progress, &loop, progress);
  const bool started = postForm ? fetch.StartPost(url, *postForm, options) : fetch.StartGet(url, options, filePath);
  if (!started) return fetch.Result();
  QTimer poll;
  if (cancel && cancel->load()) fetch.Abort();
  if (cancel) {
    // The flag sends no signal when it is set, so it is looked at every 50 ms.
    QObject::connect(&poll, &QTimer::timeout, &fetch, [&] {
      if (cancel->load()) fetch.Abort();
    });
    poll.start(50);
  }
  // The abort above may already have finished the transfer. Its quit() would then be lost, and
  // exec() would wait for a signal that never comes.
  if (fetch.Running()) loop.exec();
  return fetch.Result();
}

// ---------------------------------------------------------------- download session

namespace {

constexpr qsizetype kMaxHeaderBytes = 64 << 10;
// Body bytes are written once 512 KiB have gathered in the 1 MiB block, so each body read finds
// more than 512 KiB of room.
constexpr qint64 kSessionReadChunk = 1 << 20;
constexpr qint64 kSessionFlushBytes = 512 << 10;

}  // namespace

// host, port and caFile are what a later Get() must match to use the socket again; reusable says
// that no bytes of an earlier reply are pending.
struct TDownloadSession::Connection {
  QSslSocket socket;
  QString host, caFile;
  int port = 0;
  bool reusable = false;
};

// Defined here because the unique_ptr member can destroy a Connection only where that type is
// complete.
TDownloadSession::TDownloadSession() = default;
TDownloadSession::~TDownloadSession() = default;

TFetchResult TDownloadSession::Get(const QString& url, const TFetchOptions& options, const QString& filePath,
                                   const std::atomic<bool>* cancel,
                                   const std::function<void(qint64, qint64)>& progress) {
  TFetchResult result;
  const QUrl u(url, QUrl::StrictMode);
  // Refuses addresses with a user name or password, and plain http even where allowLoopbackHttp is
  // set.
  result.error = u.userInfo().isEmpty() ? RefusedAddress(u, options, false) : QStringLiteral("not an https address");
  if (!result.error.isEmpty()) return result;
  if (filePath.isEmpty()) return FetchSync(url, nullptr, options, {}, cancel, progress);
  const int64_t limit = options.expectedSize >= 0 ? std::min(options.maxBytes, options.expectedSize) : options.maxBytes;

  QByteArray request = "GET " + u.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
  // Only the 4 bytes of "GET " are there when the URL has neither path nor query.
  if (request.size() == 4) request += '/';
  // Asking for identity keeps the server from compressing, so Content-Length counts the bytes of
  // the file itself.
  request += " HTTP/1.1\r\nHost: " + u.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() +
             "\r\nAccept: */*\r\nAccept-Encoding: identity\r\nConnection: keep-alive\r\n";
  // A line break in the value would end the header line early, so such a user agent is left out.
  if (!options.userAgent.isEmpty() && !options.userAgent.contains('\r') && !options.userAgent.contains('\n'))
    request += "User-Agent: " + options.userAgent + "\r\n";
  request += "\r\n";

  // The second round follows only a stale kept-alive connection. connection_ is empty by then, so
  // that round opens a new one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A kept-alive connection to the same server with the same authorities is used again.
    const bool reuse = connection_ && connection_->reusable && connection_->host == u.host() &&
                       connection_->port == u.port(443) && connection_->caFile == options.caFile &&
                       connection_->socket.state() == QAbstractSocket::ConnectedState &&
                       connection_->socket.isEncrypted();
    if (!reuse) {
      // The authorities are read for each new connection only.
      QSslConfiguration ssl;
      if (!TlsConfiguration(options.caFile, &ssl, &result.error)) return result;
      connection_ = std::make_unique<Connection>();
      connection_->host = u.host();
      connection_->port = u.port(443);
      connection_->caFile = options.caFile;
      connection_->socket.setSslConfiguration(ssl);
      connection_->socket.setPeerVerifyName(u.host());
      // This only starts the connection; the handshake completes while the loop below runs, after
      // the handlers are attached.
      connection_->socket.connectToHostEncrypted(u.host(), static_cast<quint16>(u.port(443)));
      ++connections_;
    }
    connection_->reusable = false;  // until this reply has been read whole
    QSslSocket& socket = connection_->socket;

    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
      result.error = QStringLiteral("cannot write ") + filePath;
      return result;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // Head and Body mean the reply is still being read; the other stages end the loop. Stale leads
    // to another round, Undeclared to FetchSync().
    enum class Stage { Head, Body, Done, Failed, Undeclared, Stale } stage = Stage::Head;
    QByteArray head, block(kSessionReadChunk, Qt::Uninitialized);
    int64_t declared = -1, received = 0;
    int status = 0;
    bool keepAlive = true;
    QString error;
    TSecureFetch::Hasher hash;
    QEventLoop loop;
    QTimer idle, poll;
    // Restarted whenever data arrives, so it limits the silence between bytes, not the whole
    // transfer.
    idle.setSingleShot(true);
    auto fail = [&](const QString& why) {
      if (stage == Stage::Done || stage == Stage::Failed) return;
      if (error.isEmpty()) error = why;
      stage = Stage::Failed;
      loop.quit();
    };
    // The socket hands over a few kilobytes at a time; they are gathered in block and hashed and
    // written in large pieces.
    qint64 filled = 0;
    // Hashing happens here too, so hash and file see the same bytes. progress is called once per
    // written piece.
    auto flush = [&] {
      if (filled == 0) return true;
      hash.Add(block.constData(), static_cast<size_t>(filled));
      const bool written = file.write(block.constData(), filled) == filled;
      filled = 0;
      if (progress) progress(received, declared);
      return written;
    };
    auto consumed = [&](qint64 n) {
      received += n;
      filled += n;
      // With 524,000 bytes gathered, 8,192 more make 532,192, past the 524,288 of the threshold,
      // and the block is written. The last piece is written whatever its size.
      if (filled >= kSessionFlushBytes || received == declared) {
        if (!flush()) return fail(QStringLiteral("cannot write ") + filePath);
      }
      if (received == declared) {
        stage = Stage::Done;
        loop.quit();
      }
    };
    // Runs again from the start of head as more of it arrives, until the blank line is found. What
    // follows that line is already body.
    auto parseHead = [&] {
      const qsizetype end = head.indexOf("\r\n\r\n");
      if (end < 0) {
        if (head.size() > kMaxHeaderBytes) fail(QStringLiteral("reply header too long"));
        return;
      }
      const QByteArray rest = head.mid(end + 4);
      const QList<QByteArray> lines = head.left(end).split('\n');
      const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
      // "HTTP/1.1 200 OK" splits into three parts, and the second gives status 200.
      if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/1.")) return fail(QStringLiteral("not an HTTP reply"));
      status = statusLine[1].toInt();
      if (statusLine[0] == "HTTP/1.0") keepAlive = false;
      bool lengthValid = true, otherCoding = false;
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") {
          bool numeric = false;
          const qlonglong n = value.toLongLong(&numeric);
          // A repeated Content-Length must agree: 500 twice is accepted, 500 and 600 are not.
          if (!numeric || n < 0 || (declared >= 0 && declared != n)) lengthValid = false;
          declared = n;
        } else if (name == "transfer-encoding" && value.toLower() != "identity") {
          otherCoding = true;
        } else if (name == "connection" && value.toLower().contains("close")) {
          keepAlive = false;
        }
      }
      // An error page is never taken for the file.
      if (status != 200) return fail(QStringLiteral("server answered %1").arg(status));
      if (!lengthValid) return fail(QStringLiteral("unexpected length"));
      // The end of the body is known here only from its length. Chunked replies and those without
      // a length are left to FetchSync().
      if (otherCoding || declared < 0) {
        stage = Stage::Undeclared;
        loop.quit();
        return;
      }
      if (declared > limit || (options.expectedSize >= 0 && declared != options.expectedSize))
        return fail(QStringLiteral("unexpected length"));
      stage = Stage::Body;
      // No body byte will arrive to trigger consumed(), so an empty file is finished here.
      if (declared == 0) {
        stage = Stage::Done;
        loop.quit();
        return;
      }
      if (rest.size() > declared) return fail(QStringLiteral("more data than expected"));
      // Fits the block: head holds at most 64 KiB before a read and gains at most 64 KiB from it.
      std::memcpy(block.data(), rest.constData(), static_cast<size_t>(rest.size()));
      if (!rest.isEmpty()) consumed(rest.size());
    };
    auto onReadyRead = [&] {
      idle.start();
      // One signal can bring the header and body together, so this goes on until the socket is
      // empty or the stage ends.
      while (stage == Stage::Head || stage == Stage::Body) {
        if (stage == Stage::Head) {
          const QByteArray more = socket.read(kMaxHeaderBytes);
          if (more.isEmpty()) return;
          head += more;
          parseHead();
          continue;
        }
        // Never reads past the declared end, so bytes after this reply are not mixed into the
        // file.
        const qint64 n = socket.read(block.data() + filled, std::min<qint64>(block.size() - filled, declared - received));
        if (n <= 0) return;
        consumed(n);
      }
    };
    QObject::connect(&socket, &QSslSocket::readyRead, &loop, onReadyRead);
    // The request goes out once the connection is encrypted (at once on a kept-alive one).
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, [&] {
      idle.start();
      socket.write(request);
    });
    QObject::connect(&socket, &QSslSocket::sslErrors, &loop, [&](const QList<QSslError>& errors) {
      // Never ignored: the handshake fails and the connection is dropped.
      fail(errors.isEmpty() ? QStringLiteral("certificate not trusted") : errors.first().errorString());
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError e) {
      if (stage != Stage::Head && stage != Stage::Body) return;
      onReadyRead();  // what arrived before the close counts
      if (stage != Stage::Head && stage != Stage::Body) return;
      // A kept-alive connection the server closed in the meantime: once more on a new one.
      if (reuse && stage == Stage::Head && head.isEmpty() && e == QAbstractSocket::RemoteHostClosedError) {
        stage = Stage::Stale;
        loop.quit();
        return;
      }
      fail(stage == Stage::Body ? QStringLiteral("transfer cut short") : socket.errorString());
    });
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] { fail(QStringLiteral("no data for too long")); });
    if (cancel) {
      QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancel->load()) fail(QStringLiteral("cancelled"));
      });
      poll.start(50);
    }
    idle.setInterval(std::max(1, options.timeoutMs));
    idle.start();
    if (cancel && cancel->load()) fail(QStringLiteral("cancelled"));
    // encrypted does not fire again on a reused socket, so the request is sent here; on a new one
    // the handler above sends it.
    if (stage == Stage::Head && socket.isEncrypted()) socket.write(request);
    if (stage == Stage::Head || stage == Stage::Body) loop.exec();
    // The socket can outlive this round in connection_, while the handlers refer to its local
    // variables.
    QObject::disconnect(&socket, nullptr, &loop, nullptr);

    result.status = status;
    result.received = received;
    if (stage == Stage::Done && !file.flush()) {
      stage = Stage::Failed;
      error = QStringLiteral("cannot write ") + filePath;
    }
    file.close();
    if (stage != Stage::Done) file.remove();
    if (stage == Stage::Stale) {
      connection_.reset();
      continue;
    }
    if (stage == Stage::Undeclared) {
      connection_.reset();
      // Starts again from the first byte over a separate connection, writing to the same path.
      return FetchSync(url, nullptr, options, filePath, cancel, progress);
    }
    result.ok = stage == Stage::Done;
    result.error = result.ok ? QString() : error;
    // Bytes still waiting in block were not hashed, so after a failure this is not the hash of
    // everything received.
    result.sha256Hex = hash.HexResult();
    // Kept only after a complete reply that allows it; otherwise leftover bytes could be taken for
    // the start of the next reply.
    if (result.ok && keepAlive)
      connection_->reusable = true;
    else
      connection_.reset();
    return result;
  }
  result.error = QStringLiteral("the server closed the connection");
  return result;
}

// Tells whether the chain leads to an authority in caFile for a TLS server named host. The
// system's authorities do not count, as the store is filled from caFile alone. The first
// certificate is the server's own; the rest only help to build the path. An empty argument or a
// certificate that cannot be converted gives false.
bool ChainTrustedByCaFile(const QList<QSslCertificate>& chain, const QString& caFile, const QString& host) {
  if (chain.isEmpty() || caFile.isEmpty() || host.isEmpty()) return false;
  const QList<QSslCertificate> authorities = QSslCertificate::fromPath(caFile, QSsl::Pem);
  if (authorities.isEmpty()) return false;
  auto toX509 = [](const QSslCertificate& c) -> X509* {
    const QByteArray der = c.toDer();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return d2i_X509(nullptr, &p, der.size());
  };
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
  // Frees the certificates along with the stack, since pushing hands them over.
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)>
      intermediates(sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); });
  std::unique_ptr<X509, decltype(&X509_free)> leaf(toX509(chain.first()), &X509_free);
  if (!store || !intermediates || !leaf) return false;
  for (const QSslCertificate& c : authorities) {
    X509* x = toX509(c);
    if (!x) return false;
    const bool added = X509_STORE_add_cert(store.get(), x) == 1;
    // The store holds its own reference, so ours is released whether or not adding worked.
    X509_free(x);
    if (!added) return false;
  }
  for (qsizetype i = 1; i < chain.size(); ++i) {
    X509* x = toX509(chain[i]);
    // A failed push leaves the certificate with us, so it is freed here; X509_free() accepts null.
    if (!x || sk_X509_push(intermediates.get(), x) <= 0) {
      X509_free(x);
      return false;
    }
  }
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), intermediates.get()) != 1) return false;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  const QByteArray name = host.toUtf8();
  // An IP address is matched against the certificate's address entries, a name against its DNS
  // names. Length 0 means the name is null-terminated.
  const bool hostSet = QHostAddress(host).isNull() ? X509_VERIFY_PARAM_set1_host(param, name.constData(), 0) == 1
                                                   : X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
  if (!hostSet || X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER) != 1) return false;
  // OpenSSL returns 0 or a negative value on failure, so the result is compared with 1.
  return X509_verify_cert(ctx.get()) == 1;
}

}  // namespace trv::update
