#include <cstring>

#include "functions/functions.h"

namespace zov {

// Not built yet: every call answers STATUS_INVALID_ARG.
int32_t zip_fips(ArgumentList*, double* result) {
    const uint64_t missing = 0xFFFFD10000000000u;
    std::memcpy(result, &missing, sizeof missing);
    return STATUS_INVALID_ARG;
}
int32_t zip_name_upper(ArgumentList*, CharResult* result) { result->length = 0; return STATUS_INVALID_ARG; }
int32_t zip_name(ArgumentList*, CharResult* result) { result->length = 0; return STATUS_INVALID_ARG; }
int32_t zip_state(ArgumentList*, CharResult* result) { result->length = 0; return STATUS_INVALID_ARG; }

}  // namespace zov
