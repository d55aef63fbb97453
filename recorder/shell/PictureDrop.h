#pragma once
// Which dropped files become picture objects.
#include <string_view>

namespace trv::shell {

// True when the file name (the part after the last '/') ends in one of .jpg .jpeg .bmp .ico
// .emf .wmf, compared without regard to case. A name without an extension is refused.
bool IsDroppablePicture(std::string_view path);

}  // namespace trv::shell
