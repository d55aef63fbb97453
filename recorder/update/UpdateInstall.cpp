#include "UpdateInstall.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

  const QString root = QFileInfo(programFolder_).canonicalFilePath();
  for (const TStagedFile& f : all) {
    // Folders on the way that do not exist yet are made (and removed again on failure).
    const QStringList segments = f.name.split(QLatin1Char('/'));
    QString folder = root;
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
      folder += QLatin1Char('/') + segments[i];
      if (!QFileInfo::exists(folder)) {
        if (::mkdir(Native(folder).constData(), 0755) != 0) return fail(Why(f.name));
        madeFolders.push_back(Native(folder));
      }
    }
    const std::optional<QString> target = ResolveInside(programFolder_, f.name);
    if (!target) return fail(f.name + QStringLiteral(": not inside the program folder"));
    const QByteArray t = Native(*target), s = Native(f.stagedPath);
    struct stat st {};
    if (::lstat(t.constData(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return fail(f.name + QStringLiteral(": not a plain file"));
      // The new file gets the old one's permissions (an executable stays executable).
      ::chmod(s.constData(), st.st_mode & 0777);
      if (!SyncPath(f.stagedPath, O_RDONLY)) return fail(Why(f.name));
      if (::renameat2(AT_FDCWD, s.constData(), AT_FDCWD, t.constData(), RENAME_EXCHANGE) != 0) return fail(Why(f.name));
      done.push_back({t, s, true});
    } else if (errno == ENOENT) {
      ::chmod(s.constData(), 0644);
      if (!SyncPath(f.stagedPath, O_RDONLY)) return fail(Why(f.name));
      if (::renameat2(AT_FDCWD, s.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) != 0) return fail(Why(f.name));
      done.push_back({t, s, false});
    } else {
      return fail(Why(f.name));
    }
  }
  SyncPath(root, O_RDONLY | O_DIRECTORY);
  return true;
}

void RemoveStaleStagingFolders(const QString& programFolder) {
  const QDir dir(programFolder);
  const QStringList stale =
      dir.entryList({QLatin1String(kStagingPrefix) + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks);
  for (const QString& name : stale) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(Native(dir.filePath(name)).toStdString()), ec);
  }
}

}  // namespace trv::update
