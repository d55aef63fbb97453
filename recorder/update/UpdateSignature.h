#pragma once
// The manifest's detached Ed25519 signature (64 bytes, served at the manifest's address +
// ".sig"), checked over the manifest's exact bytes with libsodium.
//
// The public key is fixed when the program is built: the CMake variable TRV_UPDATE_PUBLIC_KEY
// (64 hex digits, the raw 32-byte Ed25519 key). Without it a build accepts no update.
#include <QByteArray>

namespace trv::update {

// The key built into this program (32 bytes), or empty when the build has none.
QByteArray BuiltInUpdateKey();

// True when signature is a valid Ed25519 signature of message under publicKey (32 bytes).
bool VerifyManifestSignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);

// Lower-case hex SHA-256 of bytes.
QByteArray Sha256Hex(const QByteArray& bytes);

}  // namespace trv::update
