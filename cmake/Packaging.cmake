# What an installation and a package hold besides the programs (each program's
# own CMakeLists.txt installs it with zov_install_binary), and the packages:
# a ZIP for Windows, a .tar.gz for Linux (scripts/package builds both).
#
# A new component hooks in with its own install() rules (zov_install_binary for
# a program or shared library, after zov_split_debug); CPack packs everything
# installed, so nothing here changes.

install(DIRECTORY "${CMAKE_SOURCE_DIR}/data/ZOVHELP" DESTINATION "${ZOV_INSTALL_LIBRARYDIR}")
install(FILES "${CMAKE_SOURCE_DIR}/README.md" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
install(DIRECTORY "${CMAKE_SOURCE_DIR}/docs/" DESTINATION "${CMAKE_INSTALL_DOCDIR}/docs")
install(FILES "${CMAKE_SOURCE_DIR}/examples/customers.csv" DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")

set(CPACK_PACKAGE_NAME "zovwufzs")
set(CPACK_PACKAGE_VENDOR "${ZOV_COMPANY}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "US geography code functions for the analytics host, with the zovrun runner")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
if(WIN32)
    set(CPACK_SYSTEM_NAME "windows-x64")
    set(CPACK_ZOV_ARCHIVE "zip")
else()
    set(CPACK_SYSTEM_NAME "linux-x86_64")
    set(CPACK_ZOV_ARCHIVE "tar.gz")
endif()
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_SOURCE_GENERATOR "")
# One plain installation, as `cmake --install` makes it: the install
# components outside it (EXCLUDE_FROM_ALL: the Python package and the
# PostgreSQL extension, which have packages of their own) stay out.
set(CPACK_MONOLITHIC_INSTALL ON)
# CPack installs the files into a staging folder; cmake/PackageArchive.cmake
# writes the archive (reproducibly), with README.md and SHA256SUMS at its top.
set(CPACK_GENERATOR "External")
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT "${CMAKE_SOURCE_DIR}/cmake/PackageArchive.cmake")
set(CPACK_ZOV_BUILD_TIME "${ZOV_BUILD_TIME}")
set(CPACK_ZOV_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
# NAME.sha256 beside each package.
set(CPACK_PACKAGE_CHECKSUM "SHA256")
include(CPack)
