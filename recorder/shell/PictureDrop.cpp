/*
 * Decides from the path's text alone, without opening the file, whether its extension is an
 * accepted one.
 */
#include "PictureDrop.h"

#include <cctype>
#include <string>

namespace trv::shell {

bool IsDroppablePicture(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Searched in the name only: "a.png/file" has its dot in the folder and is refused.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext;
  for (char ch : name.substr(dot + 1)) ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
  for (std::string_view known : {"jpg", "jpeg", "png", "gif", "bmp", "ico", "emf", "wmf"})
    if (ext == known) return true;
  return false;
}

}  // namespace trv::shell
