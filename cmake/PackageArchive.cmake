# Writes a package from the files CPack has staged (the External generator,
# cmake/Packaging.cmake): a .tar.gz on Linux, a ZIP for Windows. The archive
# is reproducible: the same staged files give the same bytes on any machine,
# in any folder, as any user.
# - README.md also at the top of the package, where a user looks first;
#   SHA256SUMS at the top: the SHA-256 of every other file, sorted by path, in
#   the form `sha256sum -c SHA256SUMS` checks.
# - Entries in byte order of their paths, all dated at the build time
#   (SOURCE_DATE_EPOCH when set), owned by 0:0 with no user names, modes from
#   the install rules; gzip without its own name or time; ZIP entries without
#   the extra fields that carry owners and access times, in UTC.
# GNU tar, gzip and Info-ZIP's zip write the archives: CMake's own archive
# writer (3.25) records the packager's user names, the gzip time and access
# times in ZIP entries, and its entry order follows the file system.
cmake_minimum_required(VERSION 3.25)

set(name "${CPACK_PACKAGE_FILE_NAME}")
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT IS_DIRECTORY "${stage}")
    message(FATAL_ERROR "PackageArchive: no staged files at '${stage}'")
endif()

# The package's top folder, NAME/, holds the staged tree.
set(work "${CPACK_TOPLEVEL_DIRECTORY}/archive")
set(top "${work}/${name}")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
file(COPY "${stage}/" DESTINATION "${top}" USE_SOURCE_PERMISSIONS)

file(COPY_FILE "${top}/${CPACK_ZOV_DOCDIR}/README.md" "${top}/README.md")

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${top}" "${top}/*")
list(REMOVE_ITEM files SHA256SUMS)
list(SORT files)
set(sums "")
foreach(file IN LISTS files)
    file(SHA256 "${top}/${file}" sum)
    string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE "${top}/SHA256SUMS" "${sums}")

function(run)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${work}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "PackageArchive: failed (${result}): ${ARGN}")
    endif()
endfunction()

set(time "${CPACK_ZOV_BUILD_TIME}")
if(CPACK_ZOV_ARCHIVE STREQUAL "zip")
    set(archive "${CPACK_TOPLEVEL_DIRECTORY}/${name}.zip")
    file(REMOVE "${archive}")
    # The names in order, for zip -@ (which keeps the order it is given).
    set(names "")
    foreach(file IN LISTS files ITEMS SHA256SUMS)
        string(APPEND names "${name}/${file}\n")
    endforeach()
    string(REPLACE "\n" ";" sorted "${names}")
    list(SORT sorted)
    list(JOIN sorted "\n" names)
    file(WRITE "${work}/names" "${names}")
    run(touch -h -d "@${time}" ${sorted})
    # -X: no owner or extended-time fields; -D: no folder entries; times in UTC.
    run(sh -c "TZ=UTC0 zip -q -X -D -9 '${archive}' -@ < names")
else()
    set(archive "${CPACK_TOPLEVEL_DIRECTORY}/${name}.tar.gz")
    run(sh -c "tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner \
--mtime=@${time} --mode=u+rwX,go+rX,go-w -cf - '${name}' | gzip -9 -n > '${archive}'")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${archive}")
