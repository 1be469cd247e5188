# The build's version as a Debian version of a native package: a Debian
# version may hold a hyphen only before a package revision, so the parts git
# describe adds after the release join with "+" and ".", which sort after the
# release itself: 0.3.0-12-gabc1234-dirty becomes 0.3.0+12.gabc1234.dirty.
function(trov_debian_version version out)
  string(REGEX MATCH "^[0-9][^-]*" release "${version}")
  if(release STREQUAL "")
    set(release "0")
  endif()
  string(LENGTH "${release}" len)
  string(SUBSTRING "${version}" ${len} -1 rest)
  string(REGEX REPLACE "^-" "+" rest "${rest}")
  string(REPLACE "-" "." rest "${rest}")
  set(${out} "${release}${rest}" PARENT_SCOPE)
endfunction()
