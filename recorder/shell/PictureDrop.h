#pragma once
// Which dropped files become picture objects.
#include <string_view>

namespace trv::shell {

// True when the file name (the part after the last '/') ends in one of .jpg .jpeg .png .gif .bmp
// .ico .emf .wmf, compared without regard to case (metafiles are taken so that the picture unit
// can say why it refuses them). A name without an extension is refused.
bool IsDroppablePicture(std::string_view path);

}  // namespace trv::shell
