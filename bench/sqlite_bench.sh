#!/bin/sh
# Times the SQLite extension against the SQL-native way to find a ZIP code's
# state: a join with a ZIP-to-state table. Not a test; run by hand.
#
#   bench/sqlite_bench.sh [BUILD_DIR] [ROWS] [REPEAT]     (build/native, 1000000, 7)
#
# The data: the 42,555 five-digit ZIP codes of the npm package zipcodes (the
# package tools/zipmil/make-zipmil takes the military ZIP data set from),
# fetched with `npm pack` into a temporary folder. Table zips holds ROWS of
# them drawn at random (fixed seed) as TEXT, so about 1.5 % are military
# codes that only the data set places; table zip_states holds each ZIP with
# the package's state, keyed by ZIP, once as a WITHOUT ROWID table and once
# as an ordinary table with its PRIMARY KEY index. Each query runs REPEAT
# times in one sqlite3 process with a page cache that holds the database; the
# run with the least processor time counts. The do-nothing extension function zov_noop (built from
# bench/sqlite_noop_extension.c) measures the cost of an extension function
# call itself: its time less the plain scan's.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/native}
rows=${2:-1000000}
repeat=${3:-7}
extension=$build/bin/libzovsql.so
noop=$build/bin/libzovsqlnoop.so
for file in "$extension" "$noop"; do
    if [ ! -f "$file" ]; then
        echo "no $file: build it first (cmake --build $build --target zovsql zovsqlnoop)" >&2
        exit 1
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bench/zip_sample.sh "$work" "$rows"

db=$work/bench.db
sqlite3 -batch "$db" <<EOF
CREATE TABLE zips(zip TEXT);
CREATE TABLE zip_states(zip TEXT PRIMARY KEY, state TEXT) WITHOUT ROWID;
CREATE TABLE zip_states_rowid(zip TEXT PRIMARY KEY, state TEXT);
.mode csv
.import $work/zips.csv zips
.import $work/zip_states.csv zip_states
INSERT INTO zip_states_rowid SELECT * FROM zip_states;
EOF

# Each query REPEAT times; prints the fastest run's processor seconds (user
# and system, which other work on the machine disturbs less than the elapsed
# time) and the answer.
time_query() {
    {
        echo ".load $extension"
        echo ".load $noop"
        echo "PRAGMA cache_size = -1000000;"
        echo ".timer on"
        i=0
        while [ "$i" -lt "$repeat" ]; do
            echo "$1"
            i=$((i + 1))
        done
    } | sqlite3 -batch "$db" | awk '
        /^Run Time: real/ { cpu = $6 + $8; if (best == "" || cpu < best) best = cpu; next }
        { answer = $0 }
        END { printf "%s %s\n", best, answer }'
}

echo "$(sqlite3 "$db" 'SELECT count(*) FROM zips') ZIPs in zips, $(sqlite3 "$db" 'SELECT count(*) FROM zip_states') in zip_states;" \
    "sqlite $(sqlite3 --version | cut -d' ' -f1); least processor time of $repeat runs"
printf '%-74s %9s %10s %9s\n' query "cpu s" ns/row answer
scan=""
noop_time=""
for query in \
    "SELECT count(zip) FROM zips" \
    "SELECT count(zov_noop(zip)) FROM zips" \
    "SELECT count(zip_state(zip)) FROM zips" \
    "SELECT count(zip_name(zip)) FROM zips" \
    "SELECT count(zip_fips(zip)) FROM zips" \
    "SELECT count(s.state) FROM zips LEFT JOIN zip_states s USING (zip)" \
    "SELECT count(s.state) FROM zips LEFT JOIN zip_states_rowid s USING (zip)"; do
    set -- $(time_query "$query;")
    seconds=$1 answer=${2:-}
    [ -n "$scan" ] || scan=$seconds
    case "$query" in *zov_noop*) noop_time=$seconds ;; esac
    printf '%-74s %9s %10s %9s\n' "$query" "$seconds" \
        "$(awk -v s="$seconds" -v r="$rows" 'BEGIN { printf "%.0f", s * 1e9 / r }')" "$answer"
done
awk -v scan="$scan" -v noop="$noop_time" -v r="$rows" \
    'BEGIN { printf "an extension function call itself (zov_noop less the scan): %.0f ns per row\n", (noop - scan) * 1e9 / r }'
agree=$(sqlite3 "$db" ".load $extension" \
    "SELECT printf('%.2f', 100.0 * sum(s.state = zip_state(zip)) / count(*)) FROM zips JOIN zip_states s USING (zip);")
echo "zip_state agrees with the package's state for $agree % of the rows"

# One connection a thread, in one and in two threads at once.
if [ -x "$build/bin/sqlite_threads_bench" ]; then
    ZOV_BENCH_DB=$db ZOV_EXTENSION=$extension ZOV_NOOP=$noop \
        "$build/bin/sqlite_threads_bench" --benchmark_min_time=2 --benchmark_counters_tabular=true
fi
