# The fuzz build (ZOV_FUZZ, clang): libFuzzer's coverage feedback comes from
# the code the fuzz targets drive. Each library of that code asks for it where
# it is defined, so fuzz/ changes no other target's flags.
if(ZOV_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZOV_FUZZ needs clang and libFuzzer: configure with the fuzz preset")
endif()

# zov_fuzz_feedback(TARGET [SOURCES source...]): in the fuzz build, coverage
# feedback from the code of the target, or only from the sources named;
# nothing in any other build.
function(zov_fuzz_feedback target)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
    if(NOT ZOV_FUZZ)
        return()
    endif()
    if(ARG_SOURCES)
        set_source_files_properties(${ARG_SOURCES} TARGET_DIRECTORY ${target}
            PROPERTIES COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
    else()
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
endfunction()
