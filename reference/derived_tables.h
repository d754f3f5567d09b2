// Tables derived at compile time from the reference tables, for the per-row
// paths of the functions and the lookups: the FIPS code of every ZIP, the
// FIPS code of every pair of bytes, and every name already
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

// FIPS code by postal code: one byte for every pair of bytes, the FIPS code
// of the PostalIndex entry whose code is that pair, or 0 for a pair the
// index does not hold. Indexed by the two bytes as given, so a lookup is one
// load with no range test; 64 KiB of constant data, of which a lookup of an
// upper-case pair touches one 64-byte line per first letter.
inline constexpr int32_t BYTE_VALUES = 256;
struct FipsByPostalTable {
    uint8_t fips[BYTE_VALUES][BYTE_VALUES];
};
extern const FipsByPostalTable FipsByPostal;

// The FIPS code of the PostalIndex entry whose code is the bytes first and
// second, exactly as given (no case folding), or 0 when no entry is.
inline int32_t fips_by_postal(uint8_t first, uint8_t second) { return FipsByPostal.fips[first][second]; }

// The StateNameTable entry of each FIPS code (entry c - 1 for code c) with its
// NULs turned into blanks: the name result of full width, ready to store.
struct BlankFilledNameTable {
    char names[FIPS_CODE_COUNT][NAME_MAX_LENGTH];
};
extern const BlankFilledNameTable BlankFilledNames;

}  // namespace zov
