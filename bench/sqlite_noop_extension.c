/* A loadable SQLite extension with one function that does nothing:
 * zov_noop(x) answers 1 without looking at x. bench/sqlite_bench.sh times it
 * beside the module's functions, as the cost of an extension function call
 * itself (argument passing, dispatch, the result). */
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

static void zov_noop(sqlite3_context* context, int count, sqlite3_value** values) {
    (void)count;
    (void)values;
    sqlite3_result_int(context, 1);
}

int sqlite3_zovsqlnoop_init(sqlite3* db, char** error, const sqlite3_api_routines* api) {
    SQLITE_EXTENSION_INIT2(api);
    (void)error;
    return sqlite3_create_function_v2(db, "zov_noop", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, 0,
                                      zov_noop, 0, 0, 0);
}
