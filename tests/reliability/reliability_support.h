// What the reliability tests share: a data library folder of a test's own, and
// a call through the function table with call records the caller owns, so that
// threads never share a record and never touch the session's call helpers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "refhost/datafile.h"
#include "refhost/refhost.h"

namespace zovtest {

// A temporary data library; write() puts ZOVHELP/ZIPMIL.csv (and the index
// sidecar, when given) into it.
class LibraryFolder {
public:
    LibraryFolder() {
        static std::atomic<int> counter{0};
        root_ = std::filesystem::temp_directory_path() /
                ("zov_reliability_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 std::to_string(counter++) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFF));
        std::filesystem::create_directories(root_ / "ZOVHELP");
    }
    ~LibraryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    LibraryFolder(const LibraryFolder&) = delete;
    LibraryFolder& operator=(const LibraryFolder&) = delete;

    void write(const std::string& csv, const char* index = nullptr) const {
        std::ofstream(root_ / "ZOVHELP" / "ZIPMIL.csv", std::ios::binary) << csv;
        if (index != nullptr) std::ofstream(root_ / "ZOVHELP" / "ZIPMIL.index", std::ios::binary) << index;
    }
    std::string root() const { return root_.string(); }

private:
    std::filesystem::path root_;
};

// The text of the bundled ZOVHELP.ZIPMIL data set.
inline std::string bundled_csv() {
    std::ifstream file(std::filesystem::path(refhost::default_library_root()) / "ZOVHELP" / "ZIPMIL.csv",
                       std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One call: the function, its argument (a number, or text) and capacity.
struct Call {
    refhost::Function function;
    bool numeric;
    double number;
    std::string text;
    int64_t capacity;
};

// What a call gave: the status, and the number's bits or the result length
// and the whole result buffer.
struct Answer {
    int32_t status = 0;
    uint64_t bits = 0;
    int64_t length = 0;
    std::string bytes;
    bool operator==(const Answer&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << "status " << a.status << ", bits " << std::hex << a.bits << std::dec << ", length " << a.length
               << ", buffer \"" << a.bytes << "\"";
}

// Calls through table with records of the caller's own: list (its
// site_cache is the caller's), an argument, and a result buffer of exactly
// the capacity.
inline Answer call_directly(const zov::FunctionTable& table, const Call& call, zov::ArgumentList& list) {
    using refhost::Function;
    zov::NumericArg number{call.number};
    std::vector<uint8_t> bytes(call.text.begin(), call.text.end());
    zov::CharArg text{};
    text.length = static_cast<int64_t>(bytes.size());
    text.data = bytes.data();
    list.value = call.numeric ? static_cast<void*>(&number) : static_cast<void*>(&text);
    list.flags = call.numeric ? zov::ARG_NUMERIC : 0;

    Answer answer;
    if (refhost::returns_number(call.function)) {
        double result = 0;
        answer.status = zov::number_entry(table, call.function)(&list, &result);
        std::memcpy(&answer.bits, &result, 8);
        return answer;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(call.capacity), 0xEE);
    zov::CharResult result{call.capacity, -1, buffer.data()};
    zov::TextFunction entry = zov::text_entry(table, call.function);
    answer.status = entry(&list, &result);
    // The whole buffer: what lies past the length must be untouched too.
    answer.bytes.assign(buffer.begin(), buffer.end());
    answer.length = result.length;
    return answer;
}

}  // namespace zovtest
