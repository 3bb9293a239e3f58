#!/usr/bin/env bats
# ping and ping6 across a chain of three namespaces (see netprobe.bash):
# replies and their summary, silent hosts, deadlines, duplicates, errors
# from routers, and forged ICMP that must not count.

load ../lib/helper
load netprobe

setup_file() {
    [ "$(id -u)" -eq 0 ] || return 0
    make_chain pg
}
teardown_file() { drop_chain; }
setup() {
    setup_workdir
    need_root
}
teardown() { bg_stop_all; }

reply_re='^64 bytes from 10\.61\.2\.2: seq=[0-9]+ ttl=63 time=[0-9]+\.[0-9]{3} ms$'

@test "ping: three replies across the chain and the summary" {
    in_ns "$CH_A" ping -c 3 -i 0 10.61.2.2
    expect_status 0
    [ -z "$err" ]
    mapfile -t lines < <(printf "%s" "$out")
    [ "${lines[0]}" = "PING 10.61.2.2 (10.61.2.2): 56 data bytes" ]
    for i in 0 1 2; do
        [[ "${lines[$((i + 1))]}" =~ $reply_re ]]
        [[ "${lines[$((i + 1))]}" == *"seq=$i "* ]]
    done
    [ "${lines[4]}" = "" ]
    [ "${lines[5]}" = "--- 10.61.2.2 ping statistics ---" ]
    [ "${lines[6]}" = "3 packets transmitted, 3 packets received, 0% packet loss" ]
    [[ "${lines[7]}" =~ ^round-trip\ min/avg/max\ =\ [0-9]+\.[0-9]{3}/[0-9]+\.[0-9]{3}/[0-9]+\.[0-9]{3}\ ms$ ]]
    [ "${#lines[@]}" -eq 8 ]
}

@test "ping: quiet, small packets without times, source address and interface" {
    in_ns "$CH_A" ping -q -c 2 -i 0 10.61.2.2
    expect_status 0
    [ "$(printf '%s' "$out" | sed -n 2p)" = "" ]
    [[ "$out" == *"2 packets transmitted, 2 packets received, 0% packet loss"* ]]
    in_ns "$CH_A" ping -s 2 -c 2 -i 0 10.61.2.2
    expect_run 0 $'PING 10.61.2.2 (10.61.2.2): 2 data bytes\n10 bytes from 10.61.2.2: seq=0 ttl=63\n10 bytes from 10.61.2.2: seq=1 ttl=63\n\n--- 10.61.2.2 ping statistics ---\n2 packets transmitted, 2 packets received, 0% packet loss\n'
    # (qemu user-mode emulation does not pass IP_MULTICAST_IF on)
    if ! under_emulation; then
        in_ns "$CH_A" ping -c 1 -I 10.61.1.1 -p ff 10.61.2.2
        expect_status 0
        [[ "$out" == "PING 10.61.2.2 (10.61.2.2) from 10.61.1.1: 56 data bytes"$'\n'* ]]
    fi
    in_ns "$CH_A" ping -c 1 -I eab 10.61.2.2
    expect_status 0
    [[ "$out" == "PING 10.61.2.2 (10.61.2.2): 56 data bytes"$'\n'* ]]
    # an IPv6 source for an IPv4 destination is dropped
    in_ns "$CH_A" ping -c 1 -I fd61:1::1 10.61.2.2
    expect_status 0
    [[ "$out" == "PING 10.61.2.2 (10.61.2.2): 56 data bytes"$'\n'* ]]
}

@test "ping6 and ping -6 across the chain" {
    in_ns "$CH_A" ping6 -c 2 -i 0 fd61:2::2
    expect_status 0
    [[ "$out" == "PING fd61:2::2 (fd61:2::2): 56 data bytes"$'\n'* ]]
    [[ "$out" =~ $'\n'"64 bytes from fd61:2::2: seq=1 ttl=63 time="[0-9]+\.[0-9]{3}" ms"$'\n' ]]
    [[ "$out" == *"2 packets transmitted, 2 packets received, 0% packet loss"* ]]
    in_ns "$CH_A" ping -6 -c 1 -s 0 fd61:2::2
    expect_run 0 $'PING fd61:2::2 (fd61:2::2): 0 data bytes\n8 bytes from fd61:2::2: seq=0 ttl=63\n\n--- fd61:2::2 ping statistics ---\n1 packets transmitted, 1 packets received, 0% packet loss\n'
    in_ns "$CH_A" ping -4 -c 1 fd61:2::2
    expect_run 1 "" "ping: bad address 'fd61:2::2'"$'\n'
}

@test "ping: a silent host, the -W wait and the -w deadline" {
    start=$(date +%s%N)
    in_ns "$CH_A" ping -c 2 -i 0 -W 1 10.61.9.9
    took=$((($(date +%s%N) - start) / 1000000))
    expect_run 1 $'PING 10.61.9.9 (10.61.9.9): 56 data bytes\n\n--- 10.61.9.9 ping statistics ---\n2 packets transmitted, 0 packets received, 100% packet loss\n' ""
    [ "$took" -ge 900 ] && [ "$took" -lt 3000 ]
    start=$(date +%s%N)
    in_ns "$CH_A" ping -w 2 10.61.9.9
    took=$((($(date +%s%N) - start) / 1000000))
    expect_status 1
    [[ "$out" == *"packets transmitted, 0 packets received, 100% packet loss"* ]]
    [ "$took" -ge 1900 ] && [ "$took" -lt 4000 ]
    # -w with -c: fewer replies than counted is a failure
    in_ns "$CH_A" ping -w 1 -c 5 10.61.2.2
    expect_status 1
    in_ns "$CH_A" ping -w 2 -c 1 10.61.2.2
    expect_status 0
}

@test "ping: broadcast replies from two hosts are counted as duplicates" {
    ip netns exec "$CH_A" sysctl -qw net.ipv4.icmp_echo_ignore_broadcasts=0
    ip netns exec "$CH_B" sysctl -qw net.ipv4.icmp_echo_ignore_broadcasts=0
    # With -c the run ends at the count, before the last duplicate: run
    # by deadline instead.
    in_ns "$CH_A" ping -w 2 10.61.1.255
    ip netns exec "$CH_A" sysctl -qw net.ipv4.icmp_echo_ignore_broadcasts=1
    ip netns exec "$CH_B" sysctl -qw net.ipv4.icmp_echo_ignore_broadcasts=1
    expect_status 0
    dups=$(grep -c ' (DUP!)$' <<<"$out")
    [ "$dups" -ge 1 ]
    [[ "$out" =~ ([0-9]+)" packets transmitted, "([0-9]+)" packets received, $dups duplicates, 0% packet loss" ]]
    [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ]
}

@test "ping: a router's error about our request warns, forged ones do not count" {
    in_ns "$CH_A" ping -c 1 -t 1 -W 1 10.61.2.2
    expect_run 1 $'PING 10.61.2.2 (10.61.2.2): 56 data bytes\n\n--- 10.61.2.2 ping statistics ---\n1 packets transmitted, 0 packets received, 100% packet loss\n' \
        $'ping: warning: got ICMP 11 (Time Exceeded)\n'
    # From CH_C, while ping waits for a silent host: an error quoting
    # someone else's echo request, one quoting ours, a truncated reply and
    # a reply with a foreign identifier.
    forger_start "$CH_C" <<'PY'
pid = int(word) & 0xffff
def icmp(t, code, rest, body):
    m = struct.pack("!BBH", t, code, 0) + rest + body
    return m[:2] + struct.pack("!H", csum(m)) + m[4:]
def quoted(ident):
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 84, 1, 0, 1, 1, 0, socket.inet_aton("10.61.1.1"), socket.inet_aton("10.61.9.9"))
    return ip + struct.pack("!BBHHH", 8, 0, 0, ident, 0) + bytes(56)
for m in (icmp(11, 0, b"\0\0\0\0", quoted(pid ^ 0x5555)),
          icmp(11, 0, b"\0\0\0\0", quoted(pid)),
          icmp(0, 0, struct.pack("!HH", pid, 7), b"short"),
          icmp(0, 0, struct.pack("!HH", pid ^ 1, 0), bytes(56))):
    s.sendto(m, ("10.61.1.1", 0))
PY
    ip netns exec "$CH_A" "$OB_BIN/ping" -c 1 -W 3 10.61.9.9 >out 2>err &
    pid=$!
    wait_for out
    forger_go "$pid"
    wait "$pid" && rc=0 || rc=$?
    [ "$rc" -eq 1 ]
    [ "$(cat err)" = "ping: warning: got ICMP 11 (Time Exceeded)" ]
    ! grep -q 'bytes from' out
    grep -q '1 packets transmitted, 0 packets received, 100% packet loss' out
}

@test "ping: SIGINT ends the run with the summary" {
    ip netns exec "$CH_A" "$OB_BIN/ping" 10.61.2.2 >out 2>err &
    pid=$!
    for i in $(seq 1 100); do grep -q 'seq=1 ' out && break; sleep 0.05; done
    kill -INT "$pid"
    wait "$pid" && rc=0 || rc=$?
    [ "$rc" -eq 0 ]
    grep -q -- '--- 10.61.2.2 ping statistics ---' out
    grep -Eq '^[0-9]+ packets transmitted, [0-9]+ packets received, [0-9]+% packet loss$' out
    grep -q '^round-trip min/avg/max = ' out
}

@test "ping: usage and option errors" {
    ob ping
    expect_status 1
    expect_err_has "Usage: ping [OPTIONS] HOST"
    ob ping -q -v 127.0.0.1
    expect_status 1
    ob ping a b
    expect_status 1
    ob ping -w 2148 127.0.0.1
    expect_status 1
    expect_err_has "2148"
    ob ping -s 65536 127.0.0.1
    expect_status 1
    ob ping -p 100 127.0.0.1
    expect_status 1
    ob ping6 --help
    expect_status 0
    [[ "$out$err" != *"-4,-6"* && "$out$err" != *"Set TTL"* ]]
}
