// Tables derived at compile time from the reference tables, for the per-row
// paths of the functions and the lookups: the FIPS code of every ZIP, the
// FIPS code of every pair of upper-case letters, and every name already
// blank-filled to the width of a name result.
//
// All three are built from tables.h by constant evaluation in derived_tables.cpp,
// which also checks them against their sources entry for entry: a table that
// disagrees with its source stops the build. Constant data, never written.
#pragma once

#include <cstdint>

#include "reference/tables.h"

namespace zov {

// FIPS code by ZIP: one byte for each ZIP from 0 to 99999, the FIPS code of
// the range that holds it, or 0 where no range does (every ZIP of 400 or less
// among them). Chosen by measurement over two levels by hundreds (about
// 3 KB, with a branch for the 21 hundreds that rows or gaps split): the
// direct table needs no division of a numeric ZIP (8 instructions fewer per
// call, one more for a text ZIP) and no branch that random ZIPs mispredict,
// and took less time on every ZIP benchmark; docs/benchmarks.md has the
// figures. It costs 100,000 bytes of constant data.
inline constexpr int32_t ZIP_COUNT = 100000;

struct FipsByZipTable {
    uint8_t fips[ZIP_COUNT];
};
extern const FipsByZipTable FipsByZip;

// The FIPS code the range search gives zip (0 to 99999), or 0 when it places
// it in no row.
inline int32_t fips_by_zip(uint32_t zip) { return FipsByZip.fips[zip]; }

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
