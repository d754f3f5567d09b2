// The data files of the reference host's data libraries: a typed CSV file per
// data set and an optional index sidecar. Pure parsing with no session behind
// it, so it can be driven from a test or a fuzzer with any bytes.
//
// A data set is read whole and checked before anything is handed out: either
// a complete DataFile or an error text "file:line: what is wrong".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace refhost {

// The host's missing numeric value.
inline constexpr uint64_t DATA_MISSING_BITS = 0xFFFFD10000000000u;

inline constexpr size_t DATA_NAME_MAX = 32;         // longest variable name
inline constexpr int32_t DATA_TEXT_MAX = 32767;     // longest defined character length

struct DataVariable {
    std::string name;      // as written in the header
    bool numeric = false;  // numeric (8-byte double) or character
    int32_t length = 0;    // defined length in bytes: 8 for numeric
    int32_t offset = 0;    // of the value within an observation's record
};

// A parsed data set. Observations are fixed-length records laid end to end:
// each variable's value at its offset, a numeric as the 8 bytes of a double,
// a character value blank-padded to its defined length.
struct DataFile {
    std::vector<DataVariable> variables;
    int32_t record_length = 0;
    int64_t observations = 0;
    std::vector<uint8_t> records;         // observations * record_length bytes
    std::vector<size_t> indexes;          // 0-based variables with a simple index, in file order

    // Observation number (1-based) to its record; precondition 1 <= number <= observations.
    const uint8_t* record(int64_t number) const {
        return records.data() + static_cast<size_t>(number - 1) * static_cast<size_t>(record_length);
    }
    double number(int64_t observation, size_t variable) const;
    std::string text(int64_t observation, size_t variable) const;  // with its padding
    // 0-based variable of that name (ASCII case ignored), or -1.
    int find(std::string_view name) const;
};

// Parses the CSV text of a data set. file_name only labels the error texts.
// On failure *data is left as it was and *error holds "file_name:line: ...".
bool parse_data(std::string_view text, std::string_view file_name, DataFile* data, std::string* error);

// Parses an index sidecar for data: one variable name per line; blank lines
// and lines starting with '#' are ignored. On success the indexes are set.
bool parse_index(std::string_view text, std::string_view file_name, DataFile* data, std::string* error);

enum class DataFileStatus { ok, not_found, unreadable, malformed };

// Reads path (the .csv) and, when it exists, the sidecar with the same stem
// and the extension .index. A file larger than 256 MiB (a sidecar larger than
// 1 MiB) is refused as malformed before it is read.
DataFileStatus read_data_file(const std::filesystem::path& path, DataFile* data, std::string* error);

}  // namespace refhost
