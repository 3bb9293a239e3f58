#!/usr/bin/env bats
# mkswap's header on files the test makes (byte order of the build's own
# processor), and swapon/swapoff on a loop device backed by such a file:
# priority and discard flags, -e, -a from a fixture fstab bound over
# /etc/fstab in a private mount namespace. The swap area is turned off
# and its loop device released at the end, even on failure.

load ../lib/helper

teardown() {
    local dev
    if [ -e "$T/sw.img" ]; then
        for dev in $(losetup -j "$T/sw.img" -O NAME -n 2>/dev/null); do
            swapoff "$dev" 2>/dev/null || true
            losetup -d "$dev" 2>/dev/null || true
        done
    fi
}

# u32 FILE OFFSET: the 32-bit integer at OFFSET in the build's byte order.
u32() {
    local e=little
    case "${OB_TARGET:-native}" in mips) e=big ;; esac
    od -A n -t u4 --endian=$e -j "$2" -N 4 "$1" | tr -d ' '
}

@test "mkswap: the version-1 header, its label cut at 15 characters, KBYTES, too small and too big" {
    truncate -s 1M s.img
    ob mkswap -L abcdefghijklmnopqrstuvwxyz s.img
    page=$(getconf PAGESIZE)
    expect_run 0 "Setting up swapspace version 1, size = $((1048576 - page)) bytes
" ""
    [ "$(u32 s.img 1024)" = 1 ]
    [ "$(u32 s.img 1028)" = $(((1048576 - page) / page)) ]
    [ "$(u32 s.img 1032)" = 0 ]
    [ "$(dd if=s.img bs=1 skip=1052 count=16 2>/dev/null | od -A n -c | tr -s ' ')" = " a b c d e f g h i j k l m n o \\0" ]
    [ "$(dd if=s.img bs=1 skip=$((page - 10)) count=10 2>/dev/null)" = SWAPSPACE2 ]
    [ -z "$(head -c 1024 s.img | tr -d '\0')" ]
    [ -z "$(dd if=s.img bs=1 skip=1068 count=$((1540 - 1068)) 2>/dev/null | tr -d '\0')" ]
    # KBYTES sets the size, growing the file
    : >k.img
    ob mkswap k.img 64
    expect_run 0 "Setting up swapspace version 1, size = $((65536 - page)) bytes
" ""
    [ "$(stat -c %s k.img)" = 65536 ]
    truncate -s 8K small.img
    ob mkswap small.img
    expect_run 1 "" "mkswap: image is too small
"
    ob mkswap k.img 9007199254740991
    expect_run 1 "" "mkswap: image size is too big
"
    ob mkswap nonexistent.img
    expect_status 1
    expect_err_has "nonexistent.img"
    ob mkswap
    expect_status 1
    expect_err_has "Usage: mkswap [-L LBL] BLOCKDEV [KBYTES]"
}

@test "swapon/swapoff: a loop-backed swap file with priority and discard, -e, -a from fstab; turned off again" {
    need_root
    command -v unshare >/dev/null || skip "needs unshare (util-linux)"
    if under_emulation; then skip "swap and loop-device calls are not checked through user-mode emulation"; fi
    truncate -s 8M sw.img
    ob mkswap sw.img
    expect_status 0
    dev=$(losetup -f --show sw.img)
    need_peer strace strace
    status=0
    strace -qq -e trace=swapon -o "$T/trace" "$OB_BIN/swapon" -p 40000 -d=once "$dev" 2>err || status=$?
    if [ "$status" -ne 0 ]; then skip "the kernel refuses swap here: $(cat err)"; fi
    grep -q 'SWAP_FLAG_PREFER|SWAP_FLAG_DISCARD|SWAP_FLAG_DISCARD_ONCE|32767' "$T/trace" || { cat "$T/trace"; false; }
    line=$(grep "^$dev " /proc/swaps)
    ob swapoff "$dev"
    expect_run 0 "" ""
    [ "$(echo "$line" | awk '{print $5}')" = 32767 ] || { echo "$line"; false; }
    ! grep -q "^$dev " /proc/swaps
    ob swapoff "$dev"
    expect_status 1
    expect_err_has "swapoff: $dev: "
    ob swapon -e "$T/missing"
    expect_run 0 "" ""
    ob swapon "$T/missing"
    expect_run 1 "" "swapon: $T/missing: No such file or directory
"
    printf '%s none swap pri=7,discard 0 0\n%s none swap noauto 0 0\n' "$dev" "$T/other" >fstab
    status=0
    SWON="$OB_BIN/swapon" SWOFF="$OB_BIN/swapoff" timeout 60 unshare -m sh -c "
mount --make-rprivate /
mount --bind '$T/fstab' /etc/fstab
\$SWON -a; echo \"on=\$?\"
\$SWON -a; echo \"again=\$?\"
grep '^$dev ' /proc/swaps | awk '{print \$5}'
" >ns.out 2>&1 || status=$?
    ob swapoff "$dev"
    [ "$status" -eq 0 ]
    [ "$(cat ns.out)" = "on=0
again=0
7" ] || { cat ns.out; false; }
    expect_run 0 "" ""
    for args in "" "-p"; do
        ob swapon $args
        expect_status 1
    done
    ob swapoff
    expect_status 1
    expect_err_has "Usage: swapoff [-a] [DEVICE]"
}
