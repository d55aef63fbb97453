// Figures for document import: A4 PDF pages to JPG at the page width that pagepress writes,
// against pdftoppm at the same size and quality; the time to the first page; peak memory for
// 30 and 300 pages (fastest of three rounds, peak over all). Prints figures; asserts nothing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DocumentFixtures.h"
#include "DocumentPages.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The defaults are also the failure result: a first page time of -1 means the line was never seen,
// and an exit code of -1 means the program did not start or was ended by a signal.
struct RunFigures {
  double seconds = 0;
  double firstPageSeconds = -1;
  long peakKb = 0;
  int exitCode = -1;
};

// Runs argv with stdout read line by line; "page 1" marks the first page.
RunFigures Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  RunFigures f;
  int out[2];
  if (pipe(out) != 0) return f;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these in the order added: the pipe becomes its stdout, its copy of the read
  // end is closed, and its stderr is discarded.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& e : extraEnv) env.push_back(e);
  std::vector<char*> envp, args;
  // Pointers are taken only once env is complete, because a later push_back could move the strings
  // and leave them dangling. The copy of argv below exists because posix_spawn wants writable char
  // pointers.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> a = argv;
  for (auto& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  // posix_spawn does not search PATH, so args[0] has to be a path to the program.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Unless the parent closes its write end, the read loop never sees end of file, even after the
  // child has exited.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return f;
  }
  std::string pending;
  char buf[4096];
  ssize_t n;
  // Draining the pipe before waiting keeps the child from blocking on a full one.
  while ((n = read(out[0], buf, sizeof buf)) > 0) {
    pending.append(buf, static_cast<size_t>(n));
    // All output is kept, so a line split over two reads is still found. The newline in the search
    // text keeps "page 10" from matching.
    if (f.firstPageSeconds < 0 && pending.find("page 1\n") != std::string::npos)
      f.firstPageSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, where getrusage would give a maximum over all
  // children so far. Linux counts ru_maxrss in kilobytes.
  wait4(pid, &status, 0, &usage);
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.peakKb = usage.ru_maxrss;
  f.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // Starting from the executable's own folder makes the default path independent of the working
  // directory.
  const std::string self = fs::canonical("/proc/self/exe").parent_path().string();
  std::string pagepress = self + "/../../bin/pagepress";
  if (argc > 1) pagepress = argv[1];
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/pagepress-bench-XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string pdftoppm = "/usr/bin/pdftoppm";

  for (int pages : {30, 300}) {
    const std::string pdf = root + "/a4-" + std::to_string(pages) + ".pdf";
    std::vector<uint32_t> colours(static_cast<size_t>(pages), 0xffffff);
    // The size is A4 in points, 1/72 inch each: 210 x 297 mm.
    if (!trv::test::WriteColourPdf(pdf, colours, 595.28, 841.89, 50)) return 1;
    const std::string data = root + "/data-" + std::to_string(pages);
    const std::string ppm = root + "/ppm-" + std::to_string(pages);
    fs::create_directories(ppm);
    // Three rounds, the two programs taking turns; the fastest round of each counts, since on a
    // shared machine every disturbance only adds time.
    RunFigures ours, theirs;
    for (int round = 0; round < 3; ++round) {
      const RunFigures a = Run({pagepress, pdf, "1"}, {"XDG_DATA_HOME=" + data, "TMPDIR=" + root});
      // A height of -1 lets pdftoppm derive it from the width, keeping the page's proportions.
      const RunFigures b =
          Run({pdftoppm, "-jpeg", "-jpegopt", "quality=90", "-scale-to-x",
               std::to_string(trv::docs::kDocumentPageWidth), "-scale-to-y", "-1", pdf, ppm + "/p"},
              {});
      // Round 0 is always taken, since the initial 0 seconds could not be beaten. Times of 2.0,
      // 1.8 and 1.9 leave 1.8 with that round's exit code, while first page and peak are carried
      // over because they are gathered over all rounds.
      if (round == 0 || a.seconds < ours.seconds) ours = RunFigures{a.seconds, ours.firstPageSeconds, ours.peakKb, a.exitCode};
      if (round == 0 || b.seconds < theirs.seconds) theirs.seconds = b.seconds;
      // The minimum is kept separately, so it may come from another round than the total. A -1
      // never replaces a real time.
      if (ours.firstPageSeconds < 0 || (a.firstPageSeconds >= 0 && a.firstPageSeconds < ours.firstPageSeconds))
        ours.firstPageSeconds = a.firstPageSeconds;
      ours.peakKb = std::max(ours.peakKb, a.peakKb);
      theirs.peakKb = std::max(theirs.peakKb, b.peakKb);
    }
    // A ratio below 1 means pagepress was faster.
    std::printf("%3d A4 pages at %d px: pagepress %.2f s (first page %.3f s, peak %.1f MB, exit %d); "
                "pdftoppm %.2f s (peak %.1f MB); ratio %.2f\n",
                pages, trv::docs::kDocumentPageWidth, ours.seconds, ours.firstPageSeconds, ours.peakKb / 1024.0,
                ours.exitCode, theirs.seconds, theirs.peakKb / 1024.0, ours.seconds / theirs.seconds);
  }
  // With an error code, a failed cleanup does not throw after the figures are printed.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
