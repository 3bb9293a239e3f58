#!/bin/sh
# Runs the shell workloads with our sh, dash and bash in one go and prints
# the times, peak memory and the ratios against dash (below 1 is better).
# Usage: sh bench/shell/run.sh [BUILD_DIR]
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
ours="$build/bin/sh"
[ -x "$ours" ] || { echo "no shell in $build/bin"; exit 1; }
# Programs of the fork workload come from the system, the same for every shell.
measure() {  # shell script arg -> "seconds peak_kib"
    /usr/bin/time -f '%e %M' -o "$here/.time" "$1" "$here/$2" "$3" >/dev/null 2>&1
    cat "$here/.time"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
for w in "script_work.sh 20000" "fork_work.sh 400"; do
    set -- $w
    line="$1:"
    set -- $(measure "$ours" $w); o_t=$1 o_m=$2
    set -- $(measure dash $w); d_t=$1 d_m=$2
    set -- $(measure bash $w); b_t=$1 b_m=$2
    echo "$line ours ${o_t}s ${o_m}KiB, dash ${d_t}s ${d_m}KiB, bash ${b_t}s ${b_m}KiB;" \
        "time ratio vs dash $(ratio "$o_t" "$d_t"), memory ratio vs dash $(ratio "$o_m" "$d_m")"
done
rm -f "$here/.time"
