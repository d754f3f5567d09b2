#!/bin/sh
# Times the PostgreSQL extension against a do-nothing C function of the same
# signature, the SQL-native way to find a ZIP code's state (a join with a
# ZIP-to-state table) and the built-in upper(zip); each serially and with two
# parallel workers. Not a test; run by hand, as root or as a user that may
# run pg_virtualenv, on a build whose extension is installed:
#
#   cmake --install BUILD_DIR --component postgres
#   bench/postgres_bench.sh [BUILD_DIR] [ROWS] [REPEAT]     (build/native, 1000000, 7)
#
# The data: the 42,555 five-digit ZIP codes of the npm package zipcodes (the
# package tools/zipmil/make-zipmil takes the military ZIP data set from),
# fetched with `npm pack` into a temporary folder. Table zips holds ROWS of
# them drawn at random (fixed seed) as text, so about 1.5 % are military
# codes that only the data set places; table zip_states holds each ZIP with
# the package's state, keyed by ZIP. The server is a throw-away cluster
# (pg_virtualenv) with shared buffers that hold both tables and JIT off (its
# compile time would be timed with the first queries). Each query runs REPEAT
# times in one session after a run that reads the table into the buffers; the
# least of the runs counts, of two figures: the backend's processor time
# (/proc/self/schedstat; serial runs only, as the workers are processes of
# their own), which the other work on a shared machine disturbs least, and
# the execution time that EXPLAIN ANALYZE reports. Serial: no workers. Two
# workers: a parallel plan forced with two workers, the leader only
# gathering, so two processes do the work that one does serially; their
# speed-up needs two idle cores.
# zovpg_noop(text) (bench_noop.c in postgres/) answers its argument: its time
# less the plain scan's is the cost of a C function call itself;
# zovpg_noop_result(text) also allocates a new two-byte text as its answer,
# as zip_state does.
set -eu
cd "$(dirname "$0")/.."

if [ "${1:-}" = --in-cluster ]; then
    work=$2 rows=$3 repeat=$4
    psql_run() { psql -X -q -v ON_ERROR_STOP=1 -d zovbench "$@"; }
    createdb zovbench
    psql_run <<EOF
CREATE EXTENSION zovwufzs;
CREATE FUNCTION zovpg_noop(text) RETURNS text AS '$work/zovpgnoop.so', 'zovpg_noop'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE FUNCTION zovpg_noop_result(text) RETURNS text AS '$work/zovpgnoop.so', 'zovpg_noop_result'
    LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
CREATE TABLE zips (zip text);
CREATE TABLE zip_states (zip text PRIMARY KEY, state text);
COPY zips FROM '$work/zips.csv' WITH (FORMAT csv);
COPY zip_states FROM '$work/zip_states.csv' WITH (FORMAT csv);
VACUUM ANALYZE zips;
VACUUM ANALYZE zip_states;
EOF
    echo "$(psql_run -At -c 'SELECT count(*) FROM zips') ZIPs in zips, $(psql_run -At -c 'SELECT count(*) FROM zip_states') in zip_states;" \
        "$(psql_run -At -c 'SHOW server_version'); least of $repeat runs"
    # REPEAT runs of a query after one more that is not counted: the least
    # execution time (EXPLAIN ANALYZE) and the least processor time of the
    # backend (the first field of /proc/self/schedstat, in nanoseconds), in
    # milliseconds, and the query's answer.
    time_query() {
        settings=$1 query=$2
        cpu="SELECT 'cpu ' || split_part(pg_read_file('/proc/self/schedstat'), ' ', 1);"
        {
            echo "$settings"
            echo "SELECT ($query) AS answer;"
            i=0
            while [ "$i" -le "$repeat" ]; do
                echo "$cpu"
                echo "EXPLAIN (ANALYZE, TIMING OFF, SUMMARY ON) $query;"
                echo "$cpu"
                i=$((i + 1))
            done
        } | psql_run -At | awk '
            NR == 1 { answer = $0; next }
            /^cpu / { if (start == "") { start = $2; next }
                      runs++; ns = $2 - start; start = ""
                      if (runs > 1 && (cpu == "" || ns < cpu)) cpu = ns; next }
            /^Execution Time:/ { if (runs > 0 && (best == "" || $3 < best)) best = $3 }
            END { printf "%s %.1f %s\n", best, cpu / 1e6, answer }'
    }
    serial="SET max_parallel_workers_per_gather = 0;"
    parallel="SET max_parallel_workers_per_gather = 2; SET parallel_leader_participation = off;
SET parallel_setup_cost = 0; SET parallel_tuple_cost = 0; SET min_parallel_table_scan_size = 0;"
    printf '%-66s %8s %7s %8s %7s %8s %10s %8s\n' query "cpu ms" ns/row "time ms" ns/row "" "2 workers" speed-up
    for query in \
        "SELECT count(zip) FROM zips" \
        "SELECT count(zovpg_noop(zip)) FROM zips" \
        "SELECT count(zovpg_noop_result(zip)) FROM zips" \
        "SELECT count(zip_state(zip)) FROM zips" \
        "SELECT count(zip_name(zip)) FROM zips" \
        "SELECT count(zip_fips(zip)) FROM zips" \
        "SELECT count(s.state) FROM zips LEFT JOIN zip_states s USING (zip)" \
        "SELECT count(upper(zip)) FROM zips"; do
        set -- $(time_query "$serial" "$query")
        one=$1 cpu=$2 answer=${3:-}
        set -- $(time_query "$parallel" "$query")
        two=$1
        printf '%-66s %8.1f %7.0f %8.1f %7.0f %8s %10.1f %7.2fx\n' "$query" "$cpu" \
            "$(awk -v t="$cpu" -v r="$rows" 'BEGIN { print t * 1e6 / r }')" "$one" \
            "$(awk -v t="$one" -v r="$rows" 'BEGIN { print t * 1e6 / r }')" "$answer" "$two" \
            "$(awk -v a="$one" -v b="$two" 'BEGIN { print a / b }')"
        echo "$query $cpu $one $two" >>"$work/times"
    done
    awk -v r="$rows" '
        { key = $0; sub(/ [^ ]+ [^ ]+ [^ ]+$/, "", key); cpu[key] = $(NF - 2); one[key] = $(NF - 1); two[key] = $NF }
        END {
            scan = "SELECT count(zip) FROM zips"; noop = "SELECT count(zovpg_noop(zip)) FROM zips"
            result = "SELECT count(zovpg_noop_result(zip)) FROM zips"
            state = "SELECT count(zip_state(zip)) FROM zips"; fips = "SELECT count(zip_fips(zip)) FROM zips"
            join = "SELECT count(s.state) FROM zips LEFT JOIN zip_states s USING (zip)"
            print "processor time of the serial runs:"
            printf "  a C function call itself (zovpg_noop less the scan): %.0f ns per row\n", (cpu[noop] - cpu[scan]) * 1e6 / r
            printf "  a new text answer (zovpg_noop_result less zovpg_noop): %.0f ns per row\n", (cpu[result] - cpu[noop]) * 1e6 / r
            printf "  zip_state beyond a C function call (zip_state less zovpg_noop): %.0f ns per row\n", (cpu[state] - cpu[noop]) * 1e6 / r
            printf "  zip_state / zovpg_noop: %.2f (aim: at most 1.3); / zovpg_noop_result: %.2f\n", cpu[state] / cpu[noop], cpu[state] / cpu[result]
            printf "  zip_fips (an integer answer) / zovpg_noop: %.2f\n", cpu[fips] / cpu[noop]
            printf "  join / zip_state: %.2f (aim: at least 3)\n", cpu[join] / cpu[state]
            print "execution time:"
            printf "  zip_state / zovpg_noop: %.2f; join / zip_state: %.2f\n", one[state] / one[noop], one[join] / one[state]
            printf "  zip_state serial / two workers: %.2f (aim: at least 1.6)\n", one[state] / two[state]
        }' "$work/times"
    agree=$(psql_run -At -c "SELECT round(100.0 * count(*) FILTER (WHERE s.state = zip_state(zip)) / count(*), 2) FROM zips JOIN zip_states s USING (zip)")
    echo "zip_state agrees with the package's state for $agree % of the rows"
    exit 0
fi

build=${1:-build/native}
rows=${2:-1000000}
repeat=${3:-7}
noop=$build/bin/zovpgnoop.so
if [ ! -f "$noop" ]; then
    echo "no $noop: build it first (cmake -DZOV_POSTGRES=ON, cmake --build $build --target zovpg zovpgnoop)" >&2
    exit 1
fi
pg_config=${PG_CONFIG:-pg_config}
if [ ! -f "$("$pg_config" --sharedir)/extension/zovwufzs.control" ]; then
    echo "the extension is not installed: cmake --install $build --component postgres" >&2
    exit 1
fi
major=$("$pg_config" --version | sed 's/[^0-9]*\([0-9]*\).*/\1/')
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the server reads the data and the do-nothing function's library
cp "$noop" "$work/"

bench/zip_sample.sh "$work" "$rows"
chmod 644 "$work"/*.csv

pg_virtualenv -t -v "$major" -o shared_buffers=512MB -o jit=off -o max_worker_processes=8 -o max_parallel_workers=8 \
    sh "$PWD/bench/postgres_bench.sh" --in-cluster "$work" "$rows" "$repeat"
