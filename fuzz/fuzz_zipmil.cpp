// The military ZIP fallback over data sets the fuzzer writes: a ZOVHELP.ZIPMIL
// of any number of observations, sorted by ZIP or not, with missing, repeated,
// fractional or negative ZIPs, odd defined lengths (STATENAME 1 to 100 bytes,
// STATECODE 1 to 8), extra or wrong-typed variables, with or without an index
// sidecar, moved through the buffer or by the direct conversion. Each input
// writes its data set as CSV text (and index sidecar), which the reference
// host reads and serves from memory, gets a fresh session and makes a few ZIP
// calls with ZIPs that mostly miss the compiled-in ranges.
//
// Always: no crash, no abort, results within their widths, nothing written
// outside them. A ZIP the ranges place answers from the tables. When the data
// set could not be set up, every other ZIP is not found. When it is indexed or
// sorted by ZIP, a ZIP is found exactly when an observation holds it, and with
// the values of that observation when only one does (the first one through the
// index); when it is neither, a ZIP that is found still comes with the values
// of an observation holding it.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "refhost/datafile.h"
#include "refhost/dataset_services.h"

namespace {

using refhost::Function;
using zovfuzz::fitted;
using zovfuzz::printable;

constexpr int32_t INVALID_ARG = 0x1D804;
constexpr uint64_t MISSING_BITS = 0xFFFFD10000000000u;
constexpr uint8_t PREFILL = 0xEE;

// The library root: an empty folder, since the data set is served from memory.
const std::string& library() {
    static const zovfuzz::TempFolder folder("zov_fuzz_zipmil_");
    static const std::string root = folder.path().string();
    return root;
}

// Every ZIP the compiled-in ranges do not place.
const std::vector<int32_t>& unplaced_zips() {
    static const std::vector<int32_t> zips = [] {
        std::vector<int32_t> list;
        for (int32_t zip = 0; zip <= 99999; ++zip) {
            if (zovfuzz::fips_of_zip(zip) == 0) list.push_back(zip);
        }
        return list;
    }();
    return zips;
}

struct Observation {
    double zip;
    double state;
    std::string statename;  // as written, at most its defined length unless too_long
    std::string statecode;
};

struct DataSet {
    int32_t name_length = 20;
    int32_t code_length = 2;
    bool usable = true;       // all four variables there with the right types, every value fits
    bool indexed = false;     // an index on ZIP
    bool sorted = false;      // ascending by ZIP, missing ZIPs first
    std::vector<Observation> rows;
    std::string csv;                  // ZIPMIL.csv
    std::optional<std::string> index; // ZIPMIL.index, when there is one
};

void append_number(std::string& out, double value) {
    if (zovfuzz::missing(value)) {
        out += '.';
        return;
    }
    char text[40];
    out.append(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%.17g", value)));
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
}

// A ZIP of the data set: a real one, a missing one, a fraction, a negative one
// or -0, or one the range table leaves to the data set.
double choose_zip_value(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return in.ConsumeIntegralInRange<int32_t>(0, 99999);
    case 1: {
        double missing;
        std::memcpy(&missing, &MISSING_BITS, 8);
        return missing;
    }
    case 2: return in.ConsumeIntegralInRange<int32_t>(-5, 1000) + 0.5;
    case 3: return -static_cast<double>(in.ConsumeIntegralInRange<int32_t>(0, 5));
    default: {
        const auto& zips = unplaced_zips();
        return zips[in.ConsumeIntegralInRange<size_t>(0, zips.size() - 1)];
    }
    }
}

std::string choose_text(FuzzedDataProvider& in, int32_t limit) {
    std::string text = in.ConsumeRandomLengthString(static_cast<size_t>(limit));
    // Letters mostly, so that upper-casing has work; any byte but a line end.
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = 'x';
    }
    return text;
}

// Builds the data set and writes the text of ZIPMIL.csv (and of ZIPMIL.index
// or none).
DataSet write_data_set(FuzzedDataProvider& in) {
    DataSet set;
    set.name_length = in.ConsumeIntegralInRange<int32_t>(1, 100);
    set.code_length = in.ConsumeIntegralInRange<int32_t>(1, 8);

    // The header: the four variables, now and then with a fault or an extra.
    std::vector<std::string> header = {"ZIP:N", "STATE:N", "STATENAME:C" + std::to_string(set.name_length),
                                       "STATECODE:C" + std::to_string(set.code_length)};
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0: header.erase(header.begin() + in.ConsumeIntegralInRange(0, 3)); set.usable = false; break;
    case 1: header[0] = "ZIP:C5"; set.usable = false; break;
    case 2: header[1] = "STATE:C2"; set.usable = false; break;
    case 3: header[2] = "STATENAME:N"; set.usable = false; break;
    case 4: header[3] = "STATECODE:N"; set.usable = false; break;
    case 5: header.insert(header.begin() + in.ConsumeIntegralInRange(0, 4), "OTHER:C3"); break;
    case 6: std::reverse(header.begin(), header.end()); break;
    default: break;
    }

    const int index_kind = in.ConsumeIntegralInRange(0, 3);  // 0: on ZIP, 1: on STATE, else none
    const int rows = in.ConsumeIntegralInRange(0, 40);
    for (int r = 0; r < rows && in.remaining_bytes() > 0; ++r) {
        Observation row;
        row.zip = choose_zip_value(in);
        row.state = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 99) : choose_zip_value(in);
        const bool too_long = in.ConsumeIntegralInRange(0, 63) == 0;
        row.statename = choose_text(in, set.name_length + (too_long ? 3 : 0));
        row.statecode = choose_text(in, set.code_length);
        if (static_cast<int32_t>(row.statename.size()) > set.name_length) set.usable = false;
        set.rows.push_back(std::move(row));
    }
    set.sorted = in.ConsumeBool();
    if (set.sorted) {
        // Missing first, then ascending: the order the search relies on.
        std::stable_sort(set.rows.begin(), set.rows.end(), [](const Observation& a, const Observation& b) {
            const bool am = zovfuzz::missing(a.zip), bm = zovfuzz::missing(b.zip);
            if (am || bm) return am && !bm;
            return a.zip < b.zip;
        });
    }

    std::string csv;
    for (size_t i = 0; i < header.size(); ++i) csv += (i ? "," : "") + header[i];
    csv += "\n";
    for (const Observation& row : set.rows) {
        for (size_t i = 0; i < header.size(); ++i) {
            const std::string_view name = std::string_view(header[i]).substr(0, header[i].find(':'));
            const bool numeric = header[i].back() == 'N';
            if (i != 0) csv += ',';
            if (name == "ZIP") numeric ? append_number(csv, row.zip) : append_quoted(csv, "1");
            if (name == "STATE") numeric ? append_number(csv, row.state) : append_quoted(csv, "S");
            if (name == "STATENAME") numeric ? void(csv += '1') : append_quoted(csv, row.statename);
            if (name == "STATECODE") numeric ? void(csv += '1') : append_quoted(csv, row.statecode);
            if (name == "OTHER") append_quoted(csv, "abc");
        }
        csv += '\n';
    }
    set.csv = std::move(csv);

    switch (index_kind) {
    case 0:
        set.index = "ZIP\n";
        set.indexed = set.usable;
        break;
    case 1:
        // An index the fallback must not take for its own.
        set.index = "STATE\n";
        if (std::find(header.begin(), header.end(), "STATE:N") == header.end()) {
            set.usable = false;  // a sidecar on a variable that is not numeric: the data set is malformed
        }
        break;
    default: break;
    }
    return set;
}

// The observations holding key, in observation order.
std::vector<const Observation*> holding(const DataSet& set, double key) {
    std::vector<const Observation*> rows;
    for (const Observation& row : set.rows) {
        if (!zovfuzz::missing(row.zip) && row.zip == key) rows.push_back(&row);
    }
    return rows;
}

// What a function answers from an observation, or from the tables for fips.
struct Answer {
    int32_t status = 0;
    std::string text;
    uint64_t bits = 0;
};

Answer answer_from(Function f, const DataSet& set, int32_t fips, const Observation* row, int64_t capacity) {
    Answer a;
    const size_t name_width = zovfuzz::width_of(capacity, 20);
    const size_t code_width = zovfuzz::width_of(capacity, 2);
    if (fips != 0) {
        const double value = fips;
        std::memcpy(&a.bits, &value, 8);
        if (f == Function::zip_state) a.text = zovfuzz::postal_of_fips(fips).substr(0, code_width);
        if (f == Function::zip_name || f == Function::zip_name_upper) {
            a.text = fitted(zovfuzz::name_of_fips(fips), name_width);
        }
    } else {
        std::memcpy(&a.bits, &row->state, 8);
        // STATECODE as bound (at most four bytes), blank-padded; two of them at most.
        std::string code = fitted(row->statecode, static_cast<size_t>(set.code_length));
        a.text = f == Function::zip_state ? fitted(code.substr(0, 4), 2).substr(0, code_width) : "";
        if (f == Function::zip_name || f == Function::zip_name_upper) {
            std::string name = row->statename;
            name.erase(name.find_last_not_of(' ') + 1);
            a.text = fitted(name, name_width);
        }
    }
    if (f == Function::zip_name_upper) a.text = zovfuzz::ascii_upper(a.text);
    return a;
}

struct Outcome {
    int32_t status;
    std::string text;
    uint64_t bits;
    int64_t length;
};

// One call with its result in a heap block of exactly the capacity.
Outcome call(refhost::Session& session, Function f, zov::ArgumentList& list, int64_t capacity,
             const std::function<std::string()>& what) {
    zov::FunctionTable* table = session.table();
    Outcome out{};
    if (f == Function::zip_fips) {
        std::unique_ptr<double> result(new double);
        std::memset(result.get(), PREFILL, 8);
        out.status = zov::number_entry(*table, f)(&list, result.get());
        std::memcpy(&out.bits, result.get(), 8);
        return out;
    }
    const size_t size = static_cast<size_t>(capacity);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
    std::memset(buffer.get(), PREFILL, size);
    zov::CharResult result{capacity, -1, buffer.get()};
    zov::TextFunction entry = zov::text_entry(*table, f);
    out.status = entry(&list, &result);
    out.length = result.length;
    const size_t limit = f == Function::zip_state ? 2 : 20;
    ZOV_FUZZ_CHECK(result.length >= 0 && static_cast<size_t>(result.length) <= std::min(size, limit),
                   what() + ": length " + std::to_string(result.length));
    out.text.assign(reinterpret_cast<const char*>(buffer.get()), static_cast<size_t>(result.length));
    for (size_t i = static_cast<size_t>(result.length); i < size; ++i) {
        ZOV_FUZZ_CHECK(buffer[i] == PREFILL, what() + ": byte " + std::to_string(i) + " beyond the length was written");
    }
    return out;
}

bool same_answer(Function f, const Outcome& got, const Answer& want) {
    if (got.status != want.status) return false;
    if (f == Function::zip_fips) return got.bits == want.bits;
    return got.text == want.text;
}

std::string shown(Function f, const Outcome& got) {
    char bits[32];
    std::snprintf(bits, sizeof bits, "%016llx", static_cast<unsigned long long>(got.bits));
    return "status " + std::to_string(got.status) + ", " + (f == Function::zip_fips ? std::string(bits) : printable(got.text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const DataSet set = write_data_set(in);
    const bool direct = in.ConsumeBool();

    refhost::SessionOptions options;
    options.library_root = library();
    // A session of this input only: what it allocates is freed at the end.
    auto session = std::make_unique<refhost::Session>(zovfuzz::loaded_module(), options);
    if (!session->start()) std::abort();
    session->tracing = false;
    refhost::set_direct_move(*session, direct);
    const std::string_view index_text = set.index ? std::string_view(*set.index) : std::string_view();
    refhost::data_set_options(*session).in_memory.emplace(
        "ZOVHELP.ZIPMIL", refhost::parse_memory_data_set(set.csv, set.index ? &index_text : nullptr, "ZIPMIL"));
    refhost::Registry* scope = session->new_scope();
    zov::ArgumentList* kept = session->new_argument_list();

    bool unique = true;
    for (size_t i = 0; i < set.rows.size(); ++i) {
        if (zovfuzz::missing(set.rows[i].zip)) unique = false;
        for (size_t j = 0; j < i && unique; ++j) unique = set.rows[j].zip != set.rows[i].zip;
    }
    const bool found_exactly = set.indexed || set.sorted;
    const bool values_exactly = set.indexed || (set.sorted && unique);

    for (int calls = 0; calls < 16 && in.remaining_bytes() > 0; ++calls) {
        constexpr auto& FUNCTIONS = zov::FUNCTIONS_TAKING<zov::ArgumentKind::zip>;
        const Function f = FUNCTIONS[in.ConsumeIntegralInRange<size_t>(0, FUNCTIONS.size() - 1)];
        int32_t zip = 0;
        if (!set.rows.empty() && in.ConsumeBool()) {
            double z = set.rows[in.ConsumeIntegralInRange<size_t>(0, set.rows.size() - 1)].zip;
            zip = z >= 0 && z <= 99999 ? static_cast<int32_t>(z) : 0;
        } else if (in.ConsumeBool()) {
            zip = unplaced_zips()[in.ConsumeIntegralInRange<size_t>(0, unplaced_zips().size() - 1)];
        } else {
            zip = in.ConsumeIntegralInRange<int32_t>(0, 99999);
        }
        const int64_t capacity = in.ConsumeIntegralInRange<int64_t>(0, 24);

        zov::ArgumentList local{};
        zov::ArgumentList& list = in.ConsumeBool() ? *kept : local;
        list.session = in.ConsumeBool() ? scope : nullptr;
        zov::NumericArg number{static_cast<double>(zip)};
        char digits[16];
        std::snprintf(digits, sizeof digits, "%05d-1234", zip);
        const size_t length = in.ConsumeBool() ? 5 : 10;
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[length]);
        std::memcpy(bytes.get(), digits, length);
        zov::CharArg text{};
        text.length = static_cast<int64_t>(length);
        text.data = bytes.get();
        if (in.ConsumeBool()) {
            list.flags = zov::ARG_NUMERIC;
            list.value = &number;
        } else {
            list.flags = 0;
            list.value = &text;
        }

        // The call described, only when a check fails.
        const std::function<std::string()> what = [&] {
            return std::string(refhost::FUNCTION_NAMES[static_cast<size_t>(f)]) + "(" + std::to_string(zip) +
                   ") capacity " + std::to_string(capacity) + (set.indexed ? ", indexed" : "") +
                   (set.sorted ? ", sorted" : "") + (set.usable ? "" : ", unusable");
        };
        const Outcome got = call(*session, f, list, capacity, what);
        const int32_t fips = zovfuzz::fips_of_zip(zip);
        const std::vector<const Observation*> rows = holding(set, zip);

        Answer not_found;
        not_found.status = INVALID_ARG;
        not_found.bits = MISSING_BITS;
        if (fips != 0) {
            const Answer want = answer_from(f, set, fips, nullptr, capacity);
            ZOV_FUZZ_CHECK(same_answer(f, got, want), what() + ": " + shown(f, got) + " instead of the table's answer");
        } else if (!set.usable || rows.empty()) {
            ZOV_FUZZ_CHECK(same_answer(f, got, not_found), what() + ": " + shown(f, got) + " for a ZIP not served");
        } else if (got.status != 0) {
            ZOV_FUZZ_CHECK(!found_exactly, what() + ": not found, but observations hold it");
            ZOV_FUZZ_CHECK(same_answer(f, got, not_found), what() + ": " + shown(f, got));
        } else if (values_exactly) {
            const Answer want = answer_from(f, set, 0, rows.front(), capacity);
            ZOV_FUZZ_CHECK(same_answer(f, got, want), what() + ": " + shown(f, got) + " instead of " +
                                                          shown(f, Outcome{want.status, want.text, want.bits, 0}));
        } else {
            bool any = false;
            for (const Observation* row : rows) any = any || same_answer(f, got, answer_from(f, set, 0, row, capacity));
            ZOV_FUZZ_CHECK(any, what() + ": " + shown(f, got) + " is no observation's answer");
        }
    }
    ZOV_FUZZ_CHECK(!session->aborted, "the module aborted");
    ZOV_FUZZ_CHECK(session->log.empty() || session->log.size() == 2, "log of " + std::to_string(session->log.size()));
    ZOV_FUZZ_CHECK(!set.usable || session->log.empty(), "a usable data set logged " + session->log.front());
    return 0;
}
