/* zovpg_noop(text) returns text: answers its argument and does nothing else.
 * bench/postgres_bench.sh times it beside zip_state, as the cost of a C
 * function call itself (argument passing, dispatch, the result). */
#include "postgres.h"

#include "fmgr.h"

PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(zovpg_noop);

Datum zovpg_noop(PG_FUNCTION_ARGS) { return PG_GETARG_DATUM(0); }
