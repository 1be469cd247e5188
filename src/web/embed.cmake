# Writes the viewer's built-in files into a C++ header, so the program serves
# them from memory and never looks for them on disk.
#   cmake -DROOT=<dir> -DOUT=<header> -DFILES=<path;path...> -P embed.cmake
# Each path is relative to ROOT and becomes the file's name inside the program.
set(body "")
foreach(rel IN LISTS FILES)
  file(READ "${ROOT}/${rel}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  # Every byte as a \xNN escape: no content can end the literal early.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(APPEND body "    {\"${rel}\", std::string_view(\"${escaped}\", ${size})},\n")
endforeach()
set(text "// Generated from src/web by embed.cmake; do not edit.
#pragma once

#include <string_view>

namespace trov::web {

struct Asset {
  std::string_view path;
  std::string_view content;
};

inline constexpr Asset kAssets[] = {
${body}};

}  // namespace trov::web
")
# Rewriting an unchanged header would rebuild everything that includes it.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
