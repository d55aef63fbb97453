/*
 * Reads and writes the [trv_recorder] section of an ini file that several processes share.
 * ReadSetting() first calls Sync(), which checks the file's stamp against the copy in Store and
 * reparses only when the text differs. WriteSetting() rereads the file under a cross-process lock,
 * changes one key and adopts the result as the new copy. Both collect the keys whose values
 * changed and announce them after releasing the store's lock, so listeners may use settings
 * themselves. The typed readers at the end add defaults and ranges.
 */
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
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AtomicFile.h"
#include "Paths.h"

namespace trv {
namespace {

constexpr std::string_view kSection = "trv_recorder";

// Who the file on disk is: a write by any process through WriteSetting() replaces it (a new
// inode); an edit in place changes its size or times.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileStamp StampOf(const std::string& path) {
  FileStamp s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

// File times are coarse (a few milliseconds, a second on some file systems): a file changed
// within that time may change again without a new stamp, so its text is compared as well.
bool RecentlyChanged(const FileStamp& s) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A file time in the future gives a negative difference and counts as recent too, so the text is
  // then compared at each read.
  return s.exists && (now.tv_sec - s.mtime.tv_sec < 3 || now.tv_sec - s.ctime.tv_sec < 3);
}

struct StoredValue {
  std::string key;  // as the file spells it
  std::string value;
};
using Values = std::unordered_map<std::string, StoredValue>;  // by the key in ASCII lower case

// The in-memory copy of the file. Serialises read-modify-write inside the process; the flock
// below does it across processes (the main program and the updater share the file).
struct Store {
  std::mutex lock;
  bool loaded = false;
  std::string path;
  FileStamp stamp;
  std::string text;
  Values values;
  uint64_t parses = 0;
  uint64_t reads = 0;
};

Store& TheStore() {
  static Store store;
  return store;
}

struct Listeners {
  std::recursive_mutex lock;  // held while listeners run, so that unsubscribing waits for them
  int nextId = 1;
  std::map<int, SettingsListener> byId;
};

Listeners& TheListeners() {
  static Listeners listeners;
  return listeners;
}

// A listener that calls ReadSetting() takes the store's lock while the listeners' lock is held.
// Callers must therefore have released the store's lock, or the thread would block on itself.
void Announce(const std::vector<std::string>& changedKeys) {
  if (changedKeys.empty()) return;
  Listeners& l = TheListeners();
  std::lock_guard guard(l.lock);
  // A listener may unsubscribe itself or others; walk a copy of the ids.
  std::vector<int> ids;
  for (const auto& [id, fn] : l.byId) ids.push_back(id);
  for (int id : ids)
    for (const std::string& key : changedKeys) {
      // Looked up afresh for each key, because the listener may have removed this id while
      // handling the previous one.
      auto it = l.byId.find(id);
      if (it == l.byId.end()) break;
      // The copy keeps the function alive if it unsubscribes itself during the call.
      SettingsListener fn = it->second;
      fn(key);
    }
}

// Holds an exclusive flock for the object's lifetime; the constructor blocks while another process
// has it.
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

// Folds the case of ASCII letters only; other bytes must match exactly. LowerAscii() has to fold
// the same way, or WithValue() and the lookup in Store would disagree on which key is meant.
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

// The pieces point into text, which must outlive them. A final line break adds no empty line:
// "a\n\nb\n" gives "a", "" and "b".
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
  // The first '=' divides the line, so the value may contain more: k = "a=b" gives the key k and
  // the value a=b.
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  // The profile reader drops one pair of surrounding double quotes.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return !key.empty();
}

// Returns text with key set to value and the other lines kept in order. Setting B to 2 in the
// lines "[trv_recorder]", "A=1", "[x]" puts "B=2" between the last two.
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
      // The section ends without the key having been met, so the pair goes in before the next
      // header is copied.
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
  // Either the section does not exist or the text ended inside it, since leaving it would have
  // written the pair. Appending therefore lands in the right section both times.
  if (!written) {
    if (!sectionSeen) out.append("[").append(kSection).append("]\n");
    emitPair();
  }
  return out;
}

std::string LowerAscii(std::string_view key) {
  std::string out(key);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Every key of the section; the first line of a key wins.
Values ParseValues(std::string_view text) {
  Values values;
  bool inSection = false;
  for (std::string_view line : SplitLines(text)) {
    std::string_view name;
    if (SectionName(line, name)) {
      inSection = SameKey(name, kSection);
      continue;
    }
    std::string_view k, v;
    if (inSection && KeyOfLine(line, k, v)) values.try_emplace(LowerAscii(k), StoredValue{std::string(k), std::string(v)});
  }
  return values;
}

// Collects keys that are new, altered or gone, in the spelling the file uses. That may differ in
// case from the name a listener knows; a change of spelling alone is not reported.
void AppendChangedKeys(const Values& before, const Values& after, std::vector<std::string>& changed) {
  for (const auto& [lower, v] : after) {
    auto it = before.find(lower);
    if (it == before.end() || it->second.value != v.value) changed.push_back(v.key);
  }
  for (const auto& [lower, v] : before)
    if (!after.contains(lower)) changed.push_back(v.key);
}

// Takes text as the store's copy of the file; the keys whose values differ from the old copy go
// to changed (none for the first copy of a file).
void Adopt(Store& s, const std::string& path, const FileStamp& stamp, std::string text,
           std::vector<std::string>& changed) {
  const bool sameFile = s.loaded && s.path == path;
  // Updated even when the text is the same, so that a file merely touched is not reread on every
  // later call.
  s.stamp = stamp;
  if (sameFile && text == s.text) return;
  Values values = ParseValues(text);
  ++s.parses;
  if (sameFile) AppendChangedKeys(s.values, values, changed);
  s.loaded = true;
  s.path = path;
  s.text = std::move(text);
  s.values = std::move(values);
}

// Brings the copy up to date with the file; called with the store locked.
void Sync(Store& s, std::vector<std::string>& changed) {
  const std::string path = SettingsPath();
  // Taken before the text is read: a change in between leaves the older stamp here, and the next
  // Sync() sees the difference. A stamp taken afterwards could hide that change.
  const FileStamp stamp = StampOf(path);
  if (s.loaded && s.path == path && s.stamp == stamp && !RecentlyChanged(stamp)) return;
  std::string text;
  if (stamp.exists) ReadWholeFile(path, text);
  Adopt(s, path, stamp, std::move(text), changed);
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string SettingsPath() { return platform::ConfigFolder() + "/trvOnline.ini"; }

// def is used only when the key is absent; a key stored with nothing after its '=' gives an empty
// text.
std::string ReadSetting(std::string_view key, std::string_view def) {
  std::vector<std::string> changed;
  std::string value(def);
  {
    Store& s = TheStore();
    std::lock_guard guard(s.lock);
    ++s.reads;
    Sync(s, changed);
    if (auto it = s.values.find(LowerAscii(key)); it != s.values.end()) value = it->second.value;
  }
  Announce(changed);
  return value;
}

// Lets listeners hear of another process's write without a key being read; the read count does not
// grow.
void RefreshSettings() {
  std::vector<std::string> changed;
  {
    Store& s = TheStore();
    std::lock_guard guard(s.lock);
    Sync(s, changed);
  }
  Announce(changed);
}

uint64_t SettingsParseCount() {
  Store& s = TheStore();
  std::lock_guard guard(s.lock);
  return s.parses;
}

uint64_t SettingsReadCount() {
  Store& s = TheStore();
  std::lock_guard guard(s.lock);
  return s.reads;
}

int SubscribeSettings(SettingsListener listener) {
  Listeners& l = TheListeners();
  std::lock_guard guard(l.lock);
  const int id = l.nextId++;
  l.byId.emplace(id, std::move(listener));
  return id;
}

// Waits while listeners run on another thread, after which this id is not called again. From
// inside a listener it returns at once, because the mutex is recursive.
void UnsubscribeSettings(int id) {
  Listeners& l = TheListeners();
  std::lock_guard guard(l.lock);
  l.byId.erase(id);
}

bool WriteSetting(std::string_view key, std::string_view value) {
  key = Trim(key);
  // A line break would split the pair, '=' would end the key early and '[' could turn the line
  // into a section header.
  if (key.empty() || HasLineBreak(key) || HasLineBreak(value) || key.find_first_of("=[") != std::string_view::npos)
    return false;
  std::vector<std::string> changed;
  {
    Store& s = TheStore();
    std::lock_guard guard(s.lock);
    const std::string path = SettingsPath();
    if (!platform::MakeFolders(platform::ConfigFolder())) return false;
    // The lock has a file of its own because the atomic write replaces the settings file, and a
    // lock on that would stay with the old inode. The folder must exist before the lock file can
    // be created.
    FileLock crossProcess(path + ".lock");
    // The file as it is now, with what other processes wrote since the last read.
    std::string text;
    ReadWholeFile(path, text);
    std::string next = WithValue(text, key, value);
    if (!platform::WriteFileAtomically(path, next, 0600)) return false;
    const bool firstCopy = !s.loaded || s.path != path;
    // Still under both locks, so the stamp belongs to the text just written and not to a later
    // write by a process using the same lock. Keys that others changed since the last read are
    // announced along with this one.
    Adopt(s, path, StampOf(path), std::move(next), changed);
    // Adopt() reports nothing for a first copy, so the written key is added here.
    if (firstCopy) changed.emplace_back(key);
  }
  Announce(changed);
  return true;
}

// Takes one optional sign, then decimal digits, or hexadecimal ones after "$" or "0x". A wrong
// character anywhere gives def, not the digits before it: "12px" is def, not 12.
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
    // Checked after each digit, so v cannot overflow int64_t however long the text is.
    if (v > (int64_t{1} << 32)) return def;
  }
  if (negative) v = -v;
  // Unsigned hexadecimal is taken as a 32-bit pattern: "$FFFFFFFF" gives -1, whereas the decimal
  // "4294967295" gives def.
  if (base == 16 && !negative && v > INT32_MAX && v <= UINT32_MAX) return static_cast<int32_t>(static_cast<uint32_t>(v));
  if (v < INT32_MIN || v > INT32_MAX) return def;
  return static_cast<int32_t>(v);
}

int32_t ReadSettingInt(std::string_view key, int32_t def) { return ParseIntDef(ReadSetting(key, ""), def); }

// Only the exact text "1" is on; "2" or "true" is off here but on in ReadSettingFlagUnlessZero().
bool ReadSettingFlag(std::string_view key, std::string_view def) { return ReadSetting(key, def) == "1"; }

bool ReadSettingFlagUnlessZero(std::string_view key, std::string_view def) { return ReadSetting(key, def) != "0"; }

// Text that is no number gives def, which is clamped as well. With the limits of ReadScreenFPS(),
// "75" gives 60, "0" gives 1 and "abc" gives 20.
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
  // A missing value and a stored 39 both become 16777215, which is 0xFFFFFF, white.
  return c == 39 ? 16777215 : c;
}

std::string ReadCursorDefault() { return ReadSetting(keys::CursorDefault, "3"); }

uint8_t ReadPenSize() {
  // Clamped before the cast, since a stored 300 would otherwise wrap to 44 instead of becoming
  // 255.
  return static_cast<uint8_t>(std::clamp(ReadSettingInt(keys::PenSize, kDefaultPenSize), 1, 255));
}

int32_t ReadPenColor() { return ReadSettingInt(keys::PenColor, kDefaultPenColor); }

}  // namespace trv
