// The ten functions as one constant table, expanded from module/functions.def:
// each function's name, the kind of argument it takes, the kind of result it
// writes and its entry in the FunctionTable. Every enumeration of the ten
// derives from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "module/records.h"

namespace zov {

enum class Function : uint8_t {
#define ZOV_FUNCTION(name, argument, result, width) name,
#include "module/functions.def"
#undef ZOV_FUNCTION
};

enum class ArgumentKind : uint8_t { number, text, zip };
enum class ResultKind : uint8_t { text, number };

struct FunctionInfo {
    const char* name;
    Function function;
    ArgumentKind argument;
    ResultKind result;
    int64_t width;                             // the longest text result; 0 for a number
    TextFunction FunctionTable::*text_entry;   // null for a numeric result
    NumberFunction FunctionTable::*number_entry;  // null for a text result
};

#define ZOV_ENTRY_text(name) &FunctionTable::name, nullptr
#define ZOV_ENTRY_number(name) nullptr, &FunctionTable::name
#define ZOV_FUNCTION(name, argument, result, width) \
    FunctionInfo{#name, Function::name, ArgumentKind::argument, ResultKind::result, width, ZOV_ENTRY_##result(name)},
inline constexpr std::array FUNCTION_LIST = {
#include "module/functions.def"
};
#undef ZOV_FUNCTION
#undef ZOV_ENTRY_number
#undef ZOV_ENTRY_text

inline constexpr size_t FUNCTION_COUNT = FUNCTION_LIST.size();

constexpr const FunctionInfo& function_info(Function function) {
    return FUNCTION_LIST[static_cast<size_t>(function)];
}

// The list is in function-table order, and every function's entry is its own
// slot of the table.
constexpr bool list_in_table_order() {
    for (size_t i = 0; i < FUNCTION_COUNT; ++i) {
        const FunctionInfo& f = FUNCTION_LIST[i];
        if (static_cast<size_t>(f.function) != i) return false;
        if ((f.text_entry == nullptr) == (f.number_entry == nullptr)) return false;
        if ((f.result == ResultKind::number) != (f.number_entry != nullptr)) return false;
        if ((f.result == ResultKind::number) != (f.width == 0)) return false;
    }
    return true;
}
static_assert(FUNCTION_COUNT == 10);
static_assert(list_in_table_order());

// The functions that take one kind of argument (a family), in table order.
constexpr size_t count_taking(ArgumentKind kind) {
    size_t n = 0;
    for (const FunctionInfo& f : FUNCTION_LIST) n += f.argument == kind ? 1 : 0;
    return n;
}
template <ArgumentKind kind>
inline constexpr auto FUNCTIONS_TAKING = [] {
    std::array<Function, count_taking(kind)> family{};
    size_t n = 0;
    for (const FunctionInfo& f : FUNCTION_LIST) {
        if (f.argument == kind) family[n++] = f.function;
    }
    return family;
}();

// The function named name (exactly), or false.
constexpr bool function_from_name(std::string_view name, Function* function) {
    for (const FunctionInfo& f : FUNCTION_LIST) {
        if (name == f.name) {
            *function = f.function;
            return true;
        }
    }
    return false;
}

// The entry of function in table, as a text or a numeric entry.
inline TextFunction text_entry(const FunctionTable& table, Function function) {
    const FunctionInfo& f = function_info(function);
    return f.text_entry != nullptr ? table.*f.text_entry : nullptr;
}
inline NumberFunction number_entry(const FunctionTable& table, Function function) {
    const FunctionInfo& f = function_info(function);
    return f.number_entry != nullptr ? table.*f.number_entry : nullptr;
}

}  // namespace zov
