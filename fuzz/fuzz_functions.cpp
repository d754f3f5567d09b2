// The ten functions through the reference host with call records the fuzzer
// chooses: any 64-bit number, text bytes with any length (also lengths beyond
// the bytes given, and for the ZIP functions with any upper 32 bits), any
// capacity, any flag bits, a null or a call scope, a fresh or a reused
// argument list, both upper-casing routes, and a data library with or without
// the military ZIP data set. Every answer is checked against a plain model of
// the tables (and of the bundled data set for ZIP codes the tables do not
// place), and nothing outside the result may change.
//
// The argument bytes and the result buffer are heap blocks of exactly the
// size the module may touch, so any read or write past them is caught by
// AddressSanitizer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "refhost/datafile.h"
#include "refhost/dataset_services.h"

namespace {

using refhost::Function;
using zovfuzz::fitted;
using zovfuzz::printable;

constexpr int32_t MISSING_ARG = 0x1D801;
constexpr int32_t INVALID_ARG = 0x1D804;
constexpr uint64_t MISSING_BITS = 0xFFFFD10000000000u;

// Capacities up to this get a buffer of exactly that size; above it the
// function must still write at most 20 bytes, into a buffer of BIG_BUFFER.
constexpr int64_t CAPACITY_BOUND = 300;
constexpr size_t BIG_BUFFER = 64;
// Longest text argument placed in memory.
constexpr int64_t TEXT_BOUND = 600;
constexpr uint8_t PREFILL = 0xEE;

// ---------------------------------------------------------------- the bundled military ZIP data set

struct MilitaryRow {
    uint64_t state_bits;
    std::string statename;  // blank-padded to its defined length
    std::string statecode;  // blank-padded to its defined length
};

// The bundled data set, read once and served from memory to every session.
const refhost::MemoryDataSet& bundled_data_set() {
    static const refhost::MemoryDataSet held = [] {
        auto path = std::filesystem::path(refhost::default_library_root()) / "ZOVHELP" / "ZIPMIL.csv";
        refhost::MemoryDataSet read = refhost::read_memory_data_set(path);
        if (read.status != refhost::DataFileStatus::ok) {
            std::fprintf(stderr, "cannot read the bundled data set: %s\n", read.error.c_str());
            std::abort();
        }
        return read;
    }();
    return held;
}

const std::map<int32_t, MilitaryRow>& bundled_rows() {
    static const std::map<int32_t, MilitaryRow> rows = [] {
        std::map<int32_t, MilitaryRow> read;
        const refhost::DataFile& data = *bundled_data_set().data;
        const int zip = data.find("ZIP"), state = data.find("STATE");
        const int name = data.find("STATENAME"), code = data.find("STATECODE");
        for (int64_t obs = 1; obs <= data.observations; ++obs) {
            double z = data.number(obs, static_cast<size_t>(zip));
            double s = data.number(obs, static_cast<size_t>(state));
            uint64_t bits;
            std::memcpy(&bits, &s, 8);
            // The model needs whole, unique ZIPs in the bundled data.
            ZOV_FUZZ_CHECK(z >= 0 && z <= 99999 && z == std::floor(z), "bundled ZIP " + std::to_string(z));
            bool added = read.emplace(static_cast<int32_t>(z),
                                      MilitaryRow{bits, data.text(obs, static_cast<size_t>(name)),
                                                  data.text(obs, static_cast<size_t>(code))})
                             .second;
            ZOV_FUZZ_CHECK(added, "bundled ZIP " + std::to_string(z) + " twice");
        }
        return read;
    }();
    return rows;
}

// ---------------------------------------------------------------- sessions

// A data library with no ZOVHELP at all: the fallback cannot open its data set.
const std::string& empty_library() {
    static const zovfuzz::TempFolder folder("zov_fuzz_empty_");
    static const std::string root = folder.path().string();
    return root;
}

struct Host {
    std::unique_ptr<refhost::Session> session;
    refhost::Registry* scope = nullptr;
    zov::ArgumentList* kept = nullptr;  // reused across inputs: its site_cache stays filled
    bool bundled = false;
};

void start(Host& host, bool bundled) {
    refhost::SessionOptions options;
    options.library_root = bundled ? refhost::default_library_root() : empty_library();
    host.session.reset();
    host.session = std::make_unique<refhost::Session>(zovfuzz::loaded_module(), options);
    if (!host.session->start()) std::abort();
    host.session->tracing = false;  // long runs: counts only
    if (bundled) refhost::data_set_options(*host.session).in_memory.emplace("ZOVHELP.ZIPMIL", bundled_data_set());
    host.scope = host.session->new_scope();
    host.kept = host.session->new_argument_list();
    host.bundled = bundled;
}

Host& host_for(bool bundled) {
    zovfuzz::loaded_module();  // loaded first, so it is unloaded after the sessions end
    static Host hosts[2];
    Host& host = hosts[bundled ? 1 : 0];
    if (!host.session) start(host, bundled);
    return host;
}

// ---------------------------------------------------------------- the model

struct Expected {
    int32_t status = 0;
    std::string text;      // a text result (its length is the result length)
    uint64_t bits = 0;     // a numeric result
};

Expected text_answer(std::string text) { return Expected{0, std::move(text), 0}; }
Expected number_answer(double value) {
    Expected e;
    std::memcpy(&e.bits, &value, 8);
    return e;
}
Expected failure(int32_t status) { return Expected{status, "", MISSING_BITS}; }

Expected name_answer(const std::string& name, size_t width, bool upper) {
    std::string text = fitted(name, width);
    return text_answer(upper ? zovfuzz::ascii_upper(text) : text);
}

Expected fips_model(Function f, double value, int64_t capacity) {
    if (zovfuzz::missing(value)) return failure(MISSING_ARG);
    if (!(value >= 1.0 && value < 96.0)) return failure(INVALID_ARG);
    const auto code = static_cast<int32_t>(value);
    if (f == Function::fips_state) {
        return text_answer(zovfuzz::postal_of_fips(code).substr(0, zovfuzz::width_of(capacity, 2)));
    }
    return name_answer(zovfuzz::name_of_fips(code), zovfuzz::width_of(capacity, 20), f == Function::fips_name_upper);
}

Expected postal_model(Function f, const uint8_t* data, int64_t length, int64_t capacity) {
    bool ok = length >= 2;
    for (int64_t i = 2; ok && i < length; ++i) ok = data[i] == ' ';
    int32_t fips = 0;
    if (ok) {
        auto upper = [](uint8_t c) { return static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c); };
        fips = zovfuzz::fips_of_postal(upper(data[0]), upper(data[1]));
    }
    if (fips == 0) return failure(INVALID_ARG);
    if (f == Function::state_fips) return number_answer(fips);
    return name_answer(zovfuzz::name_of_fips(fips), zovfuzz::width_of(capacity, 20),
                       f == Function::state_name_upper);
}

// found: the ZIP is served by a data set; row its observation.
Expected zip_answer(Function f, int32_t fips, const MilitaryRow* row, int64_t capacity) {
    const size_t name_width = zovfuzz::width_of(capacity, 20);
    const size_t code_width = zovfuzz::width_of(capacity, 2);
    if (fips != 0) {
        switch (f) {
        case Function::zip_fips: return number_answer(fips);
        case Function::zip_state: return text_answer(zovfuzz::postal_of_fips(fips).substr(0, code_width));
        default: return name_answer(zovfuzz::name_of_fips(fips), name_width, f == Function::zip_name_upper);
        }
    }
    if (row == nullptr) return failure(INVALID_ARG);
    switch (f) {
    case Function::zip_fips: {
        Expected e;
        e.bits = row->state_bits;
        return e;
    }
    case Function::zip_state:
        return text_answer(fitted(row->statecode.substr(0, std::min<size_t>(row->statecode.size(), 4)), 2)
                               .substr(0, code_width));
    default: {
        std::string name = row->statename;
        name.erase(name.find_last_not_of(' ') + 1);
        return name_answer(name, name_width, f == Function::zip_name_upper);
    }
    }
}

Expected zip_model(Function f, const zovfuzz::ZipText& zip, bool bundled, int64_t capacity) {
    if (!zip.accepted) return failure(INVALID_ARG);
    const int32_t number = zovfuzz::zip_number(zip.text);
    const int32_t fips = number < 0 ? 0 : zovfuzz::fips_of_zip(number);
    const MilitaryRow* row = nullptr;
    if (fips == 0 && number >= 0 && bundled) {
        auto found = bundled_rows().find(number);
        if (found != bundled_rows().end()) row = &found->second;
    }
    return zip_answer(f, fips, row, capacity);
}

// ---------------------------------------------------------------- choosing the call

// A ZIP of the bundled data set (most of them placed by the ranges too).
int32_t bundled_zip(FuzzedDataProvider& in) {
    static const std::vector<int32_t> zips = [] {
        std::vector<int32_t> list;
        for (const auto& row : bundled_rows()) list.push_back(row.first);
        return list;
    }();
    return zips[in.ConsumeIntegralInRange<size_t>(0, zips.size() - 1)];
}

double choose_number(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 6)) {
    case 5: return bundled_zip(in);
    case 6: return in.ConsumeIntegralInRange<int32_t>(0, 401) + in.ConsumeIntegralInRange(0, 3) / 4.0;
    case 0: {
        uint64_t bits = in.ConsumeIntegral<uint64_t>();
        double value;
        std::memcpy(&value, &bits, 8);
        return value;
    }
    case 1: return in.ConsumeIntegralInRange<int32_t>(-20, 100020);
    case 2: return in.ConsumeIntegralInRange<int32_t>(-3, 100) + in.ConsumeIntegralInRange(0, 15) / 16.0;
    case 3: {
        static const double special[] = {
            0.0, -0.0, 0.99, 1.0, 95.999, 96.0, 400.0, 400.9, 401.0, 99999.0, 99999.5, 100000.0, -0.5, -1.0,
            1e12, -1e12, 2147483648.0, -2147483649.0, 4294967297.0, HUGE_VAL, -HUGE_VAL, std::nan(""),
            std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};
        return special[in.ConsumeIntegralInRange<size_t>(0, std::size(special) - 1)];
    }
    default: return in.ConsumeFloatingPoint<double>();
    }
}

int64_t choose_capacity(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeIntegralInRange<int64_t>(0, 24);
    case 1: return in.ConsumeIntegralInRange<int64_t>(-3, CAPACITY_BOUND);
    case 2: return in.ConsumeIntegral<int64_t>();
    default: return 200;
    }
}

// A text argument: its bytes in a block of exactly the readable size.
struct TextArgument {
    std::unique_ptr<uint8_t[]> data;
    int64_t length = 0;    // CharArg.length as passed
    size_t readable = 0;   // bytes in data
};

TextArgument choose_text(FuzzedDataProvider& in, bool zip) {
    std::string bytes = in.ConsumeRandomLengthString(16);
    if (zip && in.ConsumeIntegralInRange(0, 3) == 0) {
        // A ZIP the fallback may hold, in front of whatever else was chosen.
        char digits[8];
        std::snprintf(digits, sizeof digits, "%05d", in.ConsumeBool() ? bundled_zip(in) : in.ConsumeIntegralInRange(0, 400));
        bytes = digits + bytes;
    }
    const uint8_t fill = in.ConsumeBool() ? ' ' : in.ConsumeIntegral<uint8_t>();
    // The readable count: the bytes given, or more (filled), or fewer.
    int64_t count = static_cast<int64_t>(bytes.size());
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: break;
    case 1: count += in.ConsumeIntegralInRange<int64_t>(-3, 12); break;
    case 2: count = in.ConsumeIntegralInRange<int64_t>(INT32_MIN, TEXT_BOUND); break;
    default: count = in.ConsumeIntegral<int64_t>(); break;
    }
    TextArgument text;
    if (zip) {
        // Only the low 32 bits count: any upper half may come with them.
        auto low = static_cast<int32_t>(static_cast<uint32_t>(count));
        if (low > TEXT_BOUND) low %= TEXT_BOUND + 1;
        const uint64_t high = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : 0;
        text.length = static_cast<int64_t>(high << 32 | static_cast<uint32_t>(low));
        text.readable = low < 0 ? 0 : static_cast<size_t>(low);
    } else {
        if (count > TEXT_BOUND) count %= TEXT_BOUND + 1;
        text.length = count;
        text.readable = count < 0 ? 0 : static_cast<size_t>(count);
    }
    text.data.reset(new uint8_t[text.readable]);
    for (size_t i = 0; i < text.readable; ++i) {
        text.data[i] = i < bytes.size() ? static_cast<uint8_t>(bytes[i]) : fill;
    }
    return text;
}

// ---------------------------------------------------------------- one call

std::string describe(Function f, const std::string& argument, int64_t capacity, const Host& host) {
    return std::string(refhost::FUNCTION_NAMES[static_cast<size_t>(f)]) + "(" + argument + ") capacity " +
           std::to_string(capacity) + (host.bundled ? ", bundled data" : ", no data library");
}

template <typename What>
void check_number_result(const Expected& want, int32_t status, const double* result, const What& what) {
    uint64_t bits;
    std::memcpy(&bits, result, 8);
    ZOV_FUZZ_CHECK(status == want.status, what() + ": status " + std::to_string(status));
    const auto shown = [&] {
        char text[64];
        std::snprintf(text, sizeof text, ": result bits %016llx, expected %016llx",
                      static_cast<unsigned long long>(bits), static_cast<unsigned long long>(want.bits));
        return std::string(text);
    };
    ZOV_FUZZ_CHECK(bits == want.bits, what() + shown());
}

template <typename What>
void check_text_result(const Expected& want, int32_t status, const zov::CharResult& out, const uint8_t* buffer,
                       size_t size, int64_t capacity, const What& what) {
    ZOV_FUZZ_CHECK(status == want.status, what() + ": status " + std::to_string(status));
    ZOV_FUZZ_CHECK(out.capacity == capacity && out.buffer == buffer, what() + ": the result record was changed");
    ZOV_FUZZ_CHECK(out.length == static_cast<int64_t>(want.text.size()),
                   what() + ": length " + std::to_string(out.length) + ", expected " + printable(want.text));
    ZOV_FUZZ_CHECK(std::memcmp(buffer, want.text.data(), want.text.size()) == 0,
                   what() + ": wrote " + printable(buffer, want.text.size()) + ", expected " + printable(want.text));
    for (size_t i = want.text.size(); i < size; ++i) {
        ZOV_FUZZ_CHECK(buffer[i] == PREFILL, what() + ": byte " + std::to_string(i) + " beyond the length was written");
    }
}

void one_call(FuzzedDataProvider& in, Host& host) {
    const auto f = static_cast<Function>(in.ConsumeIntegralInRange<int>(0, 9));
    const bool zip_function = zov::function_info(f).argument == zov::ArgumentKind::zip;
    const bool postal_function = zov::function_info(f).argument == zov::ArgumentKind::text;

    // The argument list: the host's own members get arbitrary bytes.
    zov::ArgumentList local;
    for (auto& b : local.reserved_08) b = in.ConsumeIntegral<uint8_t>();
    std::memset(local.reserved_18, 0x5A, sizeof local.reserved_18);
    std::memset(local.reserved_29, 0xA5, sizeof local.reserved_29);
    local.site_cache = nullptr;
    zov::ArgumentList& list = in.ConsumeIntegralInRange(0, 3) == 0 ? *host.kept : local;
    list.session = in.ConsumeBool() ? host.scope : nullptr;
    list.flags = in.ConsumeIntegral<uint8_t>();
    const bool numeric = zip_function ? (list.flags & zov::ARG_NUMERIC) != 0 : !postal_function;

    zov::NumericArg number{0};
    zov::CharArg text_arg{};
    TextArgument text;
    Expected want;
    const int64_t capacity = choose_capacity(in);
    if (numeric) {
        number.value = choose_number(in);
        list.value = &number;
        want = zip_function ? zip_model(f, zovfuzz::zip_of_number(number.value), host.bundled, capacity)
                            : fips_model(f, number.value, capacity);
    } else {
        text = choose_text(in, zip_function);
        std::memset(text_arg.reserved_00, 0xC3, sizeof text_arg.reserved_00);
        text_arg.length = text.length;
        text_arg.data = text.data.get();
        list.value = &text_arg;
        want = zip_function ? zip_model(f, zovfuzz::zip_of_text(text.data.get(), static_cast<int32_t>(text.length)),
                                        host.bundled, capacity)
                            : postal_model(f, text.data.get(), text.length, capacity);
    }
    const std::vector<uint8_t> argument_before(text.data.get(), text.data.get() + text.readable);
    const double number_before = number.value;
    // The call described, only when a check fails.
    const auto what = [&] {
        std::string argument;
        if (numeric) {
            char shown[64];
            std::snprintf(shown, sizeof shown, "%.17g", number_before);
            argument = shown;
        } else {
            argument = printable(argument_before.data(), argument_before.size()) + " length " +
                       std::to_string(text.length);
        }
        return describe(f, argument, capacity, host);
    };
    zov::ArgumentList list_before;
    std::memcpy(&list_before, &list, sizeof list);

    zov::FunctionTable* table = host.session->table();
    if (refhost::returns_number(f)) {
        std::unique_ptr<double> result(new double);
        std::memset(result.get(), PREFILL, sizeof(double));
        const int32_t status = zov::number_entry(*table, f)(&list, result.get());
        check_number_result(want, status, result.get(), what);
    } else {
        const size_t size = capacity < 0 ? 0 : capacity <= CAPACITY_BOUND ? static_cast<size_t>(capacity) : BIG_BUFFER;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[size]);
        std::memset(buffer.get(), PREFILL, size);
        zov::CharResult out{capacity, -12345, buffer.get()};
        zov::TextFunction entry = zov::text_entry(*table, f);
        const int32_t status = entry(&list, &out);
        check_text_result(want, status, out, buffer.get(), size, capacity, what);
    }

    // Only site_cache may change in the argument list, and only a ZIP
    // function may fill it; the argument itself stays as it was.
    ZOV_FUZZ_CHECK(std::memcmp(&list, &list_before, offsetof(zov::ArgumentList, site_cache)) == 0 &&
                       std::memcmp(&list.reserved_18, &list_before.reserved_18,
                                   sizeof list - offsetof(zov::ArgumentList, reserved_18)) == 0,
                   what() + ": the argument list was changed");
    ZOV_FUZZ_CHECK(zip_function || list.site_cache == list_before.site_cache, what() + ": site_cache was written");
    ZOV_FUZZ_CHECK(std::equal(argument_before.begin(), argument_before.end(), text.data.get()),
                   what() + ": the argument bytes were changed");
    ZOV_FUZZ_CHECK(!host.session->aborted, what() + ": the module aborted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const bool bundled = in.ConsumeBool();
    Host& host = host_for(bundled);
    // Now and then a fresh session, so that the fallback's first call is fuzzed too.
    if (in.ConsumeIntegralInRange(0, 63) == 0) start(host, bundled);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: host.session->clear_charset(); break;
    case 1: host.session->set_charset(false); break;
    default: host.session->set_charset(true); break;
    }
    zovfuzz::make_current(*host.session);
    for (int calls = 0; calls < 8 && in.remaining_bytes() > 0; ++calls) one_call(in, host);
    return 0;
}
