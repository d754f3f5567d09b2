# Install layout, shared by the install rules, the packages and the build tree:
#
#   bin/                      the module (zovwufzs.dll or libzovwufzs.so), zovrun,
#                             and each one's separate debug file (NAME.debug)
#   share/zovwufzs/ZOVHELP/   the data library: ZIPMIL.csv and ZIPMIL.index
#   share/doc/zovwufzs/       README.md and docs/
#
# The programs find the data library relative to their own file
# (refhost/library_location.h), through the relative paths computed here, so
# no absolute path of the build machine is compiled in. The build tree mirrors
# the layout: build/<preset>/bin beside build/<preset>/share/zovwufzs.
include(GNUInstallDirs)

set(ZOV_INSTALL_LIBRARYDIR "${CMAKE_INSTALL_DATADIR}/zovwufzs")
file(RELATIVE_PATH ZOV_LIBRARY_FROM_BINDIR "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${ZOV_INSTALL_LIBRARYDIR}")
file(RELATIVE_PATH ZOV_LIBRARY_FROM_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}"
     "${CMAKE_INSTALL_PREFIX}/${ZOV_INSTALL_LIBRARYDIR}")

# The data library in the build tree, where the built programs look for it.
cmake_path(ABSOLUTE_PATH ZOV_LIBRARY_FROM_BINDIR BASE_DIRECTORY "${CMAKE_BINARY_DIR}/bin"
           NORMALIZE OUTPUT_VARIABLE ZOV_BUILD_LIBRARY_ROOT)
file(GLOB ZOV_DATA_FILES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/data/ZOVHELP/*")
foreach(file ${ZOV_DATA_FILES})
    get_filename_component(name "${file}" NAME)
    configure_file("${file}" "${ZOV_BUILD_LIBRARY_ROOT}/ZOVHELP/${name}" COPYONLY)
endforeach()
