#!/bin/sh
# Times zovrun over a generated CSV file for each ZIP-code function, and for
# all four at once: rows per second and the peak resident memory of the run.
#
#   bench/runner_bench.sh [BUILD_DIR] [ROWS]     (build/native, 1000000)
#
# The rows mix ZIP codes the tables place, ZIP+4 forms with and without the
# hyphen, military ZIPs that the data set answers, and values that fail.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/native}
rows=${2:-1000000}
zovrun=$build/bin/zovrun
if [ ! -x "$zovrun" ]; then
    echo "no $zovrun: build it first (cmake --build $build --target zovrun)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk -v rows="$rows" 'BEGIN {
    srand(7)
    n = split("12345 90210 10001 60601 02134 33101 99501 20001 96813 00901 77002 98101 " \
              "80202 85001 04101 55402 30301 48201 63101 70112 96910 09001 34001 96577 96598", zips, " ")
    b = split("|ABCDE|1234|99999-12|00000|12345 6789|1234x", bad, "|")
    print "id,name,zip"
    for (i = 1; i <= rows; i++) {
        r = rand()
        zip = zips[int(rand() * n) + 1]
        if (r < 0.15) zip = sprintf("%s-%04d", zip, int(rand() * 10000))
        else if (r < 0.25) zip = sprintf("%s%04d", zip, int(rand() * 10000))
        else if (r < 0.35) zip = bad[int(rand() * b) + 1]
        printf "%d,\"Customer %d, Inc.\",%s\n", i, i, zip
    }
}' > "$work/input.csv"
size=$(wc -c < "$work/input.csv")
echo "input: $rows rows, $((size / 1048576)) MiB; $($zovrun --version | sed -n 's/^build date *//p') build of $zovrun"

if /usr/bin/time -f %M true >/dev/null 2>&1; then timer=yes; else timer=no; fi
printf '%-40s %9s %12s %12s\n' function seconds rows/s "peak memory"
for functions in zip_fips zip_name_upper zip_name zip_state zip_fips,zip_name_upper,zip_name,zip_state; do
    if [ "$timer" = yes ]; then
        /usr/bin/time -f 'peak %M' -o "$work/time" \
            "$zovrun" "$functions" --csv "$work/input.csv" --column zip > "$work/output.csv" 2> "$work/summary"
        peak=$(sed -n 's/^peak //p' "$work/time")
        peak="$((peak / 1024)) MiB"
    else
        "$zovrun" "$functions" --csv "$work/input.csv" --column zip > "$work/output.csv" 2> "$work/summary"
        peak="-"
    fi
    seconds=$(sed -n 's/.* failed, \([0-9.]*\) seconds$/\1/p' "$work/summary")
    rate=$(awk -v rows="$rows" -v s="$seconds" 'BEGIN { printf "%.0f", (s > 0 ? rows / s : 0) }')
    printf '%-40s %9s %12s %12s\n' "$functions" "$seconds" "$rate" "$peak"
done
