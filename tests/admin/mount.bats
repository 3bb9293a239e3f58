#!/usr/bin/env bats
# mount and umount inside a private mount namespace (made rprivate, so
# nothing propagates to the machine), on loop devices backed by images the
# test makes: automatic loop set-up with offset and release, type
# detection, a file that holds no file system, /etc/fstab (a fixture bound
# over it inside the namespace) with -a and its filters, bind mounts and
# propagation seen in /proc/self/mountinfo, the read-only fallback on a
# read-only loop device, and umount by device, lazily, with -d and -a.

load ../lib/helper

setup() {
    setup_workdir
    need_root
    command -v unshare >/dev/null || skip "needs unshare (util-linux)"
}

# Cases on loop devices (or watched through strace).
need_loop() {
    if under_emulation; then skip "loop-device ioctls and traced mount calls are not checked through user-mode emulation"; fi
    command -v mkfs.ext2 >/dev/null || peer_missing mkfs.ext2 e2fsprogs
    command -v mkfs.vfat >/dev/null || peer_missing mkfs.vfat dosfstools
}

# Every loop device still backed by one of the test's files is released.
teardown() {
    local f dev
    for f in "$T"/*.img; do
        [ -e "$f" ] || continue
        for dev in $(losetup -j "$f" -O NAME -n 2>/dev/null); do losetup -d "$dev" 2>/dev/null || true; done
    done
}

# in_mntns SCRIPT: sh -c SCRIPT in a new private mount namespace, in $T;
# $M is mount, $U umount; mi DIR prints DIR's mountinfo line from the
# mount point on; src DIR the source mounted there.
in_mntns() {
    local outf="$BATS_TEST_TMPDIR/.ns.out" errf="$BATS_TEST_TMPDIR/.ns.err"
    status=0
    M="$OB_BIN/mount" U="$OB_BIN/umount" T="$T" timeout 120 unshare -m sh -c '
mount --make-rprivate / || exit 99
cd "$T"
mi() { awk -v t="$(readlink -f "$1")" "\$5 == t { for (i = 5; i <= NF; i++) printf \"%s%s\", \$i, (i < NF ? \" \" : \"\\n\") }" /proc/self/mountinfo | tail -n 1; }
src() { awk -v t="$(readlink -f "$1")" "\$2 == t { s = \$1 } END { print s }" /proc/mounts; }
'"$1" </dev/null >"$outf" 2>"$errf" || status=$?
    out=$(cat "$outf"; printf x)
    out=${out%x}
    err=$(cat "$errf"; printf x)
    err=${err%x}
}

make_ext2() { truncate -s 4M "$1" && mkfs.ext2 -q -F "$1" >/dev/null; }

@test "mount: an image gets a loop device of its own (with offset=), freed again at umount; a file without a file system fails" {
    need_loop
    make_ext2 e.img
    { head -c 512 /dev/zero; cat e.img; } >off.img
    truncate -s 1M junk.img
    mkdir m n
    in_mntns '
$M e.img m && echo "mounted=$?"
dev=$(src m); case $dev in /dev/loop*) echo "on a loop device";; esac
sys=/sys/block/${dev#/dev/}/loop
[ "$(cat $sys/backing_file)" = "$T/e.img" ] && echo "backed by the image"
mi m | grep -q " - ext2 $dev rw" && echo "type found: ext2"
touch m/written && echo "writable"
$U m && echo "unmounted=$?"
for i in 1 2 3 4 5 6 7 8 9 10; do [ -e $sys/backing_file ] || break; sleep 0.1; done
[ -e $sys/backing_file ] || echo "loop device released"
$M -o offset=512 -t ext2 off.img n && echo "offset mount=$?"
[ "$(cat /sys/block/$(basename $(src n))/loop/offset)" = 512 ] && echo "starts 512 bytes in"
[ -e n/lost+found ] && echo "file system seen"
$M junk.img m; echo "junk=$?"
$M -o offset=12x e.img m; echo "bad offset=$?"
'
    expect_run 0 "mounted=0
on a loop device
backed by the image
type found: ext2
writable
unmounted=0
loop device released
offset mount=0
starts 512 bytes in
file system seen
junk=255
bad offset=255
" "mount: mounting junk.img on m failed: Invalid argument
mount: bad option 'offset=12x'
"
    # the failed mount gave its loop device back
    [ -z "$(losetup -j junk.img)" ]
}

@test "mount: -t with a list tries each type; an option the table does not know reaches the kernel and fails" {
    need_loop
    make_ext2 e.img
    mkdir m n
    in_mntns '
$M -t vfat,ext2 e.img n && mi n | grep -o " - ext2 /dev/loop[0-9]* rw" | sed "s/[0-9]* rw/N rw/"
$U n
$M -t ext2 -o bogus_option e.img n; echo "bogus=$?"
$M -t ext2 -o noexec,nodev,nosuid,noatime e.img n && mi n | cut -d" " -f2
'
    expect_run 0 " - ext2 /dev/loopN rw
bogus=255
rw,nosuid,nodev,noexec,noatime
" "mount: mounting e.img on n failed: Invalid argument
"
}

@test "mount: a vfat image made by mkfs.vfat, with a type list" {
    need_loop
    truncate -s 4M v.img
    mkfs.vfat v.img >/dev/null
    mkdir m
    in_mntns '$M -t ext2,vfat v.img m && mi m | grep -o " - vfat /dev/loop[0-9]* rw" | sed "s/[0-9]* rw/N rw/"'
    if [[ "$err" == *"No such device"* ]]; then skip "this kernel has no vfat file system"; fi
    expect_run 0 " - vfat /dev/loopN rw
" ""
}

@test "mount -a: the fstab entries that are not mounted, noauto and swap skipped, -t/-O filters, status counts failures" {
    need_loop
    make_ext2 a.img
    make_ext2 b.img
    mkdir ma mb mc md
    cat >fstab <<EOF
# fixture
$T/a.img $T/ma ext2 defaults 0 0
$T/b.img $T/mb ext2 noauto 0 0
none $T/mc tmpfs nodev,size=1m,_netdev 0 0
none swap swap sw 0 0
garbage
$T/a.img $T/md ext2 bogus_option 0 0
EOF
    in_mntns '
mount --bind "$T/fstab" /etc/fstab
$M -a -t tmpfs; echo "tmpfs only=$?"
mi mc | cut -d" " -f1,2,4-
mi ma | grep -q . || echo "ext2 not yet"
$M -a -O no_netdev; echo "all=$?"
mi ma | cut -d" " -f1,2,4-
mi mb | grep -q . || echo "noauto skipped"
$M -a -O no_netdev; echo "again=$?"
$M mb && mi mb | cut -d" " -f1,2,4-
$M nosuch; echo "nosuch=$?"
'
    # the corrupt line and the unknown option are the two failures
    [[ "$out" == "tmpfs only=0
$T/mc rw,nodev,relatime tmpfs none rw,size=1024k
ext2 not yet
all=2
$T/ma rw,relatime ext2 /dev/loop"*" rw
noauto skipped
again=2
$T/mb rw,relatime ext2 /dev/loop"*" rw
nosuch=1
" ]] || { echo "$out"; false; }
    [[ "$err" == *"mount: mounting garbage on  failed: No such file or directory"* ]] || { echo "$err"; false; }
    [[ "$err" == *"mount: mounting $T/a.img on $T/md failed: Invalid argument"* ]] || { echo "$err"; false; }
    [[ "$err" == *"mount: can't find nosuch in /etc/fstab"* ]] || { echo "$err"; false; }
    [[ "$err" != *"$T/ma"* ]]
}

@test "mount: bind mounts (--bind, two directories, rbind) and propagation types in mountinfo" {
    mkdir a b c d e
    touch a/file
    in_mntns '
$M --bind a b && [ -e b/file ] && echo "--bind"
$M a c && [ -e c/file ] && echo "two directories bind"
$M --make-shared b && mi b | grep -o "shared:[0-9]*" | sed "s/[0-9]*$/N/"
$M --make-private b && (mi b | grep -q shared: || echo private)
$M -o make-unbindable c && mi c | grep -o unbindable
$M -t tmpfs none a && $M -o rbind "$T" d 2>/dev/null; [ -d d/a ] && echo rbind
$M --make-rshared / && mi / | grep -q shared: && echo "rshared /"
$M --move b e && [ -e e/file ] && echo moved
'
    expect_run 0 "--bind
two directories bind
shared:N
private
unbindable
rbind
rshared /
moved
" ""
}

@test "mount: a read-only medium is mounted read-only silently, with a warning under loud, and -w fails" {
    need_loop
    make_ext2 ro.img
    dev=$(losetup -r -f --show ro.img)
    mkdir m n
    in_mntns "
\$M $dev m && mi m | cut -d' ' -f2
\$U m
\$M -t ext2 -o loud $dev m && mi m | cut -d' ' -f2
\$U m
\$M -t ext2 -w $dev m; echo \"rw=\$?\"
\$M -t ext2 -o ro ro.img n && \$M -o remount,rw n; echo \"remount rw=\$?\"
"
    losetup -d "$dev"
    expect_run 0 "ro,relatime
ro,relatime
rw=255
remount rw=255
"
    [ "$err" = "mount: $dev is write-protected, mounting read-only
mount: mounting $dev on m failed: Permission denied
mount: mounting ${err##*mount: mounting }" ]
    [[ "$err" == *"on $T/n failed: Permission denied"$'\n' ]] || { echo "$err"; false; }
}

@test "umount: a device unmounts every mount of it, most recent first; -l, -d, -a -t, and failures" {
    need_loop
    make_ext2 u.img
    mkdir m1 m2 m3 busy
    in_mntns '
dev=$(losetup -f --show u.img)
$M $dev m1 && $M $dev m2
$U $dev && echo "by device=$?"
mi m1 | grep -q . || mi m2 | grep -q . || echo "both gone"
$M $dev m3 && $U -d m3 && echo "-d=$?"
losetup -j u.img | grep -q . || echo "loop freed"
$M -t tmpfs none m1 && $M -t tmpfs none m2
( cd m1 && sleep 2 ) & sleep 0.3
$U m1; echo "busy=$?"
$U -l m1 && echo "lazy=$?"
$U -a -t tmpfs 2>/dev/null; mi m2 | grep -q . || echo "-a -t tmpfs done"
$U nowhere; echo "nowhere=$?"
$U; echo "no operand=$?"
wait
'
    [ "$status" -eq 0 ]
    [[ "$out" == "by device=0
both gone
-d=0
loop freed
busy=1
lazy=0
-a -t tmpfs done
nowhere=1
no operand=1
" ]] || { echo "$out"; echo "$err"; false; }
    [[ "$err" == *"umount: can't unmount $T/m1: "*"busy"* ]] || { echo "$err"; false; }
    [[ "$err" == *"umount: can't unmount $T/nowhere: No such file or directory"* || "$err" == *"umount: can't unmount nowhere: No such file or directory"* ]] || { echo "$err"; false; }
}

@test "mount: CIFS and NFS sources become the kernel's option strings; helper programs and the '#' form" {
    need_loop
    need_peer strace strace
    mkdir m bin
    printf '#!/bin/sh\necho "helper $0 $*" >>"%s/helper.log"\n' "$T" >bin/mount.fakefs
    cp bin/mount.fakefs bin/prog
    chmod +x bin/mount.fakefs bin/prog
    # The mount calls of the CIFS and NFS cases are failed by strace before
    # they reach the kernel: only the strings are looked at.
    in_mntns '
tr() { strace -f -qq -s 300 -e trace=mount -e inject=mount:error=ENODEV -o "$T/trace" "$@" 2>/dev/null; echo "status=$?"; grep -o "\"[^\"]*\") = -1" "$T/trace" | sed "s/) = -1//"; }
tr $M -i //127.0.0.1/share/sub/dir m
tr $M -i -o ip=10.1.2.3 //127.0.0.1/share m
tr $M -i -o soft "[::1]:/export" m
tr $M -i 127.0.0.1:/x m
PATH="$T/bin:$PATH" $M -t fakefs -o size=1,ro src m; echo "helper=$?"
PATH="$T/bin:$PATH" $M -i -t fakefs src m 2>/dev/null; echo "no helper=$?"
$M "$T/bin/prog#one#two" m; echo "hash form=$?"
'
    expect_run 0 'status=255
"unc=\\\\127.0.0.1\\share,prefixpath=sub/dir,ip=127.0.0.1"
status=255
"ip=10.1.2.3,unc=\\\\127.0.0.1\\share"
status=255
"soft,addr=::1"
status=255
"addr=127.0.0.1"
helper=0
no helper=255
hash form=0
'
    [ "$(cat helper.log)" = "helper $T/bin/mount.fakefs src m -o size=1
helper $T/bin/prog one two m" ]
}
