# Read by cpack when it runs, after the build: the package version is the
# build's own, which only the build knows.
include(${CMAKE_CURRENT_LIST_DIR}/DebianVersion.cmake)
file(READ "${CPACK_TROV_VERSION_FILE}" trov_version)
string(STRIP "${trov_version}" trov_version)
trov_debian_version("${trov_version}" CPACK_DEBIAN_PACKAGE_VERSION)
set(CPACK_PACKAGE_VERSION "${CPACK_DEBIAN_PACKAGE_VERSION}")
