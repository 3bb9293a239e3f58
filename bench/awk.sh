#!/bin/sh
# awk throughput against gawk and mawk over one generated 50 MiB file:
# field splitting, associative-array counting, printf, regular-expression
# matching, gsub, match() with substr() over RSTART/RLENGTH on every line and
# a multi-character regex FS (as with -F '[ ,;]+') with a loop over NF. Prints seconds per awk and the ratios ours/peer (below
# 1 is better); each workload takes the best of RUNS runs (default 3).
# Usage: sh bench/awk.sh [BUILD_DIR]
set -e
build=${1:-build}
runs=${RUNS:-3}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out"
mkdir -p "$out"
ours="$build/bin/awk"
[ -x "$ours" ] || { echo "no $ours: build first" >&2; exit 1; }
data="$out/awk-bench.txt"
if [ ! -s "$data" ]; then
    # 50 MiB of lines with words, integers, decimals and free text.
    "$ours" 'BEGIN {
        srand(7)
        split("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu", w, " ")
        size = 0
        while (size < 52428800) {
            line = sprintf("%s%d %d %.3f %s-%s user%d@host%d.example.org path/to/file%d.txt status=%s",
                w[int(rand() * 12) + 1], int(rand() * 1000), int(rand() * 100000), rand() * 1000,
                w[int(rand() * 12) + 1], w[int(rand() * 12) + 1], int(rand() * 5000), int(rand() * 50),
                int(rand() * 100000), (rand() < 0.9 ? "ok" : "fail"))
            print line
            size += length(line) + 1
        }
    }' >"$data"
fi

# name|program
workloads='fields|{ n += NF; s += length($3) + $2 } END { print n, s }
count|{ c[$1]++; u[$5]++ } END { for (k in c) n++; for (k in u) m++; print n, m }
printf|{ printf "%-12s %8d %10.2f %s\n", $1, $2, $3, $5 }
regex|/status=fail/ { f++ } $4 ~ /^(beta|zeta)-/ { z++ } /host4[0-9]\./ { h++ } END { print f, z, h }
gsub|{ n += gsub(/[aeiou]/, "#"); print }
match|{ if (match($0, /user[0-9]+@host[0-9]+/)) { u = substr($0, RSTART, RLENGTH); n += length(u); if (u ~ /@host4/) h++ } } END { print n, h, RSTART, RLENGTH }
fsloop|BEGIN { FS = "[ ,;]+" } { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/) n++; else m += length($i) } END { print n, m }'

best() {
    # best wall time of $runs runs of: AWK PROGRAM < data > /dev/null
    b=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        s=$(date +%s.%N)
        "$1" "$2" "$data" >/dev/null
        e=$(date +%s.%N)
        t=$(echo "$s $e" | "$ours" '{ printf "%.3f", $2 - $1 }')
        b=$(echo "$b $t" | "$ours" '{ if ($1 == "" || NF == 1 || $2 < $1) print $NF; else print $1 }')
        i=$((i + 1))
    done
    echo "$b"
}

# The outputs are compared too; mawk prints integers past 2^31 through
# OFMT ("2.8169e+10"), so the fields sum is expected to differ from it.
check_same() {
    a=$("$ours" "$2" "$data" | cksum)
    p=$("$1" "$2" "$data" | cksum)
    [ "$a" = "$p" ] || echo "  note: output differs from $1"
}

printf "%s\n" "$workloads" | while IFS='|' read -r name prog; do
    t_ours=$(best "$ours" "$prog")
    line="$name: ours ${t_ours}s"
    for peer in ${PEERS:-gawk mawk}; do
        if command -v "$peer" >/dev/null 2>&1; then
            t_peer=$(best "$peer" "$prog")
            r=$("$ours" -v a="$t_ours" -v b="$t_peer" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
            line="$line, $peer ${t_peer}s (ratio $r)"
        fi
    done
    echo "$line"
    for peer in ${PEERS:-gawk mawk}; do
        command -v "$peer" >/dev/null 2>&1 && check_same "$peer" "$prog"
    done
done
