/*
 * Picks the public key that a program folder's manifests must be signed with, and checks detached
 * signatures over the exact bytes with libsodium. A missing or wrongly sized key ends as an empty
 * array, which the length test in VerifyManifestSignature refuses, so no key means no manifest is
 * accepted.
 */
#include "UpdateSignature.h"

#include <sodium.h>

#include <QCryptographicHash>
#include <QFile>

namespace trv::update {

QByteArray BuiltInUpdateKey() {
#ifdef TRV_UPDATE_PUBLIC_KEY_HEX
  const QByteArray key = QByteArray::fromHex(QByteArrayLiteral(TRV_UPDATE_PUBLIC_KEY_HEX));
  if (key.size() == crypto_sign_PUBLICKEYBYTES) return key;
#endif
  return {};
}

QByteArray TrustedUpdateKey(const QString& programFolder) {
#ifdef TRV_UPDATE_TRUST_TEST_KEY_FILE
  if (!programFolder.isEmpty()) {
    QFile f(programFolder + QLatin1Char('/') + QLatin1String(kTestKeyFileName));
    if (f.open(QIODevice::ReadOnly)) {
      // fromHex skips characters that are not hex digits, so the text's own length is tested too:
      // 64 digits with spaces between them decode to 32 bytes and are still refused.
      const QByteArray hex = f.read(200).trimmed();
      const QByteArray key = QByteArray::fromHex(hex);
      if (hex.size() == 2 * crypto_sign_PUBLICKEYBYTES && key.size() == crypto_sign_PUBLICKEYBYTES) return key;
    }
  }
#else
  (void)programFolder;
#endif
  return BuiltInUpdateKey();
}

bool VerifyManifestSignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey) {
  if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  // sodium_init returns 1 when the library was already initialised, so just a negative result is a
  // failure.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                     reinterpret_cast<const unsigned char*>(message.constData()),
                                     static_cast<unsigned long long>(message.size()),
                                     reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

QByteArray Sha256Hex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

}  // namespace trv::update
