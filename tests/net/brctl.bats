#!/usr/bin/env bats
# brctl on bridges and veth ports inside a network namespace of this test,
# cross-checked with ip -d link, bridge and bridge-utils' brctl.

load ../lib/helper
load netprobe

setup() {
    setup_workdir
    need_root
    NS=obbr$$n${BATS_TEST_NUMBER}
    ip netns add "$NS"
}
teardown() { [ -n "${NS:-}" ] && ip netns del "$NS" 2>/dev/null || true; }

# brctl (ours) inside the namespace: ip netns exec mounts its own /sys.
nbr() {
    local outf="$BATS_TEST_TMPDIR/.out" errf="$BATS_TEST_TMPDIR/.err"
    status=0
    ip netns exec "$NS" "$OB_BIN/brctl" "$@" >"$outf" 2>"$errf" </dev/null || status=$?
    out=$(cat "$outf"; printf x); out=${out%x}
    err=$(cat "$errf"; printf x); err=${err%x}
}
nip() { ip -n "$NS" "$@"; }
peer_brctl() {
    [ -x /usr/sbin/brctl ] || need_prog /usr/sbin/brctl bridge-utils
    ip netns exec "$NS" /usr/sbin/brctl "$@"
}
# Bridges and ports for the tests of the sysfs side: made by our brctl, or
# by ip where user-mode emulation does not pass the bridge ioctls on.
mkbr() {
    if under_emulation; then nip link add "$1" type bridge; else nbr addbr "$1"; expect_run 0 ""; fi
}
mkport() {
    if under_emulation; then nip link set "$2" master "$1"; else nbr addif "$1" "$2"; expect_run 0 ""; fi
}
skip_ioctls_under_emulation() {
    under_emulation && skip "qemu user-mode emulation does not pass the bridge ioctls on"
    return 0
}

# Timers, port states and topology-change flags move between two runs:
# compare texts with those masked.
mask_timers() {
    sed -E -e 's/[0-9]+\.[0-9]{2}/T/g' -e 's/(disabled|listening|learning|forwarding|blocking)$/S/' \
        -e 's/^( flags\t\t\t).*/\1F/'
}

@test "brctl: show without bridges prints nothing; addbr and delbr" {
    skip_ioctls_under_emulation
    nbr show
    expect_run 0 ""
    nbr addbr obb0
    expect_run 0 ""
    nip -d link show obb0 | grep -q 'bridge forward_delay'
    id=$(ip netns exec "$NS" cat /sys/class/net/obb0/bridge/bridge_id)
    nbr show
    expect_run 0 $'bridge name\tbridge id\t\tSTP enabled\tinterfaces\n'"obb0"$'\t\t'"$id"$'\tno\t\t\n'
    [ "$out" = "$(peer_brctl show)"$'\n' ]
    nbr addbr obb0
    expect_run 1 "" "brctl: bridge obb0: File exists"$'\n'
    nbr delbr obb0
    expect_run 0 ""
    ! nip link show obb0 2>/dev/null
    nbr delbr obb0
    expect_status 1
    expect_err_has "brctl: bridge obb0: "
}

@test "brctl: addif and delif, seen by bridge link and in show" {
    skip_ioctls_under_emulation
    nbr addbr obb0
    nip link add vA type veth peer name vB
    nip link add vC type veth peer name vD
    nbr addif obb0 vA
    expect_run 0 ""
    nbr addif obb0 vC
    bridge -n "$NS" link show | grep -q 'vA.*master obb0'
    bridge -n "$NS" link show | grep -q 'vC.*master obb0'
    nbr show obb0
    # One line per port: the first after the STP column, the next indented.
    first=$(printf '%s' "$out" | sed -n 2p)
    second=$(printf '%s' "$out" | sed -n 3p)
    [[ "$first" == obb0$'\t\t'8000.*$'\tno\t\t'v[AC] ]]
    [[ "$second" == $'\t\t\t\t\t\t\t'v[AC] ]]
    [ "$(printf '%s\n' "${first##*$'\t'}" "${second##*$'\t'}" | sort | tr '\n' ' ')" = "vA vC " ]
    nbr delif obb0 vA
    expect_run 0 ""
    ! bridge -n "$NS" link show | grep -q 'vA.*master'
    nbr addif obb0 nosuch0
    expect_run 1 "" "brctl: iface nosuch0: No such device"$'\n'
}

@test "brctl: show names: the header before the first bridge, unknown names warn" {
    mkbr obb1
    nbr show nosuch obb1 lo
    expect_status 1
    expect_out $'bridge name\tbridge id\t\tSTP enabled\tinterfaces\n'"$(peer_brctl show obb1 | tail -n 1)"$'\n'
    expect_err $'brctl: bridge nosuch does not exist\nbrctl: bridge lo does not exist\n'
}

@test "brctl: stp and the time and priority settings, read back by ip -d link" {
    mkbr obb0
    nip link add vA type veth peer name vB
    mkport obb0 vA
    nbr stp obb0 on
    expect_run 0 ""
    [ "$(ip netns exec "$NS" cat /sys/class/net/obb0/bridge/stp_state)" = 1 ]
    nip -d link show obb0 | grep -q 'stp_state 1'
    nbr show obb0
    [[ "$out" == *$'\tyes\t\tvA\n' ]]
    nbr stp obb0 no
    nip -d link show obb0 | grep -q 'stp_state 0'
    nbr stp obb0 maybe
    expect_run 1 "" "brctl: invalid argument 'maybe' to 'stp'"$'\n'
    nbr setfd obb0 1.5
    expect_run 0 ""
    nip -d link show obb0 | grep -q 'forward_delay 150 '
    nbr setfd obb0 -1
    expect_run 1 "" "brctl: invalid argument '-1' to 'timespec'"$'\n'
    nbr setageing obb0 30.5
    nip -d link show obb0 | grep -q 'ageing_time 3050 '
    nbr sethello obb0 2
    nip -d link show obb0 | grep -q 'hello_time 200 '
    nbr setmaxage obb0 12
    nip -d link show obb0 | grep -q 'max_age 1200 '
    nbr setbridgeprio obb0 4096
    nip -d link show obb0 | grep -q 'priority 4096 '
    nbr setportprio obb0 vA 5
    expect_run 0 ""
    nbr setpathcost obb0 vA 77
    nip -d link show vA | grep -q 'priority 5 cost 77 '
    nbr setpathcost obb0 vA
    expect_status 1
    expect_err_has "Usage:"
}

@test "brctl: showmacs and showstp match bridge-utils" {
    mkbr obb0
    nip link add vA type veth peer name vB
    nip link set vA master obb0
    nip link set vA up
    nip link set vB up
    nip link set obb0 up
    nbr showmacs obb0
    expect_status 0
    # Learned entries come and go with the link's own traffic: compare the
    # local ones, which stay.
    [ "$(printf '%s' "$out" | grep yes)" = "$(peer_brctl showmacs obb0 | grep yes)" ]
    [[ "$out" == "port no"$'\t'"mac addr"$'\t\t'"is local?"$'\t'"ageing timer"$'\n'* ]]
    mac=$(ip netns exec "$NS" cat /sys/class/net/vA/address)
    [[ "$out" == *$'  1\t'"$mac"$'\tyes\t\t   0.00\n'* ]]
    # The two readings are moments apart while the new port settles (its
    # state and the topology-change flags move): compare again, a few times.
    local try ours theirs
    for try in 1 2 3 4 5 6 7 8 9 10; do
        nbr showstp obb0
        expect_status 0
        ours=$(printf '%s' "$out" | mask_timers)
        theirs=$(peer_brctl showstp obb0 | mask_timers)
        [ "$ours" = "$theirs" ] && break
        sleep 0.3
    done
    [ "$ours" = "$theirs" ] || { diff <(echo "$ours") <(echo "$theirs") >&2; false; }
    [[ "$out" == *$'\nvA (1)\n port id\t\t8001\t\t\tstate\t\t'* ]]
    nbr showmacs nosuch
    expect_run 1 "" "brctl: bridge nosuch does not exist"$'\n'
    nbr showstp lo
    expect_run 1 "" "brctl: bridge lo does not exist"$'\n'
}

@test "brctl: unknown commands and missing arguments" {
    nbr frobnicate obb0
    expect_run 1 "" "brctl: invalid argument 'frobnicate' to 'brctl'"$'\n'
    nbr addbr
    expect_status 1
    expect_err_has "Usage:"
    nbr stp obb0
    expect_status 1
    expect_err_has "Usage:"
}
