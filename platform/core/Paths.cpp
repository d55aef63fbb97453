/*
 * Works out the per-user folders from the environment anew on each call, so a changed variable
 * counts at once and an empty one counts as unset. MakeFolders is what creates folders; DataFolder
 * and the paths built on it may name ones that do not exist yet.
 */
#include "Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace trv::platform {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s.push_back('/');
  return s;
}

}  // namespace

std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  // Without HOME, the account database still knows the folder.
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
  return "/tmp";
}

std::string ConfigFolder() {
  std::string dir = Env("TRV_CONFIG_DIR");
  if (dir.empty()) dir = Env("XDG_CONFIG_HOME");
  if (dir.empty()) dir = HomeFolder() + "/.config";
  return dir;
}

std::string DataFolder() {
  std::string dir = Env("XDG_DATA_HOME");
  if (dir.empty()) dir = HomeFolder() + "/.local/share";
  return WithSlash(dir) + "trvRecorder/";
}

std::string FilesFolder() { return DataFolder() + "files/"; }

std::string InstanceLockPath(const std::string& programName) { return DataFolder() + programName + ".lock"; }

std::string TempRoot() {
  std::string dir = Env("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string VideosFolder() {
  const std::string home = HomeFolder();
  std::string configHome = Env("XDG_CONFIG_HOME");
  if (configHome.empty()) configHome = home + "/.config";
  // user-dirs.dirs lines look like: XDG_VIDEOS_DIR="$HOME/Videos"
  std::ifstream in(configHome + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_VIDEOS_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (!value.empty() && value.back() == '"') value.pop_back();
    // With home /home/me, $HOME/Videos becomes /home/me/Videos; 5 is the length of "$HOME".
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    std::error_code ec;
    // An entry that is home itself or not an existing folder is passed over, so that ~/Videos gets
    // its turn below.
    if (!value.empty() && value != home && std::filesystem::is_directory(value, ec)) return WithSlash(value);
  }
  std::error_code ec;
  if (std::filesystem::is_directory(home + "/Videos", ec)) return home + "/Videos/";
  return WithSlash(home);
}

bool MakeFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // Asked of the disk, because create_directories also returns false for a folder that was already
  // there.
  return std::filesystem::is_directory(path, ec);
}

}  // namespace trv::platform
