#!/usr/bin/env bats
# qdhcpc against a hostile server (tests/net/dhcp_fake_server.py): every
# damaged reply is dropped, and option values reach the event script only
# through its environment, byte for byte.

load ../lib/helper
load dhcp_fixture

setup() {
    setup_workdir
    dhcp_setup
}

teardown() { dhcp_teardown; }

@test "qdhcpc: damaged offers and acks are dropped, the one good reply is taken" {
    hostname="\$(touch $T/pwned); \`touch $T/pwned2\` '\"x"
    "$DH_IPCMD" netns exec "$DH_SERVER_NS" python3 "$OB_SRC/tests/net/dhcp_fake_server.py" "$DH_SERVER_IF" \
        "$T/fake.log" 30 "$hostname" </dev/null >"$T/fake.err" 2>&1 3>&- &
    DH_PIDS+=($!)
    client_run -w 40 -f -q -T 2 -t 5
    expect_status 0
    [ "$(events)" = "deconfig bound" ]
    grep -q '^acked$' "$T/fake.log"
    # Only the good offer (.220) was selected, with the offering server.
    expect_err_has "broadcasting select for 10.77.0.220, server 10.77.0.1"
    [ "$(grep -c 'broadcasting select' "$T/client.err")" -eq 1 ]
    # The option running past the area was reported.
    expect_err_has "qdhcpc: bad packet, malformed option field"
    # The other server's NAK and the ack for another xid changed nothing.
    ! grep -q "received DHCP NAK" "$T/client.err"
    # A 10 s lease counts as 30 s; the ack carried options in file and sname.
    expect_err_has "lease of 10.77.0.220 obtained from 10.77.0.1, lease time 10"
    [ "$(env_value 2 ip)" = 10.77.0.220 ]
    [ "$(env_value 2 dns)" = "10.77.0.1 10.77.0.2" ]
    [ "$(env_value 2 domain)" = "lan; rm -rf /" ]
    [ "$(env_value 2 hostname)" = "$hostname" ]
    grep -q '^message=line one$' "$T/ev/env.2"
    grep -q '^line two$' "$T/ev/env.2"
    ! grep -q -e '^boot_file=' -e '^sname=' "$T/ev/env.2"
    [ ! -e "$T/pwned" ] && [ ! -e "$T/pwned2" ]
}

@test "qdhcpc: a renew through the UDP socket skips short and wrong-cookie messages" {
    "$DH_IPCMD" netns exec "$DH_SERVER_NS" python3 "$OB_SRC/tests/net/dhcp_fake_server.py" "$DH_SERVER_IF" \
        "$T/fake.log" 40 gw </dev/null >"$T/fake.err" 2>&1 3>&- &
    DH_PIDS+=($!)
    client_start -f -T 2 -t 5
    wait_event bound 1 30
    kill -USR1 "$CLIENT_PID"
    wait_event renew 1 20
    grep -q '^renew$' "$T/fake.log"
    [ "$(grep -c 'packet with bad magic, ignoring' "$T/client.err")" -eq 2 ]
    [ "$(env_value "$(last_event renew)" ip)" = 10.77.0.220 ]
    ! grep -q "received DHCP NAK" "$T/client.err"
    [ "$(events)" = "deconfig bound renew" ]
}
