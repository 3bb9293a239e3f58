# Shared by the suites of the network probes and tools (nc, netmsg, brctl,
# nslookup, ping, traceroute, sendmail): bounded waits, background servers
# started and stopped by pid, and namespaces named after this process.

# wait_for FILE [SECONDS]: poll until FILE exists and is not empty.
wait_for() {
    local f=$1 n=$((${2:-10} * 20))
    while [ ! -s "$f" ] && [ $n -gt 0 ]; do sleep 0.05; n=$((n - 1)); done
    [ -s "$f" ] || { echo "timed out waiting for $f" >&2; return 1; }
}

# wait_gone PID [SECONDS]: poll until the process has ended.
wait_gone() {
    local p=$1 n=$((${2:-10} * 20))
    while kill -0 "$p" 2>/dev/null && [ $n -gt 0 ]; do sleep 0.05; n=$((n - 1)); done
    ! kill -0 "$p" 2>/dev/null
}

# Background servers of a test: started with bg_start, killed in teardown.
BG_PIDS=()
bg_start() {
    "$@" &
    BG_PIDS+=($!)
}
bg_stop_all() {
    local p
    for p in "${BG_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${BG_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    BG_PIDS=()
}

# A peer program the suite needs: missing fails in CI, skips elsewhere.
need_prog() {
    command -v "$1" >/dev/null 2>&1 && return 0
    [ -n "${CI:-}" ] && { echo "missing $1 (package $2)" >&2; return 1; }
    skip "$1 not installed (package $2)"
}
need_python_module() {
    python3 -c "import $1" 2>/dev/null && return 0
    [ -n "${CI:-}" ] && { echo "missing python module $1 (package $2)" >&2; return 1; }
    skip "python module $1 not installed (package $2)"
}
