#!/bin/sh
# The extension's regression tests: the server's pg_regress runs sql/*.sql
# and compares the output with expected/*.out, on a throw-away cluster that
# Debian's pg_virtualenv creates, starts and drops (also as root), against the
# extension installed in the server's folders (scripts/test-all installs it
# first; this script checks that the installed files are this build's).
#
#   regress.sh CMAKE BUILD_DIR ZOVRUN ZOVPG FAILING_MODULE PG_MAJOR PG_BINDIR PGXS
#
# Order: the tests of `schedule` on the database regression; that database is
# dumped and restored into zovwufzs_restored, where the tests of
# `schedule-restored` run; then the server log must hold no server process
# ended by a signal or by an exit code.
#
# The SQL and expected files name the per-run folder as @WORK@: it holds the
# answers zovrun gives for every code (compared in every_code.sql), the test
# data libraries, and copies of the extension's library with a failing module
# beside it (failures.sql) and with none (no_module.sql).
set -eu
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --in-cluster ]; then
    # In pg_virtualenv's environment (PGHOST, PGPORT, PGUSER, PGPASSWORD).
    work=$2 bindir=$3 pg_regress=$4
    failed=0
    cd "$work"
    # run_regress NAME PG_REGRESS-OPTION...: results in $work/NAME.
    run_regress() {
        name=$1
        shift
        mkdir -p "$work/$name"
        if "$pg_regress" --bindir="$bindir" --inputdir="$work" --outputdir="$work/$name" "$@"; then
            return 0
        fi
        [ -f "$work/$name/regression.diffs" ] && cat "$work/$name/regression.diffs"
        return 1
    }
    run_regress main --dbname=regression --schedule="$work/schedule" || failed=1
    if [ "$failed" -eq 0 ]; then
        "$bindir/pg_dump" --format=custom --file="$work/regression.dump" regression
        "$bindir/createdb" --template=template0 zovwufzs_restored
        "$bindir/pg_restore" --exit-on-error --dbname=zovwufzs_restored "$work/regression.dump"
        echo "regression dumped and restored into zovwufzs_restored"
        run_regress restored --use-existing --dbname=zovwufzs_restored --schedule="$work/schedule-restored" ||
            failed=1
    fi
    # The server log: no backend or worker ended by a signal or an exit code
    # other than a worker's after an error, and no crash recovery.
    log=$(pg_lsclusters --no-header | awk '$2 == "regress" { print $7 }')
    if [ ! -f "$log" ]; then
        echo "FAIL: no server log found ($log)"
        exit 1
    fi
    if grep -E 'terminated by signal|was terminated by|terminating any other active server processes|server process .* exited with exit code|all server processes terminated' "$log"; then
        echo "FAIL: the server log above shows a server process that ended abnormally ($log)"
        failed=1
    else
        echo "server log: no server process ended by a signal ($(wc -l <"$log") lines)"
    fi
    exit "$failed"
fi

cmake=$1 build=$2 zovrun=$3 zovpg=$4 failing_module=$5 major=$6 bindir=$7 pgxs=$8
pg_regress=$(dirname "$pgxs")/../test/regress/pg_regress
umask 022
work=$(mktemp -d)
trap '[ -n "${ZOV_KEEP_WORK:-}" ] || rm -rf "$work"' EXIT
# The server runs as the user postgres and reads the answers files.
chmod 755 "$work"

# The installed extension must be this build's.
DESTDIR="$work/stage" "$cmake" --install "$build" --component postgres >/dev/null
stale=""
for file in $(cd "$work/stage" && find . -type f | sed 's|^\.||' | sort); do
    cmp -s "$work/stage$file" "$file" || stale="$stale $file"
done
if [ -n "$stale" ]; then
    echo "FAIL: the extension installed in the server's folders is not this build's:$stale"
    echo "install it first: $cmake --install $build --component postgres"
    exit 1
fi
rm -rf "$work/stage"

# zovrun's answers: every ZIP code 0 to 99999 as text (five digits) and as a
# number; every FIPS code from -1 to 100; every pair of ASCII letters.
awk 'BEGIN { print "zip"; for (z = 0; z <= 99999; z++) printf "%05d\n", z }' >"$work/zips.csv"
zip_functions=zip_fips,zip_name_upper,zip_name,zip_state
"$zovrun" "$zip_functions" --status --quiet --csv "$work/zips.csv" --column zip >"$work/zip-text.csv"
"$zovrun" "$zip_functions" --status --quiet --numeric --csv "$work/zips.csv" --column zip >"$work/zip-number.csv"
awk 'BEGIN { print "code"; for (c = -1; c <= 100; c++) print c }' >"$work/fips.csv"
"$zovrun" fips_name_upper,fips_name,fips_state --status --quiet --csv "$work/fips.csv" --column code >"$work/fips-answers.csv"
awk 'BEGIN {
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    print "postal"
    for (i = 1; i <= 52; i++) for (j = 1; j <= 52; j++) print substr(letters, i, 1) substr(letters, j, 1)
}' >"$work/postal.csv"
"$zovrun" state_fips,state_name_upper,state_name --status --quiet --csv "$work/postal.csv" --column postal \
    >"$work/postal-answers.csv"

# Data libraries: another one (96577 and 96598 placed elsewhere), one whose
# military ZIP data set is missing (every military ZIP fails), a folder that
# is not one.
mkdir -p "$work/libraries/other/ZOVHELP" "$work/libraries/failing/ZOVHELP" "$work/libraries/none"
printf 'ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2\n96577,62,Test Pacific,TP\n96598,12.5,Half State,HS\n' \
    >"$work/libraries/other/ZOVHELP/ZIPMIL.csv"
printf 'ZIP\n' >"$work/libraries/other/ZOVHELP/ZIPMIL.index"

mkdir -p "$work/failing/zovwufzs"
cp "$zovpg" "$work/failing/zovpg.so"
cp "$failing_module" "$work/failing/zovwufzs/libzovwufzs.so"
mkdir -p "$work/no_module"
cp "$zovpg" "$work/no_module/zovpg.so"

mkdir -p "$work/sql" "$work/expected"
for file in "$here"/sql/*.sql "$here"/expected/*.out; do
    folder=$(basename "$(dirname "$file")")
    sed "s|@WORK@|$work|g" "$file" >"$work/$folder/$(basename "$file")"
done
cp "$here/schedule" "$here/schedule-restored" "$work/"

pg_virtualenv -t -v "$major" sh "$here/regress.sh" --in-cluster "$work" "$bindir" "$pg_regress"
