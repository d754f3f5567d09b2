# Build values of the module's identity records: release, maintenance level,
# dates, build track, identifiers, platform tag and legal notice. The build time
# is SOURCE_DATE_EPOCH when set (reproducible builds), else the configure time;
# string(TIMESTAMP) honours SOURCE_DATE_EPOCH itself.

set(ZOV_RELEASE "1.00")                       # a digit, a point, two digits
set(ZOV_MAINTENANCE "M00")

string(TIMESTAMP ZOV_BUILD_TIME "%s" UTC)
string(TIMESTAMP ZOV_DATE8 "%Y%m%d")
string(TIMESTAMP ZOV_DATE6 "%y%m%d")
string(TIMESTAMP ZOV_BUILD_DATE "%b %d %Y")   # "Dec 12 2026"

# Entry 16: the same instant in the build machine's local time, 28 characters.
string(TIMESTAMP ZOV_LOCAL_PART "%a %b %d %H:%M:%S")
string(TIMESTAMP ZOV_LOCAL_YEAR "%Y")
execute_process(COMMAND date -d "@${ZOV_BUILD_TIME}" "+%Z"
                OUTPUT_VARIABLE ZOV_ZONE OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE ZOV_ZONE_RESULT ERROR_QUIET)
if(NOT ZOV_ZONE_RESULT EQUAL 0 OR NOT ZOV_ZONE MATCHES "^[A-Z][A-Z][A-Z]$")
    # A zone without a three-letter abbreviation: give the instant in UTC.
    string(TIMESTAMP ZOV_LOCAL_PART "%a %b %d %H:%M:%S" UTC)
    string(TIMESTAMP ZOV_LOCAL_YEAR "%Y" UTC)
    set(ZOV_ZONE "UTC")
endif()
set(ZOV_BUILD_DATETIME "${ZOV_LOCAL_PART} ${ZOV_ZONE} ${ZOV_LOCAL_YEAR}")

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
