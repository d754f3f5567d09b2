#!/bin/sh
# The SQLite extension in the sqlite3 shell: every ZIP code 0 to 99999, as
# TEXT and as INTEGER, in one query each, against zovrun's answers; then the
# cases of shell_cases.sql against shell_cases.expected.
# Usage: sqlite_shell_test.sh EXTENSION ZOVRUN
# ZOV_SQLITE_PRELOAD, when set, is preloaded into the shell (the sanitizer
# runtime, for an extension built with the sanitizers).
set -eu
extension=$1
zovrun=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

shell() {
    if [ -n "${ZOV_SQLITE_PRELOAD:-}" ]; then
        LD_PRELOAD=$ZOV_SQLITE_PRELOAD sqlite3 -batch "$@"
    else
        sqlite3 -batch "$@"
    fi
}

# Every ZIP code. The shell prints what zovrun prints for each row: the ZIP,
# then each function's result (empty for none) and status.
awk 'BEGIN { print "zip"; for (z = 0; z <= 99999; z++) printf "%05d\n", z }' >"$work/zips.csv"
functions="zip_fips zip_name_upper zip_name zip_state"
columns=""
for f in $functions; do
    columns="$columns, $f(ARG), printf('0x%08X', zov_status('$f', ARG))"
done
for form in text number; do
    if [ "$form" = text ]; then
        option="" arg="printf('%05d', z)"
    else
        option="--numeric" arg="z"
    fi
    # shellcheck disable=SC2086
    "$zovrun" zip_fips,zip_name_upper,zip_name,zip_state --status --quiet $option \
        --csv "$work/zips.csv" --column zip | tail -n +2 >"$work/zovrun-$form.csv"
    select=$(printf '%s' "$columns" | sed "s/ARG/$arg/g")
    shell -separator , -nullvalue '' :memory: ".load $extension" \
        "WITH RECURSIVE n(z) AS (SELECT 0 UNION ALL SELECT z + 1 FROM n WHERE z < 99999)
         SELECT printf('%05d', z)$select FROM n ORDER BY z;" >"$work/sql-$form.csv"
    if cmp -s "$work/zovrun-$form.csv" "$work/sql-$form.csv"; then
        echo "every ZIP as $form: $(wc -l <"$work/sql-$form.csv") rows as zovrun answers them"
    else
        echo "FAIL: every ZIP as $form differs from zovrun (zovrun, then SQL):"
        diff "$work/zovrun-$form.csv" "$work/sql-$form.csv" | head -n 20
        failed=1
    fi
done

# The cases.
mkdir -p "$work/other/ZOVHELP" "$work/broken/ZOVHELP" "$work/empty"
printf 'ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2\n1,61,Test Northern,TN\n96577,62,Test Pacific,TP\n' \
    >"$work/other/ZOVHELP/ZIPMIL.csv"
printf 'ZIP\n' >"$work/other/ZOVHELP/ZIPMIL.index"
{
    echo ".load $extension"
    sed -e "s|@WORK@|$work|g" -e "s|@EXTENSION@|$extension|g" "$here/shell_cases.sql"
} >"$work/cases.sql"
shell :memory: <"$work/cases.sql" 2>&1 | sed -e "s|$work|@WORK@|g" -e "s|$extension|@EXTENSION@|g" >"$work/cases.out" || true
if diff -u "$here/shell_cases.expected" "$work/cases.out"; then
    echo "shell cases: as expected"
else
    echo "FAIL: the shell cases differ from shell_cases.expected (above)"
    failed=1
fi
[ "$failed" -eq 0 ]
