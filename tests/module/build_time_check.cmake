# The build instant's date fields, computed under the zone (TZ) and instant
# (SOURCE_DATE_EPOCH) the test sets, must all name the same day, in one zone,
# and give the texts expected for that zone.
#
# cmake -DSOURCE_DIR=... -DEXPECT_DATETIME=... -DEXPECT_DATE=... -DEXPECT_DATE8=... -P build_time_check.cmake
include("${SOURCE_DIR}/cmake/BuildTime.cmake")
zov_build_time(seconds date8 date6 date datetime)

function(expect what actual expected)
    if(NOT "${actual}" STREQUAL "${expected}")
        message(FATAL_ERROR "TZ=$ENV{TZ} SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}: "
                            "${what} is \"${actual}\", expected \"${expected}\"")
    endif()
endfunction()

expect("the build time" "${seconds}" "$ENV{SOURCE_DATE_EPOCH}")
expect("entry 16" "${datetime}" "${EXPECT_DATETIME}")
expect("the image's build date" "${date}" "${EXPECT_DATE}")
expect("the eight-digit date" "${date8}" "${EXPECT_DATE8}")
string(SUBSTRING "${EXPECT_DATE8}" 2 6 expect_date6)
expect("the six-digit date" "${date6}" "${expect_date6}")
