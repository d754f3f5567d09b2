// The seven lookups over the reference tables. They report no errors: each
// returns an answer or a fixed not-found value, and the calling function
// decides the status. A text answer means not found exactly when its first
// byte is a blank; a numeric one when it is MISSING_VALUE. Text answers point
// into the constant tables (or at ONE_BLANK / TWO_BLANKS) and are read in
// place. No state, no allocation, no host call.
#pragma once

#include <cstdint>

namespace zov {

// Codes 1 to 95 give their StateNameTable entry ("Invalid Code" for an
// unassigned code); any other code gives ONE_BLANK.
const char* fips_to_name(int32_t code);

// Codes 1 to 95 give their PostalByFips entry ("--" for a code without a
// postal code); any other code gives TWO_BLANKS.
const char* fips_to_postal(int32_t code);

// text: at least two bytes, the first two are the key exactly as given (no
// case folding, no trimming). The FIPS code of the matching PostalIndex entry,
// or MISSING_VALUE.
double postal_to_fips(const uint8_t* text);

// Same key and search as postal_to_fips; the name of the matching FIPS code,
// or ONE_BLANK.
const char* postal_to_name(const uint8_t* text);

// text: at least five bytes, the first five are read. All five must be digits
// by the host's character-class table; the number they spell must be above
// 400 and inside a ZipRangeTable row. Answers from that row's FIPS code.
// Not found: a non-digit or a number of 400 or less gives MISSING_VALUE /
// ONE_BLANK; a number in no row gives MISSING_VALUE / TWO_BLANKS.
double zip_to_fips(const uint8_t* text);
const char* zip_to_name(const uint8_t* text);
const char* zip_to_postal(const uint8_t* text);

}  // namespace zov
