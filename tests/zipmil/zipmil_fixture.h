// A host session over a data library of the test's own: a temporary folder
// whose ZOVHELP/ZIPMIL.csv (and, when asked, ZIPMIL.index) the test writes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "refhost/dataset_services.h"
#include "support/module_fixture.h"
#include "zipmil/zipmil.h"

namespace zovtest {

// Owns a uniquely named folder under the system temp directory, created with its ZOVHELP subfolder
// and removed with all its contents on destruction.
class TempLibrary {
public:
    TempLibrary() {
        // Static, so it is shared by every instance and no two libraries in one run get the same
        // counter value.
        static std::atomic<int> counter{0};
        // The name joins the run's random seed, the counter and the low 24 bits of this object's
        // address, e.g. zov_library_42_0_abc123.
        root_ = std::filesystem::temp_directory_path() /
                ("zov_library_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 std::to_string(counter++) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFFF));
        std::filesystem::create_directories(root_ / "ZOVHELP");
    }
    ~TempLibrary() {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::filesystem::remove_all(root_, ignored);
    }
    void write(const std::string& csv, bool indexed) {
        // Each write replaces the earlier csv; the temporary stream is flushed and closed at the
        // end of the statement.
        std::ofstream(root_ / "ZOVHELP" / "ZIPMIL.csv", std::ios::binary) << csv;
        // When indexed is false, an index file written earlier into the same folder stays in
        // place.
        if (indexed) std::ofstream(root_ / "ZOVHELP" / "ZIPMIL.index", std::ios::binary) << "ZIP\n";
    }
    std::string root() const { return root_.string(); }

private:
    std::filesystem::path root_;
};

// Six observations holding the ZIPs 10, 12, ..., 20.
inline const char* const SIX_OBSERVATIONS =
    "ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2\n"
    "10,91,Ten,T0\n12,92,Twelve,T2\n14,93,Fourteen,T4\n16,94,Sixteen,T6\n18,95,Eighteen,T8\n20,96,Twenty,T9\n";

// open() must run before call, services, probes or record, because each of them dereferences
// session.
class ZipmilTest : public ::testing::Test {
protected:
    // Starts a session over a library holding csv (none at all when csv is null).
    void open(const char* csv, bool indexed = false) {
        // With a null csv nothing is written, so the session sees an empty ZOVHELP folder.
        if (csv != nullptr) library.write(csv, indexed);
        refhost::SessionOptions options;
        options.library_root = library.root();
        session = std::make_unique<refhost::Session>(loaded_module(), options);
        ASSERT_TRUE(session->start()) << session->error();
        // Clearing after start leaves only the test's own calls in the trace.
        session->clear_trace();
    }
    refhost::CallResult call(refhost::Function function, const std::string& zip, zov::ArgumentList* list = nullptr) {
        refhost::CallOptions options;
        options.arguments = list;
        return session->call_text(function, zip, options);
    }
    std::vector<std::string> services() const {
        std::vector<std::string> names;
        for (const refhost::TraceEntry& entry : session->trace) names.push_back(entry.service);
        return names;
    }
    // The observation numbers the search read, in order.
    std::vector<int64_t> probes() const {
        std::vector<int64_t> numbers;
        for (const refhost::TraceEntry& entry : session->trace) {
            // In a dataset_read entry, args.at(1) is the observation number; at() throws if it is
            // missing.
            if (entry.service == "dataset_read") numbers.push_back(static_cast<int64_t>(entry.args.at(1)));
        }
        return numbers;
    }
    // Casts whatever the session registry holds under ZIPMIL_REGISTRY_NAME without checking; tests
    // expect null when nothing is registered.
    zov::MilitaryZipCache* record() {
        return static_cast<zov::MilitaryZipCache*>(
            session->registered_object(session->session_registry(), zov::ZIPMIL_REGISTRY_NAME));
    }

    // Declared before session, so the session is destroyed first and the folder is removed after
    // it.
    TempLibrary library;
    std::unique_ptr<refhost::Session> session;
};

}  // namespace zovtest
