# The build instant and its date fields. The clock is read once (or
# SOURCE_DATE_EPOCH taken, which string(TIMESTAMP) honours); every field is
# then written from that instant in one zone: the build machine's local zone
# when its abbreviation has three letters, as the 28-character date-and-time
# text needs, else UTC for all of them, so that the fields never name
# different days.
#
# zov_build_time(<seconds> <yyyymmdd> <yymmdd> <"Mon dd yyyy"> <28-character text>)
#
# Usable in script mode too (cmake -P), which is how the test of the zones
# calls it.
function(zov_build_time seconds_var date8_var date6_var date_var datetime_var)
    string(TIMESTAMP seconds "%s" UTC)

    # From here on string(TIMESTAMP) gives that instant, whatever the clock does.
    set(had_epoch FALSE)
    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(had_epoch TRUE)
        set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${seconds}")

    # The local zone's abbreviation at that instant (English, whatever the locale).
    execute_process(COMMAND env LC_ALL=C date -d "@${seconds}" "+%Z"
                    OUTPUT_VARIABLE zone OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE zone_result ERROR_QUIET)
    if(zone_result EQUAL 0 AND zone MATCHES "^[A-Z][A-Z][A-Z]$")
        set(in_zone "")
    else()
        set(zone "UTC")
        set(in_zone UTC)
    endif()

    string(TIMESTAMP date8 "%Y%m%d" ${in_zone})
    string(TIMESTAMP date6 "%y%m%d" ${in_zone})
    string(TIMESTAMP date "%b %d %Y" ${in_zone})            # "Dec 12 2026"
    string(TIMESTAMP local_part "%a %b %d %H:%M:%S" ${in_zone})
    string(TIMESTAMP year "%Y" ${in_zone})

    if(had_epoch)
        set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
    else()
        unset(ENV{SOURCE_DATE_EPOCH})
    endif()

    set(${seconds_var} "${seconds}" PARENT_SCOPE)
    set(${date8_var} "${date8}" PARENT_SCOPE)
    set(${date6_var} "${date6}" PARENT_SCOPE)
    set(${date_var} "${date}" PARENT_SCOPE)
    set(${datetime_var} "${local_part} ${zone} ${year}" PARENT_SCOPE)
endfunction()
