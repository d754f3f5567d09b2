// Calls from several threads at once. The table-answered calls share only the
// constant tables and the kept host context, so they run with no lock at all;
// the military ZIP fallback shares its cache record, so the host serialises
// the calls that may reach it (a mutex here), and then every thread gets the
// answers one thread gets. Built with ThreadSanitizer (preset tsan), a data
// race fails the test program.
#include <algorithm>
#include <mutex>
#include <thread>

#include "reference/tables.h"
#include "refhost/dataset_services.h"
#include "support/module_fixture.h"
#include "tests/reliability/reliability_support.h"

namespace {

using refhost::Function;
using zovtest::Answer;
using zovtest::Call;

constexpr int THREADS = 4;

bool placed(int32_t zip) {
    for (int r = 0; r < zov::ZIP_RANGE_COUNT; ++r) {
        if (zip > 400 && zip >= zov::ZipRangeTable.lower[r] && zip <= zov::ZipRangeTable.upper[r]) return true;
    }
    return false;
}

std::string five_digits(int32_t zip) {
    char text[8];
    std::snprintf(text, sizeof text, "%05d", zip);
    return text;
}

// Calls that the compiled-in tables answer: every FIPS code and its
// neighbours, every postal code in both cases and some that are not codes,
// and ZIPs the ranges place, in both argument forms, at several capacities.
std::vector<Call> table_calls() {
    const int64_t capacities[] = {200, 20, 5, 1, 0};
    std::vector<Call> calls;
    size_t n = 0;
    auto capacity = [&] { return capacities[n++ % std::size(capacities)]; };
    for (int code = -1; code <= 97; ++code) {
        for (Function f : zov::FUNCTIONS_TAKING<zov::ArgumentKind::number>) {
            calls.push_back({f, true, code + 0.5, "", capacity()});
        }
    }
    std::vector<std::string> postal = {"ZZ", "T", "TXX", " TX", "--"};
    for (const auto& code : zov::PostalIndex.codes) {
        std::string upper(code, 2);
        postal.push_back(upper);
        postal.push_back(std::string(1, static_cast<char>(upper[0] + 32)) + upper[1] + "   ");
    }
    for (const std::string& text : postal) {
        for (Function f : zov::FUNCTIONS_TAKING<zov::ArgumentKind::text>) {
            calls.push_back({f, false, 0, text, capacity()});
        }
    }
    for (int32_t zip = 401; zip <= 99999; zip += 211) {
        if (!placed(zip)) continue;
        for (Function f : zov::FUNCTIONS_TAKING<zov::ArgumentKind::zip>) {
            calls.push_back({f, true, static_cast<double>(zip), "", capacity()});
            calls.push_back({f, false, 0, five_digits(zip) + "-1234", capacity()});
        }
    }
    return calls;
}

// A military ZIP data set of 200 observations, ZIPs 1, 3, ..., 399 (none of
// which the compiled-in ranges place), each with values of its own.
std::string military_data_set() {
    std::string csv = "ZIP:N,STATE:N,STATENAME:C24,STATECODE:C2\n";
    for (int32_t zip = 1; zip < 400; zip += 2) {
        csv += std::to_string(zip) + "," + std::to_string(zip % 97) + ",Name of " + std::to_string(zip) + "," +
               static_cast<char>('A' + zip % 26) + static_cast<char>('A' + zip / 26 % 26) + "\n";
    }
    return csv;
}

// Calls that reach the fallback, every ZIP from 0 to 400 (the odd ones
// found, the even ones not), mixed with ZIPs the tables place.
std::vector<Call> fallback_calls() {
    std::vector<Call> calls;
    constexpr auto& functions = zov::FUNCTIONS_TAKING<zov::ArgumentKind::zip>;
    for (int32_t zip = 0; zip <= 400; ++zip) {
        for (size_t f = 0; f < functions.size(); ++f) {
            if ((zip + f) % 2 == 0) {
                calls.push_back({functions[f], true, static_cast<double>(zip), "", 20});
            } else {
                calls.push_back({functions[f], false, 0, five_digits(zip), 20});
            }
        }
        if (zip % 50 == 0) calls.push_back({Function::zip_state, false, 0, five_digits(12345 + zip), 2});
    }
    return calls;
}

std::unique_ptr<refhost::Session> started_session(const std::string& library_root = {}) {
    refhost::SessionOptions options;
    options.library_root = library_root;
    auto session = std::make_unique<refhost::Session>(zovtest::loaded_module(), options);
    EXPECT_TRUE(session->start()) << session->error();
    session->tracing = false;
    return session;
}

// Each call through a list of its own, one thread.
std::vector<Answer> answers_of_one_thread(const zov::FunctionTable& table, const std::vector<Call>& calls) {
    std::vector<Answer> answers;
    for (const Call& call : calls) {
        zov::ArgumentList list{};
        answers.push_back(zovtest::call_directly(table, call, list));
    }
    return answers;
}

TEST(Concurrency, TableAnsweredCallsNeedNoLock) {
    auto session = started_session();
    const zov::FunctionTable& table = *session->table();
    const std::vector<Call> calls = table_calls();
    const std::vector<Answer> expected = answers_of_one_thread(table, calls);

    std::vector<size_t> mismatches(THREADS, 0);
    std::vector<std::string> first_mismatch(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            zov::ArgumentList list{};  // this thread's own, reused
            for (int round = 0; round < 3; ++round) {
                // Each thread starts elsewhere in the list, so different calls overlap.
                for (size_t k = 0; k < calls.size(); ++k) {
                    const size_t i = (k + static_cast<size_t>(t) * calls.size() / THREADS) % calls.size();
                    const Answer got = zovtest::call_directly(table, calls[i], list);
                    if (!(got == expected[i]) && mismatches[t]++ == 0) {
                        first_mismatch[t] = refhost::FUNCTION_NAMES[static_cast<size_t>(calls[i].function)];
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(mismatches[t], 0u) << "thread " << t << ": " << first_mismatch[t];
    EXPECT_TRUE(session->log.empty());
    EXPECT_EQ(session->work_allocator.requests.size(), 0u);
}

// Every thread's calls, the ZIP calls serialised and the others not, answer
// as one thread's do, and the record is created and set up once.
void serialised_calls_answer_as_one_thread(const std::string& root, const std::vector<Call>& calls,
                                           const std::vector<Call>& table) {
    std::vector<Answer> expected;
    std::vector<Answer> expected_table;
    {
        auto session = started_session(root);
        expected = answers_of_one_thread(*session->table(), calls);
        expected_table = answers_of_one_thread(*session->table(), table);
        ASSERT_EQ(std::count_if(expected.begin(), expected.end(), [](const Answer& a) { return a.status == 0; }),
                  200 * 4 + 9);
    }

    // A fresh session: the threads race to the first fallback call, which
    // creates and sets up the record.
    auto session = started_session(root);
    const zov::FunctionTable& functions = *session->table();
    std::mutex host;  // the host's serialisation of calls that share the record
    std::vector<refhost::Registry*> scopes;
    for (int t = 0; t < THREADS; ++t) scopes.push_back(t % 2 == 0 ? session->new_scope() : nullptr);

    std::vector<size_t> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            zov::ArgumentList kept{};  // filled once, then skips the registry
            kept.session = scopes[t];
            for (size_t k = 0; k < calls.size(); ++k) {
                const size_t i = (k + static_cast<size_t>(t) * 97) % calls.size();
                zov::ArgumentList fresh{};
                fresh.session = scopes[t];
                zov::ArgumentList& list = (k + static_cast<size_t>(t)) % 3 == 0 ? fresh : kept;
                Answer got;
                {
                    std::lock_guard<std::mutex> serialised(host);
                    got = zovtest::call_directly(functions, calls[i], list);
                }
                mismatches[t] += got == expected[i] ? 0 : 1;
                // Meanwhile the tables answer without the lock.
                const size_t j = (k * 7 + static_cast<size_t>(t)) % table.size();
                zov::ArgumentList unlocked{};
                mismatches[t] += zovtest::call_directly(functions, table[j], unlocked) == expected_table[j] ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(mismatches[t], 0u) << "thread " << t;
    // One record, set up once.
    EXPECT_EQ(session->work_allocator.requests.size(), 2u);
    EXPECT_EQ(refhost::open_data_sets(*session), 1u);
    EXPECT_TRUE(session->log.empty());
}

TEST(Concurrency, FallbackCallsSerialisedByTheHostAnswerAsOneThread) {
    const std::vector<Call> calls = fallback_calls();
    const std::vector<Call> table = table_calls();
    // Keyed through an index and by binary search.
    for (const char* index : {static_cast<const char*>(nullptr), "ZIP\n"}) {
        SCOPED_TRACE(index == nullptr ? "binary search" : "keyed");
        zovtest::LibraryFolder library;
        library.write(military_data_set(), index);
        serialised_calls_answer_as_one_thread(library.root(), calls, table);
    }
}

}  // namespace
