#!/bin/sh
# vi against vim on a generated 50 MiB log, side by side in one run: open
# the file and go to its end (G), and a global substitution written back
# (:%s/INFO/NOTE/g then :wq). Printed: best-of-three times, peak memory,
# the ratios (omnibin / vim; below 1 is better) and peak memory against
# the file size. The two substituted files must be identical.
# vim runs as "vim -u NONE -N -es"; our vi reads its keys from a pipe.
# Usage: sh bench/vi.sh [BUILD_DIR]    (SIZE_MB=50 by default)
set -e
build=${1:-build}
size_mb=${SIZE_MB:-50}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out"
mkdir -p "$out"
vi_bin=$(cd "$build/bin" && pwd)/vi
vim_bin=$(command -v vim) || { echo "vi.sh: needs vim (apt-get install vim)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "vi.sh: needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
export LC_ALL=C
data="$out/vi-${size_mb}m.txt"

if [ ! -s "$data" ]; then
    awk -v limit=$((size_mb * 1024 * 1024)) 'BEGIN {
        srand(11); split("INFO INFO INFO INFO INFO INFO WARN ERROR", lv, " ")
        n = 0
        while (n < limit) {
            line = sprintf("2026-12-20 21:%02d:%02d router %-5s netifd[%d]: interface wan%d state %d took %dms",
                int(rand() * 60), int(rand() * 60), lv[int(rand() * 8) + 1], int(rand() * 30000),
                int(rand() * 4), int(rand() * 9), int(rand() * 900))
            print line
            n += length(line) + 1
        }
    }' >"$data"
fi
file_kib=$(( $(wc -c <"$data") / 1024 ))

# Runs "$@" three times on a fresh copy of the data; prints "best_seconds peak_kib".
measure() {
    keys=$1
    shift
    best= peak=0
    for i in 1 2 3; do
        cp "$data" "$out/work.txt"
        if [ -n "$keys" ]; then
            printf "$keys" | /usr/bin/time -f '%e %M' -o "$out/.time" "$@" "$out/work.txt" >/dev/null 2>&1
        else
            /usr/bin/time -f '%e %M' -o "$out/.time" "$@" "$out/work.txt" </dev/null >/dev/null 2>&1
        fi
        read -r t m <"$out/.time"
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
        [ "$m" -gt "$peak" ] && peak=$m
    done
    echo "$best $peak"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

report() {
    label=$1
    set -- $2 $3
    echo "$label: vi ${1}s ${2}KiB, vim ${3}s ${4}KiB; time ratio $(ratio "$1" "$3"), memory ratio $(ratio "$2" "$4"), vi memory / file size $(ratio "$2" "$file_kib")"
}

echo "file: $data, ${file_kib}KiB"
ours=$(measure 'G:q!\r' "$vi_bin")
peer=$(measure '' "$vim_bin" -u NONE -N -es -c 'normal G' -c 'q!')
report "open and G" "$ours" "$peer"

ours=$(measure ':%%s/INFO/NOTE/g\r:wq\r' "$vi_bin")
cp "$out/work.txt" "$out/vi-result.txt"
peer=$(measure '' "$vim_bin" -u NONE -N -es -c '%s/INFO/NOTE/g' -c 'wq')
report "global substitution and write" "$ours" "$peer"
if cmp -s "$out/work.txt" "$out/vi-result.txt"; then echo "results: identical"; else echo "results: DIFFER"; exit 1; fi
rm -f "$out/work.txt" "$out/vi-result.txt"
