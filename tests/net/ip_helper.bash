# Shared by the ip, ifconfig/route and netstat suites: every test gets its
# own network namespace (a name unique to the suite, process and test)
# with a veth pair v0/v1 of fixed hardware addresses, removed in teardown.
#
#   nsx CMD...          run a command (iproute2, net-tools...) in the namespace
#   nob APPLET ARGS...  run one of ours there; sets $status, $out, $err

load ../lib/helper

need_peer() {
    command -v "$1" >/dev/null 2>&1 && return 0
    [ -n "${CI:-}" ] && { echo "reference tool $1 missing: install package $2" >&2; return 1; }
    skip "$1 ($2) not installed"
}

setup() {
    setup_workdir
    need_root
    need_peer ip iproute2
    NS="obip$$t${BATS_TEST_NUMBER}"
    ip netns add "$NS"
    nsx ip link set lo up
    nsx ip link add v0 address 02:00:00:00:00:01 type veth peer name v1 address 02:00:00:00:00:02
}

teardown() {
    [ -n "${NS:-}" ] && ip netns del "$NS" 2>/dev/null
    return 0
}

nsx() { ip netns exec "$NS" "$@"; }

nob() {
    local applet=$1
    shift
    run_captured ip netns exec "$NS" "$OB_BIN/$applet" "$@"
}

# Both links up and IPv4 only, so that no address or route appears by itself.
ns_quiet_up() {
    nsx sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    nsx ip link set v0 up
    nsx ip link set v1 up
}

# qemu's user-mode emulation translates route netlink and the interface
# ioctls only in part; a test whose kernel conversation it cannot carry
# skips, naming what goes wrong there.
skip_emulated() { under_emulation && skip "under qemu user-mode emulation: $1"; return 0; }
EMU_NL_RULE_NEIGH="qemu does not translate rule and neighbour netlink messages"
EMU_TXQLEN="qemu converts ifr_qlen of SIOCGIFTXQLEN/SIOCSIFTXQLEN wrongly"
EMU_NL_ATTRS="qemu leaves some link and address attributes (IFA_BROADCAST, IFA_FLAGS, nested ones) in the host's byte order"
EMU_PROC="/proc/net comes from the host kernel, in its byte order and socket type numbers"
