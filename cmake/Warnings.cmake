# The project's compiler warnings, set in one place: every target built from
# this source tree calls zov_warnings(), and zov_check_warnings() at the end of
# the top-level CMakeLists stops the configuration when one does not (a
# library, program or test added without them). Warnings are errors in all of
# them; code from elsewhere (GoogleTest) keeps its own flags.

# GCC 12 reports impossible overlaps in inlined string concatenation at -O3
# (-Wrestrict, in the Release build of scripts/run-sample).
# Only for C and C++: the Windows build also compiles resource scripts.
set(ZOV_WARNING_FLAGS
    "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-Wpedantic;-Werror>"
    "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-restrict>")

# zov_warnings(TARGET...): the warnings, as errors, for the code of each target.
function(zov_warnings)
    foreach(target ${ARGN})
        target_compile_options(${target} PRIVATE ${ZOV_WARNING_FLAGS})
        set_property(TARGET ${target} PROPERTY ZOV_WARNINGS ON)
    endforeach()
endfunction()

# The targets of directory and of the directories below it that compile code
# of ours and did not call zov_warnings(), appended to the list named out.
function(zov_targets_without_warnings directory out)
    set(missing ${${out}})
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        get_target_property(source_dir ${target} SOURCE_DIR)
        get_target_property(checked ${target} ZOV_WARNINGS)
        cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${source_dir}" NORMALIZE ours)
        if(ours AND NOT checked AND type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            list(APPEND missing ${target})
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory ${subdirectories})
        zov_targets_without_warnings("${subdirectory}" missing)
    endforeach()
    set(${out} ${missing} PARENT_SCOPE)
endfunction()

function(zov_check_warnings)
    set(missing "")
    zov_targets_without_warnings("${CMAKE_SOURCE_DIR}" missing)
    if(missing)
        message(FATAL_ERROR "Targets without zov_warnings() (cmake/Warnings.cmake): ${missing}")
    endif()
endfunction()
