#pragma once
// Installing verified files: they are downloaded into a staging folder inside the program folder
// (same file system, so renames are atomic), then swapped in one by one with rename exchanges.
// The old copies stay in the staging folder until every file and installed.xml are in place; any
// failure swaps everything back, so the program folder is either all old or all new. Each step is
// written to a journal in the staging folder (synced before the step is taken), so a swap cut
// short by a crash or a power cut is undone the next time stale staging folders are cleared.
#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

namespace trv::update {

inline constexpr const char* kStagingPrefix = ".trvupdate-";
// In the program folder, beside what it guards: held by whoever installs files there (the
// updater for its run, the toolkit fetcher while it installs), so that no one clears staging
// folders or swaps files under another. Its name starts like a staging folder's, so no manifest
// may name it.
inline constexpr const char* kInstallLockName = ".trvupdate-lock";

struct TStagedFile {
  QString name;        // plain relative name inside the program folder
  QString stagedPath;  // the verified file in the staging folder
};

class TUpdateStaging {
 public:
  // Makes a private folder programFolder/.trvupdate-XXXXXX.
  explicit TUpdateStaging(const QString& programFolder);
  // Removes the staging folder with whatever it still holds (new files not installed, or the
  // old copies after a successful swap).
  ~TUpdateStaging();
  TUpdateStaging(const TUpdateStaging&) = delete;
  TUpdateStaging& operator=(const TUpdateStaging&) = delete;

  bool IsValid() const { return !folder_.isEmpty(); }
  const QString& Folder() const { return folder_; }
  // A fresh path in the staging folder for the index-th download.
  QString FileFor(int index) const;

  // Swaps files in (in order) and then installedXml as installed.xml. Returns false and leaves
  // the program folder as it was when any step fails; error then says which file and why.
  bool Commit(const std::vector<TStagedFile>& files, const QByteArray& installedXml, QString* error);

  // Called after each file is swapped in with the number swapped so far (tests end the process
  // there to leave a swap half done).
  std::function<void(size_t swapped)> AfterSwap;

 private:
  QString programFolder_;
  QString folder_;
};

// Removes staging folders left behind by an updater that was killed, first undoing a swap that
// its journal shows was begun and not finished. Only while no other updater runs.
void RemoveStaleStagingFolders(const QString& programFolder);

// The install lock's file in programFolder.
QString InstallLockPath(const QString& programFolder);

// For trvRecorder's start, once it holds its single-instance lock: when no one installs files
// (the install lock is free) a swap that a crash cut short is undone and the leftovers removed,
// so the program never runs on a half-installed folder. Returns false, touching nothing, while
// an updater or a toolkit fetch installs.
bool UndoInterruptedInstall(const QString& programFolder);

}  // namespace trv::update
