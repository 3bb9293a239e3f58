#!/usr/bin/env bats
# halt, poweroff and reboot (only inside private pid namespaces, the kernel
# call refused by a seccomp filter or contained by the namespace),
# switch_root and pivot_root (private mount namespaces on tmpfs roots the
# test builds), hwclock and i2cdetect on their error paths.

load procs_helper

setup_file() {
    # deny_syscalls: a seccomp filter that refuses reboot, clock setting
    # and the destructive syslog actions.
    if command -v gcc >/dev/null; then
        gcc -O -o "$BATS_FILE_TMPDIR/deny_syscalls" "$OB_SRC/tests/admin/deny_syscalls.c"
    fi
}

need_deny() {
    [ -x "$BATS_FILE_TMPDIR/deny_syscalls" ] || { [ -z "${CI:-}" ] || false; skip "needs gcc"; }
    D="$BATS_FILE_TMPDIR/deny_syscalls"
}

# Runs a script as pid 1 of a new pid namespace; the script stops at once
# unless it really is pid 1 there, so the power tools can never reach
# this machine's init or kernel.
in_power_ns() {
    in_pidns '[ $$ = 1 ] || exit 99
'"$1"
}

@test "halt, poweroff, reboot: usage texts and -w" {
    local a title
    for a in halt:"Halt the system" poweroff:"Halt and shut off power" reboot:"Reboot the system"; do
        title=${a#*:}
        ob "${a%%:*}" --help
        expect_status 0
        expect_err_has $'\nUsage: '"${a%%:*} [-d DELAY] [-nf]"$'\n\n'"$title"$'\n\n\t-d SEC\tDelay interval\n\t-n\tDo not sync\n\t-f\tForce (don\'t go through init)\n'
    done
    ob reboot -x
    expect_status 1
    expect_err_has "Usage: reboot"
    # -w only "writes the record": nothing is signalled or called.
    ob reboot -w
    expect_run 0 "" ""
    ob halt -d 0 -w
    expect_run 0 "" ""
}

@test "halt, poweroff, reboot signal init: USR1, USR2, TERM" {
    need_pidns
    local a sig
    for a in halt:USR1 poweroff:USR2 reboot:TERM; do
        sig=${a#*:}
        in_power_ns '
trap "echo got USR1" USR1; trap "echo got USR2" USR2; trap "echo got TERM" TERM
$B/'"${a%%:*}"' -n; echo "status=$?"'
        expect_status 0
        [[ "$out" == *"got $sig"* ]] || { echo "${a%%:*}: $out"; false; }
        out_matches '^status=0$'
    done
}

@test "halt -d waits; reboot syncs and signals init, -n skips the sync, -f only asks the kernel" {
    need_pidns
    need_deny
    command -v strace >/dev/null || { [ -z "${CI:-}" ] || false; skip "needs strace"; }
    under_emulation && skip "strace sees the emulator's calls, not the applet's"
    in_power_ns '
strace -f -qq -e trace=sync,kill,reboot -o "$T/force.log" '"$D"' $B/reboot -n -f
trap "" TERM
strace -f -qq -e trace=sync,kill,reboot -o "$T/sync.log" $B/reboot; echo "plain=$?"
strace -f -qq -e trace=sync,kill,reboot -o "$T/nosync.log" $B/reboot -n; echo "nosync=$?"
s=$(date +%s%N); $B/halt -d 1 -n -w; e=$(date +%s%N); echo "delay=$(( (e - s) / 100000000 ))"'
    expect_status 0
    out_matches '^plain=0$'
    grep -q '^[0-9]* *sync()' "$T/sync.log"
    grep -q 'kill(1, SIGTERM)' "$T/sync.log"
    ! grep -q 'sync()' "$T/nosync.log"
    grep -q 'kill(1, SIGTERM)' "$T/nosync.log"
    ! grep -q 'reboot(' "$T/nosync.log"
    out_matches '^delay=1[0-9]$'
    grep -q 'reboot(.*= -1 EPERM' "$T/force.log"
    ! grep -q -e 'sync()' -e 'kill(' "$T/force.log"
}

@test "reboot -f -n: the kernel call fails cleanly when refused" {
    need_pidns
    need_deny
    local a
    for a in halt poweroff reboot; do
        in_power_ns '
'"$D"' $B/'"$a"' -f -n; echo "status=$?"'
        expect_status 0
        out_matches '^status=1$'
        [ "$err" = "$a: Operation not permitted"$'\n' ] || { echo "$err"; false; }
    done
}

@test "reboot -f in a pid namespace ends that namespace's init (HUP for reboot, INT for halt)" {
    need_pidns
    local a
    # The kernel turns the call of a non-initial pid namespace into the end
    # of its pid 1; the guard keeps the call inside the namespace.
    for a in reboot:1 halt:2 poweroff:2; do
        in_power_ns 'exec $B/'"${a%%:*}"' -f -n'
        [ "$status" = $((128 + ${a#*:})) ] || { echo "${a%%:*}: status $status $err"; false; }
    done
}

@test "pivot_root: moves the root inside a private mount namespace" {
    need_root
    mkdir -p "$T/newroot"
    run unshare -m sh -c '
mount --make-rprivate / && mount -t tmpfs obpivot "$1" && mkdir "$1/put_old" && echo here >"$1/marker" || exit 90
"$2/pivot_root" "$1" "$1/put_old" || exit 91
cd / && echo /* && read x </marker && echo "$x" && [ -d /put_old/proc ] && echo "old root below"
' sh "$T/newroot" "$OB_BIN"
    [ "$status" = 0 ] || { echo "$output"; false; }
    [ "${lines[0]}" = "/marker /put_old" ]
    [ "${lines[1]}" = here ]
    [ "${lines[2]}" = "old root below" ]
    # Outside the namespace nothing changed.
    [ ! -e "$T/newroot/marker" ]
    ob pivot_root /
    expect_status 1
    expect_err_has "Usage: pivot_root NEW_ROOT PUT_OLD"
    ob pivot_root "$T/nosuch" "$T/nosuch2"
    expect_run 1 "" $'pivot_root: No such file or directory\n'
}

@test "switch_root: refuses outside pid 1, on the same device, without /init, off tmpfs" {
    ob switch_root "$T" /sbin/init
    expect_status 1
    expect_err_has "Usage: switch_root [-c CONSOLE_DEV] NEW_ROOT NEW_INIT [ARGS]"
    ob switch_root "$T/nosuch" /sbin/init
    expect_run 1 "" "switch_root: can't change directory to '$T/nosuch': No such file or directory"$'\n'
    ob switch_root "$T"
    expect_status 1
    expect_err_has "Usage: switch_root"
    need_pidns
    mkdir -p "$T/new"
    # pid 1 with / and NEW_ROOT on one device: usage.
    in_pidns 'exec $B/switch_root "$T/new" /bin/true'
    expect_status 1
    expect_err_has "Usage: switch_root"
    # pid 1, NEW_ROOT a mount, but / has no /init.
    in_pidns 'mount -t tmpfs obswr "$T/new" && exec $B/switch_root "$T/new" /bin/true'
    expect_run 1 "" "switch_root: '/init' is not a regular file"$'\n'
}

# Builds an initramfs-like root: a tmpfs with /init, old files and a new
# root (another tmpfs) holding read-only views of this system's programs.
SWITCH_SETUP='
set -e
mount --make-rprivate /
# Read-only views of this system'"'"'s programs (and ours) below $1.
bind_system() {
    for d in /usr /bin /lib /lib64 /sbin /etc "$B" "$(dirname "$(readlink -f "$B/sh")")"; do
        [ -e "$d" ] || continue
        if [ -L "$d" ]; then mkdir -p "$1$(dirname "$d")"; ln -sfn "$(readlink "$d")" "$1$d"; continue; fi
        mkdir -p "$1$d"; mount --bind "$d" "$1$d"; mount -o remount,bind,ro "$1$d"
    done
}
r=$T/oldroot
mount -t tmpfs obswold "$r"
mkdir -p "$r/new" "$r/put_old" "$r/data/sub" "$r/proc"
touch "$r/init" "$r/data/a" "$r/data/sub/b"
bind_system "$r"
mount -t tmpfs obswnew "$r/new"
bind_system "$r/new"
mkdir -p "$r/new/oldview" && mount --bind "$r" "$r/new/oldview"
echo newroot >"$r/new/marker"
# The old root must not stay reachable: umount it (it needs a /proc).
cd "$r" && "$B/pivot_root" . put_old && cd / && mount -t proc obswproc /proc && umount -l /put_old
set +e
'

@test "switch_root: empties the old root, moves the new one onto / and runs its init" {
    need_pidns
    mkdir -p "$T/oldroot"
    in_pidns "$SWITCH_SETUP"'
exec $B/switch_root -c /nosuch_console /new /bin/sh -c "
read m </marker; echo \"root: \$m\"
cd /oldview && echo \"left: \$(find . -xdev ! -type d | wc -l)\" && [ -d data/sub ] && [ -d new ] && echo \"folders kept\"
[ -d /usr/bin ] && echo \"programs kept\""'
    expect_status 0
    out_matches '^root: newroot$'
    # No file, link or device is left on the old root; folders stay, and
    # other file systems (the views of the programs) were left alone.
    out_matches '^left: 0$'
    out_matches '^folders kept$'
    out_matches '^programs kept$'
    [[ "$err" == *"switch_root: can't open '/nosuch_console': No such file or directory"* ]]
    # Nothing of it is seen outside.
    [ -z "$(ls -A "$T/oldroot")" ]
}

@test "hwclock: no clock device, a device that is no clock, refused time setting" {
    ob hwclock -f "$T/nosuch"
    expect_run 1 "" "hwclock: can't open '$T/nosuch': No such file or directory"$'\n'
    if [ ! -e /dev/rtc ] && [ ! -e /dev/rtc0 ]; then
        ob hwclock
        expect_run 1 "" $'hwclock: can\'t open \'/dev/misc/rtc\': No such file or directory\n'
    fi
    ob hwclock -f /dev/null -r
    expect_run 1 "" $'hwclock: RTC_RD_TIME: Inappropriate ioctl for device\n'
    ob hwclock --show --utc -f /dev/null
    expect_run 1 "" $'hwclock: RTC_RD_TIME: Inappropriate ioctl for device\n'
    ob hwclock -s -f /dev/null
    expect_run 1 "" $'hwclock: RTC_RD_TIME: Inappropriate ioctl for device\n'
    ob hwclock -w -u -f /dev/null
    expect_run 1 "" $'hwclock: RTC_SET_TIME: Inappropriate ioctl for device\n'
    local bad
    for bad in "-r -w" "-s -t" "-l -u" "-w -s"; do
        # shellcheck disable=SC2086
        ob hwclock $bad -f /dev/null
        expect_status 1
        expect_err_has "Usage: hwclock"
    done
    need_pidns
    need_deny
    # --systz sets only the kernel's zone: refused here, so the machine keeps its own.
    in_pidns "$D"' $B/hwclock --systz; echo "st=$?"; '"$D"' $B/hwclock -t -u; echo "st=$?"'
    out_matches '^st=1$'
    [ "$err" = $'hwclock: settimeofday: Operation not permitted\nhwclock: settimeofday: Operation not permitted\n' ]
}

@test "hwclock: UTC or local time from -u, -l or /etc/adjtime (seen in the time written)" {
    need_root
    command -v strace >/dev/null || { [ -z "${CI:-}" ] || false; skip "needs strace"; }
    under_emulation && skip "strace sees the emulator's calls, not the applet's"
    # The clock value hwclock -w hands to the (refused) RTC_SET_TIME, as
    # minutes of the day, with a private /etc holding the adjtime given.
    run env B="$OB_BIN" unshare -m sh -c '
mount -t tmpfs obhwetc /etc
minutes() { TZ=XST-5:30 strace -e trace=ioctl "$B/hwclock" -w "$@" -f /dev/null 2>&1 |
    sed -nE "s/.*RTC_SET_TIME, \{tm_sec=[0-9]+, tm_min=([0-9]+), tm_hour=([0-9]+),.*/\2 \1/p" | { read h m; echo $((h * 60 + m)); }; }
echo "u $(minutes -u)"; echo "none $(minutes)"
printf "0.0 0 0.0\n0\nUTC\n" >/etc/adjtime; echo "adjutc $(minutes)"; echo "adjl $(minutes -l)"
printf "0.0 0 0.0\n0\nLOCAL\n" >/etc/adjtime; echo "adjlocal $(minutes)"'
    [ "$status" = 0 ] || { echo "$output"; false; }
    local u none adjutc adjl adjlocal
    eval "$(tr ' ' '=' <<<"$output")"
    # Local time is 5:30 ahead of UTC.
    local d
    for d in "$none" "$adjl" "$adjlocal"; do
        [ $(((d - u + 1440) % 1440)) -ge 330 ] && [ $(((d - u + 1440) % 1440)) -le 331 ] || { echo "$output"; false; }
    done
    [ $(((adjutc - u + 1440) % 1440)) -le 1 ] || { echo "$output"; false; }
}

@test "i2cdetect: no buses, no device, a device that is no bus, bad bus numbers" {
    if [ ! -d /sys/class/i2c-dev ]; then
        ob i2cdetect -l
        expect_run 1 "" $'i2cdetect: can\'t open \'/sys/class/i2c-dev\': No such file or directory\n'
    fi
    if [ ! -e /dev/i2c-7 ] && [ ! -e /dev/i2c/7 ]; then
        ob i2cdetect -y 7
        expect_run 1 "" $'i2cdetect: can\'t open \'/dev/i2c/7\': No such file or directory\n'
        ob i2cdetect -F 7
        expect_run 1 "" $'i2cdetect: can\'t open \'/dev/i2c/7\': No such file or directory\n'
    fi
    ob i2cdetect -y 1048576
    expect_run 1 "" $'i2cdetect: number 1048576 is not in 0..1048575 range\n'
    ob i2cdetect -y x
    expect_run 1 "" $'i2cdetect: invalid number \'x\'\n'
    ob i2cdetect
    expect_status 1
    expect_err_has "Usage: i2cdetect -l | -F I2CBUS"
    ob i2cdetect -q -r 0
    expect_status 1
    expect_err_has "Usage: i2cdetect"
    ob i2cdetect 0 1 2 3
    expect_status 1
    expect_err_has "Usage: i2cdetect"
    need_root
    # A bus device that is a plain file, in a private /dev.
    run unshare -m sh -c 'mount -t tmpfs obi2c /dev && touch /dev/i2c-3 && "$1/i2cdetect" -F 3' sh "$OB_BIN"
    [ "$status" = 1 ]
    # The emulator does not pass the I2C calls on at all.
    local why="Inappropriate ioctl for device"
    under_emulation && why="Function not implemented"
    [ "$output" = "i2cdetect: can't get adapter functionality matrix: $why" ]
}
