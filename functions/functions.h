// The ten conversion functions, in the order of the function table. Each
// returns 0, STATUS_MISSING_ARG or STATUS_INVALID_ARG and writes only its
// result (and, for the ZIP-code functions, ArgumentList::site_cache).
#pragma once

#include <cstdint>

#include "module/records.h"

namespace zov {

// FIPS code (number) to name, upper case or as stored, and to postal code.
int32_t fips_name_upper(ArgumentList* arguments, CharResult* result);
int32_t fips_name(ArgumentList* arguments, CharResult* result);
int32_t fips_state(ArgumentList* arguments, CharResult* result);

// Postal code (text) to FIPS code and to name.
int32_t state_fips(ArgumentList* arguments, double* result);
int32_t state_name_upper(ArgumentList* arguments, CharResult* result);
int32_t state_name(ArgumentList* arguments, CharResult* result);

// ZIP code (number or text, by ArgumentList::flags) to FIPS code, name and
// postal code.
int32_t zip_fips(ArgumentList* arguments, double* result);
int32_t zip_name_upper(ArgumentList* arguments, CharResult* result);
int32_t zip_name(ArgumentList* arguments, CharResult* result);
int32_t zip_state(ArgumentList* arguments, CharResult* result);

}  // namespace zov
