#pragma once
// Start with the session: an XDG autostart entry, trvRecorder.desktop in
// ${XDG_CONFIG_HOME:-~/.config}/autostart, naming the program by its absolute path.
#include <string>

namespace trv::shell {

// The autostart folder, without a trailing '/'.
std::string AutoStartFolder();
// The entry's full path.
std::string AutoStartFilePath();

// One Exec argument for program: double-quoted, with \ " ` $ escaped inside the quotes, every
// backslash then doubled for the desktop-file string, and % doubled.
std::string DesktopExecArgument(const std::string& program);

// The entry's text for program (an absolute path).
std::string AutoStartEntryText(const std::string& program);

// Writes the entry (temporary file, then rename) when on, removes it when off. program must be
// an absolute path without line breaks; false when it is not or the file cannot be written or
// removed. Removing an entry that is not there succeeds.
bool SetAutoStart(bool on, const std::string& program);

// True when the entry exists.
bool AutoStartEntryExists();

}  // namespace trv::shell
