#!/bin/sh
# ps, pgrep -f, pidof and one top screen of omnibin against procps's ps,
# pgrep and top and the system's pidof, with 5,000 processes in a private
# pid namespace, side by side in one run. Prints the mean wall time of
# each (hyperfine) and the ratio omnibin / peer (below 1 is faster).
# Needs root (unshare -p) and hyperfine.
# Usage: sh bench/procs.sh [BUILD_DIR]    (PROCS=5000 sets the count)
set -e
build=${1:-build}
bin=$(cd "$build/bin" && pwd)
procs=${PROCS:-5000}
command -v hyperfine >/dev/null || { echo "needs hyperfine" >&2; exit 1; }
work=${TMPDIR:-/tmp}/omnibin-bench-procs.$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT INT TERM

# Inside the namespace: start the processes (each with its own command
# line), wait until all are there, then time each pair. Leaving the
# namespace ends all of them.
unshare -p -f --mount-proc sh -s "$bin" "$procs" "$work" <<'INNER'
bin=$1 procs=$2 work=$3
i=0
while [ $i -lt "$procs" ]; do
    sleep $((1000000 + i)) &
    i=$((i + 1))
done
n=0
while [ "$(ls -d /proc/[0-9]* | wc -l)" -lt "$procs" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
echo "$(ls -d /proc/[0-9]* | wc -l) processes in the namespace"
pidof_peer=$(command -v pidof)
compare() {
    label=$1 ours=$2 peer=$3
    hyperfine -N -w 2 -r "${RUNS:-10}" --export-json "$work/r.json" "$ours" "$peer" >/dev/null 2>&1 ||
        hyperfine -w 2 -r "${RUNS:-10}" --export-json "$work/r.json" "$ours >/dev/null" "$peer >/dev/null" >/dev/null
    python3 - "$label" "$work/r.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[2]))["results"]
o, p = r[0]["mean"] * 1000, r[1]["mean"] * 1000
print("%-26s omnibin %8.1f ms  peer %8.1f ms  ratio %.2f" % (sys.argv[1], o, p, o / p))
PY
}
compare "ps" "$bin/ps" "ps -e -o pid,user,vsz,stat,args"
compare "pgrep -f 'sleep 10049'" "$bin/pgrep -f 'sleep 10049'" "pgrep -f 'sleep 10049'"
compare "pidof sleep" "$bin/pidof sleep" "$pidof_peer sleep"
compare "top -b -n 1" "$bin/top -b -n 1" "top -b -n 1"
INNER
