#pragma once
// Which files of a manifest to fetch. Versions and the manifest serial only ever rise: an older
// or replayed manifest, or one that would put back an older version of any file, changes nothing.
#include <QString>
#include <functional>
#include <vector>

#include "InstalledList.h"
#include "UpdateManifest.h"

namespace trv::update {

// Four decimal numbers joined by dots.
bool IsVersionText(const QString& v);
// <0, 0, >0 comparing two version texts part by part as numbers.
int CompareVersions(const QString& a, const QString& b);

enum class TPlanResult {
  UpToDate,      // nothing to fetch
  Update,        // entries lists what to fetch, in manifest order
  NotManifest,   // no manifest of the expected shape
  Stale,         // serial missing, or not above the installed one (an old or replayed manifest)
  Downgrade,     // an entry names an older version than the one installed
  BadEntry,      // a name that is not plain, a version that is not four numbers, or a file to
                 // fetch without an https address, a size or a SHA-256; in a toolkit manifest
                 // also a program file
  OtherProduct,  // a manifest of the other series (badFile holds its product name)
};

struct TUpdatePlan {
  TPlanResult result = TPlanResult::NotManifest;
  std::vector<TUpdateEntry> entries;
  QString badFile;  // the entry that made the plan fail, for the message
};

// exists(name) tells whether the program folder holds that file. A file needs fetching when it
// is missing, or when both its installed version and the manifest's version are known and the
// manifest's is higher.
TUpdatePlan PlanUpdate(const TUpdateManifest& manifest, const TInstalledList& installed,
                       const std::function<bool(const QString&)>& exists);

// Names no manifest may use: installed.xml, the install lock and the updater's staging folders.
bool IsReservedName(const QString& name);

// A file of the program itself rather than of the video playback toolkit: one of the three
// programs, or a file installed.xml marks as installed by the updater.
bool IsProgramFile(const TInstalledList& installed, const QString& name);

// An address the updater may fetch from: https with a host (plain http only to 127.0.0.1 when
// allowLoopbackHttp is set, which nothing in the program does).
bool IsFetchableUrl(const QString& url, bool allowLoopbackHttp = false);

}  // namespace trv::update
