#!/usr/bin/env bats
# qdhcpc's command line: what ends it before any packet is sent.

load ../lib/helper

names="subnet timezone router dns lprsrv hostname bootsize domain swapsrv rootpath ipttl mtu broadcast routes\
 nisdomain nissrv ntpsrv wins lease serverid message vendor tftp bootfile tzstr tzdbstr search sipsrv staticroutes\
 pxeconffile pxepathprefix reboottime ip6rd msstaticroutes wpad"

@test "qdhcpc: unknown option names and malformed hex end it at start" {
    ob qdhcpc -i "obdh$$none" -x bogus:1
    expect_run 1 "" "qdhcpc: unknown option 'bogus', known options: $names"$'\n'
    ob qdhcpc -i "obdh$$none" -O nosuch
    expect_run 1 "" "qdhcpc: unknown option 'nosuch', known options: $names"$'\n'
    ob qdhcpc -i "obdh$$none" -O 255
    expect_run 1 "" "qdhcpc: unknown option '255', known options: $names"$'\n'
    ob qdhcpc -i "obdh$$none" -x 0x3d:01zz
    expect_run 1 "" "qdhcpc: malformed hex string '01zz'"$'\n'
}

@test "qdhcpc: -r takes a dotted address only; numbers are checked" {
    for bad in 10.1 host.example 1.2.3.256; do
        ob qdhcpc -i "obdh$$none" -r "$bad"
        expect_status 1
        expect_err_has "Usage: qdhcpc [-fbqRB] [-t N] [-T SEC] [-A SEC|-n]"
    done
    ob qdhcpc -i "obdh$$none" --retries=x
    expect_run 1 "" "qdhcpc: invalid number 'x'"$'\n'
    ob qdhcpc -i "obdh$$none" --nosuch
    expect_status 1
    expect_err_has "Usage: qdhcpc"
}

@test "qdhcpc: an interface that cannot be read ends it with status 1" {
    need_root
    ob qdhcpc -f -i "obdh$$none" -s /bin/false
    expect_run 1 "" "qdhcpc: SIOCGIFINDEX: No such device"$'\n'
    ob qdhcpc -f -i "obdh$$-name-longer-than-ifnamsiz" -s /bin/false
    expect_run 1 "" "qdhcpc: SIOCGIFINDEX: No such device"$'\n'
}
