#!/bin/sh
# Instructions per call of the ten functions and of the seven lookups, counted
# by callgrind: each benchmark program runs N calls of every case and of its
# empty baseline with collection on only around those loops, dumping each loop
# under its name; a case's figure is (Ir of its loop - Ir of its empty loop) / N.
#
# Usage: bench/callgrind.sh [build folder] [N]
#   build folder: where the native build put bin/ (default build/native)
#   N:            calls per loop (default 100000)
set -eu

build=${1:-build/native}
calls=${2:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for program in functions_bench lookups_bench; do
    if ! ZOV_CALLGRIND_CALLS=$calls valgrind --tool=callgrind --collect-atstart=no \
        --callgrind-out-file="$work/$program.out" "$build/bin/$program" >"$work/$program.log" 2>&1; then
        cat "$work/$program.log" >&2
        exit 1
    fi
    # One dump per loop: its trigger names the loop, its totals line holds Ir.
    part=1
    while [ -f "$work/$program.out.$part" ]; do
        awk '/^desc: Trigger: Client Request: / { name = $5 }
             /^totals: / { ir = $2 }
             END { if (name != "") print name, ir }' "$work/$program.out.$part"
        part=$((part + 1))
    done >"$work/$program.ir"

    echo "$program: instructions per call, N = $calls"
    awk -v n="$calls" '
        { ir[$1] = $2; if ($1 !~ /\/empty_call$/) order[++count] = $1 }
        END {
            printf "%-36s %10s %10s %10s\n", "case", "loop/N", "empty/N", "net"
            for (i = 1; i <= count; ++i) {
                name = order[i]
                empty = ir[name "/empty_call"]
                printf "%-36s %10.1f %10.1f %10.1f\n", name, ir[name] / n, empty / n, (ir[name] - empty) / n
            }
        }' "$work/$program.ir"
    echo
done
