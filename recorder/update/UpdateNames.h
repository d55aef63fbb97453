#pragma once
// File names that a manifest may name: plain segments joined by '/', never absolute, never "."
// or "..", no back slashes or control characters. Whatever the manifest says, a file ends up
// inside the program folder.
#include <QString>
#include <optional>

namespace trv::update {

bool IsPlainRelativeName(const QString& name);

// The absolute path of name inside programFolder, after resolving every symbolic link of the
// folders on the way; nullopt when the name is not plain, when an existing folder on the way
// leads outside programFolder, or when the file itself is a symbolic link.
std::optional<QString> ResolveInside(const QString& programFolder, const QString& name);

}  // namespace trv::update
