// Tables derived at compile time from the reference tables, for the per-row
// paths of the functions and the lookups: the FIPS code of every ZIP, the
// FIPS code of every pair of upper-case letters, and every name already
// blank-filled to the width of a name result.
//
// Both are built from tables.h by constant evaluation in derived_tables.cpp,
// which also checks them against their sources entry for entry: a table that
// disagrees with its source stops the build. Constant data, never written.
#pragma once

#include <cstdint>

#include "reference/tables.h"

namespace zov {

// FIPS code by ZIP, in two levels over the hundreds of ZIPs. A hundred that
// one value covers whole (a FIPS code, or 0 where no row places any of its
// ZIPs) holds that value; a hundred split between rows or gaps holds
// MIXED_HUNDRED_MARK + k, and mixed[k] gives each of its hundred ZIPs.
// FIPS codes are below the mark, so one byte tells the two apart.
inline constexpr int32_t ZIP_HUNDREDS = 1000;
inline constexpr int32_t MIXED_HUNDREDS = 21;  // checked against the range table
inline constexpr uint8_t MIXED_HUNDRED_MARK = 128;

struct FipsByZipTable {
    uint8_t by_hundred[ZIP_HUNDREDS];
    uint8_t mixed[MIXED_HUNDREDS][100];
};
extern const FipsByZipTable FipsByZip;

// The FIPS code of ZIP hundred * 100 + rest (hundred 0 to 999, rest 0 to 99)
// that the range search gives, or 0 when it places the ZIP in no row (every
// ZIP of 400 or less among them).
inline int32_t fips_by_zip(uint32_t hundred, uint32_t rest) {
    const uint32_t entry = FipsByZip.by_hundred[hundred];
    if (entry < MIXED_HUNDRED_MARK) return static_cast<int32_t>(entry);
    return FipsByZip.mixed[entry - MIXED_HUNDRED_MARK][rest];
}

// FIPS code by postal code: every code of PostalIndex is two upper-case
// letters, so a 26 by 26 table answers the index search in one probe, by
// (first letter - 'A', second letter - 'A'); 0 for a pair the index does not
// hold.
inline constexpr int32_t LETTERS = 26;
struct FipsByPostalTable {
    uint8_t fips[LETTERS][LETTERS];
};
extern const FipsByPostalTable FipsByPostal;

// The FIPS code of the PostalIndex entry whose code is the bytes first and
// second, exactly as given (no case folding), or 0 when no entry is.
inline int32_t fips_by_postal(uint8_t first, uint8_t second) {
    const uint32_t a = first - uint32_t{'A'};
    const uint32_t b = second - uint32_t{'A'};
    if (a >= LETTERS || b >= LETTERS) return 0;
    return FipsByPostal.fips[a][b];
}

// The StateNameTable entry of each FIPS code (entry c - 1 for code c) with its
// NULs turned into blanks: the name result of full width, ready to store.
struct BlankFilledNameTable {
    char names[FIPS_CODE_COUNT][NAME_MAX_LENGTH];
};
extern const BlankFilledNameTable BlankFilledNames;

}  // namespace zov
