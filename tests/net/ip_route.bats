#!/usr/bin/env bats
# ip route, ip rule and ip neigh in namespaces of their own; iproute2
# cross-checks what the kernel holds.

load ip_helper

setup() {
    # the common namespace, then v0 up with 10.0.0.1/24, IPv4 only
    NS="obip$$t${BATS_TEST_NUMBER}"
    setup_workdir
    need_root
    need_peer ip iproute2
    ip netns add "$NS"
    nsx ip link set lo up
    nsx ip link add v0 address 02:00:00:00:00:01 type veth peer name v1 address 02:00:00:00:00:02
    ns_quiet_up
    nsx ip addr add 10.0.0.1/24 dev v0
}

@test "ip route add: scope, protocol, type, table, metrics as iproute2 reads them" {
    skip_emulated "qemu does not translate the nested RTA_METRICS attribute"
    nob ip route add 10.9.0.0/16 dev v0
    expect_run 0 ""
    nob ip route add 10.8.0.0/16 via 10.0.0.2 metric 5 mtu lock 1400 advmss 1300
    expect_run 0 ""
    nob ip route add unreachable 10.1.0.0/16
    expect_run 0 ""
    nob ip route add 10.7.0.0/16 dev v0 table 100 protocol static src 10.0.0.1
    expect_run 0 ""
    nob ip route add to 10.6.0.0/16 dev v0 table 1000 scope host
    expect_run 0 ""
    nob ip route add blackhole 10.5.0.0/16 protocol 77
    expect_run 0 ""
    run nsx ip -d route show table all
    [[ "$output" == *"unicast 10.9.0.0/16 dev v0 table main proto boot scope link "* ]]
    [[ "$output" == *"unicast 10.8.0.0/16 via 10.0.0.2 dev v0 table main proto boot scope global metric 5 mtu lock 1400 advmss 1300 "* ]]
    [[ "$output" == *"unreachable 10.1.0.0/16 table main proto boot scope global "* ]]
    [[ "$output" == *"unicast 10.7.0.0/16 dev v0 table 100 proto static scope link src 10.0.0.1 "* ]]
    [[ "$output" == *"unicast 10.6.0.0/16 dev v0 table 1000 proto boot scope host "* ]]
    [[ "$output" == *"blackhole 10.5.0.0/16 table main proto 77 scope global "* ]]
    nob ip route add u 10.1.0.0/16
    expect_run 1 "" $'ip: an inet prefix is expected rather than "u"\n'
    nob ip route add 10.9.0.0/16 dev v0
    expect_run 2 "" $'ip: RTNETLINK answers: File exists\n'
    nob ip route add 10.9.0.0/16 10.10.0.0/16 dev v0
    expect_run 1 "" $'ip: either "to" is duplicate, or "10.10.0.0/16" is garbage\n'
    nob ip route add 10.4.0.0/16 dev v0 table nosuch
    expect_run 1 "" $'ip: invalid argument \'nosuch\' to \'table\'\n'
    nob ip route add 10.4.0.0/16 dev v0 scope nosuch
    expect_run 1 "" $'ip: invalid argument \'nosuch\' to \'scope\'\n'
    nob ip route add 10.4.0.0/16 dev v0 protocol nosuch
    expect_run 1 "" $'ip: invalid argument \'nosuch\' to \'protocol\'\n'
    nob ip route add 10.4.0.0/16 dev nosuch
    expect_run 1 "" $'ip: can\'t find device \'nosuch\'\n'
    # change, replace, append, prepend, test, delete
    nob ip route replace 10.9.0.0/16 via 10.0.0.3
    expect_status 0
    run nsx ip route show 10.9.0.0/16
    [ "$output" = "10.9.0.0/16 via 10.0.0.3 dev v0 " ]
    nob ip route change 10.9.0.0/16 via 10.0.0.4
    expect_status 0
    run nsx ip route show 10.9.0.0/16
    [ "$output" = "10.9.0.0/16 via 10.0.0.4 dev v0 " ]
    nob ip route test 10.9.0.0/16 via 10.0.0.4
    expect_run 2 "" $'ip: RTNETLINK answers: File exists\n'
    nob ip route del 10.9.0.0/16
    expect_run 0 ""
    run nsx ip route show 10.9.0.0/16
    [ -z "$output" ]
    nob ip route del 10.9.0.0/16
    expect_run 2 "" $'ip: RTNETLINK answers: No such process\n'
}

@test "ip route list: line format and filters, what iproute2 adds" {
    nsx ip route add 10.8.0.0/16 via 10.0.0.2 metric 5
    nsx ip route add 10.9.0.0/16 dev v0 src 10.0.0.1
    nsx ip route add prohibit 10.1.0.0/16
    nsx ip route add 10.7.0.0/16 dev v0 table 100
    nsx ip route add 10.6.0.1 via 10.5.5.5 dev v0 table 1000 onlink
    nsx ip route add default via 10.0.0.254
    nob ip route
    expect_run 0 "default via 10.0.0.254 dev v0 
10.0.0.0/24 dev v0 scope link  src 10.0.0.1 
prohibit 10.1.0.0/16 
10.8.0.0/16 via 10.0.0.2 dev v0  metric 5 
10.9.0.0/16 dev v0 scope link  src 10.0.0.1 
"
    nob ip route show table 100
    expect_run 0 $'10.7.0.0/16 dev v0 scope link \n'
    nob ip route show table 1000
    expect_run 0 $'10.6.0.1 via 10.5.5.5 dev v0 onlink \n'
    nob ip route show table all
    expect_status 0
    expect_out_has $'10.7.0.0/16 dev v0 table 100 scope link \n10.6.0.1 via 10.5.5.5 dev v0 table 1000 onlink \n'
    expect_out_has $'local 10.0.0.1 dev v0 table local scope host  src 10.0.0.1 \n'
    expect_out_has $'broadcast 10.0.0.255 dev v0 table local scope link  src 10.0.0.1 \n'
    nob ip route show table local
    expect_status 0
    expect_out_has $'local 10.0.0.1 dev v0 scope host  src 10.0.0.1 \n'
    nob ip route show dev v0 scope link
    expect_run 0 $'10.0.0.0/24 dev v0  src 10.0.0.1 \n10.9.0.0/16 dev v0  src 10.0.0.1 \n'
    nob ip route show root 10.8.0.0/15
    expect_run 0 $'10.8.0.0/16 via 10.0.0.2 dev v0  metric 5 \n10.9.0.0/16 dev v0 scope link  src 10.0.0.1 \n'
    nob ip route show match 10.8.3.4
    expect_run 0 $'default via 10.0.0.254 dev v0 \n10.8.0.0/16 via 10.0.0.2 dev v0  metric 5 \n'
    nob ip route show default
    expect_run 0 $'default via 10.0.0.254 dev v0 \n'
    nob ip route show to exact 10.8.0.0/16
    expect_run 0 $'10.8.0.0/16 via 10.0.0.2 dev v0  metric 5 \n'
    nob ip route show 10.8.0.0/16 via 10.0.0.2
    expect_run 0 $'10.8.0.0/16 dev v0  metric 5 \n'
    nob ip route show 10.8.0.0/16 protocol boot
    expect_run 0 $'10.8.0.0/16 via 10.0.0.2 dev v0  metric 5 \n'
    nob ip route show protocol nosuch
    expect_run 1 "" $'ip: invalid argument \'nosuch\' to \'protocol\'\n'
    nob ip route show table nosuch
    expect_run 1 "" $'ip: invalid argument \'nosuch\' to \'table\'\n'
}

@test "ip route: a tables file names the tables" {
    skip_emulated "$EMU_NL_ATTRS"
    [ -w /etc ] || skip "needs a writable /etc"
    # /etc/iproute2 is the machine's; read through a private mount namespace.
    mkdir -p etc/iproute2
    printf '# test tables\n100\tvoip\n0x65 video # hex id\n1024 broken\n102 late\n' >etc/iproute2/rt_tables
    nsx ip route add 10.7.0.0/16 dev v0 table 100
    nsx ip route add 10.6.0.0/16 dev v0 table 101
    nsx ip route add 10.5.0.0/16 dev v0 table 102
    run ip netns exec "$NS" unshare -m sh -c "mount --bind '$T/etc/iproute2' /etc/iproute2 && '$OB_BIN/ip' route show table all 2>'$T/err' && '$OB_BIN/ip' route show table voip && '$OB_BIN/ip' route add 10.4.0.0/16 dev v0 table video"
    [ "$status" -eq 0 ] || { echo "$output" >&2; false; }
    [ "$(cat err)" = "ip: database tables is corrupted at line 4" ]
    [[ "$output" == *$'10.7.0.0/16 dev v0 table voip scope link \n'* ]]
    [[ "$output" == *$'10.6.0.0/16 dev v0 table video scope link \n'* ]]
    [[ "$output" == *$'10.5.0.0/16 dev v0 table 102 scope link \n'* ]]
    [[ "$output" == *$'\n10.7.0.0/16 dev v0 scope link \n'* ]]
    run nsx ip route show table 101
    [[ "$output" == *"10.4.0.0/16 dev v0 scope link"* && "$output" == *"10.6.0.0/16 dev v0 scope link"* ]]
}

@test "ip route get and flush" {
    nsx ip route add 10.8.0.0/16 via 10.0.0.2
    nob ip route get 10.8.1.1
    expect_run 0 $'10.8.1.1 via 10.0.0.2 dev v0  src 10.0.0.1 \n'
    nob ip route get to 10.0.0.7 from 10.0.0.1 oif v0
    expect_run 0 $'10.0.0.7 from 10.0.0.1 dev v0 \n'
    nob ip route get 10.8.1.1 connected
    expect_run 0 $'10.8.1.1 via 10.0.0.2 dev v0  src 10.0.0.1 \n10.8.1.1 from 10.0.0.1 via 10.0.0.2 dev v0 \n'
    nob ip route get default
    expect_run 1 "" $'ip: need at least destination address\n'
    nob ip route get 10.99.0.1 from 10.0.0.1 iif v0
    expect_status 2
    expect_err_has "ip: RTNETLINK answers: "
    nob ip route flush
    expect_run 1 "" $'ip: "ip route flush" requires an argument\n'
    local i
    for i in $(seq 1 300); do echo "route add 10.$((20 + i / 250)).$((i % 250)).0/24 via 10.0.0.2"; done >batch
    nsx ip -batch batch
    nsx ip route add 10.7.0.0/16 dev v0 table 100
    nob ip route flush root 10.20.0.0/15
    expect_run 0 ""
    run nsx ip route show
    [[ "$output" != *"10.20."* && "$output" != *"10.21."* && "$output" == *"10.8.0.0/16"* ]]
    nob ip route flush table 100
    expect_run 0 ""
    run nsx ip route show table 100
    [ -z "$output" ]
    nob ip route flush dev v0
    expect_run 0 ""
    run nsx ip route show
    [ -z "$output" ]
    nob ip route flush cache
    expect_run 0 ""
}

@test "ip rule: add, list format, delete" {
    skip_emulated "$EMU_NL_RULE_NEIGH"
    nob ip rule add from 10.0.0.0/8 lookup 100
    expect_run 0 ""
    nob ip rule add realms 5 table 7
    expect_run 0 ""
    nob ip rule add realms 3/5 table 8 pref 50
    expect_run 0 ""
    nob ip rule add fwmark 0x10/0xff table 9 priority 60
    expect_run 0 ""
    nob ip rule add to 10.1.0.0/16 tos 0x10 iif v0 table 11 order 40
    expect_run 0 ""
    nob ip rule add type prohibit pref 71
    expect_run 0 ""
    nob ip rule add fwmark 7 table 12 pref 72
    expect_run 0 ""
    nob ip rule
    expect_run 0 "0:	from all lookup local 
40:	from all to 10.1.0.0/16 tos 16 iif v0 lookup 11 
50:	from all lookup 8 realms 3/5 
60:	from all fwmark 0x10/0xff lookup 9 
71:	from all lookup main prohibit
72:	from all fwmark 0x7 lookup 12 
32764:	from all lookup 7 realms 5 
32765:	from 10.0.0.0/8 lookup 100 
32766:	from all lookup main 
32767:	from all lookup default 
"
    run nsx ip rule show
    [[ "$output" == *$'50:\tfrom all lookup 8 realms 3/5'* && "$output" == *$'32765:\tfrom 10.0.0.0/8 lookup 100'* ]]
    nob ip rule list extra
    expect_run 255 ""
    nob ip rule del pref 50
    expect_run 0 ""
    nob ip rule del from 10.0.0.0/8 lookup 100
    expect_run 0 ""
    run nsx ip rule show
    [[ "$output" != *"realms 3/5"* && "$output" != *"10.0.0.0/8"* ]]
    nob ip rule del pref 50
    expect_status 2
    expect_err_has "ip: RTNETLINK answers: "
    nob ip rule add frobnicate
    expect_run 1 "" $'ip: invalid argument \'frobnicate\' to \'rule\'\n'
    nob ip rule add tos zz table 5
    expect_run 1 "" $'ip: invalid argument \'zz\' to \'TOS\'\n'
    nob ip rule add table nosuch
    expect_run 1 "" $'ip: invalid argument \'nosuch\' to \'table ID\'\n'
    nob ip rule add nat 2001:db8::1
    expect_run 1 "" $'ip: an IP address is expected rather than "2001:db8::1"\n'
}

@test "ip neigh: show filters and flush rounds" {
    skip_emulated "$EMU_NL_RULE_NEIGH"
    nsx ip neigh add 10.0.0.7 lladdr 02:00:00:00:00:07 dev v0 nud reachable
    nsx ip neigh add 10.0.0.8 lladdr 02:00:00:00:00:08 dev v0 nud permanent
    nsx ip neigh add 10.0.0.9 lladdr 02:00:00:00:00:09 dev v0 nud stale
    nsx ip neigh add 10.0.0.10 lladdr 02:00:00:00:00:0a dev v0 nud noarp
    nob ip neigh show nud permanent
    # (the ages of the entry count up from when it was added: a slow run
    # sees 1/1/1)
    expect_status 0 && [ -z "$err" ]
    [[ "$out" =~ ^10\.0\.0\.8\ dev\ v0\ lladdr\ 02:00:00:00:00:08\ used\ [0-9]+/[0-9]+/[0-9]+\ probes\ 0\ PERMANENT$'\n'$ ]] || { _show "permanent entry"; false; }
    nob ip neigh show dev v0 nud stale nud permanent
    expect_status 0
    [[ "$out" =~ ^10\.0\.0\.8\ lladdr\ 02:00:00:00:00:08\ used\ [0-9]+/[0-9]+/[0-9]+\ probes\ 0\ PERMANENT$'\n'10\.0\.0\.9\ lladdr\ 02:00:00:00:00:09\ used\ [0-9]+/[0-9]+/[0-9]+\ probes\ 0\ STALE$'\n'$ ]] ||
        [[ "$out" =~ ^10\.0\.0\.9.*STALE$'\n'10\.0\.0\.8.*PERMANENT$'\n'$ ]] || { _show "neigh listing"; false; }
    nob ip n show
    expect_status 0
    [[ "$out" != *"10.0.0.10"* && "$out" == *"10.0.0.7 dev v0 lladdr 02:00:00:00:00:07 "*" REACHABLE"* ]] || { _show "default mask"; false; }
    nob ip n show nud all to 10.0.0.10
    expect_status 0
    [[ "$out" == "10.0.0.10 dev v0 lladdr 02:00:00:00:00:0a used "*" probes 0 NOARP"$'\n' ]] || { _show "nud all"; false; }
    nob ip n show 10.0.0.8/31
    expect_status 0
    [[ "$out" == *"10.0.0.8 "* && "$out" == *"10.0.0.9 "* && "$out" != *"10.0.0.7 "* ]] || { _show "prefix"; false; }
    nob ip neigh show nud sleepy
    expect_run 1 "" $'ip: invalid argument \'sleepy\' to \'nud state\'\n'
    nob ip neigh flush
    expect_run 1 "" $'ip: "ip neigh flush" requires an argument\n'
    nob ip neigh flush dev v0
    expect_status 0
    # Entries come in the kernel's hash order.
    local reach="10.0.0.7 lladdr 02:00:00:00:00:07 ref 1 used "*" probes 0 REACHABLE"
    local stale="10.0.0.9 lladdr 02:00:00:00:00:09 used "*" probes 0 STALE"
    local tail=$'\n\n'"*** Round 1, deleting 2 entries ***"$'\n'"*** Flush is complete after 1 round(s) ***"$'\n'
    # shellcheck disable=SC2053
    [[ "$out" == $reach$'\n'$stale$tail || "$out" == $stale$'\n'$reach$tail ]] || { _show "flush"; false; }
    run nsx ip neigh show dev v0 nud all
    [[ "$output" == *"10.0.0.8 "*"PERMANENT"* && "$output" == *"10.0.0.10 "* && "$output" != *"10.0.0.7 "* && "$output" != *"10.0.0.9 "* ]]
    nob ip neigh flush dev v0
    expect_run 0 $'Nothing to flush\n'
}
