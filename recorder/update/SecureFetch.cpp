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
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <algorithm>

namespace trv::update {

// OpenSSL's SHA-256 uses the processor's hash instructions: several times faster here than
// QCryptographicHash or libsodium, which matters for 100 MB of program files.
struct TSecureFetch::Hasher {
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
    ok = false;
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(n)).toHex();
  }
};

TSecureFetch::TSecureFetch(QNetworkAccessManager& manager, QObject* parent) : QObject(parent), manager_(manager) {}

TSecureFetch::~TSecureFetch() {
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
  }
  if (file_) file_->remove();
}

bool TSecureFetch::StartGet(const QString& url, const TFetchOptions& options, const QString& filePath) {
  return Start(url, nullptr, options, filePath);
}

bool TSecureFetch::StartPost(const QString& url, const QByteArray& form, const TFetchOptions& options) {
  return Start(url, &form, options, {});
}

bool TSecureFetch::Start(const QString& url, const QByteArray* form, const TFetchOptions& options,
                         const QString& filePath) {
  if (reply_) return false;
  result_ = TFetchResult{};
  options_ = options;
  declared_ = -1;
  const QUrl u(url, QUrl::StrictMode);
  const bool https = u.scheme() == QLatin1String("https");
  const bool loopbackHttp = options.allowLoopbackHttp && u.scheme() == QLatin1String("http") &&
                            u.host() == QLatin1String("127.0.0.1");
  if (!u.isValid() || u.host().isEmpty() || (!https && !loopbackHttp)) {
    result_.error = QStringLiteral("not an https address");
    return false;
  }
  if (!options.allowedHosts.isEmpty() && !options.allowedHosts.contains(u.host(), Qt::CaseInsensitive)) {
    result_.error = QStringLiteral("host not allowed");
    return false;
  }
  limit_ = options.maxBytes;
  if (options.expectedSize >= 0) limit_ = std::min(limit_, options.expectedSize);
  hash_ = std::make_unique<Hasher>();
  if (!filePath.isEmpty()) {
    file_ = std::make_unique<QFile>(filePath);
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
      result_.error = QStringLiteral("cannot write ") + filePath;
      file_.reset();
      return false;
    }
    file_->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }

  QNetworkRequest request(u);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(std::max(1, options.timeoutMs));
  if (!options.userAgent.isEmpty()) request.setRawHeader("User-Agent", options.userAgent);
  request.setRawHeader("Accept", "*/*");
  if (https) {
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!options.caFile.isEmpty()) {
      const QList<QSslCertificate> extra = QSslCertificate::fromPath(options.caFile, QSsl::Pem);
      if (extra.isEmpty()) {
        result_.error = QStringLiteral("cannot read the certificate file ") + options.caFile;
        if (file_) file_->remove();
        file_.reset();
        return false;
      }
      ssl.addCaCertificates(extra);
    }
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(ssl);
  }
  if (form) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    reply_ = manager_.post(request, *form);
  } else {
    reply_ = manager_.get(request);
  }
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

void TSecureFetch::Fail(const QString& why) {
  if (result_.error.isEmpty()) result_.error = why;
  if (reply_) reply_->abort();
}

void TSecureFetch::OnFinished() {
  QNetworkReply* reply = reply_.data();
  if (!reply) return;
  if (reply->error() == QNetworkReply::NoError) OnReadyRead();
  result_.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  bool ok = result_.error.isEmpty() && reply->error() == QNetworkReply::NoError && result_.status == 200;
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
  result_.sha256Hex = hash_->HexResult();
  reply_ = nullptr;
  reply->disconnect(this);
  reply->deleteLater();
  emit Finished(ok);
}

void TSecureFetch::Abort() { Fail(QStringLiteral("cancelled")); }

TFetchResult FetchSync(const QString& url, const QByteArray* postForm, const TFetchOptions& options,
                       const QString& filePath, const std::atomic<bool>* cancel,
                       const std::function<void(qint64, qint64)>& progress, QNetworkAccessManager* manager) {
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
    QObject::connect(&poll, &QTimer::timeout, &fetch, [&] {
      if (cancel->load()) fetch.Abort();
    });
    poll.start(50);
  }
  if (fetch.Running()) loop.exec();
  return fetch.Result();
}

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
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)>
      intermediates(sk_X509_new_null(), [](STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); });
  std::unique_ptr<X509, decltype(&X509_free)> leaf(toX509(chain.first()), &X509_free);
  if (!store || !intermediates || !leaf) return false;
  for (const QSslCertificate& c : authorities) {
    X509* x = toX509(c);
    if (!x) return false;
    const bool added = X509_STORE_add_cert(store.get(), x) == 1;
    X509_free(x);
    if (!added) return false;
  }
  for (qsizetype i = 1; i < chain.size(); ++i) {
    X509* x = toX509(chain[i]);
    if (!x || sk_X509_push(intermediates.get(), x) <= 0) {
      X509_free(x);
      return false;
    }
  }
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), intermediates.get()) != 1) return false;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  const QByteArray name = host.toUtf8();
  const bool hostSet = QHostAddress(host).isNull() ? X509_VERIFY_PARAM_set1_host(param, name.constData(), 0) == 1
                                                   : X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
  if (!hostSet || X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER) != 1) return false;
  return X509_verify_cert(ctx.get()) == 1;
}

}  // namespace trv::update
