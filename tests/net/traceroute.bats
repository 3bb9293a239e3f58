#!/usr/bin/env bats
# traceroute and traceroute6 across a chain of three namespaces (see
# netprobe.bash): every hop, hops that stay silent, unreachable marks,
# forged answers that must not count, and the command line.

load ../lib/helper
load netprobe

setup_file() {
    [ "$(id -u)" -eq 0 ] || return 0
    make_chain tr
    # Behind CH_C: a network it refuses (host unreachable) and one it
    # prohibits (administratively filtered).
    ip -n "$CH_B" route add 10.61.8.0/24 via 10.61.2.2
    ip -n "$CH_B" route add 10.61.7.0/24 via 10.61.2.2
    # (a host that does not forward sends no unreachable errors)
    ip netns exec "$CH_C" sysctl -qw net.ipv4.ip_forward=1
    ip -n "$CH_C" route add unreachable 10.61.8.0/24
    ip -n "$CH_C" route add prohibit 10.61.7.0/24
}
teardown_file() { drop_chain; }
setup() {
    setup_workdir
    need_root
}
teardown() { bg_stop_all; }

t='[0-9]+\.[0-9]{3} ms'

@test "traceroute: each hop of the chain, ending at the destination" {
    in_ns "$CH_A" traceroute -n 10.61.2.2
    expect_status 0
    [ -z "$err" ]
    mapfile -t lines < <(printf '%s' "$out")
    [ "${#lines[@]}" -eq 3 ]
    [ "${lines[0]}" = "traceroute to 10.61.2.2 (10.61.2.2), 30 hops max, 46 byte packets" ]
    [[ "${lines[1]}" =~ ^\ 1\ \ 10\.61\.1\.2\ \ $t\ \ $t\ \ $t$ ]]
    [[ "${lines[2]}" =~ ^\ 2\ \ 10\.61\.2\.2\ \ $t\ \ $t\ \ $t$ ]]
    # names: an address without one is shown twice
    in_ns "$CH_A" traceroute -q 1 10.61.2.2 100
    expect_status 0
    [[ "$out" == "traceroute to 10.61.2.2 (10.61.2.2), 30 hops max, 100 byte packets"$'\n'* ]]
    [[ "$out" =~ $'\n'\ 1\ \ 10\.61\.1\.2\ \(10\.61\.1\.2\)\ \ $t$'\n'\ 2\ \ 10\.61\.2\.2\ \(10\.61\.2\.2\)\ \ $t$'\n'$ ]]
}

@test "traceroute6 and traceroute -6 across the chain" {
    in_ns "$CH_A" traceroute6 -n fd61:2::2
    expect_status 0
    mapfile -t lines < <(printf '%s' "$out")
    [ "${lines[0]}" = "traceroute to fd61:2::2 (fd61:2::2), 30 hops max, 72 byte packets" ]
    [[ "${lines[1]}" =~ ^\ 1\ \ fd61:1::2\ \ $t\ \ $t\ \ $t$ ]]
    [[ "${lines[2]}" =~ ^\ 2\ \ fd61:2::2\ \ $t\ \ $t\ \ $t$ ]]
    [ "${#lines[@]}" -eq 3 ]
    in_ns "$CH_A" traceroute -6 -n -q 1 -f 2 fd61:2::2 80
    expect_status 0
    [[ "$out" =~ ^"traceroute to fd61:2::2 (fd61:2::2), 30 hops max, 80 byte packets"$'\n'\ 2\ \ fd61:2::2\ \ $t$'\n'$ ]]
}

@test "traceroute: silent hops print stars, within the wait" {
    start=$(date +%s)
    in_ns "$CH_A" traceroute -n -w 1 -m 3 10.61.9.9
    took=$(($(date +%s) - start))
    expect_status 0
    mapfile -t lines < <(printf '%s' "$out")
    [[ "${lines[1]}" =~ ^\ 1\ \ 10\.61\.1\.2\ \ $t\ \ $t\ \ $t$ ]]
    [ "${lines[2]}" = " 2  *  *  *" ]
    [ "${lines[3]}" = " 3  *  *  *" ]
    [ "$took" -le 9 ]
    in_ns "$CH_A" traceroute6 -n -w 1 -q 2 -f 2 -m 2 fd61:9::9
    expect_run 0 $'traceroute to fd61:9::9 (fd61:9::9), 2 hops max, 72 byte packets\n 2  *  *\n'
}

@test "traceroute: unreachable answers are marked and end the trace" {
    # Two probes each (the chain's routers send ICMP errors unlimited).
    in_ns "$CH_A" traceroute -n -w 2 -q 2 10.61.8.1
    expect_status 0
    mapfile -t lines < <(printf '%s' "$out")
    [ "${#lines[@]}" -eq 3 ]
    [[ "${lines[2]}" =~ ^\ 2\ \ 10\.61\.2\.2\ \ $t\ !H\ \ $t\ !H$ ]]
    in_ns "$CH_A" traceroute -n -w 2 -q 2 10.61.7.1
    [[ "$out" =~ $'\n'\ 2\ \ 10\.61\.2\.2\ \ $t\ !A\ \ $t\ !A$'\n'$ ]]
    # B has no route for this one: !N from the first hop.
    in_ns "$CH_A" traceroute -n -w 2 -q 2 10.61.6.1
    [[ "$out" =~ $'\n'\ 1\ \ 10\.61\.1\.2\ \ $t\ !N\ \ $t\ !N$'\n'$ ]]
}

@test "traceroute: answers quoting packets that are not ours do not count" {
    # While the probe to a silent hop waits, CH_C sends time-exceeded
    # messages quoting a UDP packet to another port, one from another
    # source port, and a truncated one; none may be taken as the answer.
    forger_start "$CH_C" <<'PY'
def te(body):
    m = struct.pack("!BBHI", 11, 0, 0, 0) + body
    return m[:2] + struct.pack("!H", csum(m)) + m[4:]
def quoted(sport, dport):
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 46, 1, 0, 1, 17, 0, socket.inet_aton("10.61.1.1"), socket.inet_aton("10.61.9.9"))
    return ip + struct.pack("!HHHH", sport, dport, 26, 0) + bytes(18)
for m in (te(quoted(40000, 33434 + 7)), te(quoted(1, 33435)), te(quoted(1, 33435)[:22])):
    s.sendto(m, ("10.61.1.1", 0))
PY
    ip netns exec "$CH_A" "$OB_BIN/traceroute" -v -n -w 3 -q 1 -f 3 -m 3 10.61.9.9 >out 2>err &
    pid=$!
    wait_for out
    forger_go
    wait "$pid"
    # the dumps come between the hop number and its mark
    [ "$(sed -n 2p out)" = " 3" ]
    [ "$(tail -n 1 out)" = "  *" ]
    ! grep -q ' ms' out
    [ "$(grep -c 'icmp type 11 (Time Exceeded) code 0$' out)" -eq 3 ]
    grep -Eq '^[0-9]+ bytes from 10\.61\.2\.2 to 10\.61\.1\.1: icmp type 11' out
    grep -Eq '^0000: 0b 00 ' out
    [ ! -s err ]
}

@test "traceroute: verbose answers, source address, pauses, port and TOS" {
    # (qemu user-mode emulation does not pass IP_MULTICAST_IF on: no -s)
    if under_emulation; then src=(); from=""; else src=(-s 10.61.1.1); from=" from 10.61.1.1"; fi
    in_ns "$CH_A" traceroute -v -n -q 1 "${src[@]}" -z 10 -p 40000 -t 16 10.61.2.2
    expect_status 0
    [[ "$out" == "traceroute to 10.61.2.2 (10.61.2.2)$from, 30 hops max, 46 byte packets"$'\n'* ]]
    [[ "$out" =~ $'\n'\ 2\ \ 10\.61\.2\.2\ [0-9]+\ bytes\ to\ 10\.61\.1\.1\ \ $t$'\n'$ ]]
    in_ns "$CH_A" traceroute -n -q 2 -z 200 -i eab 10.61.2.2
    expect_status 0
    [[ "$out" =~ $'\n'\ 2\ \ 10\.61\.2\.2\ \ $t\ \ $t$'\n'$ ]]
    # -s needs root even where the raw sockets could be opened
    run ip netns exec "$CH_A" setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps +net_raw \
        --ambient-caps +net_raw "$OB_BIN/traceroute" -n -s 10.61.1.1 10.61.2.2
    [ "$status" -eq 1 ]
    [ "$output" = "traceroute: you must be root" ]
}

@test "traceroute: a set-user-id copy gives up root once its sockets are open" {
    under_emulation && skip "set-user-id programs are not run with privileges under qemu user-mode emulation"
    mkdir -m 755 suid
    cp "$OMNIBIN" suid/traceroute
    chmod 4755 suid/traceroute
    ip netns exec "$CH_A" setpriv --reuid=65534 --regid=65534 --clear-groups suid/traceroute -n -q 1 -w 2 -f 2 -m 2 10.61.9.9 >out 2>err &
    pid=$!
    wait_for out
    uids=$(awk '/^Uid:/ {print $2, $3, $4, $5}' /proc/$pid/status)
    wait "$pid"
    [ "$uids" = "65534 65534 65534 65534" ]
    [ "$(cat out)" = $'traceroute to 10.61.9.9 (10.61.9.9), 2 hops max, 46 byte packets\n 2  *' ]
}

@test "traceroute: command line errors" {
    ob traceroute
    expect_status 1
    expect_err_has "Usage: traceroute [-46Flnrv]"
    ob traceroute -m 0 127.0.0.1
    expect_status 1
    ob traceroute -m 3 -f 4 127.0.0.1
    expect_status 1
    ob traceroute -q 0 127.0.0.1
    expect_status 1
    ob traceroute -w 0 127.0.0.1
    expect_status 1
    ob traceroute 127.0.0.1 45
    expect_status 1
    ob traceroute 127.0.0.1 32769
    expect_status 1
    ob traceroute 127.0.0.1 100 extra
    expect_status 1
    ob traceroute6 --help
    expect_status 0
    [[ "$out$err" == *"Usage: traceroute6 [-nrv] [-f 1ST_TTL]"* ]]
}
