#include "SettingsUnit.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "Paths.h"

namespace trv {
namespace {

constexpr std::string_view kSection = "trv_recorder";

// Serialises read-modify-write inside the process; the flock below does it across processes
// (the main program and the updater share the file).
std::mutex& StoreLock() {
  static std::mutex lock;
  return lock;
}

class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x < 0x80 && y < 0x80) {
      if (std::tolower(x) != std::tolower(y)) return false;
    } else if (x != y) {
      return false;
    }
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A section header "[name]" gives name; anything else gives nullopt-like empty + false.
bool SectionName(std::string_view line, std::string_view& name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  name = Trim(line.substr(1, line.size() - 2));
  return true;
}

bool KeyOfLine(std::string_view line, std::string_view& key, std::string_view& value) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  // The profile reader drops one pair of surrounding double quotes.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return !key.empty();
}

bool FindValue(std::string_view text, std::string_view key, std::string& value) {
  bool inSection = false;
  for (std::string_view line : SplitLines(text)) {
    std::string_view name;
    if (SectionName(line, name)) {
      inSection = SameKey(name, kSection);
      continue;
    }
    std::string_view k, v;
    if (inSection && KeyOfLine(line, k, v) && SameKey(k, key)) {
      value.assign(v);
      return true;
    }
  }
  return false;
}

std::string WithValue(std::string_view text, std::string_view key, std::string_view value) {
  std::vector<std::string_view> lines = SplitLines(text);
  std::string out;
  out.reserve(text.size() + key.size() + value.size() + 32);
  bool inSection = false, sectionSeen = false, written = false;
  auto emitPair = [&] {
    out.append(key).append("=").append(value).append("\n");
    written = true;
  };
  for (std::string_view line : lines) {
    std::string_view name;
    if (SectionName(line, name)) {
      if (inSection && !written) emitPair();
      inSection = SameKey(name, kSection);
      sectionSeen = sectionSeen || inSection;
      out.append(line).append("\n");
      continue;
    }
    std::string_view k, v;
    if (inSection && KeyOfLine(line, k, v) && SameKey(k, key)) {
      if (!written) emitPair();  // a duplicate later line of the same key is dropped
      continue;
    }
    out.append(line).append("\n");
  }
  if (!written) {
    if (!sectionSeen) out.append("[").append(kSection).append("]\n");
    emitPair();
  }
  return out;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string SettingsPath() { return platform::ConfigFolder() + "/trvOnline.ini"; }

std::string ReadSetting(std::string_view key, std::string_view def) {
  std::lock_guard guard(StoreLock());
  std::string text, value;
  if (ReadWholeFile(SettingsPath(), text) && FindValue(text, key, value)) return value;
  return std::string(def);
}

bool WriteSetting(std::string_view key, std::string_view value) {
  key = Trim(key);
  if (key.empty() || HasLineBreak(key) || HasLineBreak(value) || key.find_first_of("=[") != std::string_view::npos)
    return false;
  std::lock_guard guard(StoreLock());
  const std::string path = SettingsPath();
  if (!platform::MakeFolders(platform::ConfigFolder())) return false;
  FileLock crossProcess(path + ".lock");
  std::string text;
  ReadWholeFile(path, text);
  return platform::WriteFileAtomically(path, WithValue(text, key, value), 0600);
}

int32_t ParseIntDef(std::string_view text, int32_t def) {
  text = Trim(text);
  if (text.empty()) return def;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return def;
  int64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return def;
    v = v * base + d;
    if (v > (int64_t{1} << 32)) return def;
  }
  if (negative) v = -v;
  if (base == 16 && !negative && v > INT32_MAX && v <= UINT32_MAX) return static_cast<int32_t>(static_cast<uint32_t>(v));
  if (v < INT32_MIN || v > INT32_MAX) return def;
  return static_cast<int32_t>(v);
}

int32_t ReadSettingInt(std::string_view key, int32_t def) { return ParseIntDef(ReadSetting(key, ""), def); }

bool ReadSettingFlag(std::string_view key, std::string_view def) { return ReadSetting(key, def) == "1"; }

bool ReadSettingFlagUnlessZero(std::string_view key, std::string_view def) { return ReadSetting(key, def) != "0"; }

int32_t ClampSettingInt(std::string_view text, int32_t def, int32_t lo, int32_t hi) {
  // A number too long for 32 bits is still a number: its sign says which end it is clamped to.
  std::string_view digits = Trim(text);
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.size() > 10 && digits.find_first_not_of("0123456789") == std::string_view::npos)
    return negative ? lo : hi;
  return std::clamp(ParseIntDef(text, def), lo, hi);
}

int32_t ReadCanvasSizeWidth() { return ClampSettingInt(ReadSetting(keys::CanvasSizeWidth), 1100, 1, kMaxCanvasSide); }
int32_t ReadCanvasSizeHeight() { return ClampSettingInt(ReadSetting(keys::CanvasSizeHeight), 620, 1, kMaxCanvasSide); }
int32_t ReadScreenFPS() { return ClampSettingInt(ReadSetting(keys::ScreenFPS), 20, 1, 60); }
int32_t ReadCameraFPS() { return ClampSettingInt(ReadSetting(keys::CameraFPS), 20, 1, 60); }
int32_t ReadKeyFrameInterval() { return ClampSettingInt(ReadSetting(keys::KeyFrameInterval), 12, 1, 60); }
int32_t ReadMasterAlpha() { return ClampSettingInt(ReadSetting(keys::MasterAlpha), 255, 1, 255); }

bool DocWritePathOn(std::string_view value) { return value != "0"; }
bool ReadDocWritePath() { return DocWritePathOn(ReadSetting(keys::DocWritePath, "1")); }

int32_t ReadCanvasBGColor() {
  int32_t c = ReadSettingInt(keys::CanvasBGColor, 39);
  return c == 39 ? 16777215 : c;
}

std::string ReadCursorDefault() { return ReadSetting(keys::CursorDefault, "3"); }

uint8_t ReadPenSize() {
  return static_cast<uint8_t>(std::clamp(ReadSettingInt(keys::PenSize, kDefaultPenSize), 1, 255));
}

int32_t ReadPenColor() { return ReadSettingInt(keys::PenColor, kDefaultPenColor); }

}  // namespace trv
