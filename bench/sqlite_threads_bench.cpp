// SQLite connections in one and in two threads at once, each over the same
// table of ZIP codes: the rows per second of zip_state and of a do-nothing
// extension function (zov_noop) with the same argument. Run by
// bench/sqlite_bench.sh, which makes the database:
//
//   ZOV_BENCH_DB=bench.db ZOV_EXTENSION=libzovsql.so ZOV_NOOP=libzovsqlnoop.so
//   sqlite_threads_bench --benchmark_counters_tabular=true     (one command line)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

namespace {

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// One connection with both extensions, the table in its page cache.
sqlite3* open_connection(benchmark::State& state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(setting("ZOV_BENCH_DB"), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open ZOV_BENCH_DB");
        return db;
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
    for (const char* extension : {setting("ZOV_EXTENSION"), setting("ZOV_NOOP")}) {
        char* error = nullptr;
        if (sqlite3_load_extension(db, extension, nullptr, &error) != SQLITE_OK) {
            state.SkipWithError(error != nullptr ? error : "cannot load an extension");
            sqlite3_free(error);
            return db;
        }
    }
    sqlite3_exec(db, "PRAGMA cache_size = -1000000; SELECT count(zip) FROM zips;", nullptr, nullptr, nullptr);
    return db;
}

int64_t count_of(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        n = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return n;
}

void run_query(benchmark::State& state, const char* function) {
    sqlite3* db = open_connection(state);
    const std::string sql = std::string("SELECT count(") + function + "(zip)) FROM zips";
    const int64_t rows = count_of(db, "SELECT count(*) FROM zips");
    count_of(db, sql);  // the connection's session and answers made before the clock runs
    for (auto _ : state) benchmark::DoNotOptimize(count_of(db, sql));
    state.SetItemsProcessed(state.iterations() * rows);
    sqlite3_close(db);
}

void BM_zip_state(benchmark::State& state) { run_query(state, "zip_state"); }
void BM_noop(benchmark::State& state) { run_query(state, "zov_noop"); }

BENCHMARK(BM_noop)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_zip_state)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
