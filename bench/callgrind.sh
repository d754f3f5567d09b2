#!/bin/sh
# Instructions per call of the ten functions and of the three ZIP lookups, counted
# by callgrind: each benchmark program runs N calls of every case and of its
# empty baseline with collection on only around those loops, dumping each loop
# under its name; a case's figure is (Ir of its loop - Ir of its empty loop) / N.
# The module column is the share of the loop's Ir spent in the module's own
# code (functions of libzovwufzs.so, self cost), per call: for a fallback case
# it leaves out what the reference host's services cost.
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
    # One dump per loop: its trigger names the loop, its totals line holds Ir,
    # and the self cost of the functions whose object is the module (ob=,
    # names given once per id, also by cob=) is the module's share. The cost
    # line after calls= is the callee's inclusive cost and is not self cost.
    part=1
    while [ -f "$work/$program.out.$part" ]; do
        awk 'function object(s) {
                 if (match(s, /^\([0-9]+\)/)) {
                     id = substr(s, 1, RLENGTH)
                     if (length(s) > RLENGTH) names[id] = substr(s, RLENGTH + 2)
                     return names[id]
                 }
                 return s
             }
             /^desc: Trigger: Client Request: / { name = $5 }
             /^totals: / { ir = $2 }
             /^ob=/ { ob = object(substr($0, 4)); next }
             /^cob=/ { object(substr($0, 5)); next }
             /^fn=/ { fn_object = ob; next }
             /^calls=/ { inclusive = 1; next }
             /^[0-9+*-]/ {
                 if (inclusive) { inclusive = 0; next }
                 if (fn_object ~ /libzovwufzs/) module += $2
             }
             END { if (name != "") print name, ir, module + 0 }' "$work/$program.out.$part"
        part=$((part + 1))
    done >"$work/$program.ir"

    echo "$program: instructions per call, N = $calls"
    awk -v n="$calls" '
        { ir[$1] = $2; module[$1] = $3; if ($1 !~ /\/empty_call$/) order[++count] = $1 }
        END {
            printf "%-36s %10s %10s %10s %10s\n", "case", "loop/N", "empty/N", "net", "module"
            for (i = 1; i <= count; ++i) {
                name = order[i]
                empty = ir[name "/empty_call"]
                # The lookups program has the module linked in: no module column.
                share = module[name] > 0 ? sprintf("%.1f", module[name] / n) : "-"
                printf "%-36s %10.1f %10.1f %10.1f %10s\n", name, ir[name] / n, empty / n, (ir[name] - empty) / n, share
            }
        }' "$work/$program.ir"
    echo
done
