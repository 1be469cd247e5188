#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace trov::base {

// Lexical cleaning: "//" -> "/", "." dropped, ".." eats its parent, a trailing
// "/" dropped; "" becomes ".". Symbolic links are not looked at.
std::string CleanPath(std::string_view p);
// Joins with "/" and cleans; empty elements are skipped.
std::string JoinPath(std::string_view a, std::string_view b);
// Symbolic links resolved when the path exists, then cleaned; "" stays "".
std::string ResolveClean(std::string_view p);
// a equals b, or one lies below the other ("/src/app" vs "/src/application" is no match).
bool DirMatches(std::string_view a, std::string_view b);
// $HOME, or an error when it is not set.
Result<std::string> HomeDir();

// Whether name matches the whole pattern (*, ?, [...] classes, \ escapes);
// a malformed pattern is an error.
Result<bool> MatchPattern(std::string_view pattern, std::string_view name);
inline const Error ErrBadPattern("syntax error in pattern");
// Every existing path matching pattern, directory by directory in byte order
// of the names. A malformed pattern is an error before anything is read;
// missing or unreadable directories give no results.
Result<std::vector<std::string>> Glob(std::string_view pattern);

// The whole file, bytes unchanged; the error names the path.
Result<std::string> ReadFile(const std::string& path);

}  // namespace trov::base
