#!/usr/bin/env bats
# ip: the command line, and the link and address objects, each test in a
# namespace of its own; iproute2 cross-checks the kernel state both ways.

load ip_helper

LINK_V0='3: v0@v1: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP qlen 1000'

@test "ip: object words, abbreviations and global options" {
    skip_emulated "$EMU_NL_RULE_NEIGH"
    ns_quiet_up
    nsx ip route add 10.9.0.0/16 dev v0
    nob ip r
    expect_run 0 $'10.9.0.0/16 dev v0 scope link \n'
    local routes=$out
    nob ip ro
    expect_run 0 "$routes"
    nob ip route list
    expect_run 0 "$routes"
    nob ip ru
    expect_status 0
    expect_out_has $'32766:\tfrom all lookup main \n'
    nob ip n
    expect_run 0 ""
    nob ip x
    expect_status 1
    expect_err_has "Usage: ip [OPTIONS] address|route|link|neigh|rule [ARGS]"
    nob ip
    expect_status 1
    nob ip -bogus a
    expect_status 1
    expect_err_has "OPTIONS := -f[amily] inet|inet6|link | -o[neline]"
    nob ip -family foo a
    expect_run 1 "" "ip: invalid argument 'foo' to 'family'"$'\n'
    nob ip -f
    expect_status 1
    expect_err_has "Usage: ip"
    nob ip addr frob
    expect_run 1 "" "ip: invalid argument 'frob' to 'ip'"$'\n'
}

@test "ip addr: listing formats (plain, -o, -4, -6, link family)" {
    skip_emulated "$EMU_TXQLEN; $EMU_NL_ATTRS"
    ns_quiet_up
    nsx ip addr add 10.0.0.1/24 brd 10.0.0.255 dev v0
    nsx ip addr add 10.0.0.2/24 dev v0
    nob ip addr show dev v0
    expect_run 0 "$LINK_V0
    link/ether 02:00:00:00:00:01 brd ff:ff:ff:ff:ff:ff
    inet 10.0.0.1/24 brd 10.0.0.255 scope global v0
       valid_lft forever preferred_lft forever
    inet 10.0.0.2/24 scope global secondary v0
       valid_lft forever preferred_lft forever
"
    nob ip -o a show dev v0
    expect_run 0 '3: v0    inet 10.0.0.1/24 brd 10.0.0.255 scope global v0\       valid_lft forever preferred_lft forever
3: v0    inet 10.0.0.2/24 scope global secondary v0\       valid_lft forever preferred_lft forever
'
    # -4 drops links without IPv4 addresses (v1) and the link/ether lines.
    nob ip -4 a
    expect_status 0
    [[ "$out" != *"2: v1"* && "$out" != *"link/ether"* ]] || { _show "v1 or link lines in -4 listing"; false; }
    expect_out_has "$LINK_V0"$'\n    inet 10.0.0.1/24'
    nob ip -6 a
    expect_run 0 ""
    nob ip -f inet6 a
    expect_run 0 ""
    nob ip -0 addr show dev v0
    expect_run 0 "$LINK_V0
    link/ether 02:00:00:00:00:01 brd ff:ff:ff:ff:ff:ff
"
    nob ip link show dev v0
    local link=$out
    nob ip link
    expect_out_has "$link"
    expect_out_has $'1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN qlen 1000\n    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n'
    # Filters: to, label, scope, up.
    nob ip -4 a show to 10.0.0.2/32
    expect_run 0 "$LINK_V0
    inet 10.0.0.2/24 scope global secondary v0
       valid_lft forever preferred_lft forever
"
    nob ip -4 a show label 'v*' scope host
    expect_run 0 ""
    nob ip -4 a show dev v0 dev v1
    expect_run 1 "" $'ip: either "dev" is duplicate, or "v1" is garbage\n'
}

@test "ip addr add: what ours sets, iproute2 reads back" {
    skip_emulated "$EMU_NL_ATTRS"
    ns_quiet_up
    nob ip addr add 10.0.0.1/24 dev v0
    expect_run 0 ""
    nob ip addr add 10.1.0.1/24 brd + dev v0
    expect_status 0
    nob ip addr add 10.2.0.1/16 brd - dev v0 label v0:1
    expect_status 0
    nob ip addr add 127.0.0.2/8 dev lo
    expect_status 0
    nob ip addr add 10.3.0.1 peer 10.3.0.2/32 dev v0 valid_lft 100 preferred_lft 50
    expect_status 0
    nob ip addr add 10.4.0.1/24 dev v0 noprefixroute
    expect_status 0
    run nsx ip -4 -o addr show
    [[ "$output" == *"inet 10.0.0.1/24 scope global v0"* ]]
    [[ "$output" == *"inet 10.1.0.1/24 brd 10.1.255.255 scope global v0"* ]] || [[ "$output" == *"inet 10.1.0.1/24 brd 10.1.0.255 scope global v0"* ]]
    [[ "$output" == *"inet 10.1.0.1/24 brd 10.1.0.255 "* ]]
    [[ "$output" == *"inet 10.2.0.1/16 brd 10.2.0.0 scope global v0:1"* ]]
    [[ "$output" == *"inet 127.0.0.2/8 scope host secondary lo"* ]]
    [[ "$output" == *"inet 10.3.0.1 peer 10.3.0.2/32 scope global dynamic v0"*"valid_lft "*"sec preferred_lft "*"sec"* ]]
    [[ "$output" == *"inet 10.4.0.1/24 scope global noprefixroute v0"* ]]
    # No prefix route for 10.4.0.0/24; the others have theirs.
    run nsx ip route show
    [[ "$output" != *"10.4.0.0/24"* && "$output" == *"10.0.0.0/24 dev v0"* ]]
    nob ip addr show dev v0 to 10.3.0.0/16
    expect_out_has $'    inet 10.3.0.1 peer 10.3.0.2/32 scope global dynamic v0\n       valid_lft '
    nob ip addr show dev v0 to 10.4.0.1
    expect_out_has $'    inet 10.4.0.1/24 scope global noprefixroute v0\n'
    # change / replace / delete
    nob ip addr replace 10.0.0.1/24 dev v0 valid_lft 500 preferred_lft 400
    expect_status 0
    run nsx ip -4 -o addr show dev v0
    [[ "$output" == *"inet 10.0.0.1/24 scope global dynamic v0\       valid_lft "*"sec preferred_lft "*"sec"* ]]
    nob ip addr change 10.0.0.1/24 dev v0 valid_lft forever preferred_lft forever
    expect_status 0
    run nsx ip -4 -o addr show dev v0
    [[ "$output" == *"inet 10.0.0.1/24 scope global v0\       valid_lft forever preferred_lft forever"* ]]
    nob ip addr del 10.0.0.1/24 dev v0
    expect_run 0 ""
    run nsx ip -4 -o addr show dev v0
    [[ "$output" != *"10.0.0.1/"* ]]
    nob ip addr del 10.0.0.1/24 dev v0
    expect_run 2 "" $'ip: RTNETLINK answers: Cannot assign requested address\n'
    nob ip addr add 10.1.0.1/24 dev v0
    expect_run 2 "" $'ip: RTNETLINK answers: File exists\n'
    nob ip addr add 10.0.0.1/24 dev nosuch
    expect_run 1 "" $'ip: can\'t find device \'nosuch\'\n'
    nob ip addr show dev nosuch
    expect_run 1 "" $'ip: can\'t find device \'nosuch\'\n'
}

@test "ip addr: what iproute2 sets, ours prints (peer, lifetimes, flags, IPv6)" {
    skip_emulated "$EMU_TXQLEN"
    nsx sysctl -qw net.ipv6.conf.v0.accept_dad=0
    nsx ip link set v0 up
    nsx ip link set v1 up
    nsx ip addr add 10.5.0.1 peer 10.5.0.9/32 dev v0
    nsx ip -6 addr add 2001:db8::1/64 dev v0 valid_lft 3000 preferred_lft 2000
    nob ip -6 addr show dev v0 scope global
    expect_status 0
    # The link dump of the inet6 family carries no qdisc.
    [[ "$out" == "3: v0@v1: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 state UP qlen 1000
    inet6 2001:db8::1/64 scope global dynamic "$'\n'"       valid_lft "*"sec preferred_lft "*"sec
" ]] || { _show "IPv6 listing"; false; }
    nob ip -4 -o addr show dev v0
    expect_run 0 '3: v0    inet 10.5.0.1 peer 10.5.0.9/32 scope global v0\       valid_lft forever preferred_lft forever
'
    nob ip -6 -o addr show dev v0 scope link
    expect_status 0
    expect_out_has '3: v0    inet6 fe80::'
    expect_out_has '/64 scope link \       valid_lft forever preferred_lft forever'
}

@test "ip addr: bad command lines" {
    local cases=(
        $'ip addr add 10.0.0.1/24 dev v0 label foo\t1\tip: "dev" (v0) must match "label" (foo)'
        $'ip addr add 10.0.0.1/24\t1\tip: need "dev IFACE"'
        $'ip addr add 10.0.0.1/24 dev\t1\tip: command line is not complete, try "help"'
        $'ip addr add 10.0.0.1/24 10.0.0.2/24 dev v0\t1\tip: either "local" is duplicate, or "10.0.0.2/24" is garbage'
        $'ip addr add 10.0.0.1 peer 10.0.0.2 peer 10.0.0.3 dev v0\t1\tip: duplicate "peer": "10.0.0.3" is the second value'
        $'ip addr add 10.0.0.1/24 brd 1.2.3.4 brd + dev v0\t1\tip: duplicate "broadcast": "+" is the second value'
        $'ip addr add 10.0.0.1/24 dev v0 valid_lft 0\t1\tvalid_lft is zero'
        $'ip addr add 10.0.0.1/24 dev v0 valid_lft 10 preferred_lft 20\t1\tpreferred_lft is greater than valid_lft'
        $'ip addr add 10.0.0.1/24 dev v0 scope bogus\t1\tip: invalid argument \'bogus\' to \'scope\''
        $'ip addr add 10.0.0.0/255.0.255.0 dev v0\t1\tip: an inet prefix is expected rather than "10.0.0.0/255.0.255.0"'
        $'ip -6 addr add 10.0.0.1/24 dev v0\t1\tip: an inet prefix is expected rather than "10.0.0.1/24"'
        $'ip -4 addr add 2001:db8::1/64 dev v0\t1\tip: an inet prefix is expected rather than "2001:db8::1/64"'
        $'ip -0 addr add 10.0.0.1/24 dev v0\t1\tip: "10.0.0.1/24" may be inet prefix, but it is not allowed in this context'
        $'ip addr add 2001:db8::1/64 brd + dev v0\t1\tip: broadcast can be set only for IPv4 addresses'
        $'ip addr flush\t1\tip: flush requires an argument'
        $'ip -0 addr flush dev v0\t1\tip: can\'t flush link addresses'
    )
    local c cmd want_status want_err
    for c in "${cases[@]}"; do
        IFS=$'\t' read -r cmd want_status want_err <<<"$c"
        # shellcheck disable=SC2086
        nob $cmd
        expect_run "$want_status" "" "$want_err"$'\n' || { echo "case: $cmd" >&2; return 1; }
    done
    run nsx ip -o addr show dev v0
    [[ "$output" != *"inet "* ]]
}

@test "ip addr: short address forms and dotted masks" {
    ns_quiet_up
    nob ip addr add 10.1/16 dev v0
    expect_status 0
    nob ip addr add 10.2.0.0/255.255.0.0 dev v0 
    expect_status 0
    run nsx ip -4 -o addr show dev v0
    [[ "$output" == *"inet 10.1.0.0/16 "* && "$output" == *"inet 10.2.0.0/16 "* ]]
}

@test "ip addr flush: removes what the filters select, repeats until done" {
    ns_quiet_up
    local i
    for i in $(seq 1 150); do echo "addr add 10.7.$((i / 200)).$((i % 200 + 1))/32 dev v0"; done >batch
    nsx ip -batch batch
    nsx ip addr add 10.8.0.1/24 dev v0
    nsx ip addr add 10.9.0.1/24 dev v1
    nob ip addr flush dev v0 to 10.7.0.0/16
    expect_run 0 ""
    run nsx ip -4 -o addr show
    [[ "$output" != *"10.7."* && "$output" == *"10.8.0.1/24"* && "$output" == *"10.9.0.1/24"* ]]
    nob ip -4 addr flush label 'v1*'
    expect_run 0 ""
    run nsx ip -4 -o addr show
    [[ "$output" != *"10.9.0.1"* && "$output" == *"10.8.0.1/24"* ]]
}

@test "ip addr flush: secondaries that went with their primary are no failure" {
    skip_emulated "qemu passes the host's errno numbers in netlink answers"
    ns_quiet_up
    # Deleting a primary address takes its secondaries with it: their own
    # deletes then find nothing, and the flush still succeeds.
    local i
    for i in $(seq 1 30); do nsx ip addr add 10.8.0.$i/24 dev v0; done
    nob ip addr flush dev v0
    expect_run 0 ""
    run nsx ip -4 -o addr show dev v0
    [ -z "$output" ]
}

@test "ip link set: flags, mtu, qlen, name, address, master; iproute2 reads back" {
    skip_emulated "$EMU_TXQLEN"
    nsx ip link add br0 type bridge
    nob ip link set v0 up arp off promisc on multicast off mtu 1400 qlen 77
    expect_run 0 ""
    run nsx ip -d link show v0
    [[ "$output" == *"<NO-CARRIER,BROADCAST,NOARP,PROMISC,UP,M-DOWN> mtu 1400 "* ]]
    [[ "$output" == *"qlen 77"* ]]
    nob ip link show dev v0
    expect_out_has "<NO-CARRIER,BROADCAST,NOARP,UP,100,M-DOWN> mtu 1400"
    expect_out_has "qlen 77"
    nob ip link set v0 arp on down multicast on promisc off
    expect_status 0
    run nsx ip link show v0
    [[ "$output" == *"<BROADCAST,MULTICAST,M-DOWN> mtu 1400 "* ]]
    nob ip link set dev v0 name wan0
    expect_run 0 ""
    nsx ip link show wan0 >/dev/null
    nob ip link set wan0 address 02:aa:bb:cc:dd:ee
    expect_run 0 ""
    run nsx ip link show wan0
    [[ "$output" == *"link/ether 02:aa:bb:cc:dd:ee brd"* ]]
    nob ip link set v1 master br0
    expect_run 0 ""
    run nsx ip link show v1
    [[ "$output" == *" master br0 "* ]]
    nob ip link show dev v1
    expect_out_has " master br0 state DOWN "
    nob ip link set v1 nomaster
    expect_status 0
    run nsx ip link show v1
    [[ "$output" != *"master"* ]]
}

@test "ip link set: bad command lines" {
    local cases=(
        $'ip link set v0 mtu 1400 mtu 1500\t1\tip: duplicate "mtu": "1500" is the second value'
        $'ip link set v0 qlen 1 qlen 2\t1\tip: duplicate "qlen": "2" is the second value'
        $'ip link set v0 v1\t1\tip: either "dev" is duplicate, or "v1" is garbage'
        $'ip link set up\t1\tip: "dev" requires an argument'
        $'ip link set v0 arp maybe\t1\tip: argument of "arp" must be "on" or "off"'
        $'ip link set v0 mtu lots\t1\tip: invalid argument \'lots\' to \'mtu\''
        $'ip link set v0 mtu\t1\tip: command line is not complete, try "help"'
        $'ip link set v0 address 02:00\t1\tip: wrong address (02:00) length: expected 6 bytes'
        $'ip link set v0 address 02:zz\t1\tip: "02:zz" is invalid lladdr'
        $'ip link set nosuch up\t1\tip: SIOCGIFFLAGS: No such device'
        $'ip link set v0 master nosuch\t1\tip: can\'t find device \'nosuch\''
        $'ip link delete\t1\t'
        $'ip link add name x23456789012345678 type bridge\t1\tip: invalid argument \'x23456789012345678\' to \'name\''
        $'ip link add name b1 address 02:zz type bridge\t255\tip: "02:zz" is invalid lladdr'
        $'ip link add dev b1 dev b2\t1\tip: duplicate "dev": "b2" is the second value'
        $'ip link add name v0 type bridge\t2\tip: RTNETLINK answers: File exists'
    )
    local c cmd want_status want_err
    for c in "${cases[@]}"; do
        IFS=$'\t' read -r cmd want_status want_err <<<"$c"
        # shellcheck disable=SC2086
        nob $cmd
        [ -n "$want_err" ] && want_err+=$'\n'
        expect_run "$want_status" "" "$want_err" || { echo "case: $cmd" >&2; return 1; }
    done
}

@test "ip link add and delete: bridge, ifb, vlan; iproute2 sees them" {
    skip_emulated "qemu refuses link requests with nested IFLA_LINKINFO"
    nob ip link add name br7 type bridge
    expect_run 0 ""
    run nsx ip -d link show br7
    [[ "$output" == *"bridge"* ]]
    nob ip link add name ifb7 address 02:00:00:00:07:07 type ifb
    expect_run 0 ""
    run nsx ip link show ifb7
    [[ "$output" == *"link/ether 02:00:00:00:07:07"* ]]
    nob ip link delete br7
    expect_run 0 ""
    run nsx ip link show br7
    [ "$status" -ne 0 ]
    nob ip link delete name ifb7
    expect_run 0 ""
    nob ip link delete dev ifb7
    expect_run 1 "" $'ip: can\'t find device \'ifb7\'\n'
    if nsx ip link add link v0 name probe.9 type vlan id 9 2>/dev/null; then
        nsx ip link del probe.9
        nob ip link add link v0 name v0.5 type vlan id 5 protocol 802.1ad gvrp on
        expect_run 0 ""
        run nsx ip -d link show v0.5
        [[ "$output" == *"v0.5@v0"* && "$output" == *"vlan protocol 802.1ad id 5 <REORDER_HDR,GVRP>"* || "$output" == *"vlan protocol 802.1ad id 5 <GVRP"* ]]
    fi
    nob ip link add link v0 name v0.5 type vlan id 70000
    expect_run 1 "" $'ip: invalid argument \'70000\' to \'id\'\n'
    nob ip link add link v0 name v0.5 type vlan protocol 802.1x
    expect_run 1 "" $'ip: unknown VLAN encapsulation protocol \'802.1x\'\n'
    nob ip link add link v0 name v0.5 type vlan color red
    expect_run 1 "" $'ip: invalid argument \'color\' to \'type vlan\'\n'
    nob ip link add name vr1 type vrf colour 1
    expect_run 1 "" $'ip: invalid argument \'colour\' to \'type vrf\'\n'
}
