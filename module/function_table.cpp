/*
 * Builds the function table that the module descriptor's factory hands the host. It takes one
 * block from the host's table allocator and points each function's slot at that function's
 * implementation.
 */
#include "functions/functions.h"
#include "host/host_context.h"
#include "module/entry.h"
#include "module/records.h"

namespace zov {

FunctionTable* create_function_table() {
    // host_context() is null until mcn_main runs, so the host must call mcn_main first.
    Allocator* allocator = host_context()->table_allocator;
    auto* table = static_cast<FunctionTable*>(
        allocator->allocate(allocator, sizeof(FunctionTable), TABLE_ALLOCATION_FLAGS));
    // A refusal reaches the host as a null table; no slot is written.
    if (table == nullptr) return nullptr;
    // The first 8 bytes stay as the allocator returned them.
#define ZOV_FUNCTION(name, argument, result, width) table->name = &name;
#include "module/functions.def"
#undef ZOV_FUNCTION
    return table;
}

}  // namespace zov
