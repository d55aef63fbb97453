#pragma once
// Asking the update server what to fetch: the manifest is posted for with one empty form field
// "mac" (no hardware identifier leaves the machine), its signature is fetched from the
// manifest's address + ".sig", both must verify before a byte of the manifest is parsed, and the
// update rule decides against installed.xml of the program folder.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <string_view>

#include "InstalledList.h"
#include "SecureFetch.h"
#include "UpdateManifest.h"
#include "UpdateRule.h"

namespace trv::update {

// Settings of our own: a PEM file of certificate authorities trusted for the update server
// besides the system's (tests use it for their own authority).
inline constexpr std::string_view kUpdateCaFileKey = "UpdateCaFile";

inline constexpr const char* kProgramFilesEndpoint = "/update/trvrecorder/version.php";
inline constexpr const char* kToolkitEndpoint = "/update/trvrecorder/videolib/videolib.php";
inline constexpr const char* kSignatureSuffix = ".sig";
// The <product> name of each series' manifests.
inline constexpr const char* kProgramFilesProduct = "trvRecorder";
inline constexpr const char* kToolkitProduct = "trvRecorder-videolib";

struct TUpdateServer {
  QString manifestUrl;   // empty when no usable server is configured
  TFetchOptions options;
  QByteArray publicKey;  // 32 bytes; empty means no update can be trusted
};

// https://<UpdateServer><endpoint>, the CA file and the user agent from the settings, and the
// key trusted for the programs in programFolder (TrustedUpdateKey). UpdateServer is a
// host[:port] or an https:// address; anything else leaves manifestUrl empty.
TUpdateServer UpdateServerFromSettings(const char* endpoint, const QString& programFolder = {});

// Why a build without an update key refuses every update (start-up notice and updater).
QString NoUpdateKeyText();

enum class TCheckStatus {
  NoServer,      // updating is not configured
  NoKey,         // this build trusts no update key: every manifest would be refused
  Unreachable,   // the manifest or its signature could not be fetched
  BadSignature,  // the signature does not verify: the manifest is ignored
  Checked,       // plan holds the verdict of the update rule
  Cancelled,
};

struct TCheckResult {
  TCheckStatus status = TCheckStatus::NoServer;
  QString error;
  TUpdateManifest manifest;
  TUpdatePlan plan;
};

// Which serial of installed.xml a manifest continues: the program files' or the toolkit's.
enum class TSerialSeries { ProgramFiles, Toolkit };

// Runs the whole check (blocking; fine on a worker thread, or on the user-interface thread
// where its nested loop keeps windows answering).
TCheckResult CheckForUpdate(const TUpdateServer& server, const QString& programFolder,
                            const std::atomic<bool>* cancel = nullptr,
                            TSerialSeries series = TSerialSeries::ProgramFiles);

}  // namespace trv::update
