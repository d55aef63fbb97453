#pragma once
// Replacing a file so that readers see either the old or the whole new contents, never a part.
#include <string>
#include <sys/types.h>

namespace trv::platform {

// Writes text to a fresh temporary file beside path, gives it the permissions mode, syncs it to
// disk and renames it over path. False (and path untouched, no temporary left) on any failure.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode);

}  // namespace trv::platform
