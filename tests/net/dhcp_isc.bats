#!/usr/bin/env bats
# qdhcpc against the ISC server in a network namespace of its own: a short
# lease (10 s, used as 30 s) renewed at half time, its expiry through
# rebinding when the server is gone, rebinding answered by broadcast when
# the server's identifier cannot be reached, a NAK and a release.

load ../lib/helper
load dhcp_fixture

setup() {
    setup_workdir
    dhcp_setup
}

teardown() { dhcp_teardown; }

dhcpd_config() { # FIRST LAST LEASE [EXTRA]
    cat <<EOF
authoritative;
ddns-update-style none;
default-lease-time $3;
max-lease-time $3;
min-lease-time $3;
${4:-}
subnet 10.77.0.0 netmask 255.255.255.0 {
    range 10.77.0.$1 10.77.0.$2;
    option routers 10.77.0.1;
    option domain-name-servers 10.77.0.1;
}
EOF
}

@test "qdhcpc with dhcpd: a 10 s lease renews after 15 s, expires through rebinding and comes back" {
    dhcpd_start "$(dhcpd_config 150 160 10)"
    client_start -f -t 0 -T 1
    wait_event bound 1 20
    ip=$(env_value 2 ip)
    [[ $ip == 10.77.0.15? || $ip == 10.77.0.160 ]]
    [ "$(env_value 2 lease)" = 10 ]
    [ "$(env_value 2 serverid)" = 10.77.0.1 ]
    [ "$(env_value 2 router)" = 10.77.0.1 ]
    grep -q "lease of $ip obtained from 10.77.0.1, lease time 10\$" "$T/client.err"

    # The short lease counts as 30 s: the renew is due after 15 s, measured
    # between the event script's own calls (a loaded machine can delay this
    # shell's polling, not the client's timers).
    wait_event renew 1 25
    took=$(event_gap "$(last_event bound)" "$(last_event renew)")
    awk -v t="$took" 'BEGIN { exit !(t >= 13.5 && t <= 18) }' || { echo "renew after $took s" >&2; false; }
    grep -q "DHCPREQUEST for $ip from $DH_MAC" "$T/dhcpd.log"
    grep -q "sending renew to server 10.77.0.1" "$T/client.err"

    # Without a server the next renew goes unanswered: rebinding, three
    # broadcast renews, then the lease is lost.
    server_stop
    wait_event deconfig 2 30
    grep -q "lease lost, entering init state" "$T/client.err"
    # Three halvings of the time left fit before the end of the lease; on a
    # loaded machine a late wake-up can leave room for fewer.
    local broadcasts
    broadcasts=$(grep -c 'broadcasting renew' "$T/client.err")
    [ "$broadcasts" -ge 1 ] && [ "$broadcasts" -le 3 ] || { echo "$broadcasts broadcast renews" >&2; false; }
    [ "$(events)" = "deconfig bound renew deconfig" ]

    # -t 0: discovers go on until a server answers again.
    dhcpd_start "$(dhcpd_config 150 160 10)"
    wait_event bound 2 30
}

@test "qdhcpc with dhcpd: an unreachable server identifier leads to rebinding, answered by broadcast" {
    dhcpd_start "$(dhcpd_config 150 160 600 'server-identifier 10.77.0.99;')"
    client_start -f -T 1
    wait_event bound 1 20
    ip=$(env_value 2 ip)
    [ "$(env_value 2 serverid)" = 10.77.0.99 ]

    # SIGUSR1 cuts the lease to 30 s; the unicast renew to 10.77.0.99 finds
    # nobody, so the client rebinds at once with a broadcast renew.
    kill -USR1 "$CLIENT_PID"
    wait_event renew 1 20
    grep -q "sending renew to server 10.77.0.99" "$T/client.err"
    grep -q "broadcasting renew" "$T/client.err"
    k=$(last_event renew)
    [ "$(env_value "$k" ip)" = "$ip" ]
    [ "$(env_value "$k" lease)" -gt 500 ] || { cat "$T/ev/env.$k"; false; }

    # SIGUSR2: the release goes to the identifier the server gave.
    kill -USR2 "$CLIENT_PID"
    wait_event deconfig 2 10
    grep -q "unicasting a release of $ip to 10.77.0.99" "$T/client.err"
}

@test "qdhcpc with dhcpd: release on SIGUSR2, NAK for an address the server gave away" {
    dhcpd_start "$(dhcpd_config 150 160 600)"
    client_start -f -T 1
    wait_event bound 1 20
    old=$(env_value 2 ip)

    kill -USR2 "$CLIENT_PID"
    wait_until 10 grep -q "DHCPRELEASE of $old from $DH_MAC" "$T/dhcpd.log"
    kill -USR1 "$CLIENT_PID"
    wait_event bound 2 20

    # The server restarts believing the address belongs to another host.
    server_stop
    dhcpd_start "$(dhcpd_config 150 160 600)" "lease $old {
  starts 4 2020/01/02 00:00:00;
  ends never;
  binding state active;
  hardware ethernet 02:00:00:00:00:99;
}"
    kill -USR1 "$CLIENT_PID"
    wait_event nak 1 20
    grep -q "DHCPNAK on $old to $DH_MAC" "$T/dhcpd.log"
    k=$(last_event nak)
    [ "$(env_value "$k" opt53)" = 06 ]
    [ "$(env_value "$k" serverid)" = 10.77.0.1 ]
    wait_event bound 3 30
    new=$(env_value "$(last_event bound)" ip)
    [ "$new" != "$old" ]
    [ "$(events)" = "deconfig bound deconfig bound nak deconfig bound" ]
}
