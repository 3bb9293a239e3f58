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

# Forged ICMP answers sent from a namespace while a probe waits. The
# forger starts first (Python takes a while on a busy machine), with csum()
# and a raw ICMP socket s ready, then blocks until forger_go hands it a word
# (word, for example the probe's pid) and runs the rest of its script.
#   forger_start NS <SCRIPT      forger_go [WORD]   (waits for it to end)
forger_start() {
    rm -f forger.ready forger.go
    mkfifo forger.go
    {
        cat <<'PY'
import socket, struct
def csum(b):
    if len(b) % 2: b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
open("forger.ready", "w").write("1\n")
word = open("forger.go").readline().strip()
PY
        cat
    } >forger.py
    bg_start ip netns exec "$1" python3 forger.py
    FORGER_PID=$!
    wait_for forger.ready
}
forger_go() {
    timeout 10 sh -c 'echo "$1" >forger.go' _ "${1:-go}" || { echo "the forger is gone" >&2; return 1; }
    wait "$FORGER_PID"
}

# A chain of three namespaces CH_A - CH_B - CH_C joined by veth pairs,
# with routes both ways through CH_B (which forwards):
#   CH_A 10.61.1.1, fd61:1::1  --  CH_B 10.61.1.2 / 10.61.2.1  --  CH_C 10.61.2.2, fd61:2::2
# CH_C drops everything for 10.61.9.0/24 and fd61:9::/64 without a word
# (blackhole routes), so probes there go unanswered past CH_B.
make_chain() {
    local tag=$1
    CH_A=ob${tag}$$a CH_B=ob${tag}$$b CH_C=ob${tag}$$c
    export CH_A CH_B CH_C
    local n
    for n in "$CH_A" "$CH_B" "$CH_C"; do
        ip netns add "$n"
        ip -n "$n" link set lo up
        # Answers of the routers must not be rate-limited in the tests:
        # neither per peer nor by the namespace's overall budget (no ICMP
        # type is in the rate masks).
        ip netns exec "$n" sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0 \
            net.ipv4.icmp_ratemask=0 net.ipv6.icmp.ratemask= net.ipv4.icmp_msgs_burst=10000
    done
    ip -n "$CH_A" link add eab type veth peer name eba netns "$CH_B"
    ip -n "$CH_B" link add ebc type veth peer name ecb netns "$CH_C"
    ip -n "$CH_A" addr add 10.61.1.1/24 dev eab
    ip -n "$CH_A" addr add fd61:1::1/64 dev eab nodad
    ip -n "$CH_B" addr add 10.61.1.2/24 dev eba
    ip -n "$CH_B" addr add fd61:1::2/64 dev eba nodad
    ip -n "$CH_B" addr add 10.61.2.1/24 dev ebc
    ip -n "$CH_B" addr add fd61:2::1/64 dev ebc nodad
    ip -n "$CH_C" addr add 10.61.2.2/24 dev ecb
    ip -n "$CH_C" addr add fd61:2::2/64 dev ecb nodad
    ip -n "$CH_A" link set eab up
    ip -n "$CH_B" link set eba up
    ip -n "$CH_B" link set ebc up
    ip -n "$CH_C" link set ecb up
    ip netns exec "$CH_B" sysctl -qw net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1
    ip -n "$CH_A" route add default via 10.61.1.2
    ip -n "$CH_A" -6 route add default via fd61:1::2
    ip -n "$CH_C" route add default via 10.61.2.1
    ip -n "$CH_C" -6 route add default via fd61:2::1
    ip -n "$CH_B" route add 10.61.9.0/24 via 10.61.2.2
    ip -n "$CH_B" -6 route add fd61:9::/64 via fd61:2::2
    ip -n "$CH_C" route add blackhole 10.61.9.0/24
    ip -n "$CH_C" -6 route add blackhole fd61:9::/64
    # Wait until the chain carries traffic end to end (neighbours, links).
    local i
    for i in $(seq 1 50); do
        ip netns exec "$CH_A" ping -c 1 -W 1 10.61.2.2 >/dev/null 2>&1 &&
            ip netns exec "$CH_A" ping -6 -c 1 -W 1 fd61:2::2 >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "chain of namespaces did not come up" >&2
    return 1
}
drop_chain() {
    local n
    for n in "${CH_A:-}" "${CH_B:-}" "${CH_C:-}"; do
        [ -n "$n" ] && ip netns del "$n" 2>/dev/null
    done
    return 0
}

# in_ns NS APPLET ARGS: run one of our applets inside a namespace, setting
# $status, $out and $err like ob.
in_ns() {
    local ns=$1 applet=$2
    shift 2
    local outf="$BATS_TEST_TMPDIR/.out" errf="$BATS_TEST_TMPDIR/.err"
    status=0
    ip netns exec "$ns" "$OB_BIN/$applet" "$@" >"$outf" 2>"$errf" </dev/null || status=$?
    out=$(cat "$outf"; printf x); out=${out%x}
    err=$(cat "$errf"; printf x); err=${err%x}
}
