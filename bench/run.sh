#!/bin/sh
# Start-up, peak memory and size of omnibin against its peers, measured side
# by side in one run and printed as ratios (omnibin / peer; below 1 is better).
# Usage: sh bench/run.sh [BUILD_DIR]   (ROUNDS=100 bursts of 20 starts each)
#
# The launcher is linked statically: a child's peak RSS includes the memory
# of the process it was started from (the kernel keeps the larger of the two
# across exec), so a small launcher is what lets the children's own figures
# show.
set -e
build=${1:-build}
rounds=${ROUNDS:-100}
here=$(cd "$(dirname "$0")" && pwd)
out="$here/out"
mkdir -p "$out"
cc -O2 -static -o "$out/spawnbench" "$here/spawnbench.c" 2>/dev/null || cc -O2 -o "$out/spawnbench" "$here/spawnbench.c"
bin="$build/bin"
true_bin=$(command -v true)
[ -x /bin/true ] && true_bin=/bin/true
dash_bin=$(command -v dash || echo /bin/sh)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# One run, every command taking turns: peer true, our true, dash, our sh,
# our echo. Each line of the result: median microseconds, mean peak KiB.
"$out/spawnbench" "$rounds" "$true_bin" -- "$bin/true" -- "$dash_bin" -c true -- "$bin/sh" -c true -- \
    "$bin/echo" x >"$out/startup.txt"
{ read -r t_us t_kb; read -r o_us o_kb; read -r d_us d_kb; read -r s_us s_kb; read -r e_us e_kb; } <"$out/startup.txt"
echo "start-up: omnibin true ${o_us}us, $true_bin ${t_us}us, ratio $(ratio "$o_us" "$t_us")"
echo "peak RSS: omnibin true ${o_kb}KiB, $true_bin ${t_kb}KiB, ratio $(ratio "$o_kb" "$t_kb")"
echo "start-up: omnibin sh -c true ${s_us}us, dash -c true ${d_us}us, ratio $(ratio "$s_us" "$d_us")"
echo "peak RSS: omnibin sh -c true ${s_kb}KiB, dash -c true ${d_kb}KiB, ratio $(ratio "$s_kb" "$d_kb")"
echo "start-up: omnibin echo x ${e_us}us, $true_bin ${t_us}us, ratio $(ratio "$e_us" "$t_us")"

strip -o "$out/omnibin.stripped" "$build/omnibin"
size=$(wc -c <"$out/omnibin.stripped")
count=$(wc -l <"$build/applet_names.txt")
echo "size: stripped omnibin $size bytes, $count applets, $((size / count)) bytes per applet"
