// failing_flush_fs BACKING MOUNTPOINT fsync|flush ERRNO
//
// A small FUSE filesystem that shows the folder BACKING at MOUNTPOINT and behaves like a disk
// that takes every write but reports ERRNO when its data must reach the medium: at fsync and
// fdatasync ("fsync"), or when a file is closed ("flush"), as network and removable disks do when
// they fill up or fail. Runs in the foreground until the mount point is unmounted.
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_backing;
bool g_failFsync = false;
bool g_failFlush = false;
int g_errno = EIO;

std::string Real(const char* path) { return g_backing + path; }

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
  const int rc = fi ? fstat(static_cast<int>(fi->fh), st) : lstat(Real(path).c_str(), st);
  return rc == 0 ? 0 : -errno;
}

int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  DIR* d = opendir(Real(path).c_str());
  if (!d) return -errno;
  while (dirent* e = readdir(d)) {
    struct stat st {};
    st.st_ino = e->d_ino;
    st.st_mode = static_cast<mode_t>(e->d_type) << 12;
    if (fill(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
  }
  closedir(d);
  return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = open(Real(path).c_str(), fi->flags, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  const int fd = open(Real(path).c_str(), fi->flags);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buf, size_t size, off_t off, fuse_file_info* fi) {
  const ssize_t n = pread(static_cast<int>(fi->fh), buf, size, off);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Write(const char*, const char* buf, size_t size, off_t off, fuse_file_info* fi) {
  const ssize_t n = pwrite(static_cast<int>(fi->fh), buf, size, off);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  const int rc = fi ? ftruncate(static_cast<int>(fi->fh), size) : truncate(Real(path).c_str(), size);
  return rc == 0 ? 0 : -errno;
}

int Unlink(const char* path) { return unlink(Real(path).c_str()) == 0 ? 0 : -errno; }

int Fsync(const char*, int, fuse_file_info*) { return g_failFsync ? -g_errno : 0; }

int Flush(const char*, fuse_file_info*) { return g_failFlush ? -g_errno : 0; }

int Release(const char*, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  return 0;
}

int StatFs(const char* path, struct statvfs* st) { return statvfs(Real(path).c_str(), st) == 0 ? 0 : -errno; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT fsync|flush ERRNO\n", argv[0]);
    return 2;
  }
  g_backing = argv[1];
  g_failFsync = std::strcmp(argv[3], "fsync") == 0;
  g_failFlush = std::strcmp(argv[3], "flush") == 0;
  g_errno = std::atoi(argv[4]);
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.create = Create;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.truncate = Truncate;
  ops.unlink = Unlink;
  ops.fsync = Fsync;
  ops.flush = Flush;
  ops.release = Release;
  ops.statfs = StatFs;
  // Foreground, one thread: the test owns the process and ends it by unmounting.
  char* args[] = {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-s"), nullptr};
  return fuse_main(4, args, &ops, nullptr);
}
