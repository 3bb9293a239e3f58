#!/bin/sh
# cp -r, rm -r, find and ls -lR of omnibin against GNU coreutils and
# findutils on one tree of 20,000 small files, and cp of one 1 GiB file,
# side by side in one run; printed as ratios (omnibin / peer; below 1 is
# better). Each figure is the best of RUNS runs (3 by default).
# Usage: sh bench/fileops.sh [BUILD_DIR]   (BENCH_DIR: where the files go)
set -ef
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
runs=${RUNS:-3}
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/fileops.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

now_ns() { date +%s%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# best_ms PREPARE COMMAND...: the shortest time of COMMAND over the runs;
# PREPARE (a shell snippet) runs untimed before each run.
best_ms() {
    prep=$1
    shift
    best=
    i=0
    while [ "$i" -lt "$runs" ]; do
        sh -c "$prep"
        t0=$(now_ns)
        "$@" >/dev/null
        t1=$(now_ns)
        ms=$(( (t1 - t0) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
        i=$((i + 1))
    done
    echo "$best"
}

compare() {
    name=$1 prep_ours=$2 prep_peer=$3
    shift 3
    # The two commands are separated by "--".
    ours=
    while [ "$1" != -- ]; do ours="$ours $1"; shift; done
    shift
    # shellcheck disable=SC2086
    a=$(best_ms "$prep_ours" $ours)
    b=$(best_ms "$prep_peer" "$@")
    echo "$name: omnibin ${a}ms, peer ${b}ms, ratio $(ratio "$a" "$b")"
}

cd "$work"
mkdir tree
d=0
while [ "$d" -lt 200 ]; do
    mkdir "tree/d$d"
    (cd "tree/d$d" && seq 1 100 | sed 's/.*/f&.c/' | xargs sh -c 'for f; do echo "$f" >"$f"; done' sh)
    d=$((d + 1))
done
head -c 1073741824 /dev/urandom >big
sync

compare "cp -r 20000 files" "rm -rf copy" "rm -rf copy" "$bin/cp" -r tree copy -- cp -r tree copy
compare "cp 1 GiB file" "rm -f big2" "rm -f big2" "$bin/cp" big big2 -- cp big big2
compare "rm -r 20000 files" "rm -rf copy; cp -r tree copy" "rm -rf copy; cp -r tree copy" "$bin/rm" -r copy -- rm -r copy
compare "find with tests" ":" ":" "$bin/find" tree -type f -name "f1*" -size -2 -- find tree -type f -name "f1*" -size -2
compare "ls -lR" ":" ":" "$bin/ls" -lR tree -- ls -lR tree
