#!/bin/sh
# Start-up, peak memory and size of omnibin against its peers, measured side
# by side in one run and printed as ratios (omnibin / peer; below 1 is better).
# Usage: sh bench/run.sh [BUILD_DIR]   (RUNS=2000 by default)
set -e
build=${1:-build}
runs=${RUNS:-2000}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out"
mkdir -p "$out"
cc -O2 -o "$out/spawnbench" "$here/spawnbench.c"
bin="$build/bin"
true_bin=$(command -v true)
[ -x /bin/true ] && true_bin=/bin/true

measure() { "$out/spawnbench" "$runs" "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

set -- $(measure "$true_bin")
peer_us=$1 peer_kb=$2
set -- $(measure "$bin/true")
ours_us=$1 ours_kb=$2
echo "start-up: omnibin true ${ours_us}us, $true_bin ${peer_us}us, ratio $(ratio "$ours_us" "$peer_us")"
echo "peak RSS: omnibin true ${ours_kb}KiB, $true_bin ${peer_kb}KiB, ratio $(ratio "$ours_kb" "$peer_kb")"

if command -v dash >/dev/null 2>&1; then
    set -- $(measure "$(command -v dash)" -c true)
    dash_us=$1
    if [ -e "$bin/sh" ]; then
        set -- $(measure "$bin/sh" -c true)
        echo "start-up: omnibin sh -c true ${1}us, dash -c true ${dash_us}us, ratio $(ratio "$1" "$dash_us")"
    fi
    echo "start-up: omnibin true ${ours_us}us, dash -c true ${dash_us}us, ratio $(ratio "$ours_us" "$dash_us")"
fi
if [ -e "$bin/echo" ]; then
    set -- $(measure "$bin/echo" x)
    echo "start-up: omnibin echo x ${1}us, $true_bin ${peer_us}us, ratio $(ratio "$1" "$peer_us")"
fi

strip -o "$out/omnibin.stripped" "$build/omnibin"
size=$(wc -c <"$out/omnibin.stripped")
count=$(wc -l <"$build/applet_names.txt")
echo "size: stripped omnibin $size bytes, $count applets, $((size / count)) bytes per applet"
