#!/bin/sh
# cat throughput against GNU cat: a generated 1 GiB file copied to a file, to
# a pipe and from a pipe, printed as ratios
# (omnibin / GNU; below 1 is better).
# Usage: sh bench/cat.sh [BUILD_DIR]   (SIZE_MIB=1024 by default)
set -e
build=${1:-build}
size_mib=${SIZE_MIB:-1024}
ours="$build/bin/cat"
gnu=$(command -v cat)
[ -x /usr/bin/cat ] && gnu=/usr/bin/cat
[ -x "$ours" ] || { echo "no $ours: build first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/catbench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# Incompressible data, so no filesystem shortcut makes the copy cheap.
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/data"

now_ms() { date +%s%N | awk '{ printf "%d", $1 / 1000000 }'; }
# Wall time of one run of a shell command in milliseconds; the output file
# is removed first, outside the measured time.
time_ms() {
    rm -f "$work/out"
    start=$(now_ms)
    sh -c "$1"
    echo $(( $(now_ms) - start ))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Best of three runs each, the two programs taking turns so that both see
# the same state of the page cache.
run_case() {
    name=$1 pattern=$2
    g="" o=""
    for _ in 1 2 3; do
        t=$(time_ms "$(printf "$pattern" "$gnu")")
        if [ -z "$g" ] || [ "$t" -lt "$g" ]; then g=$t; fi
        t=$(time_ms "$(printf "$pattern" "$ours")")
        if [ -z "$o" ] || [ "$t" -lt "$o" ]; then o=$t; fi
        cmp -s "$work/data" "$work/out" || { echo "$name: output differs from the input" >&2; exit 1; }
    done
    echo "cat $name (${size_mib} MiB): omnibin ${o}ms, GNU ${g}ms, ratio $(ratio "$o" "$g")"
}

run_case "file to file" "'%s' '$work/data' >'$work/out'"
run_case "file to pipe" "'%s' '$work/data' | cat >'$work/out'"
run_case "pipe to file" "cat '$work/data' | '%s' >'$work/out'"
