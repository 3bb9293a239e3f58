#!/usr/bin/env bats
# ifconfig and route in namespaces of their own; iproute2 and net-tools
# read back what ours set, and ours shows what they set.

load ip_helper

setup_v4only() {
    nsx sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
}

@test "ifconfig: display of an interface, down and then configured" {
    skip_emulated "$EMU_TXQLEN"
    setup_v4only
    local counters='          RX packets:0 errors:0 dropped:0 overruns:0 frame:0
          TX packets:0 errors:0 dropped:0 overruns:0 carrier:0
          collisions:0 txqueuelen:1000 
          RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)
'
    nob ifconfig v0
    expect_run 0 "v0        Link encap:Ethernet  HWaddr 02:00:00:00:00:01  
          BROADCAST MULTICAST  MTU:1500  Metric:1
$counters
"
    # without -a only interfaces that are up: here lo
    nob ifconfig
    expect_run 0 "lo        Link encap:Local Loopback  
          inet addr:127.0.0.1  Mask:255.0.0.0
          UP LOOPBACK RUNNING  MTU:65536  Metric:1
$counters
"
    nob ifconfig -a
    expect_status 0
    expect_out_has "v0        Link encap:Ethernet  HWaddr 02:00:00:00:00:01  "
    expect_out_has $'v1        Link encap:Ethernet  HWaddr 02:00:00:00:00:02  \n'
    expect_out_has $'lo        Link encap:Local Loopback  \n          inet addr:127.0.0.1  Mask:255.0.0.0\n          UP LOOPBACK RUNNING  MTU:65536  Metric:1\n'
    nsx ip addr add 10.0.0.1/24 brd 10.0.0.255 dev v0
    nsx ip link set v0 up mtu 1400
    nob ifconfig v0
    expect_run 0 "v0        Link encap:Ethernet  HWaddr 02:00:00:00:00:01  
          inet addr:10.0.0.1  Bcast:10.0.0.255  Mask:255.255.255.0
          UP BROADCAST MULTICAST  MTU:1400  Metric:1
$counters
"
    # An alias is not in /proc/net/dev: found through SIOCGIFCONF, shown
    # without counters.
    nob ifconfig v0:1 10.0.0.5 netmask 255.255.255.0
    expect_run 0 ""
    run nsx ip -4 -o addr show dev v0
    [[ "$output" == *"inet 10.0.0.5/24 brd 10.0.0.255 scope global secondary v0:1"* ]]
    nob ifconfig v0:1
    expect_run 0 "v0:1      Link encap:Ethernet  HWaddr 02:00:00:00:00:01  
          inet addr:10.0.0.5  Bcast:10.0.0.255  Mask:255.255.255.0
          UP BROADCAST MULTICAST  MTU:1400  Metric:1

"
    nob ifconfig nosuch
    expect_run 1 "" $'ifconfig: nosuch: error fetching interface information: Device not found\n'
}

@test "ifconfig: IPv6 addresses and byte counts" {
    nsx sysctl -qw net.ipv6.conf.v0.accept_dad=0
    nsx ip -6 addr add 2001:db8::1/64 dev v0
    nsx ip link set v0 up
    nsx ip link set v1 up
    nob ifconfig v0
    expect_status 0
    expect_out_has $'          inet6 addr: 2001:db8::1/64 Scope:Global\n'
    expect_out_has $'          inet6 addr: fe80::ff:fe00:1/64 Scope:Link\n'
    # Traffic out of v0 to a static neighbour: three 1000-byte pings take
    # the transmitted bytes past 1 KiB.
    need_peer ping iputils-ping
    nsx ip addr add 10.0.0.1/24 dev v0
    nsx ip neigh add 10.0.0.50 lladdr 02:00:00:00:00:50 dev v0
    nsx ping -c 3 -i 0.2 -W 1 -s 1000 10.0.0.50 >/dev/null || true
    nob ifconfig v0
    expect_status 0
    [[ "$out" =~ RX\ bytes:[0-9]+\ \([0-9]+\.[0-9]\ (Ki)?B\)\ \ TX\ bytes:([0-9]+)\ \(([0-9]+)\.([0-9])\ KiB\)$'\n' ]] || { _show "byte counts"; false; }
    local tx=${BASH_REMATCH[2]}
    [ "${BASH_REMATCH[3]}.${BASH_REMATCH[4]}" = "$((tx / 1024)).$(((tx % 1024) * 10 / 1024))" ]
}

@test "ifconfig: settings as iproute2 reads them" {
    skip_emulated "$EMU_TXQLEN"
    setup_v4only
    nob ifconfig v0 10.0.0.1 netmask 255.255.255.0 broadcast +
    expect_run 0 ""
    run nsx ip -4 -o addr show dev v0
    [[ "$output" == *"inet 10.0.0.1/24 brd 10.0.0.255 scope global v0"* ]]
    run nsx ip link show v0
    [[ "$output" == *",UP,"* ]]
    nob ifconfig v0 -arp mtu 1400 txqueuelen 55 promisc allmulti -multicast
    expect_run 0 ""
    run nsx ip link show v0
    [[ "$output" == *"<NO-CARRIER,BROADCAST,NOARP,ALLMULTI,PROMISC,UP,M-DOWN> mtu 1400 "*"qlen 55"* || "$output" == *"<NO-CARRIER,BROADCAST,NOARP,PROMISC,ALLMULTI,UP,M-DOWN> mtu 1400 "*"qlen 55"* ]] || { echo "$output" >&2; false; }
    nob ifconfig v0 arp -promisc -allmulti multicast hw ether 02:01:02:03:04:5
    expect_run 0 ""
    run nsx ip link show v0
    [[ "$output" == *"<NO-CARRIER,BROADCAST,MULTICAST,UP,M-DOWN> mtu 1400 "*"link/ether 02:01:02:03:04:05 "* ]] || { echo "$output" >&2; false; }
    nob ifconfig v0 pointopoint 10.0.0.9
    expect_run 0 ""
    run nsx ip -4 -o addr show dev v0
    [[ "$output" == *"inet 10.0.0.1 peer 10.0.0.9/24 "* ]]
    nob ifconfig v0 down
    expect_run 0 ""
    run nsx ip link show v0
    [[ "$output" != *",UP"* ]]
    nob ifconfig v0 inet 10.0.0.7
    expect_run 0 ""
    run nsx ip -4 -o addr show dev v0
    [[ "$output" == *"inet 10.0.0.7"* ]]
    run nsx ip link show v0
    [[ "$output" == *",UP,"* ]]
}

@test "ifconfig: IPv6 add and del" {
    skip_emulated "qemu converts the IPv6 in6_ifreq of SIOCSIFADDR as an ifreq"
    nsx sysctl -qw net.ipv6.conf.v0.accept_dad=0
    nob ifconfig v0 add 2001:db8::5/64
    expect_run 0 ""
    run nsx ip -6 -o addr show dev v0
    [[ "$output" == *"inet6 2001:db8::5/64 scope global"* ]]
    nob ifconfig v0 del 2001:db8::5/64
    expect_run 0 ""
    run nsx ip -6 -o addr show dev v0
    [[ "$output" != *"2001:db8::5"* ]]
}

@test "ifconfig: bad command lines" {
    local cases=(
        $'ifconfig v0 -up\t1\tifconfig: bad: \'-up\''
        $'ifconfig v0 -mtu 5\t1\tifconfig: bad: \'-mtu\''
        $'ifconfig v0 10.0.0.1/24\t1\tifconfig: bad address \'10.0.0.1/24\''
        $'ifconfig v0 hw ether 02:01:02\t1\tifconfig: invalid hw-addr 02:01:02'
        $'ifconfig v0 hw ether 02:01:02:03:04:123\t1\tifconfig: invalid hw-addr 02:01:02:03:04:123'
        $'ifconfig v0 hw token 02:01:02:03:04:05\t1\tifconfig: invalid hw-addr token'
        $'ifconfig nosuch up\t1\tifconfig: SIOCGIFFLAGS: No such device'
        $'ifconfig v0 mtu x\t1\tifconfig: invalid number \'x\''
    )
    local c cmd want_status want_err
    for c in "${cases[@]}"; do
        IFS=$'\t' read -r cmd want_status want_err <<<"$c"
        # shellcheck disable=SC2086
        nob $cmd
        expect_run "$want_status" "" "$want_err"$'\n' || { echo "case: $cmd" >&2; return 1; }
    done
    for c in "v0 mtu" "v0 10.0.0.1 netmask 255.0.0.0 netmask 255.0.0.0" "v0 broadcast"; do
        # shellcheck disable=SC2086
        nob ifconfig $c
        expect_status 1
        expect_err_has "Usage: ifconfig [-a] [IFACE] [ADDRESS]"
    done
}

@test "route: display against net-tools, and what iproute2 sets" {
    need_peer route net-tools
    setup_v4only
    nsx ip link set v0 up
    nsx ip link set v1 up
    nsx ip addr add 10.0.0.1/24 dev v0
    nsx ip route add default via 10.0.0.254 metric 7
    nsx ip route add 10.5.0.0/16 via 10.0.0.9
    nsx ip route add 10.6.0.1 dev v0
    nob route -n
    expect_run 0 "Kernel IP routing table
Destination     Gateway         Genmask         Flags Metric Ref    Use Iface
0.0.0.0         10.0.0.254      0.0.0.0         UG    7      0        0 v0
10.0.0.0        0.0.0.0         255.255.255.0   U     0      0        0 v0
10.5.0.0        10.0.0.9        255.255.0.0     UG    0      0        0 v0
10.6.0.1        0.0.0.0         255.255.255.255 UH    0      0        0 v0
"
    run nsx route -n
    [ "$output" = "${out%$'\n'}" ]
    # a reject route: the flags start with "!"
    nsx ip route add unreachable 10.7.0.0/16
    nob route -n
    expect_out_has $'10.7.0.0        0.0.0.0         255.255.0.0     !     0      0        0 *\n'
    nob route
    expect_out_has $'10.7.0.0        *               255.255.0.0     !     0      0        0 *\n' 
    nob route -ne
    expect_status 0
    expect_out_has $'Destination     Gateway         Genmask         Flags   MSS Window  irtt Iface\n0.0.0.0         10.0.0.254      0.0.0.0         UG        0 0          0 v0\n'
    nob route
    expect_status 0
    expect_out_has $'default         10.0.0.254      0.0.0.0         UG    7      0        0 v0\n10.0.0.0        *               255.255.255.0   U     0      0        0 v0\n'
    nob route -A inet6
    expect_status 0
    expect_out_has $'Kernel IPv6 routing table\nDestination                                 Next Hop                                Flags Metric Ref    Use Iface\n::/0                                        ::                                      !n    -1     1        0 lo      \n'
    nob route -A ipx
    expect_status 1
    expect_err_has "Usage: route [-ne] [-A inet[6]]"
}

@test "route add and del: iproute2 reads back; netmask conflicts" {
    setup_v4only
    nsx ip link set v0 up
    nsx ip link set v1 up
    nsx ip addr add 10.0.0.1/24 dev v0
    nob route add 10.9.0.0/16 dev v0
    expect_run 1 "" $'route: netmask 0000ffff and host route conflict\n'
    nob route add -net 10.9.0.0/16 dev v0
    expect_run 0 ""
    nob route add -net 10.8.0.0 netmask 255.255.0.0 gw 10.0.0.2 metric 4 mss 1000 window 4096 v0
    expect_run 0 ""
    nob route add 10.6.0.7 gw 10.0.0.3
    expect_run 0 ""
    nob route add default gw 10.0.0.254
    expect_run 0 ""
    nob route add -net 10.4.0.0/16 reject
    expect_run 0 ""
    run nsx ip route show
    [[ "$output" == *"10.9.0.0/16 dev v0 scope link "* ]] || { echo "$output" >&2; false; }
    # metric 4 goes out as 5 and the kernel takes one off; mss 1000 is an
    # advertised MSS of 960
    [[ "$output" == *"10.8.0.0/16 via 10.0.0.2 dev v0 metric 4 window 4096 advmss 960"* ]] || { echo "$output" >&2; false; }
    [[ "$output" == *"10.6.0.7 via 10.0.0.3 dev v0 "* && "$output" == *"default via 10.0.0.254 dev v0 "* ]]
    [[ "$output" == *"unreachable 10.4.0.0/16"* ]]
    nob route -n
    expect_out_has $'10.4.0.0        0.0.0.0         255.255.0.0     !     0      0        0 *\n'
    nob route del -net 10.9.0.0/16
    expect_run 0 ""
    nob route del 10.6.0.7
    expect_run 0 ""
    run nsx ip route show
    [[ "$output" != *"10.9.0.0/16"* && "$output" != *"10.6.0.7"* ]]
    nob route del 10.6.0.7
    expect_run 1 "" $'route: SIOCDELRT: No such process\n'
    local cases=(
        $'route add -net 10.9.1.0/16 dev v0\t1\troute: netmask and route address conflict'
        $'route add -net 10.9.0.0 netmask 255.0.255.0 dev v0\t1\troute: bogus netmask 255.0.255.0'
        $'route add -net 10.3.0.0/16 gw default\t1\troute: gateway default is a NETWORK'
        $'route add -net 10.3.0.0/16 dev v0 mss 10\t1\troute: number 10 is not in 64..32768 range'
        $'route add nosuch.invalid dev v0\t1\troute: resolving nosuch.invalid'
    )
    local c cmd want_status want_err
    for c in "${cases[@]}"; do
        IFS=$'\t' read -r cmd want_status want_err <<<"$c"
        # shellcheck disable=SC2086
        nob $cmd
        expect_run "$want_status" "" "$want_err"$'\n' || { echo "case: $cmd" >&2; return 1; }
    done
}

@test "route -A inet6: add, show, del" {
    skip_emulated "qemu converts the in6_rtmsg of SIOCADDRT as an IPv4 rtentry"
    nsx sysctl -qw net.ipv6.conf.v0.accept_dad=0
    nsx ip link set v0 up
    nsx ip link set v1 up
    nsx ip -6 addr add 2001:db8::1/64 dev v0
    nob route -A inet6 add 2001:db8:5::/48 gw 2001:db8::9 dev v0
    expect_run 0 ""
    nob route -A inet6 add 2001:db8:6::1 dev v0 metric 9
    expect_run 0 ""
    run nsx ip -6 route show
    [[ "$output" == *"2001:db8:5::/48 via 2001:db8::9 dev v0 "*"metric 1 "* ]] || { echo "$output" >&2; false; }
    [[ "$output" == *"2001:db8:6::1 dev v0 "*"metric 9 "* ]] || { echo "$output" >&2; false; }
    nob route -A inet6
    expect_status 0
    expect_out_has "2001:db8:5::/48                             2001:db8::9                             UG    1      "
    expect_out_has "2001:db8:6::1/128                           ::                                      UH    9      "
    nob route -A inet6 del 2001:db8:5::/48 gw 2001:db8::9 dev v0
    expect_run 0 ""
    run nsx ip -6 route show
    [[ "$output" != *"2001:db8:5::/48"* ]]
    nob route -A inet6 add bad::address::x
    expect_status 1
    expect_err_has "route: resolving bad::address::x"
}
