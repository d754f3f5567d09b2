# Run by CPack (CPACK_INSTALL_SCRIPT): installs the component postgres of
# the build CPACK_ZOV_BUILD_DIR into CPack's staging folder.
set(CMAKE_INSTALL_COMPONENT postgres)
include("${CPACK_ZOV_BUILD_DIR}/cmake_install.cmake")
