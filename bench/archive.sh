#!/bin/sh
# gzip and tar of omnibin against GNU gzip and GNU tar, side by side in one
# run, printed as ratios (omnibin / peer; below 1 is better for times).
#   sh bench/archive.sh [BUILD_DIR]     RUNS=3 (best of), BIG=0 skips the 4 GiB stream
set -e
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
runs=${RUNS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/archive-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

now_ns() { date +%s%N; }
# Best wall time in milliseconds of RUNS runs of a shell command.
best_ms() {
    best=""
    i=0
    while [ $i -lt "$runs" ]; do
        [ -n "$BENCH_PREP" ] && sh -c "$BENCH_PREP"
        t0=$(now_ns)
        sh -c "$1"
        t1=$(now_ns)
        ms=$(( (t1 - t0) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
        i=$((i + 1))
    done
    echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }

# ---- a mixed 100 MiB corpus: generated log-like text, CSV numbers, random and executable bytes ----
awk 'BEGIN {
    srand(12345)
    split("interface eth0 eth1 wlan0 br-lan up down link carrier dhcp lease renew bound address route default via dev metric kernel firmware config backup restore uci commit network wireless firewall zone forward accept reject drop", w, " ")
    n = length(w); target = 60 * 1048576; size = 0
    while (size < target) {
        line = sprintf("%04d-%02d-%02d %02d:%02d:%02d daemon.info", 2020 + int(rand() * 5), 1 + int(rand() * 12), 1 + int(rand() * 28), int(rand() * 24), int(rand() * 60), int(rand() * 60))
        k = 3 + int(rand() * 12)
        for (j = 0; j < k; j++) line = line " " w[1 + int(rand() * n)]
        if (rand() < 0.3) line = line sprintf(" %d.%d.%d.%d", int(rand() * 256), int(rand() * 256), int(rand() * 256), int(rand() * 256))
        print line; size += length(line) + 1
    }
}' >corpus
awk 'BEGIN { srand(7); for (i = 0; i < 700000; i++) printf "%d,%d,%.3f,%s\n", i, int(rand() * 100000), rand() * 1000, (rand() < 0.5 ? "ok" : "fail") }' >>corpus
head -c 12582912 /dev/urandom >>corpus
for f in /usr/bin/*; do [ -f "$f" ] && cat "$f"; done 2>/dev/null | head -c $((104857600 - $(wc -c <corpus))) >>corpus
size=$(wc -c <corpus)
echo "corpus: $size bytes"

gzip -c corpus >gnu.gz
"$bin/gzip" -c corpus >ours.gz
gzip -dc ours.gz | cmp - corpus
"$bin/gunzip" -c gnu.gz | cmp - corpus
ours_c=$(best_ms "\"$bin/gzip\" -c corpus >/dev/null")
gnu_c=$(best_ms "gzip -c corpus >/dev/null")
ours_d=$(best_ms "\"$bin/gunzip\" -c gnu.gz >/dev/null")
gnu_d=$(best_ms "gzip -dc gnu.gz >/dev/null")
ours_size=$(wc -c <ours.gz)
gnu_size=$(wc -c <gnu.gz)
echo "gzip compress:   omnibin ${ours_c}ms, GNU gzip -6 ${gnu_c}ms, time ratio $(ratio "$ours_c" "$gnu_c")"
echo "gzip size:       omnibin $ours_size, GNU gzip -6 $gnu_size, size ratio $(ratio "$ours_size" "$gnu_size")"
echo "gunzip:          omnibin ${ours_d}ms, GNU gzip -d ${gnu_d}ms, time ratio $(ratio "$ours_d" "$gnu_d")"

# ---- tar of 20,000 small files ----
mkdir tree
awk 'BEGIN {
    srand(3)
    for (d = 0; d < 200; d++) {
        dir = sprintf("tree/d%03d", d); system("mkdir -p " dir)
        for (f = 0; f < 100; f++) {
            file = sprintf("%s/f%03d.txt", dir, f); n = 100 + int(rand() * 3000)
            s = ""; while (length(s) < n) s = s "config line " int(rand() * 1000) "\n"
            printf "%s", s > file; close(file)
        }
    }
}'
ours_tc=$(best_ms "\"$bin/tar\" -cf ours.tar tree")
gnu_tc=$(best_ms "tar -cf gnu.tar tree")
tar -tf ours.tar | wc -l >/dev/null
BENCH_PREP="rm -rf x; mkdir x"
ours_tx=$(best_ms "cd x && \"$bin/tar\" -xf ../gnu.tar")
gnu_tx=$(best_ms "cd x && tar -xf ../gnu.tar")
BENCH_PREP=""
rm -rf x && mkdir x && (cd x && "$bin/tar" -xf ../gnu.tar) && diff -r tree x/tree
echo "tar -c 20000:    omnibin ${ours_tc}ms, GNU tar ${gnu_tc}ms, time ratio $(ratio "$ours_tc" "$gnu_tc")"
echo "tar -x 20000:    omnibin ${ours_tx}ms, GNU tar ${gnu_tx}ms, time ratio $(ratio "$ours_tx" "$gnu_tx")"

# ---- a stream over 4 GiB through a pipe (length modulo 2^32 in the trailer) ----
if [ "${BIG:-1}" != 0 ]; then
    big=$((4 * 1073741824 + 12345))
    got=$(head -c $big /dev/zero | gzip -1 | "$bin/gunzip" -c | wc -c)
    [ "$got" = "$big" ] && echo "4 GiB+ stream:   GNU gzip -1 -> omnibin gunzip, $got bytes: ok" || { echo "4 GiB+ stream: got $got of $big bytes"; exit 1; }
    got=$(head -c $big /dev/zero | "$bin/gzip" | gzip -dc | wc -c)
    [ "$got" = "$big" ] && echo "4 GiB+ stream:   omnibin gzip -> GNU gzip -d, $got bytes: ok" || { echo "4 GiB+ stream: got $got of $big bytes"; exit 1; }
fi
