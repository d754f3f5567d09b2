# Build values of the module's identity records: release, maintenance level,
# dates, build track, identifiers, platform tag and legal notice. The build time
# is SOURCE_DATE_EPOCH when set (reproducible builds), else the configure time.
# The clock is read once; every date field is written from that one instant,
# in one zone (cmake/BuildTime.cmake).

set(ZOV_RELEASE "1.00")                       # a digit, a point, two digits
set(ZOV_MAINTENANCE "M00")

include("${CMAKE_CURRENT_LIST_DIR}/BuildTime.cmake")
zov_build_time(ZOV_BUILD_TIME ZOV_DATE8 ZOV_DATE6 ZOV_BUILD_DATE ZOV_BUILD_DATETIME)

set(ZOV_RELEASE_MAINTENANCE "${ZOV_RELEASE}_${ZOV_MAINTENANCE}_D${ZOV_DATE8}")  # 18
set(ZOV_MAINTENANCE_LEVEL "${ZOV_RELEASE}_${ZOV_MAINTENANCE}_P${ZOV_DATE6}")    # 16
set(ZOV_BUILD_TRACK "zovwufzs/main:refbuild/release")                          # 30

# Opaque identifiers from the source revision when there is one.
execute_process(COMMAND git rev-parse HEAD
                WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
                OUTPUT_VARIABLE ZOV_REVISION OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE ZOV_REVISION_RESULT ERROR_QUIET)
if(NOT ZOV_REVISION_RESULT EQUAL 0 OR NOT ZOV_REVISION MATCHES "^[0-9a-f]+$")
    string(SHA1 ZOV_REVISION "zovwufzs-${ZOV_BUILD_TIME}")
endif()
string(SUBSTRING "${ZOV_REVISION}" 0 8 ZOV_ID8)
string(SUBSTRING "${ZOV_REVISION}" 0 20 ZOV_ID20)
string(SUBSTRING "${ZOV_REVISION}" 0 18 ZOV_ID18)
set(ZOV_ID27 "zovwufzs_${ZOV_ID18}")

if(WIN32)
    set(ZOV_PLATFORM_TAG "X64_W")
else()
    set(ZOV_PLATFORM_TAG "X64_L")
endif()

set(ZOV_COMPANY "zovwufzs developers")
set(ZOV_LEGAL_NOTICE "Copyright (c) 2026 zovwufzs developers. All rights reserved.")

math(EXPR ZOV_TIME_HIGH "(${ZOV_BUILD_TIME} >> 16) & 65535")
math(EXPR ZOV_TIME_LOW "${ZOV_BUILD_TIME} & 65535")

configure_file("${CMAKE_SOURCE_DIR}/module/build_values.h.in"
               "${CMAKE_BINARY_DIR}/generated/module/build_values.h" @ONLY)
if(WIN32)
    configure_file("${CMAKE_SOURCE_DIR}/module/version.rc.in"
                   "${CMAKE_BINARY_DIR}/generated/module/version.rc" @ONLY)
endif()
