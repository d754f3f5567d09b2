// Each of the module's service entries marks its own vector as used and
// reaches its own slot with its arguments unchanged, returning the host's
// status. The entries are linked in from the module's objects and pointed at
// the reference host's context.
#include <gtest/gtest.h>

#include <functional>

#include "host/services.h"
#include "module/entry.h"
#include "support/module_fixture.h"

namespace {

// Each case gives the trace name, the expected vector and slot, the entry call, and the arguments
// the host should record, each widened to 64 bits.
struct ServiceCase {
    const char* name;
    int vector;
    int slot;
    std::function<int32_t()> call;
    std::vector<uint64_t> args;
};

template <typename T>
uint64_t u(T value) { return refhost::widen(value); }

class ServiceEntries : public zovtest::ModuleTest {};

TEST_F(ServiceEntries, EachEntryReachesItsSlotWithItsArguments) {
    ::mcn_main(&session->context(), 0);  // the linked-in copy of the module
    // Each role gets its own made-up address, so an argument passed in the wrong position shows in
    // the trace.
    auto* p1 = reinterpret_cast<void*>(0x1111);
    auto* p2 = reinterpret_cast<void*>(0x2222);
    auto* p3 = reinterpret_cast<void*>(0x3333);
    auto* name = "NAME";
    auto* h = reinterpret_cast<uint32_t*>(0x4444);
    auto* pp = reinterpret_cast<void**>(0x5555);
    auto* ds = reinterpret_cast<zov::OpenRequest*>(0x6666);
    auto* index = reinterpret_cast<zov::IndexDescription*>(0x7777);
    auto* buffer = reinterpret_cast<zov::RecordBuffer*>(0x8888);
    auto* request = reinterpret_cast<zov::ReadRequest*>(0x9999);
    auto* bytes = reinterpret_cast<uint8_t*>(0xAAAA);
    auto* key = reinterpret_cast<double*>(0xBBBB);

    const std::vector<ServiceCase> cases = {
        {"registry_find", 39, 166, [&] { return zov::registry_find(p1, 0, name, 12, h, pp); }, {u(p1), 0, u(name), 12, u(h), u(pp)}},
        {"registry_add", 39, 164, [&] { return zov::registry_add(p1, 1, name, 12, 0x10002); }, {u(p1), 1, u(name), 12, 0x10002}},
        {"registry_reserve", 0, 190, [&] { return zov::registry_reserve(p1, h, 0, 0); }, {u(p1), u(h), 0, 0}},
        {"registry_store", 0, 192, [&] { return zov::registry_store(p1, 0x30001, p2); }, {u(p1), 0x30001, u(p2)}},
        {"message_text", 39, 89, [&] { return zov::message_text(name); }, {u(name)}},
        {"message_status", 39, 130, [&] { return zov::message_status(0, -5); }, {0, u(int32_t{-5})}},
        {"module_abort", 39, 4, [&] { return zov::module_abort(1012, 0); }, {1012, 0}},
        {"text_upcase", 0, 331, [&] { return zov::text_upcase(bytes, 20); }, {u(bytes), 20}},
        {"key_encode", 0, 283, [&] { return zov::key_encode(key, 8); }, {u(key), 8}},
        {"dataset_open", 212, 53, [&] { return zov::dataset_open(pp, ds); }, {u(pp), u(ds)}},
        {"dataset_index_list", 212, 44, [&] { return zov::dataset_index_list(p1, reinterpret_cast<zov::IndexDescription**>(pp)); }, {u(p1), u(pp)}},
        {"dataset_attribute", 212, 50, [&] { return zov::dataset_attribute(p1, 2, reinterpret_cast<int64_t*>(p2)); }, {u(p1), 2, u(p2)}},
        {"dataset_attribute_pointer", 212, 63, [&] { return zov::dataset_attribute_pointer(p1, 5, reinterpret_cast<zov::RecordBuffer**>(p2)); }, {u(p1), 5, u(p2)}},
        {"dataset_find_variable", 212, 60, [&] { return zov::dataset_find_variable(p1, name, 9, reinterpret_cast<int32_t*>(p2), 0); }, {u(p1), u(name), 9, u(p2), 0}},
        {"dataset_describe_variable", 48, 42, [&] { return zov::dataset_describe_variable(p1, 7, reinterpret_cast<zov::VariableInfo**>(p2)); }, {u(p1), 7, u(p2)}},
        {"buffer_bind", 212, 61, [&] { return zov::buffer_bind(buffer, 3, 0, p2, 20, 2, 0, 0); }, {u(buffer), 3, 0, u(p2), 20, 2, 0, 0}},
        {"dataset_finish", 212, 72, [&] { return zov::dataset_finish(p1); }, {u(p1)}},
        {"buffer_finish", 212, 62, [&] { return zov::buffer_finish(buffer); }, {u(buffer)}},
        {"index_select", 214, 5, [&] { return zov::index_select(p1, index); }, {u(p1), u(index)}},
        {"index_position", 214, 4, [&] { return zov::index_position(p1, index, p2, 69, p3, 69); }, {u(p1), u(index), u(p2), 69, u(p3), 69}},
        {"dataset_read_next", 212, 12, [&] { return zov::dataset_read_next(request); }, {u(request)}},
        {"buffer_move", 212, 27, [&] { return zov::buffer_move(buffer, 0); }, {u(buffer), 0}},
        {"read_error_report", 48, 39, [&] { return zov::read_error_report(request, -7, 1); }, {u(request), u(int32_t{-7}), 1}},
    };
    // The count check makes sure that a dropped case fails instead of quietly shrinking coverage.
    ASSERT_EQ(cases.size(), 23u);

    // The status is decremented before each case: -1001, then -1002, and so on. Each case expects
    // a status that no earlier case used.
    int32_t status = -1000;
    for (const ServiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        session->clear_trace();
        // The host answers a distinct status without serving, so that the
        // made-up addresses are never followed.
        session->failures = {{c.name, 0, --status}};
        EXPECT_EQ(c.call(), status);
        // Each entry must make exactly one host call.
        ASSERT_EQ(session->trace.size(), 1u);
        const refhost::TraceEntry& entry = session->trace[0];
        EXPECT_EQ(entry.service, c.name);
        EXPECT_EQ(entry.vector, c.vector);
        EXPECT_EQ(entry.slot, c.slot);
        EXPECT_EQ(entry.args, c.args);
        for (int v = 0; v < 256; ++v) {
            // Only the entry's own vector may be marked as used; every other flag must read 0
            // here.
            EXPECT_EQ(session->use_flag(v), v == c.vector ? 1 : 0) << "use flag " << v;
        }
    }
}

}  // namespace
