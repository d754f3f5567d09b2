// The ZIP lookups over the reference tables. They report no errors: each
// returns an answer or a fixed not-found value, and the calling function
// decides the status. A text answer means not found exactly when its first
// byte is a blank; a numeric one when it is MISSING_VALUE. Text answers point
// into the constant tables (or at ONE_BLANK / TWO_BLANKS) and are read in
// place. No state, no allocation, no host call. The FIPS-code and postal
// functions need no search: they index the tables and the derived pair table.
#pragma once

#include <cstdint>

namespace zov {

// text: at least five bytes, the first five are read. All five must be digits
// by the host's character-class table; the number they spell must be above
// 400 and inside a ZipRangeTable row. Answers from that row's FIPS code.
// Not found: a non-digit or a number of 400 or less gives MISSING_VALUE /
// ONE_BLANK; a number in no row gives MISSING_VALUE / TWO_BLANKS.
double zip_to_fips(const uint8_t* text);
const char* zip_to_name(const uint8_t* text);
const char* zip_to_postal(const uint8_t* text);

}  // namespace zov
