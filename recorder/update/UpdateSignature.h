#pragma once
// The manifest's detached Ed25519 signature (64 bytes, served at the manifest's address +
// ".sig"), checked over the manifest's exact bytes with libsodium.
//
// The public key is fixed when the program is built: the CMake variable TRV_UPDATE_PUBLIC_KEY
// (64 hex digits, the raw 32-byte Ed25519 key). Without it a build accepts no update.
//
// Builds with tests or benchmarks also trust the key in the file update-test-key.hex of the
// program folder, which a build with tests writes into its own bin/ and which is never
// installed: the programs in the build tree accept the tests' manifests, installed copies do not.
#include <QByteArray>
#include <QString>

namespace trv::update {

inline constexpr const char* kTestKeyFileName = "update-test-key.hex";

// The key built into this program (32 bytes), or empty when the build has none.
QByteArray BuiltInUpdateKey();

// The key manifests for the programs in programFolder must be signed with: in builds with tests
// or benchmarks the one in programFolder's update-test-key.hex when there is one, else the
// built-in key; empty when there is none.
QByteArray TrustedUpdateKey(const QString& programFolder);

// True when signature is a valid Ed25519 signature of message under publicKey (32 bytes).
bool VerifyManifestSignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);

// Lower-case hex SHA-256 of bytes.
QByteArray Sha256Hex(const QByteArray& bytes);

}  // namespace trv::update
