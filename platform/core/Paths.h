#pragma once
// Per-user folders of the system. Tests point them at a temporary folder through the
// environment (TRV_CONFIG_DIR, XDG_DATA_HOME, TMPDIR).
#include <string>

namespace trv::platform {

// Folder of the settings file: $TRV_CONFIG_DIR, else $XDG_CONFIG_HOME, else ~/.config.
std::string ConfigFolder();

// Per-user data folder shared by every program of the system:
// ${XDG_DATA_HOME:-~/.local/share}/trvRecorder/ (with a trailing '/').
std::string DataFolder();

// The working folder "files/" inside DataFolder(), with a trailing '/'.
std::string FilesFolder();

// The single-instance lock of a program of the system: "<name>.lock" in DataFolder(), beside
// the working files it guards (never in a folder that other users may write).
std::string InstanceLockPath(const std::string& programName);

// The temporary folder ($TMPDIR, else /tmp), without a trailing '/'.
std::string TempRoot();

// The user's home folder.
std::string HomeFolder();

// The user's Videos folder from user-dirs.dirs, or home when there is none; trailing '/'.
std::string VideosFolder();

// mkdir -p; true when the folder exists afterwards.
bool MakeFolders(const std::string& path);

}  // namespace trv::platform
