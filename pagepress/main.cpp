// pagepress: turns one document into JPG page pictures in the import folder.
//
//   pagepress DOCUMENT [PAGE-NAME-PREFIX]
//
// Page 1 is PREFIX.jpg, page N is PREFIX(N).jpg, with "PPT" in front of the prefix for a
// PowerPoint document. The import folder is emptied first. Progress goes to stdout ("limited T"
// when the document holds T pages, more than are converted; "pages N" once the number of pages to
// convert is known; "page K" after each page); a failure prints its message to stderr and ends
// with its code (see README.md). SIGTERM ends the work soon, also inside a page that takes long
// to draw. No argument is read as an option.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "DocumentConverter.h"
#include "DocumentPages.h"
#include "Paths.h"

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnTerminate(int) { g_stop.store(true); }

int Fail(int code, const std::string& document) {
  const std::string message = trv::docs::FailureMessage(code, document) + "\n";
  std::fputs(message.c_str(), stderr);
  return code;
}

// Serialises imports: each run empties the folder that another run would be writing.
class ImportLock {
 public:
  explicit ImportLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~ImportLock() {
    if (fd_ >= 0) close(fd_);
  }
  ImportLock(const ImportLock&) = delete;
  ImportLock& operator=(const ImportLock&) = delete;
  bool TryAcquire() { return fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace trv::docs;
  const std::string document = argc > 1 ? argv[1] : "";
  const std::string prefix = argc > 2 ? argv[2] : "";
  std::error_code ec;
  if (document.empty() || !std::filesystem::is_regular_file(document, ec)) return kNoDocument;
  if (!IsValidPagePrefix(prefix)) return Fail(kBadPrefix, document);

  struct sigaction sa {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  // Qt sees only the program name: no argument of ours may be taken for one of its options.
  static int qtArgc = 1;
  static char* qtArgv[] = {argv[0], nullptr};
  QCoreApplication app(qtArgc, qtArgv);

  const std::string folder = ImportFolder();
  if (!trv::platform::MakeFolders(trv::platform::FilesFolder())) return Fail(kWriteFailed, document);
  ImportLock lock(trv::platform::FilesFolder() + "toravel_t.lock");
  if (!lock.TryAcquire()) return Fail(kImportBusy, document);
  std::filesystem::remove_all(folder, ec);
  if (!trv::platform::MakeFolders(folder)) return Fail(kWriteFailed, document);

  ConvertRequest request;
  request.document = document;
  request.prefix = prefix;
  request.folder = folder;
  request.stop = &g_stop;
  request.onPageLimit = [](int n) { std::printf("limited %d\n", n), std::fflush(stdout); };
  request.onPageCount = [](int n) { std::printf("pages %d\n", n), std::fflush(stdout); };
  request.onPageWritten = [](int k) { std::printf("page %d\n", k), std::fflush(stdout); };
  const ConvertResult result = ConvertDocument(request);
  if (result.code == kStopped) return kStopped;
  if (result.code != kPagesWritten) return Fail(result.code, document);
  return kPagesWritten;
}
