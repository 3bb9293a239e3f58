#!/bin/sh
# Runs the shell workloads with our sh, dash and bash in one go and prints
# the times, peak memory and the ratios against dash (below 1 is better).
# Each workload runs ROUNDS times (default 7) per shell, the shells taking
# turns, and the median time counts, so that a busy machine skews less.
# Usage: sh bench/shell/run.sh [BUILD_DIR]
build=${1:-build}
rounds=${ROUNDS:-7}
here=$(cd "$(dirname "$0")" && pwd)
ours="$build/bin/sh"
[ -x "$ours" ] || { echo "no shell in $build/bin"; exit 1; }
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT INT TERM
# Programs of the fork workload come from the system, the same for every shell.
measure() {  # shell script arg -> "seconds peak_kib"
    /usr/bin/time -f '%e %M' -o "$tmp/time" "$1" "$here/$2" "$3" >/dev/null 2>&1
    cat "$tmp/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
for w in "script_level.sh 12000" "script_work.sh 20000" "fork_work.sh 400"; do
    set -- $w
    line="$1:"
    : >"$tmp/ours"; : >"$tmp/dash"; : >"$tmp/bash"
    r=0
    while [ $r -lt "$rounds" ]; do
        measure "$ours" $w >>"$tmp/ours"
        measure dash $w >>"$tmp/dash"
        measure bash $w >>"$tmp/bash"
        r=$((r + 1))
    done
    o_t=$(median <"$tmp/ours"); o_m=$(tail -1 "$tmp/ours" | cut -d' ' -f2)
    d_t=$(median <"$tmp/dash"); d_m=$(tail -1 "$tmp/dash" | cut -d' ' -f2)
    b_t=$(median <"$tmp/bash"); b_m=$(tail -1 "$tmp/bash" | cut -d' ' -f2)
    echo "$line ours ${o_t}s ${o_m}KiB, dash ${d_t}s ${d_m}KiB, bash ${b_t}s ${b_m}KiB;" \
        "time ratio vs dash $(ratio "$o_t" "$d_t"), memory ratio vs dash $(ratio "$o_m" "$d_m")"
done
