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

# Directories that install() creates get the same permissions on every
# machine, whatever the umask (they end up in the packages).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# zov_split_debug(TARGET): after each link, the target's debug information
# moves into NAME.debug beside it, and the binary keeps no debug information and
# no symbol table, only a debug link to that file (name and checksum), which
# gdb, valgrind and the sanitizers' symbolizers follow. The symbol table stays
# in NAME.debug. Not in the sanitizer and fuzz builds, whose reports read the
# binary's own symbols.
function(zov_split_debug target)
    if(ZOV_SANITIZE OR ZOV_FUZZ)
        return()
    endif()
    if(NOT CMAKE_OBJCOPY)
        message(FATAL_ERROR "objcopy not found: it splits the debug information off ${target}")
    endif()
    # SOURCE_DATE_EPOCH=0: objcopy writes no time stamp into a PE header.
    set(objcopy "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0 "${CMAKE_OBJCOPY}")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${objcopy} --only-keep-debug "$<TARGET_FILE_NAME:${target}>" "$<TARGET_FILE_NAME:${target}>.debug"
        COMMAND ${objcopy} --strip-all "--add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug"
                "$<TARGET_FILE_NAME:${target}>"
        WORKING_DIRECTORY "$<TARGET_FILE_DIR:${target}>"
        VERBATIM)
endfunction()

# zov_install_binary(TARGET [DESTINATION DIR]): installs a program or shared
# library (default into bin/) with the debug file zov_split_debug made. A
# Windows DLL's import library is not installed: the host loads the module by
# name and nothing links against it.
function(zov_install_binary target)
    cmake_parse_arguments(ARG "" "DESTINATION" "" ${ARGN})
    if(NOT ARG_DESTINATION)
        set(ARG_DESTINATION "${CMAKE_INSTALL_BINDIR}")
    endif()
    install(TARGETS ${target}
        RUNTIME DESTINATION "${ARG_DESTINATION}"
        LIBRARY DESTINATION "${ARG_DESTINATION}"
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" EXCLUDE_FROM_ALL)
    if(NOT ZOV_SANITIZE AND NOT ZOV_FUZZ)
        install(FILES "$<TARGET_FILE:${target}>.debug" DESTINATION "${ARG_DESTINATION}")
    endif()
endfunction()
