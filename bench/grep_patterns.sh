#!/bin/sh
# grep with many patterns (a block list of 100,000 host names, as fixed
# strings and as expressions) against GNU grep over a generated resolver
# log, printed as time and memory ratios (omnibin / peer; below 1 is
# better). Each command runs three times and the best time counts; the
# outputs must be identical. A peer run that takes longer than PEER_LIMIT
# seconds (default 60) is stopped and shown as such.
# Usage: sh bench/grep_patterns.sh [BUILD_DIR]   (PATTERNS=100000, LINES=400000)
set -e
build=${1:-build}
npat=${PATTERNS:-100000}
nlines=${LINES:-400000}
limit=${PEER_LIMIT:-60}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out"
mkdir -p "$out"
bin=$(cd "$build/bin" && pwd)
peer_grep=$(command -v grep)
export LC_ALL=C
list="$out/blocklist-$npat.txt"
log="$out/resolver-$nlines.txt"

if [ ! -s "$list" ] || [ ! -s "$log" ]; then
    awk -v npat="$npat" -v nlines="$nlines" -v list="$list" -v logf="$log" 'BEGIN {
        srand(5)
        alpha = "abcdefghijklmnopqrstuvwxyz0123456789"
        split("com net org io lan", tld, " ")
        while (n < npat) {
            len = 6 + int(rand() * 9); s = ""
            for (i = 0; i < len; i++) s = s substr(alpha, 1 + int(rand() * 36), 1)
            s = s "." (rand() < 0.5 ? "ads." : "") "example." tld[1 + int(rand() * 5)]
            if (!(s in seen)) { seen[s] = 1; name[n++] = s; print s > list }
        }
        for (k = 0; k < nlines; k++) {
            r = rand()
            if (r < 0.01) h = name[int(rand() * npat)]
            else if (r < 0.015) h = toupper(name[int(rand() * npat)])
            else {
                len = 6 + int(rand() * 9); h = ""
                for (i = 0; i < len; i++) h = h substr(alpha, 1 + int(rand() * 36), 1)
                h = h "." (rand() < 0.5 ? "example.com" : "cdn.net")
            }
            if (rand() < 0.7) printf "Dec 21 05:%02d:%02d dnsmasq[%d]: query[A] %s from 192.168.1.%d\n", int(rand() * 60), int(rand() * 60), 1000 + int(rand() * 9000), h, 2 + int(rand() * 250) > logf
            else print h > logf
        }
    }'
    # Expression forms of the same list: anchored with quoted dots, and the
    # careless form whose dots match any character.
    sed 's/\./\\./g; s/^/^/; s/$/$/' "$list" >"$list.anchored"
    sed 's/\./\\./g' "$list" >"$list.quoted"
fi

now_ms() { date +%s%N | cut -c1-13; }

# best of three runs of "$@"; output to $out/res.$tag, peak memory (KiB)
# of the last run to $out/mem.$tag; "stopped" when it ran past the limit.
best_ms() {
    tag=$1
    shift
    best=
    for i in 1 2 3; do
        t0=$(now_ms)
        st=0
        /usr/bin/time -f %M -o "$out/mem.$tag" timeout "$limit" "$@" "$log" >"$out/res.$tag" || st=$?
        t1=$(now_ms)
        if [ "$st" -eq 124 ]; then echo stopped; return; fi
        d=$((t1 - t0))
        if [ -z "$best" ] || [ "$d" -lt "$best" ]; then best=$d; fi
    done
    echo "$best"
}

compare() {
    label=$1
    shift
    p=$(best_ms peer "$peer_grep" "$@")
    o=$(best_ms ours "$bin/grep" "$@")
    if [ "$p" = stopped ]; then
        printf '%-36s ours %6sms %7sKiB  peer stopped after %ss\n' "$label" "$o" "$(tail -1 "$out/mem.ours")" "$limit"
        return
    fi
    same=identical
    cmp -s "$out/res.peer" "$out/res.ours" || same=DIFFERENT
    pm=$(tail -1 "$out/mem.peer")
    om=$(tail -1 "$out/mem.ours")
    ratio=$(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    mratio=$(awk -v a="$om" -v b="$pm" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-36s ours %6sms %7sKiB  peer %6sms %7sKiB  time %s  memory %s  %s\n' \
        "$label" "$o" "$om" "$p" "$pm" "$ratio" "$mratio" "$same"
}

echo "patterns: $npat, log: $(wc -c <"$log") bytes, $(wc -l <"$log") lines"
compare "grep -F -f list" -F -f "$list"
compare "grep -F -c -f list" -F -c -f "$list"
compare "grep -F -i -f list" -F -i -f "$list"
compare "grep -F -w -f list" -F -w -f "$list"
compare "grep -F -x -f list" -F -x -f "$list"
compare "grep -F -o -f list" -F -o -f "$list"
compare "grep -F -v -c -f list" -F -v -c -f "$list"
compare "grep -f quoted" -f "$list.quoted"
compare "grep -c -f list (dots match any)" -c -f "$list"
compare "grep -c -f anchored" -c -f "$list.anchored"
