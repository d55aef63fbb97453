/*
 * Saves a text by filling a temporary file and renaming it into place as the very last step.
 */
#include "AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace trv::platform {

bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
  // The same folder means the same file system, which rename needs to replace the target in one
  // step.
  std::string tmp = path + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  const char* p = text.data();
  size_t left = text.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // mkstemp makes the file 0600; the caller says what the finished file should be.
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // close comes first in the condition so that the descriptor is released after a failed write
  // too.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
  if (!ok) ::unlink(name.data());
  return ok;
}

}  // namespace trv::platform
