#!/usr/bin/env bats
# nc against a TCP listener on loopback: data both ways, the half close
# after the end of input, and the errors of the command line and connect.

load ../lib/helper
load netprobe

teardown() { bg_stop_all; }

# A listener that records what it receives until the client half-closes,
# then answers with the byte count and closes. Its port goes to ./port.
start_listener() {
    bg_start python3 -c '
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
open("port.tmp", "w").write(str(s.getsockname()[1])); __import__("os").rename("port.tmp", "port")
c, _ = s.accept(); c.sendall(b"hello from server\n")
data = b""
while True:
    b = c.recv(65536)
    if not b: break
    data += b
open("received", "wb").write(data)
c.sendall(b"got %d bytes\n" % len(data)); c.close()'
    wait_for port
}

@test "nc: input goes to the peer, the peer's data to output, half close ends input" {
    start_listener
    seq 1 5000 >input
    "$OB_BIN/nc" 127.0.0.1 "$(cat port)" <input >output 2>err
    [ ! -s err ]
    cmp input received
    printf 'hello from server\ngot %d bytes\n' "$(stat -c %s input)" | cmp - output
}

@test "nc: an empty input still waits for the peer's answer" {
    start_listener
    out=$("$OB_BIN/nc" 127.0.0.1 "$(cat port)" </dev/null)
    [ "$out" = $'hello from server\ngot 0 bytes' ]
}

@test "nc: bad ports, argument count and refused connections" {
    ob nc 127.0.0.1 65536
    expect_run 1 "" "nc: bad port '65536'"$'\n'
    ob nc 127.0.0.1 no-such-service-x
    expect_run 1 "" "nc: bad port 'no-such-service-x'"$'\n'
    ob nc 127.0.0.1
    expect_status 1
    expect_err_has "Usage:"
    ob nc 127.0.0.1 1 2
    expect_status 1
    # A port that was free a moment ago: nobody listens there.
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    ob nc 127.0.0.1 "$port"
    expect_run 1 "" "nc: can't connect to remote host (127.0.0.1): Connection refused"$'\n'
}

@test "nc: a service name is looked up as a TCP port" {
    grep -qw '^echo' /etc/services || skip "no /etc/services entry for echo"
    # Port 7 on loopback is almost never served: the connect is refused,
    # which proves the name was taken as a port and not as an error.
    ob nc 127.0.0.1 echo
    expect_err_has "can't connect to remote host (127.0.0.1)"
}
