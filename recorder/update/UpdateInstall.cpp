#include "UpdateInstall.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "InstalledList.h"
#include "UpdateNames.h"

namespace trv::update {
namespace {

QByteArray Native(const QString& p) { return QFile::encodeName(p); }

bool SyncPath(const QString& path, int flags) {
  const int fd = ::open(Native(path).constData(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

QString Why(const QString& file) { return file + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)); }

constexpr const char* kJournalName = "journal";

// One line per step, on the disk before the step is taken:
//   "D <folder>"                   a folder made on the way
//   "X <inode> <target> <staged>"  the staged file (that inode) exchanged with the target
//   "N <inode> <target> <staged>"  the staged file (that inode) renamed to a new target
//   "C"                            every step done: the new files stay
// Fields are tab-separated absolute paths. The inode tells afterwards whether the step happened.
class TSwapJournal {
 public:
  explicit TSwapJournal(const QString& path)
      : fd_(::open(Native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  ~TSwapJournal() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Write(const QByteArray& line) {
    if (fd_ < 0 || line.contains('\n')) return false;
    const QByteArray all = line + '\n';
    return ::write(fd_, all.constData(), static_cast<size_t>(all.size())) == all.size() && ::fdatasync(fd_) == 0;
  }

 private:
  int fd_;
};

bool Unsafe(const QByteArray& path) { return path.contains('\t') || path.contains('\n'); }

// Undoes what the journal of an unfinished swap shows was done, newest step first.
void UndoJournal(const QString& journalPath) {
  QFile f(journalPath);
  if (!f.open(QIODevice::ReadOnly)) return;
  const QList<QByteArray> lines = f.readAll().split('\n');
  for (const QByteArray& line : lines)
    if (line == "C") return;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const QList<QByteArray> field = it->split('\t');
    if (field.size() == 2 && field[0] == "D") {
      ::rmdir(field[1].constData());  // only when empty again
      continue;
    }
    if (field.size() != 4 || (field[0] != "X" && field[0] != "N")) continue;
    bool numeric = false;
    const qulonglong inode = field[1].toULongLong(&numeric);
    struct stat st {};
    // The target holds the staged file only if that step was taken before the crash.
    if (!numeric || ::lstat(field[2].constData(), &st) != 0 || st.st_ino != inode) continue;
    if (field[0] == "X")
      ::renameat2(AT_FDCWD, field[3].constData(), AT_FDCWD, field[2].constData(), RENAME_EXCHANGE);
    else
      ::renameat2(AT_FDCWD, field[2].constData(), AT_FDCWD, field[3].constData(), RENAME_NOREPLACE);
  }
  SyncPath(QFileInfo(journalPath).absolutePath() + QStringLiteral("/.."), O_RDONLY | O_DIRECTORY);
}

}  // namespace

TUpdateStaging::TUpdateStaging(const QString& programFolder) : programFolder_(programFolder) {
  QByteArray templ = Native(programFolder + QLatin1Char('/') + QLatin1String(kStagingPrefix) + QStringLiteral("XXXXXX"));
  if (char* made = ::mkdtemp(templ.data())) folder_ = QFile::decodeName(made);
}

TUpdateStaging::~TUpdateStaging() {
  if (folder_.isEmpty()) return;
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(Native(folder_).toStdString()), ec);
}

QString TUpdateStaging::FileFor(int index) const { return folder_ + QLatin1Char('/') + QString::number(index); }

bool TUpdateStaging::Commit(const std::vector<TStagedFile>& files, const QByteArray& installedXml, QString* error) {
  struct Swap {
    QByteArray target, staged;
    bool exchanged;
  };
  std::vector<Swap> done;
  std::vector<QByteArray> madeFolders;
  auto rollback = [&] {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      if (it->exchanged)
        ::renameat2(AT_FDCWD, it->staged.constData(), AT_FDCWD, it->target.constData(), RENAME_EXCHANGE);
      else
        ::rename(it->target.constData(), it->staged.constData());
    }
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) ::rmdir(it->constData());
  };
  auto fail = [&](const QString& why) {
    rollback();
    if (error) *error = why;
    return false;
  };
  if (!IsValid()) return fail(QStringLiteral("no staging folder"));

  std::vector<TStagedFile> all = files;
  const QString listPath = folder_ + QStringLiteral("/installed.xml.new");
  {
    QFile f(listPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(installedXml) != installedXml.size() || !f.flush())
      return fail(QLatin1String(kInstalledListName));
  }
  all.push_back({QLatin1String(kInstalledListName), listPath});

  TSwapJournal journal(folder_ + QLatin1Char('/') + QLatin1String(kJournalName));
  const QString root = QFileInfo(programFolder_).canonicalFilePath();
  for (const TStagedFile& f : all) {
    // Folders on the way that do not exist yet are made (and removed again on failure).
    const QStringList segments = f.name.split(QLatin1Char('/'));
    QString folder = root;
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
      folder += QLatin1Char('/') + segments[i];
      if (!QFileInfo::exists(folder)) {
        if (Unsafe(Native(folder)) || !journal.Write("D\t" + Native(folder)))
          return fail(f.name + QStringLiteral(": cannot write the journal"));
        if (::mkdir(Native(folder).constData(), 0755) != 0) return fail(Why(f.name));
        madeFolders.push_back(Native(folder));
      }
    }
    const std::optional<QString> target = ResolveInside(programFolder_, f.name);
    if (!target) return fail(f.name + QStringLiteral(": not inside the program folder"));
    const QByteArray t = Native(*target), s = Native(f.stagedPath);
    struct stat staged {};
    if (::lstat(s.constData(), &staged) != 0) return fail(Why(f.name));
    auto record = [&](const char* kind) {
      return !Unsafe(t) && !Unsafe(s) &&
             journal.Write(QByteArray(kind) + '\t' + QByteArray::number(qulonglong(staged.st_ino)) + '\t' + t + '\t' + s);
    };
    struct stat st {};
    if (::lstat(t.constData(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return fail(f.name + QStringLiteral(": not a plain file"));
      // The new file gets the old one's permissions (an executable stays executable).
      ::chmod(s.constData(), st.st_mode & 0777);
      if (!SyncPath(f.stagedPath, O_RDONLY)) return fail(Why(f.name));
      if (!record("X")) return fail(f.name + QStringLiteral(": cannot write the journal"));
      if (::renameat2(AT_FDCWD, s.constData(), AT_FDCWD, t.constData(), RENAME_EXCHANGE) != 0) return fail(Why(f.name));
      done.push_back({t, s, true});
    } else if (errno == ENOENT) {
      ::chmod(s.constData(), 0644);
      if (!SyncPath(f.stagedPath, O_RDONLY)) return fail(Why(f.name));
      if (!record("N")) return fail(f.name + QStringLiteral(": cannot write the journal"));
      if (::renameat2(AT_FDCWD, s.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) != 0) return fail(Why(f.name));
      done.push_back({t, s, false});
    } else {
      return fail(Why(f.name));
    }
    if (AfterSwap) AfterSwap(done.size());
  }
  SyncPath(root, O_RDONLY | O_DIRECTORY);
  // From here on the new files stay, whatever happens before the staging folder is removed.
  journal.Write("C");
  return true;
}

void RemoveStaleStagingFolders(const QString& programFolder) {
  const QDir dir(programFolder);
  const QStringList stale =
      dir.entryList({QLatin1String(kStagingPrefix) + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
  for (const QString& name : stale) {
    UndoJournal(dir.filePath(name) + QLatin1Char('/') + QLatin1String(kJournalName));
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(Native(dir.filePath(name)).toStdString()), ec);
  }
}

QString InstallLockPath(const QString& programFolder) {
  return programFolder + QLatin1Char('/') + QLatin1String(kInstallLockName);
}

bool UndoInterruptedInstall(const QString& programFolder) {
  QLockFile lock(InstallLockPath(programFolder));
  // Only a dead holder makes the lock stale: an updater may wait long for the program to end.
  lock.setStaleLockTime(0);
  if (!lock.tryLock(0)) return false;
  RemoveStaleStagingFolders(programFolder);
  return true;
}

}  // namespace trv::update
