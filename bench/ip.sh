#!/bin/sh
# ip against iproute2's ip in a network namespace made here, holding
# 100,000 routes and 2,000 addresses: route listing, address listing and
# route flushing, printed as ratios (omnibin / iproute2; below 1 is better).
# Needs root. Usage: sh bench/ip.sh [BUILD_DIR]   (ROUTES, ADDRS to change)
set -e
build=${1:-build}
routes=${ROUTES:-100000}
addrs=${ADDRS:-2000}
ours="$(cd "$build/bin" && pwd)/ip"
theirs=$(command -v ip)
[ -x "$ours" ] || { echo "no $ours: build first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespace)" >&2; exit 1; }
ns="obipbench$$"
work=$(mktemp -d "${TMPDIR:-/tmp}/ipbench.XXXXXX")
trap 'ip netns del "$ns" 2>/dev/null; rm -rf "$work"' EXIT INT TERM
ip netns add "$ns"
nsx() { ip netns exec "$ns" "$@"; }
nsx ip link set lo up
nsx ip link add v0 type veth peer name v1
nsx ip link set v0 up
nsx ip link set v1 up

awk -v n="$addrs" 'BEGIN { for (i = 0; i < n; i++) printf "addr add 172.16.%d.%d/16 dev v0\n", int(i / 250), i % 250 + 1 }' >"$work/addrs"
awk -v n="$routes" 'BEGIN { for (i = 0; i < n; i++) printf "route add 20.%d.%d.%d dev v0\n", int(i / 65536), int(i / 256) % 256, i % 256 }' >"$work/routes"
nsx ip -batch "$work/addrs"
load_routes() { nsx ip -batch "$work/routes"; }
load_routes

now_us() { date +%s%N | awk '{ printf "%d", $1 / 1000 }'; }
ms() { awk -v u="$1" 'BEGIN { printf "%.1f", u / 1000 }'; }
# Microseconds per run of a command, run REPEAT times in one entry into
# the namespace (so entering it is not what is measured).
time_us() {
    repeat=$1
    shift
    start=$(now_us)
    nsx sh -c 'n=$1; shift; i=0; while [ $i -lt $n ]; do "$@" >/dev/null || exit 1; i=$((i + 1)); done' sh "$repeat" "$@"
    echo $(( ($(now_us) - start) / repeat ))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Best of five, the two programs taking turns.
run_case() {
    name=$1
    repeat=$2
    shift 2
    o="" t=""
    for _ in 1 2 3 4 5; do
        x=$(time_us "$repeat" "$theirs" "$@"); if [ -z "$t" ] || [ "$x" -lt "$t" ]; then t=$x; fi
        x=$(time_us "$repeat" "$ours" "$@"); if [ -z "$o" ] || [ "$x" -lt "$o" ]; then o=$x; fi
    done
    echo "ip $name: omnibin $(ms "$o")ms, iproute2 $(ms "$t")ms, ratio $(ratio "$o" "$t")"
}
run_case "route show ($routes routes)" 3 route show
run_case "addr show ($addrs addresses)" 20 addr show

# Flushing empties the table: reload it before each run, outside the
# timing; best of five.
o="" t=""
for _ in 1 2 3 4 5; do
    x=$(time_us 1 "$theirs" route flush dev v0); if [ -z "$t" ] || [ "$x" -lt "$t" ]; then t=$x; fi
    [ "$(nsx ip route show | wc -l)" -eq 0 ] || { echo "iproute2 flush left routes" >&2; exit 1; }
    load_routes
    x=$(time_us 1 "$ours" route flush dev v0); if [ -z "$o" ] || [ "$x" -lt "$o" ]; then o=$x; fi
    [ "$(nsx ip route show | wc -l)" -eq 0 ] || { echo "omnibin flush left routes" >&2; exit 1; }
    load_routes
done
echo "ip route flush ($routes routes): omnibin $(ms "$o")ms, iproute2 $(ms "$t")ms, ratio $(ratio "$o" "$t")"
