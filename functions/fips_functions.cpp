#include "functions/functions.h"

namespace zov {

// Not built yet: every call answers STATUS_INVALID_ARG.
int32_t fips_name_upper(ArgumentList*, CharResult* result) { result->length = 0; return STATUS_INVALID_ARG; }
int32_t fips_name(ArgumentList*, CharResult* result) { result->length = 0; return STATUS_INVALID_ARG; }
int32_t fips_state(ArgumentList*, CharResult* result) { result->length = 0; return STATUS_INVALID_ARG; }

}  // namespace zov
