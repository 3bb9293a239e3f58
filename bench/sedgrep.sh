#!/bin/sh
# sed and grep against GNU sed and GNU grep over a generated 100 MiB log,
# printed as time ratios (omnibin / peer; below 1 is faster). Each command
# runs three times and the best time counts; the outputs must be identical.
# Usage: sh bench/sedgrep.sh [BUILD_DIR]    (SIZE_MB=100 by default)
set -e
build=${1:-build}
size_mb=${SIZE_MB:-100}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out"
mkdir -p "$out"
bin=$(cd "$build/bin" && pwd)
data="$out/log-${size_mb}m.txt"
peer_sed=$(command -v sed)
peer_grep=$(command -v grep)
export LC_ALL=C

if [ ! -s "$data" ]; then
    awk -v limit=$((size_mb * 1024 * 1024)) 'BEGIN {
        srand(7); split("INFO INFO INFO INFO INFO INFO INFO INFO INFO INFO INFO INFO INFO INFO INFO INFO INFO WARN WARN ERROR", lv, " ")
        split("root admin guest nobody daemon www-data backup", us, " ")
        split("dnsmasq dropbear netifd odhcpd uhttpd hostapd firewall", sv, " ")
        n = 0
        while (n < limit) {
            l = lv[int(rand() * 20) + 1]
            line = sprintf("2026-12-20 21:%02d:%02d router%d %-5s %s[%d]: user=%s request id=%d code=%d took %dms%s",
                int(rand() * 60), int(rand() * 60), int(rand() * 4), l, sv[int(rand() * 7) + 1], int(rand() * 30000),
                us[int(rand() * 7) + 1], int(rand() * 1000000), 200 + int(rand() * 4) * 100 + int(rand() * 5),
                int(rand() * 900), (rand() < 0.02 ? " timeout while talking to upstream" : ""))
            print line
            n += length(line) + 1
        }
    }' >"$data"
fi

now_ms() { date +%s%N | cut -c1-13; }

# best of three runs of "$@" with output to $out/res.$tag
best_ms() {
    tag=$1
    shift
    best=
    for i in 1 2 3; do
        t0=$(now_ms)
        "$@" <"$data" >"$out/res.$tag" || [ $? -eq 1 ]
        t1=$(now_ms)
        d=$((t1 - t0))
        if [ -z "$best" ] || [ "$d" -lt "$best" ]; then best=$d; fi
    done
    echo "$best"
}

compare() {
    label=$1
    peer=$2
    ours=$3
    shift 3
    p=$(best_ms peer "$peer" "$@")
    o=$(best_ms ours "$ours" "$@")
    same=identical
    cmp -s "$out/res.peer" "$out/res.ours" || same=DIFFERENT
    ratio=$(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-44s ours %6sms  peer %6sms  ratio %s  %s\n' "$label" "$o" "$p" "$ratio" "$same"
}

echo "data: $data ($(wc -c <"$data") bytes, $(wc -l <"$data") lines)"
compare "sed s/ERROR/error/" "$peer_sed" "$bin/sed" 's/ERROR/error/'
compare "sed s/code=\\([0-9]*\\)/C\\1/g" "$peer_sed" "$bin/sed" 's/code=\([0-9]*\)/C\1/g'
compare "sed /WARN/s/ /_/g" "$peer_sed" "$bin/sed" '/WARN/s/ /_/g'
compare "sed -n /timeout/p" "$peer_sed" "$bin/sed" -n '/timeout/p'
compare "sed -E s/(root|admin) req/X req/" "$peer_sed" "$bin/sed" -E 's/user=(root|admin) req/user=X req/'
compare "sed -n /dropbear.*code=5/p" "$peer_sed" "$bin/sed" -n '/dropbear.*code=5/p'
compare "sed -E /WARN.*(root|admin).*took 8/d" "$peer_sed" "$bin/sed" -E '/WARN.*(root|admin).*took 8/d'
compare "sed /ERROR.*timeout/I s/user=[a-z]*/u/" "$peer_sed" "$bin/sed" '/error.*TIMEOUT/I s/user=[a-z]*/u/'
compare "sed 1000,2000000d" "$peer_sed" "$bin/sed" '1000,2000000d'
compare "sed -n \$p" "$peer_sed" "$bin/sed" -n '$p'
compare "grep -F timeout" "$peer_grep" "$bin/grep" -F timeout
compare "grep -F -c ERROR" "$peer_grep" "$bin/grep" -F -c ERROR
compare "grep code=40[0-4]" "$peer_grep" "$bin/grep" 'code=40[0-4]'
compare "grep -E 'ERROR|timeout'" "$peer_grep" "$bin/grep" -E 'ERROR|timeout'
compare "grep -i 'user=ROOT req'" "$peer_grep" "$bin/grep" -i 'user=ROOT req'
compare "grep -c 'dropbear.*code=5'" "$peer_grep" "$bin/grep" -c 'dropbear.*code=5'
compare "grep -v INFO" "$peer_grep" "$bin/grep" -v INFO
compare "grep -n -w backup" "$peer_grep" "$bin/grep" -n -w backup
# regex-heavy patterns: ".*", alternation, bracket ranges, -i
compare "grep -E 'dropbear.*code=5|hostapd.*timeout'" "$peer_grep" "$bin/grep" -E 'dropbear.*code=5|hostapd.*timeout'
compare "grep -i 'error.*UPSTREAM'" "$peer_grep" "$bin/grep" -i 'error.*UPSTREAM'
compare "grep -c 'router[0-3].*code=50[0-4].*took 1'" "$peer_grep" "$bin/grep" -c 'router[0-3].*code=50[0-4].*took 1'
compare "grep -c 'WARN.*id=[0-9]*7 .*\.*ms'" "$peer_grep" "$bin/grep" -c 'WARN.*id=[0-9]*7 .*\.*ms'
compare "grep -E -c '(root|admin).*code=[45]0[0-9]'" "$peer_grep" "$bin/grep" -E -c '(root|admin).*code=[45]0[0-9]'
compare "grep -v -E 'INFO.*(dnsmasq|netifd)'" "$peer_grep" "$bin/grep" -v -E 'INFO.*(dnsmasq|netifd)'
