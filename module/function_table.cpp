#include "functions/functions.h"
#include "host/host_context.h"
#include "module/entry.h"
#include "module/records.h"

namespace zov {

FunctionTable* create_function_table() {
    Allocator* allocator = host_context()->table_allocator;
    auto* table = static_cast<FunctionTable*>(
        allocator->allocate(allocator, sizeof(FunctionTable), TABLE_ALLOCATION_FLAGS));
    if (table == nullptr) return nullptr;
    // The first 8 bytes stay as the allocator returned them.
    table->fips_name_upper = &fips_name_upper;
    table->fips_name = &fips_name;
    table->fips_state = &fips_state;
    table->state_fips = &state_fips;
    table->state_name_upper = &state_name_upper;
    table->state_name = &state_name;
    table->zip_fips = &zip_fips;
    table->zip_name_upper = &zip_name_upper;
    table->zip_name = &zip_name;
    table->zip_state = &zip_state;
    return table;
}

}  // namespace zov
