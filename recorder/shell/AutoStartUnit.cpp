/*
 * Adds or removes the desktop entry that starts the program with the session. SetAutoStart checks
 * the program path, creates the folder, builds the text and replaces the file in one step. The
 * path is escaped differently for Exec and TryExec, as the two keys are read by different rules.
 */
#include "AutoStartUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "AtomicFile.h"
#include "Paths.h"

namespace trv::shell {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string AutoStartFolder() {
  std::string base = Env("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules say.
  if (base.empty() || base.front() != '/') base = platform::HomeFolder() + "/.config";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/autostart";
}

std::string AutoStartFilePath() { return AutoStartFolder() + "/trvRecorder.desktop"; }

// Two passes, in this order: the first escapes for the quoted argument, the second for the
// desktop-file string. A $ becomes \$ and then \\$, and a single backslash ends up as four.
std::string DesktopExecArgument(const std::string& program) {
  std::string quoted;
  for (char c : program) {
    if (c == '\\') quoted += "\\\\";
    else if (c == '"' || c == '`' || c == '$') quoted += '\\', quoted += c;
    else quoted += c;
  }
  std::string value = "\"";
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value + "\"";
}

std::string AutoStartEntryText(const std::string& program) {
  std::string tryExec;
  // TryExec is a plain string, not a command line, so it gets the backslash doubling but no quotes
  // and no doubled %.
  for (char c : program) tryExec += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=Mirevo\n"
         "GenericName=Lesson Recorder\n"
         "GenericName[zh_CN]=微课录制\n"
         "Comment=Whiteboard for preparing and recording video lessons\n"
         "Comment[zh_CN]=备课、板书并录制微课视频\n"
         "Exec=" + DesktopExecArgument(program) + "\n"
         "TryExec=" + tryExec + "\n"
         "Icon=trvRecorder\n"
         "Terminal=false\n";
}

bool SetAutoStart(bool on, const std::string& program) {
  const std::string path = AutoStartFilePath();
  if (!on) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  if (program.empty() || program.front() != '/' ||
      program.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    return false;
  if (!platform::MakeFolders(AutoStartFolder())) return false;
  // A launcher is readable like any other desktop entry.
  return platform::WriteFileAtomically(path, AutoStartEntryText(program), 0644);
}

bool AutoStartEntryExists() {
  struct stat st {};
  return ::stat(AutoStartFilePath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace trv::shell
