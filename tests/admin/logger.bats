#!/usr/bin/env bats
# logger against a syslog socket the test listens on (a private /dev in a
# private mount namespace), and dmesg on the kernel ring buffer: a message
# of its own written through /dev/kmsg where that is permitted; clearing
# and the console level only where a seccomp filter refuses them.

load procs_helper

# Runs SCRIPT with a listener on /dev/log of a private /dev that expects
# COUNT messages; the messages end up in $T/got, one per line.
with_syslog() {
    need_root
    command -v python3 >/dev/null || { [ -z "${CI:-}" ] || false; skip "needs python3"; }
    local count=$1 script=$2
    status=0
    B="$OB_BIN" T="$T" timeout 60 unshare -m sh "$OB_SRC/tests/lib/devlog.sh" "$T" "$count" "$script" \
        >"$T/.out" 2>"$T/.err" || status=$?
    out=$(cat "$T/.out")
    err=$(cat "$T/.err")
    got=$(cat "$T/got" 2>/dev/null)
}

# The syslog header of glibc: <PRIORITY>Mmm dd hh:mm:ss TAG: TEXT
STAMP='[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2}'

@test "logger sends the message with its tag and priority" {
    with_syslog 8 '
$B/logger -p local3.err -t obtag hello   world
$B/logger plain message
$B/logger -p 5 -t t1 level five
$B/logger -p DAEMON.Info -t t2 named
$B/logger -p 20.3 -t t3 numbers
$B/logger -p local7.emerg -t t4 top
$B/logger -p security.warn -t t5 sec
$B/logger -s -p user.debug -t t6 also on stderr'
    [ "$status" = 0 ] || { echo "$err"; false; }
    local -a m
    mapfile -t m <<<"$got"
    [ "${#m[@]}" = 8 ] || { echo "$got"; false; }
    grep -Eq "^<155>$STAMP obtag: hello world$" <<<"${m[0]}"
    grep -Eq "^<13>$STAMP root: plain message$" <<<"${m[1]}"
    grep -Eq "^<13>$STAMP t1: level five$" <<<"${m[2]}"
    grep -Eq "^<30>$STAMP t2: named$" <<<"${m[3]}"
    grep -Eq "^<19>$STAMP t3: numbers$" <<<"${m[4]}"
    grep -Eq "^<184>$STAMP t4: top$" <<<"${m[5]}"
    grep -Eq "^<36>$STAMP t5: sec$" <<<"${m[6]}"
    grep -Eq "^<15>$STAMP t6: also on stderr$" <<<"${m[7]}"
    [[ "$err" == *"t6: also on stderr"* ]]
}

@test "logger sends each line of standard input, skipping empty ones" {
    with_syslog 3 'printf "first line\n\nsecond line\nno newline" | $B/logger -t in'
    [ "$status" = 0 ] || { echo "$err"; false; }
    local -a m
    mapfile -t m <<<"$got"
    [ "${#m[@]}" = 3 ] || { echo "$got"; false; }
    grep -Eq "^<13>$STAMP in: first line(\\\\n)?$" <<<"${m[0]}"
    grep -Eq "^<13>$STAMP in: second line(\\\\n)?$" <<<"${m[1]}"
    grep -Eq "^<13>$STAMP in: no newline$" <<<"${m[2]}"
}

@test "logger rejects unknown names" {
    ob logger -p foo msg
    expect_run 1 "" $'logger: unknown priority name: foo\n'
    ob logger -p foo.err msg
    expect_run 1 "" $'logger: unknown facility name: foo.err\n'
    ob logger -p user.nosuch msg
    expect_run 1 "" $'logger: unknown priority name: user.nosuch\n'
    ob logger -x
    expect_status 1
    expect_err_has "Usage: logger [-s] [-t TAG] [-p PRIO] [MESSAGE]"
}

@test "dmesg prints the ring buffer without level prefixes; -r keeps them" {
    need_root
    local mark="obproc$$-$RANDOM"
    if [ -w /dev/kmsg ] && printf '<6>%s: kept <3> inside\n' "$mark" >/dev/kmsg 2>/dev/null; then
        ob dmesg
        expect_status 0
        out_matches "^\\[ *[0-9]+\\.[0-9]+\\] $mark: kept <3> inside\$"
        ob dmesg -r
        expect_status 0
        out_matches "^<14>\\[ *[0-9]+\\.[0-9]+\\] $mark: kept <3> inside\$"
        ob dmesg -s 10
        out_matches "$mark"
    else
        ob dmesg -r
        expect_status 0
    fi
    # Whatever is there: no line of the plain output starts with a level.
    ob dmesg
    ! grep -Eq '^<[0-9]+>' <<<"$out"
    [[ "$out" == *$'\n' ]]
    ob dmesg -s x
    expect_run 1 "" $'dmesg: invalid number \'x\'\n'
}

@test "dmesg -c and -n report a refused kernel call" {
    need_root
    command -v gcc >/dev/null || { [ -z "${CI:-}" ] || false; skip "needs gcc"; }
    gcc -O -o "$BATS_TEST_TMPDIR/deny" "$OB_SRC/tests/admin/deny_syscalls.c"
    run "$BATS_TEST_TMPDIR/deny" "$OB_BIN/dmesg" -c
    [ "$status" = 1 ] && [ "$output" = "dmesg: klogctl: Operation not permitted" ]
    run "$BATS_TEST_TMPDIR/deny" "$OB_BIN/dmesg" -n 1
    [ "$status" = 1 ] && [ "$output" = "dmesg: klogctl: Operation not permitted" ]
}
