/* Two functions of zip_state's signature, text in and text out, that do
 * nothing else: bench/postgres_bench.sh times them beside zip_state as the
 * cost of a C function call itself.
 *   zovpg_noop(text)         answers its argument (nothing allocated)
 *   zovpg_noop_result(text)  answers a new text of the argument's first two
 *                            bytes, allocated as zip_state allocates its
 *                            answer (in the call's memory context) */
#include "postgres.h"

#include "fmgr.h"
#include "utils/builtins.h"

PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(zovpg_noop);
PG_FUNCTION_INFO_V1(zovpg_noop_result);

Datum zovpg_noop(PG_FUNCTION_ARGS) { return PG_GETARG_DATUM(0); }

Datum zovpg_noop_result(PG_FUNCTION_ARGS) {
    const text* argument = PG_GETARG_TEXT_PP(0);
    const int length = VARSIZE_ANY_EXHDR(argument) < 2 ? (int)VARSIZE_ANY_EXHDR(argument) : 2;
    PG_RETURN_TEXT_P(cstring_to_text_with_len(VARDATA_ANY(argument), length));
}
