// The ten functions of the loaded module against their plain model
// (plain_model.h), argument by argument: every ZIP from 0 to 99999 as five
// characters, blank-padded, in each ZIP+4 form and as the numbers z and
// z + 0.5; every byte in each of a ZIP's five positions and in each place of
// a ZIP+4 suffix; blank tails of 1 to 20 bytes after a ZIP or a postal code,
// with a byte that is not a blank at each place; FIPS codes from -20
// to 200 in steps of 0.5 with NaNs, infinities and values beyond 32 bits;
// every postal byte pair alone, followed by blanks and followed by a letter;
// each at every capacity class (the longer forms of a ZIP or postal code at
// full width: the form decides only how the argument is read), under four
// hosts: plain ASCII tables; extra
// digits in the class table and an upper-case table that is not ASCII's (the
// blank becomes a dot); a class table on which '7' is not a digit; and
// results upper-cased by the host's text_upcase.
//
// Each call goes straight through the function table with records reused
// from call to call; the result buffer sits between guard bytes, so a byte
// written past the result length, or any byte written on failure, shows.
//
// ZOV_EQUIVALENCE_STRIDE=N in the environment takes every Nth ZIP, byte and
// postal pair only (a different share under each host), for runs under
// valgrind; the native, Windows and sanitizer runs take them all.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "refhost/refhost.h"
#include "support/bundled_military_zips.h"
#include "support/module_fixture.h"
#include "tests/functions/plain_model.h"

namespace {

// The capacity classes: negative, none, shorter than a postal code, a postal
// code, shorter than a name, a name, more. The last is the full width.
constexpr int64_t CAPACITIES[] = {-1, 0, 1, 2, 19, 20, 200};
constexpr size_t FULL = std::size(CAPACITIES) - 1;
constexpr size_t GUARD = 16;
constexpr size_t ROOM = 200;
constexpr uint8_t UNTOUCHED = 0xEE;
constexpr uint64_t UNTOUCHED_NUMBER = 0xEEEEEEEEEEEEEEEEu;

int stride() {
    const char* text = std::getenv("ZOV_EQUIVALENCE_STRIDE");
    const int value = text != nullptr ? std::atoi(text) : 1;
    return value > 1 ? value : 1;
}

// The bundled military ZIP data set, as the model takes it.
plain::MilitaryZips bundled_military_zips() {
    plain::MilitaryZips zips;
    for (const zovtest::BundledMilitaryZip& z : zovtest::read_bundled_military_zips()) {
        zips[z.zip] = {std::bit_cast<uint64_t>(z.state), z.name, z.code};
    }
    return zips;
}

// The four hosts, as tables for the session and as the model sees them.
enum class HostKind { ascii, skewed, seven_not_a_digit, host_upcase };

plain::Host make_host(HostKind kind) {
    plain::Host host;
    for (int b = 0; b < 256; ++b) {
        host.upcase[b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
        host.char_class[b] = static_cast<uint8_t>(b >= '0' && b <= '9' ? plain::DIGIT_CLASS : 0);
    }
    if (kind == HostKind::ascii) return host;
    // A host whose tables are not plain ASCII: a blank that upper-cases to a
    // dot, letters mapped elsewhere, and bytes besides the digits marked as
    // digits (converted as b - 48 all the same).
    host.upcase[' '] = '.';
    host.upcase['o'] = '0';
    host.upcase['K'] = 'k';
    host.upcase['e'] = 'e';
    for (const uint8_t b : {uint8_t{':'}, uint8_t{'/'}, uint8_t{'A'}, uint8_t{'O'}, uint8_t{0xB9}}) {
        host.char_class[b] |= plain::DIGIT_CLASS;
    }
    host.char_class['5'] |= 0x01;  // other bits do not matter
    if (kind == HostKind::seven_not_a_digit) host.char_class['7'] = 0x01;
    if (kind == HostKind::host_upcase) host.host_upcase = true;
    return host;
}

const char* host_name(HostKind kind) {
    switch (kind) {
    case HostKind::ascii: return "plain ASCII host";
    case HostKind::skewed: return "host with extra digits and a non-ASCII upper-case table";
    case HostKind::seven_not_a_digit: return "host on which 7 is not a digit";
    case HostKind::host_upcase: return "host whose text_upcase upper-cases results";
    }
    return "";
}

std::string printable(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return "\"" + out + "\"";
}

class PlainModel : public zovtest::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        session->tracing = false;
        arguments = session->new_argument_list();  // its site_cache lives on
        military = bundled_military_zips();
        ASSERT_GT(military.size(), 600u);
        frame.assign(GUARD + ROOM + GUARD, UNTOUCHED);
        untouched.assign(frame.size(), UNTOUCHED);
    }

    // Installs the host in the session (the module reads the tables at each
    // call) and has the model work out the result of each FIPS code at each
    // capacity under it, the results most arguments come to.
    void use_host(HostKind kind) {
        host = make_host(kind);
        session->upcase_table = host.upcase;
        session->char_class = host.char_class;
        if (host.host_upcase) {
            session->set_charset(true);
        } else if (kind == HostKind::skewed) {
            session->set_charset(false);  // present, but it leaves upper-casing to the table
        } else {
            session->clear_charset();
        }
        for (int32_t fips = 1; fips <= zov::FIPS_CODE_COUNT; ++fips) {
            for (size_t c = 0; c < std::size(CAPACITIES); ++c) {
                const int64_t capacity = CAPACITIES[c];
                names[0][fips][c] = plain::text_result(plain::name_of(fips), 20, capacity, false, host);
                names[1][fips][c] = plain::text_result(plain::name_of(fips), 20, capacity, true, host);
                postals[fips][c] = plain::Text{0, plain::postal_of(fips).substr(0, plain::width_for(capacity, 2))};
            }
        }
    }

    void use_number(double value) {
        number = {value};
        arguments->flags = zov::ARG_NUMERIC | 0x80;
        arguments->value = &number;
    }

    // The bytes live in a buffer of their own; length is CharArg.length.
    void use_text(std::string_view bytes, int64_t length) {
        text_bytes.assign(bytes.begin(), bytes.end());
        text = zov::CharArg{};
        text.length = length;
        text.data = reinterpret_cast<const uint8_t*>(text_bytes.data());
        arguments->flags = 0x02;  // bit 0 clear: text, whatever the other bits hold
        arguments->value = &text;
    }

    // One call of a text function at one capacity; false, with failure set,
    // when it differs from expected or writes outside its result.
    bool check_text(zov::TextFunction function, const char* name, int64_t capacity, const plain::Text& expected) {
        zov::CharResult result{capacity, -12345, frame.data() + GUARD};
        const int32_t status = function(arguments, &result);
        const size_t written = expected.bytes.size();
        const bool ok = status == expected.status && result.length == static_cast<int64_t>(written) &&
                        std::memcmp(frame.data() + GUARD, expected.bytes.data(), written) == 0 &&
                        std::memcmp(frame.data(), untouched.data(), GUARD) == 0 &&
                        std::memcmp(frame.data() + GUARD + written, untouched.data(), frame.size() - GUARD - written) == 0;
        if (!ok) {
            const size_t shown = result.length >= 0 && result.length <= static_cast<int64_t>(ROOM)
                                     ? static_cast<size_t>(result.length)
                                     : 0;
            std::ostringstream out;
            out << name << ", capacity " << capacity << ": status 0x" << std::hex << status << " (expected 0x"
                << expected.status << std::dec << "), length " << result.length << " (expected " << written
                << "), result "
                << printable(std::string_view(reinterpret_cast<char*>(frame.data() + GUARD), shown))
                << " (expected " << printable(expected.bytes) << "), or a byte outside it written";
            failure = out.str();
            std::memset(frame.data(), UNTOUCHED, frame.size());
            return false;
        }
        std::memset(frame.data() + GUARD, UNTOUCHED, written);
        return true;
    }

    bool check_number(zov::NumberFunction function, const char* name, const plain::Number& expected) {
        uint64_t bits = UNTOUCHED_NUMBER;
        double result;
        std::memcpy(&result, &bits, sizeof result);
        const int32_t status = function(arguments, &result);
        std::memcpy(&bits, &result, sizeof bits);
        if (status == expected.status && bits == expected.bits) return true;
        std::ostringstream out;
        out << name << ": status 0x" << std::hex << status << " bits 0x" << bits << " (expected 0x"
            << expected.status << " bits 0x" << expected.bits << ")";
        failure = out.str();
        return false;
    }

    // The four ZIP functions on the argument in place, at every capacity or
    // at the full one only.
    bool check_zip(const plain::ZipOutcome& outcome, bool every_capacity) {
        const zov::FunctionTable* table = session->table();
        if (!check_number(table->zip_fips, "zip_fips", plain::zip_fips(outcome))) return false;
        const int32_t fips = outcome.rejected ? 0 : outcome.fips;
        for (size_t c = every_capacity ? 0 : FULL; c < std::size(CAPACITIES); ++c) {
            const int64_t capacity = CAPACITIES[c];
            const bool ok =
                check_text(table->zip_state, "zip_state", capacity,
                           fips != 0 ? postals[fips][c] : plain::zip_state(outcome, capacity)) &&
                check_text(table->zip_name, "zip_name", capacity,
                           fips != 0 ? names[0][fips][c] : plain::zip_name(outcome, capacity, false, host)) &&
                check_text(table->zip_name_upper, "zip_name_upper", capacity,
                           fips != 0 ? names[1][fips][c] : plain::zip_name(outcome, capacity, true, host));
            if (!ok) return false;
        }
        return true;
    }

    bool check_zip_text(std::string_view bytes, int64_t length, bool every_capacity = true) {
        use_text(bytes, length);
        return check_zip(plain::zip_text_outcome(bytes, length, host, military), every_capacity);
    }

    bool check_zip_number(double value) {
        use_number(value);
        return check_zip(plain::zip_number_outcome(value, host, military), true);
    }

    bool check_fips(double value) {
        use_number(value);
        const zov::FunctionTable* table = session->table();
        for (const int64_t capacity : CAPACITIES) {
            const bool ok =
                check_text(table->fips_state, "fips_state", capacity, plain::fips_state(value, capacity)) &&
                check_text(table->fips_name, "fips_name", capacity, plain::fips_name(value, capacity, false, host)) &&
                check_text(table->fips_name_upper, "fips_name_upper", capacity,
                           plain::fips_name(value, capacity, true, host));
            if (!ok) return false;
        }
        return true;
    }

    bool check_postal(std::string_view bytes, int64_t length, bool every_capacity = true) {
        use_text(bytes, length);
        const zov::FunctionTable* table = session->table();
        if (!check_number(table->state_fips, "state_fips", plain::state_fips(bytes, length, host))) return false;
        const int32_t fips = plain::postal_fips(bytes, length, host);
        for (size_t c = every_capacity ? 0 : FULL; c < std::size(CAPACITIES); ++c) {
            const int64_t capacity = CAPACITIES[c];
            const bool ok =
                check_text(table->state_name, "state_name", capacity,
                           fips != 0 ? names[0][fips][c] : plain::state_name(bytes, length, capacity, false, host)) &&
                check_text(table->state_name_upper, "state_name_upper", capacity,
                           fips != 0 ? names[1][fips][c] : plain::state_name(bytes, length, capacity, true, host));
            if (!ok) return false;
        }
        return true;
    }

    zov::ArgumentList* arguments = nullptr;
    plain::MilitaryZips military;
    plain::Host host;
    plain::Text names[2][zov::FIPS_CODE_COUNT + 1][std::size(CAPACITIES)];
    plain::Text postals[zov::FIPS_CODE_COUNT + 1][std::size(CAPACITIES)];
    zov::NumericArg number{};
    zov::CharArg text{};
    std::string text_bytes;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> untouched;
    std::string failure;
};

// Reports a failed check with what was called: the argument and the host.
#define EXPECT_AS_MODEL(check, kind, what)                                                      \
    if (!(check)) {                                                                             \
        ADD_FAILURE() << (what) << " under the " << host_name(kind) << ": " << failure;        \
        return;                                                                                 \
    }

constexpr HostKind HOSTS[] = {HostKind::ascii, HostKind::skewed, HostKind::seven_not_a_digit, HostKind::host_upcase};

TEST_F(PlainModel, EveryZipInEveryForm) {
    const int step = stride();
    for (const HostKind kind : HOSTS) {
        use_host(kind);
        const int first = static_cast<int>(kind) % step;
        for (int32_t zip = first; zip <= 99999; zip += step) {
            char five[12];  // room for any int, though zip has five digits
            std::snprintf(five, sizeof five, "%05d", zip);
            char plus4[6];
            std::snprintf(plus4, sizeof plus4, "%04d", (zip * 7919) % 10000);
            const std::string z = five;
            const std::string forms[] = {
                z,                        // five characters
                z + "   ",                // blank-padded
                z + "     ",              // blank-padded to ten
                z + plus4,                // ZIP+4, nine digits
                z + "-" + plus4,          // ZIP+4 with its hyphen
                z + plus4 + "X",          // ten characters without a hyphen: the tenth is not examined
            };
            // The form decides how the ZIP is read, the capacity how the
            // answer is written: the five characters and the numbers go
            // through every capacity class, the other forms at full width.
            for (const std::string& form : forms) {
                EXPECT_AS_MODEL(check_zip_text(form, static_cast<int64_t>(form.size()), form.size() == 5), kind,
                                printable(form));
            }
            EXPECT_AS_MODEL(check_zip_number(zip), kind, "number " + z);
            EXPECT_AS_MODEL(check_zip_number(zip + 0.5), kind, "number " + z + ".5");
        }
    }
}

// Every byte in each of the five positions of a few ZIPs (placed, in a gap,
// at the floor, in the military data set), alone and in a ZIP+4 form: the
// bytes the fast path must leave to the general one.
TEST_F(PlainModel, EveryByteInEachZipPosition) {
    const int step = stride();
    const std::string zips[] = {"00401", "02138", "20545", "96577", "96598", "99999", "00400", "00500", "96899"};
    for (const HostKind kind : HOSTS) {
        use_host(kind);
        for (const std::string& zip : zips) {
            for (int position = 0; position < 5; ++position) {
                for (int b = (position + static_cast<int>(kind)) % step; b < 256; b += step) {
                    std::string changed = zip;
                    changed[position] = static_cast<char>(b);
                    for (const std::string& form : {changed, changed + "-1234", changed + "  "}) {
                        EXPECT_AS_MODEL(check_zip_text(form, static_cast<int64_t>(form.size())), kind, printable(form));
                    }
                }
            }
        }
    }
}

// Every byte in each place of a ZIP+4 suffix, nine characters and ten with
// the hyphen (and with another byte where the hyphen goes), for a placed ZIP
// and one the military data set holds.
TEST_F(PlainModel, EveryByteInEachSuffixPosition) {
    const int step = stride();
    for (const HostKind kind : HOSTS) {
        use_host(kind);
        for (const std::string zip : {"02138", "96577"}) {
            for (const std::string& suffix : {std::string("6789"), std::string("-6789"), std::string("+6789")}) {
                for (size_t position = 0; position < suffix.size(); ++position) {
                    for (int b = (static_cast<int>(position) + static_cast<int>(kind)) % step; b < 256; b += step) {
                        std::string form = zip + suffix;
                        form[5 + position] = static_cast<char>(b);
                        EXPECT_AS_MODEL(check_zip_text(form, static_cast<int64_t>(form.size()), false), kind,
                                        printable(form));
                    }
                }
            }
        }
    }
}

// A postal code or a ZIP followed by 1 to 20 blanks, and by the same tails
// with one byte that is not a blank at each place: short tails are examined
// a word or two at a time, long ones byte by byte, and a byte anywhere in
// the tail must count.
TEST_F(PlainModel, BlankTailsOfEveryLength) {
    for (const HostKind kind : HOSTS) {
        use_host(kind);
        for (size_t blanks = 1; blanks <= 20; ++blanks) {
            for (size_t place = 0; place <= blanks; ++place) {
                for (const char other : {'X', '\0', '\t', '7'}) {
                    std::string tail(blanks, ' ');
                    if (place < blanks) tail[place] = other;  // place == blanks: blanks only
                    for (const std::string code : {"tx", "DC", "Q1"}) {
                        const std::string form = code + tail;
                        EXPECT_AS_MODEL(check_postal(form, static_cast<int64_t>(form.size()), false), kind,
                                        printable(form));
                    }
                    for (const std::string zip : {"02138", "96577", "00400"}) {
                        const std::string form = zip + tail;
                        EXPECT_AS_MODEL(check_zip_text(form, static_cast<int64_t>(form.size()), false), kind,
                                        printable(form));
                    }
                    if (place == blanks) break;
                }
            }
        }
    }
}

// Lengths the fast path must leave alone: wrong lengths, bad suffixes, blanks
// inside, and CharArg.length values whose low 32 bits are what counts.
TEST_F(PlainModel, ZipTextLengthsAndSuffixes) {
    struct Case {
        std::string bytes;
        int64_t length;
    };
    const Case cases[] = {
        {"", 0}, {"1234", 4}, {"12345", 4}, {"123456", 6}, {"1234567", 7}, {"12345678", 8}, {"12345-678", 9},
        {"12345 678", 9}, {"12345678 ", 9}, {"1234567890", 10}, {"12345 6789", 10}, {"12345-678 ", 10},
        {"12345-67 9", 10}, {"123456789 ", 10}, {"12345-6789 ", 11}, {"12345678901", 11}, {"96577-0001", 10},
        {"96577    ", 9}, {"1234 ", 5}, {" 1234", 5}, {"12345" + std::string(300, ' '), 305},
        {"12345", 5 + (int64_t{1} << 32)}, {"12345", -1}, {"12345", int64_t{-1} << 32 | 5},
        {"12345", std::numeric_limits<int64_t>::min()}, {std::string("123\0" "5", 5), 5},
        {std::string("12345\0" "789", 9), 9},
    };
    for (const HostKind kind : HOSTS) {
        use_host(kind);
        for (const Case& c : cases) {
            EXPECT_AS_MODEL(check_zip_text(c.bytes, c.length), kind,
                            printable(c.bytes) + " length " + std::to_string(c.length));
        }
    }
}

TEST_F(PlainModel, ZipNumbersAtTheEdges) {
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {
        0.0, -0.0, 0.999, 5e-324, -5e-324, -0.5, -1.0, 400.0, 400.99, 401.0, 501.7, 99999.0, 99999.5,
        99999.999, 100000.0, 1e9, 4294967296.0 + 501, -inf, inf, std::nan(""),
        std::bit_cast<double>(plain::MISSING_BITS), std::bit_cast<double>(uint64_t{0x7FF0000000000001}),
        std::bit_cast<double>(uint64_t{0xFFFFFFFFFFFFFF00}), std::bit_cast<double>(uint64_t{0x8000000000000001}),
    };
    for (const HostKind kind : HOSTS) {
        use_host(kind);
        for (const double value : values) {
            EXPECT_AS_MODEL(check_zip_number(value), kind, "number " + std::to_string(value));
        }
    }
}

// No double is compared in a way that raises the invalid-operation flag: a
// NaN, quiet or signalling, an infinity or a value far out of range passes
// through every function that takes a number, on the fast and on the general
// path (a host on which 7 is not a digit sends ZIP numbers to the latter),
// leaving the flag clear.
TEST_F(PlainModel, NumbersRaiseNoInvalidOperation) {
    const uint64_t patterns[] = {
        plain::MISSING_BITS, 0x7FF8000000000000u, 0xFFF8000000000000u, 0x7FF0000000000001u, 0xFFF0000000000001u,
        0x7FF0000000000000u, 0xFFF0000000000000u, std::bit_cast<uint64_t>(1e300), std::bit_cast<uint64_t>(-1e300),
        std::bit_cast<uint64_t>(4294967296.0 + 501), std::bit_cast<uint64_t>(-0.0), std::bit_cast<uint64_t>(96577.0),
    };
    for (const HostKind kind : {HostKind::ascii, HostKind::seven_not_a_digit}) {
        use_host(kind);
        const zov::FunctionTable* table = session->table();
        const std::pair<const char*, zov::TextFunction> text_functions[] = {
            {"fips_name_upper", table->fips_name_upper}, {"fips_name", table->fips_name},
            {"fips_state", table->fips_state},           {"zip_name_upper", table->zip_name_upper},
            {"zip_name", table->zip_name},               {"zip_state", table->zip_state},
        };
        for (const uint64_t bits : patterns) {
            use_number(std::bit_cast<double>(bits));
            char what[64];
            std::snprintf(what, sizeof what, "number 0x%016llX", static_cast<unsigned long long>(bits));
            for (const auto& [name, function] : text_functions) {
                zov::CharResult result{200, 0, frame.data() + GUARD};
                std::feclearexcept(FE_ALL_EXCEPT);
                function(arguments, &result);
                EXPECT_EQ(std::fetestexcept(FE_INVALID), 0) << name << ", " << what << " under the " << host_name(kind);
            }
            double number = 0;
            std::feclearexcept(FE_ALL_EXCEPT);
            table->zip_fips(arguments, &number);
            EXPECT_EQ(std::fetestexcept(FE_INVALID), 0) << "zip_fips, " << what << " under the " << host_name(kind);
        }
    }
}

TEST_F(PlainModel, FipsCodes) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values;
    for (int half = -40; half <= 400; ++half) values.push_back(half / 2.0);
    const double edges[] = {
        -0.0, 5e-324, 0.999, 1.0 - 1e-16, 95.999, std::nextafter(96.0, 0.0), 2147483647.0, 2147483648.0,
        2147483653.0, 4294967302.0, -2147483648.0, -2147483648.5, -2147483649.0, 1e12, -1e12, 1e300, -inf, inf,
        std::nan(""), std::bit_cast<double>(plain::MISSING_BITS),
        std::bit_cast<double>(uint64_t{0x7FF0000000000001}), std::bit_cast<double>(uint64_t{0xFFFFFFFFFFFFFF00}),
    };
    values.insert(values.end(), std::begin(edges), std::end(edges));
    for (const HostKind kind : HOSTS) {
        use_host(kind);
        for (const double value : values) {
            char what[64];
            std::snprintf(what, sizeof what, "FIPS %.17g", value);
            EXPECT_AS_MODEL(check_fips(value), kind, what);
        }
    }
}

TEST_F(PlainModel, EveryPostalPair) {
    const int step = stride();
    for (const HostKind kind : HOSTS) {
        use_host(kind);
        for (int pair = static_cast<int>(kind) % step; pair < 65536; pair += step) {
            const std::string two = {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
            for (const std::string& form : {two, two + " ", two + "    ", two + "X", two + "  X"}) {
                EXPECT_AS_MODEL(check_postal(form, static_cast<int64_t>(form.size()), form.size() == 2), kind,
                                printable(form));
            }
        }
        const std::string tx = "tx" + std::string(1000, ' ');
        EXPECT_AS_MODEL(check_postal(tx, 1002), kind, "tx and 1000 blanks");
        for (const int64_t length : {int64_t{1}, int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
            EXPECT_AS_MODEL(check_postal("TX", length), kind, "TX length " + std::to_string(length));
        }
    }
}

}  // namespace
