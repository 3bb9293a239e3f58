#!/usr/bin/env bats
# sysctl: reading this machine's parameters (read only), and setting only
# the parameters of a network namespace of the test's own.

load ../lib/helper

# Runs a script in a new network namespace (with a UTS namespace too, so
# that even a stray write to the host name would stay private).
in_netns() {
    need_root
    run unshare -n -u sh -c "$1" sh "$OB_BIN" "$T"
}

@test "sysctl shows keys by dotted name or path, -n without names" {
    local ostype
    ostype=$(cat /proc/sys/kernel/ostype)
    ob sysctl kernel.ostype kernel/ostype
    expect_run 0 "kernel.ostype = $ostype"$'\n'"kernel.ostype = $ostype"$'\n' ""
    ob sysctl -n kernel.ostype
    expect_run 0 "$ostype"$'\n' ""
    # A folder shows every key below it, as procps does.
    command -v sysctl >/dev/null || { [ -z "${CI:-}" ] || false; skip "needs procps"; }
    ob sysctl kernel.random
    expect_status 0
    [ "$(printf %s "$out" | cut -d' ' -f1 | sort)" = "$(sysctl kernel.random | cut -d' ' -f1 | sort)" ]
    ob sysctl -a
    [ "$(grep -c '^net\.ipv4\.conf\.lo\.' <<<"$out")" = "$(sysctl -a 2>/dev/null | grep -c '^net\.ipv4\.conf\.lo\.')" ]
    grep -q "^kernel.ostype = $ostype\$" <<<"$out"
}

@test "sysctl: unknown keys, -e, forms of settings, unreadable keys" {
    ob sysctl kernel.ostype no.such.key
    expect_status 1
    expect_err $'sysctl: error: \'no.such.key\' is an unknown key\n'
    expect_out_has "kernel.ostype = "
    ob sysctl -e no.such.key
    expect_run 1 "" ""
    # Keys stay below /proc/sys: nothing is read, made or cut elsewhere.
    echo keep >victim
    local k
    for k in "../../$T/victim" "/$T/victim" "kernel/../../../$T/victim" ".."; do
        ob sysctl -w "$k=gone"
        expect_run 1 "" "sysctl: error: '$k' is an unknown key"$'\n' || { echo "key $k"; false; }
        ob sysctl "$k"
        expect_run 1 "" "sysctl: error: '$k' is an unknown key"$'\n'
    done
    [ "$(cat victim)" = keep ]
    [ ! -e "$T/victim=gone" ]
    ob sysctl -w kernel.ostype
    expect_run 1 "" $'sysctl: error: \'kernel.ostype\' must be of the form name=value\n'
    ob sysctl =1
    expect_run 1 "" $'sysctl: error: malformed setting \'=1\'\n'
    ob sysctl
    expect_status 1
    expect_err_has "Usage: sysctl [-enq] { -a | -p [FILE]... | [-w] [KEY[=VALUE]]... }"
    need_root
    # A key only root may read is skipped silently for others.
    [ "$(stat -c %a /proc/sys/kernel/cad_pid 2>/dev/null)" = 600 ] || skip "no root-only key here"
    run setpriv --reuid=65534 --regid=65534 --clear-groups "$OB_BIN/sysctl" kernel.cad_pid kernel.ostype
    [ "$status" = 0 ] && [ "$output" = "kernel.ostype = $(cat /proc/sys/kernel/ostype)" ]
}

@test "sysctl -w sets keys of a private network namespace" {
    local before
    before=$(cat /proc/sys/net/core/somaxconn)
    in_netns '
$1/sysctl -w net.ipv4.ip_forward=1 net.core.somaxconn=77; echo "st=$?"
cat /proc/sys/net/ipv4/ip_forward /proc/sys/net/core/somaxconn
$1/sysctl -q -w net.ipv4.ip_forward=0; echo "quiet=$?"; cat /proc/sys/net/ipv4/ip_forward
$1/sysctl -n net.ipv4.conf.lo.forwarding=1 net/ipv4/conf/lo/forwarding
$1/sysctl net.nosuch=1; echo "unknown=$?"
$1/sysctl -w net.ipv4.conf.lo.forwarding=x; echo "bad=$?"'
    [ "$status" = 0 ] || { echo "$output"; false; }
    [ "$output" = "net.ipv4.ip_forward = 1
net.core.somaxconn = 77
st=0
1
77
quiet=0
0
1
1
sysctl: error: 'net.nosuch' is an unknown key
unknown=1
sysctl: error setting key 'net.ipv4.conf.lo.forwarding': Invalid argument
bad=1" ] || { echo "$output"; false; }
    # This machine's own value is untouched by the namespace's.
    [ "$(cat /proc/sys/net/core/somaxconn)" = "$before" ]
}

@test "sysctl keys with dots inside names (VLAN-like interfaces) resolve by existing folders" {
    command -v ip >/dev/null || { [ -z "${CI:-}" ] || false; skip "needs iproute2"; }
    in_netns '
ip link add obsy.1 type veth peer name obsy || exit 90
$1/sysctl -w net.ipv4.conf.obsy.1.forwarding=1
cat /proc/sys/net/ipv4/conf/obsy.1/forwarding /proc/sys/net/ipv4/conf/obsy/forwarding
$1/sysctl net.ipv4.conf.obsy/1.forwarding net/ipv4/conf/obsy.1/forwarding net.ipv4.conf.obsy.forwarding
$1/sysctl net.ipv4.conf.obsy.1 | grep -c "^net.ipv4.conf.obsy/1\."'
    [ "$status" = 0 ] || { echo "$output"; false; }
    [ "${lines[0]}" = "net.ipv4.conf.obsy/1.forwarding = 1" ]
    [ "${lines[1]}" = 1 ] && [ "${lines[2]}" = 0 ]
    [ "${lines[3]}" = "net.ipv4.conf.obsy/1.forwarding = 1" ]
    [ "${lines[4]}" = "net.ipv4.conf.obsy/1.forwarding = 1" ]
    [ "${lines[5]}" = "net.ipv4.conf.obsy.forwarding = 0" ]
    [ "${lines[6]}" -gt 10 ]
}

@test "sysctl -p reads KEY = VALUE files and standard input" {
    cat >conf <<'CONF'
; a comment
   # another, after blanks
net.ipv4.ip_forward = 1
net.core.somaxconn=99   
no_equals_sign
 = 5
net.ipv4.conf.lo.forwarding = 1 ; not a comment here
CONF
    printf 'net.ipv4.conf.all.forwarding = 1\n' >conf2
    in_netns '
cd "$2" && $1/sysctl -p conf conf2 missing; echo "st=$?"
echo "net.core.somaxconn = 5" | $1/sysctl -n -p -
pwd
cat /proc/sys/net/ipv4/ip_forward /proc/sys/net/core/somaxconn /proc/sys/net/ipv4/conf/all/forwarding'
    [ "$status" = 0 ] || { echo "$output"; false; }
    [ "$output" = "net.ipv4.ip_forward = 1
net.core.somaxconn = 99
sysctl: bad line 5: 1 tokens found, 2 needed
sysctl: error: malformed setting '=5'
net.ipv4.conf.lo.forwarding = 1 ; not a comment here
net.ipv4.conf.all.forwarding = 1
sysctl: missing: No such file or directory
st=1
5
$T
1
5
1" ] || { echo "$output"; false; }
}
