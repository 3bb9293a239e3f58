#!/bin/sh
# Checksums, sort, wc, tr and hexdump of omnibin against GNU coreutils and
# util-linux on generated files, side by side in one run, printed as ratios
# of user+system CPU time (omnibin / peer; below 1 is better).
# Usage: sh bench/filters.sh [BUILD_DIR]
#   SIZE_MB=1024 (checksum input), LINES=3000000 (sort input), HEX_MB=100
set -e
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
work=${TMPDIR:-/tmp}/omnibin-bench-filters.$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT INT TERM
size_mb=${SIZE_MB:-1024}
lines=${LINES:-3000000}
hex_mb=${HEX_MB:-100}
export LC_ALL=C

echo "generating inputs in $work ..."
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/big"
head -c "$((hex_mb * 1024 * 1024))" "$work/big" >"$work/hex"
awk -v n="$lines" 'BEGIN {
    srand(7)
    for (i = 0; i < 5000; i++) { w = ""; for (j = 0; j < 6; j++) w = w sprintf("%c", 97 + int(rand() * 26)); words[i] = w }
    for (i = 0; i < n; i++) printf "%s %d %s\n", words[int(rand() * 5000)], int(rand() * 1e9), words[int(rand() * 5000)]
}' >"$work/lines"
awk '{ print $2, $1, $3 }' "$work/lines" >"$work/numbers"
head -c "$((size_mb * 1024 * 1024 / 4))" "$work/lines" >"$work/text" 2>/dev/null || true

# CPU seconds (user + system) of one command, output to /dev/null.
cpu() {
    /usr/bin/time -f '%U %S' -o "$work/t" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; return 1; }
    awk '{ printf "%.2f", $1 + $2 }' "$work/t"
}

compare() {
    label=$1 ours=$2 peer=$3
    shift 3
    o=$(cpu "$bin/$ours" "$@")
    p=$(cpu "$peer" "$@")
    r=$(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-34s omnibin %6ss  peer %6ss  ratio %s\n' "$label" "$o" "$p" "$r"
}

gnu_sort() { sort --parallel=1 -S 1G "$@"; }

compare "md5sum ${size_mb} MiB" md5sum md5sum "$work/big"
compare "sha256sum ${size_mb} MiB" sha256sum sha256sum "$work/big"
compare "wc $(($(wc -c <"$work/text") / 1048576)) MiB of text" wc wc "$work/text"
compare "wc -l $(($(wc -c <"$work/text") / 1048576)) MiB" wc wc -l "$work/text"
# tr reads standard input: run both through sh with a redirection.
o=$(cpu sh -c "'$bin/tr' a-z A-Z <'$work/text'")
p=$(cpu sh -c "tr a-z A-Z <'$work/text'")
printf '%-34s omnibin %6ss  peer %6ss  ratio %s\n' "tr a-z A-Z" "$o" "$p" "$(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.2f", a / b }')"
o=$(cpu sh -c "'$bin/tr' -d 'aeiou' <'$work/text'")
p=$(cpu sh -c "tr -d 'aeiou' <'$work/text'")
printf '%-34s omnibin %6ss  peer %6ss  ratio %s\n' "tr -d aeiou" "$o" "$p" "$(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.2f", a / b }')"
for opts in "" "-n" "-k2,2" "-k2,2n" "-t: -k1,1 -u"; do
    # shellcheck disable=SC2086
    o=$(cpu "$bin/sort" $opts "$work/lines")
    # shellcheck disable=SC2086
    p=$(cpu sort --parallel=1 -S 1G $opts "$work/lines")
    printf '%-34s omnibin %6ss  peer %6ss  ratio %s\n' "sort $opts ($lines lines)" "$o" "$p" "$(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.2f", a / b }')"
done
o=$(cpu "$bin/sort" -n "$work/numbers")
p=$(cpu sort --parallel=1 -S 1G -n "$work/numbers")
printf '%-34s omnibin %6ss  peer %6ss  ratio %s\n' "sort -n (numbers first)" "$o" "$p" "$(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.2f", a / b }')"
compare "hexdump -C ${hex_mb} MiB" hexdump hexdump -C "$work/hex"
