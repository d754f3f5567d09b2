// What the layer does when a call cannot be completed, when the data library
// changes, and when calls come from several threads or a forked process.
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/call/call_support.h"

namespace {

namespace fs = std::filesystem;
using zov::Function;
using zovcall::Value;

// A data library of its own in a fresh folder: ZOVHELP/ZIPMIL.csv holds
// zipmil (no file when empty).
class Library {
public:
    Library(const std::string& name, const std::string& zipmil) {
        root_ = fs::temp_directory_path() / ("zov_call_test_" + std::to_string(counter()++) + "_" + name);
        fs::remove_all(root_);
        fs::create_directories(root_ / "ZOVHELP");
        if (!zipmil.empty()) std::ofstream(root_ / "ZOVHELP" / "ZIPMIL.csv", std::ios::binary) << zipmil;
    }
    ~Library() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string path() const { return root_.generic_string(); }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    fs::path root_;
};

const char* const TEST_ZIPMIL =
    "ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2\n"
    "96577,97,Test Pacific,TP\n";

#ifdef ZOV_FAILING_MODULE
// Each way a module can fail a call is a failed outcome with the host's text,
// and the next call starts a new session and answers.
TEST(CallFailures, AFailingModuleGivesFailuresNotACrash) {
    auto connection = calltest::connect(true, 200, refhost::default_library_root(), ZOV_FAILING_MODULE);
    ASSERT_NE(connection, nullptr);
    struct Case {
        Function function;
        Value value;
        zovcall::Failure failure;
        std::string message;
    };
    const Case cases[] = {
        {Function::zip_state, Value::of_text("12345"), zovcall::Failure::aborted,
         "zip_state: the module aborted with code 1012: The failing module gives up."},
        {Function::zip_name, Value::of_text("12345"), zovcall::Failure::host_failed,
         "zip_name: %3zThe failing module had a problem."},
        {Function::fips_name, Value::of_number(6), zovcall::Failure::wrote_outside,
         "fips_name: the module wrote outside its result"},
        {Function::state_name, Value::of_text("TX"), zovcall::Failure::bad_length,
         "state_name: the module gave result length 205 for capacity 200"},
    };
    for (int round = 0; round < 2; ++round) {  // never kept in the cache
        for (const Case& c : cases) {
            const zovcall::Outcome outcome = connection->call(c.function, c.value);
            ASSERT_EQ(outcome.result, zovcall::Result::failed) << c.message;
            EXPECT_EQ(outcome.failure, c.failure) << c.message;
            EXPECT_EQ(std::string(outcome.message), c.message);
            if (c.failure == zovcall::Failure::aborted) {
                EXPECT_EQ(outcome.abort_code, 1012);
            }
            if (c.failure == zovcall::Failure::bad_length) {
                EXPECT_EQ(outcome.given_length, 205);
            }
            if (c.failure == zovcall::Failure::host_failed) {
                EXPECT_EQ(outcome.status, 0x1D804);
            }
            EXPECT_EQ(calltest::shown(connection->call(Function::fips_state, Value::of_number(6))), "0x0001D804");
        }
    }
}
#endif

// A data library without its data set: the host's failure is reported each
// time a military ZIP reaches it, also while the cache holds other answers,
// and the answers it holds stay right.
TEST(CallFailures, AHostFailureWhileTheCacheIsWarmIsReported) {
    Library empty("no_zipmil", "");
    auto connection = calltest::connect(true, 200, empty.path());
    ASSERT_NE(connection, nullptr);
    for (int zip : {12345, 2138, 99501}) connection->call(Function::zip_state, Value::of_number(zip));
    for (int round = 0; round < 2; ++round) {
        const zovcall::Outcome failed = connection->call(Function::zip_state, Value::of_text("96577"));
        ASSERT_EQ(failed.result, zovcall::Result::failed);
        EXPECT_EQ(failed.failure, zovcall::Failure::host_failed);
        EXPECT_NE(std::string(failed.message).find("ZIPMIL"), std::string::npos) << failed.message;
        EXPECT_EQ(calltest::shown(connection->call(Function::zip_state, Value::of_number(12345))), "0x00000000 NY");
    }
}

// A connection that keeps its session after a host failure (a batch run) is
// told of the failure once; the module then answers the data set's ZIPs as
// not found without trying the data set again.
TEST(CallFailures, AKeptSessionReportsTheHostFailureOnce) {
    Library empty("no_zipmil_kept", "");
    zovcall::ConnectionOptions options;
    options.module_path = refhost::default_module_path();
    options.library = empty.path();
    options.end_session_on_host_failure = false;
    std::string error;
    auto connection = zovcall::Connection::open(options, &error);
    ASSERT_NE(connection, nullptr) << error;
    const zovcall::Outcome first = connection->call(Function::zip_state, Value::of_text("96577"));
    EXPECT_EQ(first.failure, zovcall::Failure::host_failed);
    for (const char* zip : {"96577", "96598"}) {
        EXPECT_EQ(calltest::shown(connection->call(Function::zip_state, Value::of_text(zip))), "0x0001D804") << zip;
    }
}

TEST(CallFailures, AModuleThatCannotBeLoadedIsRefused) {
    zovcall::ConnectionOptions options;
    options.module_path = refhost::default_module_path() + ".missing";
    std::string error;
    EXPECT_EQ(zovcall::Connection::open(options, &error), nullptr);
    EXPECT_NE(error.find(".missing"), std::string::npos) << error;
}

// Another library is taken until the military ZIP data set is open; then
// only the same one.
TEST(CallLibrary, ChosenBeforeTheFirstMilitaryZip) {
    Library own("own", TEST_ZIPMIL);
    Library other("other", TEST_ZIPMIL);
    auto connection = calltest::connect(true);
    std::string error;
    EXPECT_FALSE(connection->set_library(own.path() + "/missing", &error));
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
    EXPECT_FALSE(connection->set_library(own.path() + "/ZOVHELP", &error));
    EXPECT_NE(error.find("has no ZOVHELP folder"), std::string::npos) << error;
    EXPECT_EQ(calltest::shown(connection->call(Function::zip_state, Value::of_text("12345"))), "0x00000000 NY");
    ASSERT_TRUE(connection->set_library(own.path(), &error)) << error;
    EXPECT_EQ(connection->library(), own.path());
    EXPECT_EQ(calltest::shown(connection->call(Function::zip_state, Value::of_text("96577"))), "0x00000000 TP");
    EXPECT_TRUE(connection->set_library(own.path() + "/", &error)) << error;
    EXPECT_FALSE(connection->set_library(other.path(), &error));
    EXPECT_NE(error.find("already uses the data library"), std::string::npos) << error;
    EXPECT_EQ(calltest::shown(connection->call(Function::zip_state, Value::of_text("96577"))), "0x00000000 TP");
}

// Changing the library empties the cache: a military ZIP answered from one
// library is answered from the next.
TEST(CallLibrary, AChangeEmptiesTheCache) {
    Library own("own", TEST_ZIPMIL);
    auto connection = calltest::connect(true);
    EXPECT_EQ(calltest::shown(connection->call(Function::zip_state, Value::of_text("96577"))), "0x00000000 AP");
    connection->end_session();  // the data set is open until the session ends
    std::string error;
    ASSERT_TRUE(connection->set_library(own.path(), &error)) << error;
    EXPECT_EQ(calltest::shown(connection->call(Function::zip_state, Value::of_text("96577"))), "0x00000000 TP");
}

// Four threads on one connection, and four connections one a thread, get
// what one thread gets.
TEST(CallThreads, ThreadsGetWhatOneThreadGets) {
    std::vector<std::string> expected;
    auto single = calltest::connect(false);
    for (int zip = 0; zip <= 99999; zip += 7) {
        expected.push_back(calltest::shown(single->call(Function::zip_name, Value::of_number(zip))));
    }
    auto shared = calltest::connect(true);
    for (bool one_connection : {true, false}) {
        std::vector<std::vector<std::string>> answers(4);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < answers.size(); ++t) {
            threads.emplace_back([&, t] {
                std::unique_ptr<zovcall::Connection> own;
                if (!one_connection) own = calltest::connect(t % 2 == 0);
                zovcall::Connection& connection = one_connection ? *shared : *own;
                for (int round = 0; round < 2; ++round) {
                    answers[t].clear();
                    for (int zip = 0; zip <= 99999; zip += 7) {
                        answers[t].push_back(calltest::shown(connection.call(Function::zip_name, Value::of_number(zip))));
                    }
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (const auto& got : answers) EXPECT_EQ(got, expected) << "one connection " << one_connection;
    }
}

#if !defined(_WIN32)
// A child forked after the parent's session opened the data set starts a
// session of its own and answers from it.
TEST(CallFork, AForkedChildAnswersFromASessionOfItsOwn) {
    auto connection = calltest::connect(true);
    ASSERT_EQ(calltest::shown(connection->call(Function::zip_state, Value::of_text("96577"))), "0x00000000 AP");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool right =
            calltest::shown(connection->call(Function::zip_state, Value::of_text("96598"))) == "0x00000000 AP" &&
            calltest::shown(connection->call(Function::zip_state, Value::of_text("96577"))) == "0x00000000 AP" &&
            calltest::shown(connection->call(Function::zip_fips, Value::of_text("96598-0012"))) == "0x00000000 99";
        _exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(calltest::shown(connection->call(Function::zip_state, Value::of_text("96598"))), "0x00000000 AP");
}
#endif

}  // namespace
