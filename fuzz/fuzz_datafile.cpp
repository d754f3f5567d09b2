// The reference host's data-file reader with any bytes: the input is a data
// set's CSV text, optionally followed by SEPARATOR and the text of its index
// sidecar. Besides surviving every input, the reader must keep its promises:
// a failure leaves the output as it was and says "file:line: what"; a success
// gives a consistent layout, and writing the parsed data set back out as CSV
// and reading that again gives the same variables and the same record bytes.
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "refhost/datafile.h"

namespace {

constexpr std::string_view SEPARATOR = "\n--index--\n";
constexpr std::string_view FILE_NAME = "f.csv";

// "f.csv:<line>: <text>"
bool located(const std::string& error, std::string_view file) {
    if (error.compare(0, file.size() + 1, std::string(file) + ":") != 0) return false;
    size_t i = file.size() + 1;
    size_t digits = 0;
    while (i < error.size() && error[i] >= '0' && error[i] <= '9') ++i, ++digits;
    return digits > 0 && error.compare(i, 2, ": ") == 0 && error.size() > i + 2;
}

// A data set that no parse produces, to tell "left as it was".
refhost::DataFile sentinel() {
    refhost::DataFile data;
    data.variables.push_back({"SENTINEL", true, 8, 0});
    data.record_length = 8;
    data.observations = 1;
    data.records.assign(8, 0x77);
    data.indexes = {0};
    return data;
}

bool same(const refhost::DataFile& a, const refhost::DataFile& b) {
    if (a.variables.size() != b.variables.size()) return false;
    for (size_t v = 0; v < a.variables.size(); ++v) {
        const auto& x = a.variables[v];
        const auto& y = b.variables[v];
        if (x.name != y.name || x.numeric != y.numeric || x.length != y.length || x.offset != y.offset) return false;
    }
    return a.record_length == b.record_length && a.observations == b.observations && a.records == b.records &&
           a.indexes == b.indexes;
}

void check_layout(const refhost::DataFile& data) {
    ZOV_FUZZ_CHECK(!data.variables.empty(), "a data set without variables");
    int32_t offset = 0;
    for (size_t v = 0; v < data.variables.size(); ++v) {
        const refhost::DataVariable& variable = data.variables[v];
        ZOV_FUZZ_CHECK(variable.offset == offset, "variable " + variable.name + " is not laid end to end");
        ZOV_FUZZ_CHECK(variable.numeric ? variable.length == 8
                                        : variable.length >= 1 && variable.length <= refhost::DATA_TEXT_MAX,
                       "variable " + variable.name + " has length " + std::to_string(variable.length));
        ZOV_FUZZ_CHECK(!variable.name.empty() && variable.name.size() <= refhost::DATA_NAME_MAX,
                       "variable name " + zovfuzz::printable(variable.name));
        ZOV_FUZZ_CHECK(data.find(variable.name) == static_cast<int>(v), "variable " + variable.name + " twice");
        offset += variable.length;
    }
    ZOV_FUZZ_CHECK(data.record_length == offset, "record length " + std::to_string(data.record_length));
    ZOV_FUZZ_CHECK(data.observations >= 0 && data.records.size() == static_cast<size_t>(data.observations) *
                                                                        static_cast<size_t>(data.record_length),
                   "records do not match the observation count");
    // Every value can be read back within the records.
    for (int64_t obs = 1; obs <= data.observations; ++obs) {
        for (size_t v = 0; v < data.variables.size(); ++v) {
            if (data.variables[v].numeric) {
                (void)data.number(obs, v);
            } else {
                ZOV_FUZZ_CHECK(data.text(obs, v).size() == static_cast<size_t>(data.variables[v].length),
                               "text of the wrong length");
            }
        }
    }
}

// The parsed data set written out as CSV: every text quoted, every number
// with all its digits, a missing number as ".".
std::string written(const refhost::DataFile& data) {
    std::string csv;
    for (size_t v = 0; v < data.variables.size(); ++v) {
        const refhost::DataVariable& variable = data.variables[v];
        csv += (v == 0 ? "" : ",") + variable.name +
               (variable.numeric ? std::string(":N") : ":C" + std::to_string(variable.length));
    }
    csv += "\n";
    for (int64_t obs = 1; obs <= data.observations; ++obs) {
        for (size_t v = 0; v < data.variables.size(); ++v) {
            if (v > 0) csv += ",";
            if (data.variables[v].numeric) {
                double value = data.number(obs, v);
                uint64_t bits;
                std::memcpy(&bits, &value, 8);
                char text[40];
                std::snprintf(text, sizeof text, "%.17g", value);
                csv += bits == refhost::DATA_MISSING_BITS ? std::string(".") : std::string(text);
                continue;
            }
            csv += "\"";
            for (char c : data.text(obs, v)) csv += c == '"' ? std::string("\"\"") : std::string(1, c);
            csv += "\"";
        }
        csv += "\n";
    }
    return csv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const size_t split = input.find(SEPARATOR);
    const std::string_view csv = input.substr(0, split);
    const std::string_view index =
        split == std::string_view::npos ? std::string_view() : input.substr(split + SEPARATOR.size());

    refhost::DataFile data = sentinel();
    std::string error;
    if (!refhost::parse_data(csv, FILE_NAME, &data, &error)) {
        ZOV_FUZZ_CHECK(same(data, sentinel()), "a failed parse changed its output");
        ZOV_FUZZ_CHECK(located(error, FILE_NAME), "error text " + zovfuzz::printable(error));
        return 0;
    }
    ZOV_FUZZ_CHECK(error.empty(), "a successful parse set an error");
    ZOV_FUZZ_CHECK(data.indexes.empty(), "a data set without a sidecar has indexes");
    check_layout(data);

    refhost::DataFile again;
    const std::string text = written(data);
    ZOV_FUZZ_CHECK(refhost::parse_data(text, "again.csv", &again, &error), "written back, it fails: " + error);
    ZOV_FUZZ_CHECK(same(data, again), "written back and read again, it differs:\n" + zovfuzz::printable(text));

    if (split == std::string_view::npos) return 0;
    refhost::DataFile indexed = data;
    indexed.indexes = {size_t{999}};  // a value no parse gives
    if (!refhost::parse_index(index, "f.index", &indexed, &error)) {
        ZOV_FUZZ_CHECK(indexed.indexes == std::vector<size_t>{999}, "a failed index parse changed the indexes");
        ZOV_FUZZ_CHECK(located(error, "f.index"), "error text " + zovfuzz::printable(error));
        return 0;
    }
    for (size_t i = 0; i < indexed.indexes.size(); ++i) {
        const size_t v = indexed.indexes[i];
        ZOV_FUZZ_CHECK(v < indexed.variables.size() && indexed.variables[v].numeric, "index on a non-numeric variable");
        for (size_t j = 0; j < i; ++j) ZOV_FUZZ_CHECK(indexed.indexes[j] != v, "a variable indexed twice");
    }
    return 0;
}
