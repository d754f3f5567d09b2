# Reproducible binaries: the same source and the same build time
# (SOURCE_DATE_EPOCH, cmake/BuildValues.cmake) give the same bytes for the
# module, zovrun and the packages, whatever folders the source and the build
# are in.
# - File names the compiler writes (debug information, __FILE__) are relative
#   to the source root: the source folder becomes "." and the build folder
#   "./build", whatever their real names. The last map given wins, so a build
#   folder inside the source folder is mapped as the build folder.
# - The Windows linker writes no time stamp into the image (the PE header and
#   the export directory carry 0); objcopy, which rewrites the header when the
#   debug information is split off, is told the same (zov_split_debug).
# - Archive order, times and owners: cmake/PackageStage.cmake and CPack.
set(ZOV_PREFIX_MAPS
    "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=."
    "-ffile-prefix-map=${CMAKE_BINARY_DIR}=./build")
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${ZOV_PREFIX_MAPS}>")
# Whole-module optimisation compiles again at link time.
add_link_options(${ZOV_PREFIX_MAPS})
if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
endif()
