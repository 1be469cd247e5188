# Writes the build's version into OUT (a C++ source) and OUT_TEXT, touching
# neither when the version is unchanged, so a build that changed nothing
# rebuilds nothing.
#   -DSOURCE_DIR=... -DPROJECT_VERSION=... -DOUT=... -DOUT_TEXT=...
#
# From a clone: git describe against the release tags (v1.2.3), without the
# "v": "0.3.0-12-gabc1234", "-dirty" with uncommitted changes. A clone without
# release tags gives the project version and the commit: "0.1.0-gabc1234".
# Anything else (a source archive) gives the project version.
set(version "${PROJECT_VERSION}")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Only the project's own clone: a source archive unpacked inside some other
  # repository must not take that repository's history for its own.
  if(rc EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" src)
  endif()
  if(rc EQUAL 0 AND top STREQUAL src)
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --tags --match "v[0-9]*" --dirty
                    OUTPUT_VARIABLE described RESULT_VARIABLE rc ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0)
      string(REGEX REPLACE "^v" "" version "${described}")
    else()
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --always --abbrev=7 --dirty
                      OUTPUT_VARIABLE described RESULT_VARIABLE rc ERROR_QUIET
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(rc EQUAL 0)
        set(version "${PROJECT_VERSION}-g${described}")
      endif()
    endif()
  endif()
endif()

set(source "#include <string_view>\n\nstd::string_view BuildVersion() { return \"${version}\"; }\n")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL source)
  file(WRITE "${OUT}" "${source}")
endif()
set(old "")
if(EXISTS "${OUT_TEXT}")
  file(READ "${OUT_TEXT}" old)
endif()
if(NOT old STREQUAL "${version}\n")
  file(WRITE "${OUT_TEXT}" "${version}\n")
endif()
