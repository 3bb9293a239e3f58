#!/usr/bin/env bats
# netmsg against a UDP listener on port 4919, inside a network namespace of
# this test (the port is fixed, so the namespace keeps it private): the
# exact 1001-byte datagram, broadcast, and the error paths.

load ../lib/helper
load netprobe

# Runs netmsg ARGS inside a fresh namespace while a listener there writes
# the hex of the datagram it gets to ./dgram.
netmsg_into_listener() {
    need_root
    unshare --net sh -c '
        ip link set lo up
        python3 -c "
import socket, os
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((\"0.0.0.0\", 4919)); open(\"ready\", \"w\").write(\"1\")
s.settimeout(10)
d, a = s.recvfrom(65536)
open(\"dgram\", \"w\").write(d.hex())" &
        py=$!
        n=200; while [ ! -s ready ] && [ $n -gt 0 ]; do sleep 0.05; n=$((n-1)); done
        "$0" "$@" >netmsg.out 2>netmsg.err; echo $? >netmsg.rc
        wait $py' "$OB_BIN/netmsg" "$@"
}

# The expected datagram as hex: DE AD, the text, zeros to 1001 bytes.
expected_hex() {
    python3 -c 'import sys; t=sys.argv[1].encode()[:998]; print((b"\xde\xad"+t+bytes(999-len(t))).hex(), end="")' "$1"
}

@test "netmsg: the datagram is DE AD, the text and zeros, 1001 bytes" {
    netmsg_into_listener 127.0.0.1 hello
    [ "$(cat netmsg.rc)" = 0 ] && [ ! -s netmsg.err ]
    [ "$(cat dgram)" = "$(expected_hex hello)" ]
    [ "$(head -c 14 dgram)" = dead68656c6c6f ]
    [ "$(wc -c <dgram)" -eq 2002 ]
}

@test "netmsg: broadcast address, and a text longer than 998 bytes is cut" {
    long=$(printf 'x%.0s' $(seq 1 1200))
    netmsg_into_listener 127.255.255.255 "$long"
    [ "$(cat netmsg.rc)" = 0 ]
    [ "$(cat dgram)" = "$(expected_hex "$long")" ]
    # 2 tag bytes + 998 text bytes, and the last byte stays zero
    [ "$(tail -c 4 dgram)" = 7800 ]
}

@test "netmsg: wrong argument count and a bad address" {
    ob netmsg 127.0.0.1
    expect_run 1 "" "usage: $OB_BIN/netmsg <ip> \"<message>\""$'\n'
    ob netmsg 1 2 3
    expect_status 1
    ob netmsg not-an-address hello
    expect_run 1 "" "netmsg: bad address 'not-an-address'"$'\n'
}
