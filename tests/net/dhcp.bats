#!/usr/bin/env bats
# qdhcpc against dnsmasq in a network namespace of its own: first lease and
# the script's environment, what the server sees of -x/-O/-V/-C/-F, renew on
# SIGUSR1, release on SIGUSR2, a NAK after the server changed its range,
# -n, -q, -b, -R, detaching and -S (syslog).

load ../lib/helper
load dhcp_fixture

setup() {
    setup_workdir
    dhcp_setup
}

teardown() { dhcp_teardown; }

# The parameter request list of the first message dnsmasq logged, on one line.
requested_options() {
    grep 'requested options:' "$T/dnsmasq.log" | sed 's/.*requested options: *//; s/ *$//' |
        awk '{ printf "%s%s", (NR > 1 ? " " : ""), $0 } !/,$/ { exit }'
}

in_range() { # ADDRESS FIRST LAST (last octets)
    local last=${1##*.}
    [[ $1 == 10.77.0.* ]] && [ "$last" -ge "$2" ] && [ "$last" -le "$3" ]
}

@test "qdhcpc: first lease, the bound environment and the requested options" {
    dnsmasq_start --dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,2m \
        --dhcp-option=option:dns-server,10.77.0.1,10.77.0.2 --dhcp-option=option:domain-name,lan.example \
        --dhcp-option=option:domain-search,lan.example,example.org \
        --dhcp-option=121,10.0.0.0/8,10.77.0.1 --dhcp-option=option:mtu,1400 \
        --dhcp-option=option:ntp-server,10.77.0.3 --dhcp-option=2,3600 \
        --dhcp-option=252,'"http://wpad/$(x) '"'"'q'"'"'"'
    client_run -f -q -T 1 -O search -O 0x79 -O mtu -O 252 -O timezone -x hostname:gw7
    expect_status 0
    [ "$(events)" = "deconfig bound" ]
    # The script gets the event as its one argument.
    [ "$(cat "$T/ev/events")" = "deconfig 1"$'\n'"bound 1" ]
    [ "$(event_env 1)" = "interface=$DH_CLIENT_IF" ]

    ip=$(env_value 2 ip)
    in_range "$ip" 50 60
    local want
    want=$(sort <<EOF
interface=$DH_CLIENT_IF
ip=$ip
siaddr=10.77.0.1
opt53=05
hostname=gw7
serverid=10.77.0.1
lease=120
opt58=0000003c
opt59=00000069
subnet=255.255.255.0
mask=24
broadcast=10.77.0.255
router=10.77.0.1
dns=10.77.0.1 10.77.0.2
domain=lan.example
search=lan.example example.org
staticroutes=10.0.0.0/8 10.77.0.1
mtu=1400
ntpsrv=10.77.0.3
timezone=3600
wpad="http://wpad/\$(x) 'q'"
EOF
)
    diff <(echo "$want") <(event_env 2)

    expect_err_has "qdhcpc: started, v"
    expect_err_has "qdhcpc: broadcasting discover"
    expect_err_has "qdhcpc: broadcasting select for $ip, server 10.77.0.1"
    expect_err_has "qdhcpc: lease of $ip obtained from 10.77.0.1, lease time 120"
    # The event script configured the interface with the lease.
    dh_ip -n "$DH_CLIENT_NS" -4 addr show dev "$DH_CLIENT_IF" | grep -q "inet $ip/24"

    # The server saw the default requests, the -O ones, the vendor class
    # "qdhcp VERSION", the -x host name and the hardware client id.
    [ "$(requested_options)" = "1:netmask, 2:time-offset, 3:router, 6:dns-server, 12:hostname, 15:domain-name, \
26:mtu, 28:broadcast, 42:ntp-server, 119:domain-search, 121:classless-static-route, 252" ]
    grep -q "vendor class: qdhcp [0-9]" "$T/dnsmasq.log"
    grep -q "client provides name: gw7" "$T/dnsmasq.log"
    grep -q " $DH_MAC $ip gw7 01:$DH_MAC\$" "$T/dnsmasq.leases"
}

@test "qdhcpc: -x client id, -C, -V, -o and -F as the server sees them" {
    dnsmasq_start --dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,2m
    client_run -f -q -B -T 1 -x 0x3d:0100BEEFC0FFEE -x hostname:gw8 -V "vendor x" -o -O subnet
    expect_status 0
    grep -q "broadcast response" "$T/dnsmasq.log"
    grep -q " gw8 01:00:be:ef:c0:ff:ee\$" "$T/dnsmasq.leases"
    grep -q "vendor class: vendor x" "$T/dnsmasq.log"
    [ "$(requested_options)" = "1:netmask" ]

    server_stop
    dnsmasq_start --dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,2m
    client_run -f -q -T 1 -C -V "" -F router7.lan.example
    expect_status 0
    ! grep -q "broadcast response" "$T/dnsmasq.log"
    grep -q " $DH_MAC 10\.77\.0\.[0-9]* router7 \*\$" "$T/dnsmasq.leases"
    ! grep -q "vendor class" "$T/dnsmasq.log"
}

@test "qdhcpc: SIGUSR1 renews, SIGUSR2 releases, SIGUSR1 again starts over, SIGTERM ends" {
    dnsmasq_start --dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,2m
    client_start -f -T 1 -p "$T/client.pid"
    wait_event bound
    ip=$(env_value 2 ip)
    [ "$(cat "$T/client.pid")" = "$CLIENT_PID" ]

    kill -USR1 "$CLIENT_PID"
    wait_event renew
    k=$(last_event renew)
    [ "$(env_value "$k" ip)" = "$ip" ]
    [ "$(env_value "$k" opt53)" = 05 ]
    grep -q "sending renew to server 10.77.0.1" "$T/client.err"
    grep -q "DHCPACK($DH_SERVER_IF) $ip $DH_MAC" "$T/dnsmasq.log"
    # The renew came from the leased address as a unicast request.
    grep -q "DHCPREQUEST($DH_SERVER_IF) $ip $DH_MAC" "$T/dnsmasq.log"

    kill -USR2 "$CLIENT_PID"
    wait_until 10 grep -q "DHCPRELEASE($DH_SERVER_IF) $ip $DH_MAC" "$T/dnsmasq.log"
    wait_event deconfig 2
    grep -q "unicasting a release of $ip to 10.77.0.1" "$T/client.err"
    grep -q "entering released state" "$T/client.err"
    [ "$(event_env "$(last_event deconfig)")" = "interface=$DH_CLIENT_IF" ]

    # Released: a fresh discover at once.
    kill -USR1 "$CLIENT_PID"
    wait_event bound 2
    [ "$(events)" = "deconfig bound renew deconfig bound" ]

    kill -TERM "$CLIENT_PID"
    client_wait 10
    expect_status 0
    grep -q "received SIGTERM" "$T/client.err"
    [ ! -e "$T/client.pid" ]
}

@test "qdhcpc: a NAK after the server moved to another range, then a new lease" {
    dnsmasq_start --dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,2m
    client_start -f -T 1
    wait_event bound
    old=$(env_value 2 ip)
    in_range "$old" 50 60

    server_stop
    dnsmasq_start --dhcp-range=10.77.0.100,10.77.0.110,255.255.255.0,2m
    kill -USR1 "$CLIENT_PID"
    wait_event nak 1 20
    k=$(last_event nak)
    [ "$(env_value "$k" opt53)" = 06 ]
    [ "$(env_value "$k" serverid)" = 10.77.0.1 ]
    [ "$(env_value "$k" interface)" = "$DH_CLIENT_IF" ]
    [ -n "$(env_value "$k" message)" ]
    grep -q "received DHCP NAK" "$T/client.err"
    wait_event bound 2 30
    new=$(env_value "$(last_event bound)" ip)
    in_range "$new" 100 110
    # nak from a renewing client is followed by deconfig before the new lease.
    [ "$(events)" = "deconfig bound nak deconfig bound" ]
}

@test "qdhcpc: -n gives up with status 1, -t bounds the discovers" {
    # No server, the defaults: three discovers 3 s apart, leasefail, exit 1.
    start=$SECONDS
    client_run -w 30 -f -n
    took=$((SECONDS - start))
    expect_status 1
    [ "$(grep -c 'broadcasting discover' "$T/client.err")" -eq 3 ]
    [ "$took" -ge 8 ] && [ "$took" -le 12 ]
    rm -f "$T/ev/events" "$T/ev/count"

    # Two discovers a second apart.
    client_run -w 20 -f -n -t 2 -T 1 -p "$T/client.pid"
    expect_status 1
    [ "$(events)" = "deconfig leasefail" ]
    [ "$(event_env 2)" = "interface=$DH_CLIENT_IF" ]
    [ "$(grep -c 'broadcasting discover' "$T/client.err")" -eq 2 ]
    expect_err_has "qdhcpc: no lease, failing"
    [ ! -e "$T/client.pid" ]
}

@test "qdhcpc: an interface that disappears ends the client with status 0" {
    client_start -f -R -t 0 -T 1 -p "$T/client.pid"
    wait_until 10 grep -q "broadcasting discover" "$T/client.err"
    dh_ip -n "$DH_CLIENT_NS" link del "$DH_CLIENT_IF"
    client_wait 10
    expect_status 0
    grep -q "SIOCGIFINDEX: No such device" "$T/client.err"
    # -R: the exit path gives back what it has (nothing yet) and says so.
    grep -q "entering released state" "$T/client.err"
    [ "$(events)" = "deconfig deconfig" ]
    [ ! -e "$T/client.pid" ]
}

@test "qdhcpc: without -n it tries again after -A; -b goes to the background" {
    client_start -f -t 1 -T 1 -A 1
    wait_event leasefail 2 20
    dh_stop_pid "$CLIENT_PID"

    rm -f "$T/ev/events" "$T/ev/count"
    client_run -w 20 -b -t 1 -T 1 -A 1 -p "$T/client.pid"
    expect_status 0
    grep -q "no lease, forking to background" "$T/client.err"
    bgpid=$(cat "$T/client.pid")
    [ "$bgpid" -gt 0 ]
    kill -0 "$bgpid"
    # The background client gets the lease once a server answers.
    dnsmasq_start --dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,2m
    wait_event bound 1 30
    [ "$(cat "$T/client.pid")" = "$bgpid" ]
    kill -TERM "$bgpid"
    wait_until 10 dh_gone "$bgpid"
    [ ! -e "$T/client.pid" ]
}

@test "qdhcpc: -R releases at exit; without -f it detaches once bound" {
    dnsmasq_start --dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,2m
    client_start -R -T 1 -p "$T/client.pid"
    wait_event bound
    ip=$(env_value 2 ip)
    # The starting process ended with 0 and the daemon wrote its own pid.
    client_wait 10
    expect_status 0
    daemon=$(cat "$T/client.pid")
    [ "$daemon" != "$CLIENT_PID" ]
    kill -0 "$daemon"

    kill -TERM "$daemon"
    wait_until 10 dh_gone "$daemon"
    wait_until 10 grep -q "DHCPRELEASE($DH_SERVER_IF) $ip $DH_MAC" "$T/dnsmasq.log"
    [ "$(events)" = "deconfig bound deconfig" ]
    [ ! -e "$T/client.pid" ]
    # Messages after detaching go nowhere: standard error is /dev/null.
    ! grep -q "received SIGTERM" "$T/client.err"
}

@test "qdhcpc: -q with -R releases the new lease at once; -r asks for an address (long options)" {
    dnsmasq_start --dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,2m
    client_run --foreground --quit --release --timeout=1 --request 10.77.0.57 --vendorclass=long --clientid-none
    expect_status 0
    [ "$(env_value 2 ip)" = 10.77.0.57 ]
    [ "$(events)" = "deconfig bound deconfig" ]
    grep -q "DHCPDISCOVER($DH_SERVER_IF) 10.77.0.57 $DH_MAC" "$T/dnsmasq.log"
    grep -q "DHCPRELEASE($DH_SERVER_IF) 10.77.0.57 $DH_MAC" "$T/dnsmasq.log"
    grep -q "vendor class: long" "$T/dnsmasq.log"
}

# -S: the messages also go to the system log, as "qdhcpc[PID]: TEXT" of the
# daemon facility. The client runs in a private mount namespace whose /dev
# holds the test's own /dev/log.
@test "qdhcpc: -S logs its messages to syslog too" {
    command -v python3 >/dev/null || { [ -z "${CI:-}" ] || false; skip "needs python3"; }
    dnsmasq_start --dhcp-range=10.77.0.50,10.77.0.60,255.255.255.0,2m
    # Under user-mode emulation the client also warns that the packet
    # auxiliary data is missing (see dhcp_setup).
    local count=4
    if under_emulation; then count=5; fi
    status=0
    timeout -k 2 60 "$DH_IPCMD" netns exec "$DH_CLIENT_NS" env -i PATH="$DH_PATH" T="$T" B="$OB_BIN" \
        IF="$DH_CLIENT_IF" unshare -m sh "$OB_SRC/tests/lib/devlog.sh" "$T" "$count" \
        '"$B/qdhcpc" -S -f -q -T 1 -i "$IF" -s "$T/event.sh" </dev/null 2>"$T/client.err"' \
        >"$T/client.out" 2>"$T/wrap.err" || status=$?
    [ "$status" = 0 ] || { cat "$T/wrap.err" "$T/client.err"; false; }
    local ip
    ip=$(env_value 2 ip)
    local -a m
    [ "$(wc -l <"$T/got")" = "$count" ] || { cat "$T/got"; false; }
    mapfile -t m < <(grep -v ': PACKET_AUXDATA: ' "$T/got")
    [ "${#m[@]}" = 4 ] || { cat "$T/got"; false; }
    # Each line as on standard error without the name: <27> is daemon.err,
    # then the stamp, the name with the process id and the text with its
    # newline (the listener shows it as \n).
    local head='^<27>[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} qdhcpc\[[0-9]+\]: ' nl='\\n$'
    local want=("started, v[^ ]*" "broadcasting discover" "broadcasting select for $ip, server 10\.77\.0\.1"
        "lease of $ip obtained from 10\.77\.0\.1, lease time 120") k
    for k in 0 1 2 3; do
        grep -Eq "$head${want[k]}$nl" <<<"${m[k]}" || { echo "line $k:"; cat "$T/got"; false; }
    done
    # Standard error still has them.
    grep -q "qdhcpc: lease of $ip obtained" "$T/client.err"
}
