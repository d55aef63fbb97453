// The settings file (trvOnline.ini, which the user or another program may edit) fed arbitrary
// bytes through the real store: reading never crashes, and a value written then reads back as
// written while every other key keeps its value.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "SettingsUnit.h"

namespace {

std::string Folder() {
  static const std::string folder = [] {
    char templ[] = "/tmp/trvfuzz-settings-XXXXXX";
    const char* made = mkdtemp(templ);
    if (!made) abort();
    setenv("TRV_CONFIG_DIR", made, 1);
    return std::string(made);
  }();
  return folder;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile(Folder() + "/trvOnline.ini", data, size);
  const char* keys[] = {"PenSize", "penColor", "UpdateServer", "CanvasSizeWidth", "Win7BasicColorMode"};
  std::string before[5];
  for (int i = 0; i < 5; ++i) before[i] = trv::ReadSetting(keys[i], "\x01" "default");
  (void)trv::ReadCanvasSizeWidth();
  (void)trv::ReadPenColor();
  (void)trv::ReadCanvasBGColor();
  if (!trv::WriteSetting("PenSize", "7")) abort();
  if (trv::ReadSetting("PenSize") != "7") __builtin_trap();
  for (int i = 1; i < 5; ++i)
    if (trv::ReadSetting(keys[i], "\x01" "default") != before[i]) __builtin_trap();
  return 0;
}
