#!/usr/bin/env bats
# Small system applets: chown chgrp chmod chroot clear reset df du env fsync
# sync id mkfifo mknod sleep usleep uname. Compared with GNU coreutils where
# they agree.

load ../lib/helper

# Runs a command as the unprivileged user nobody (root only).
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

@test "--help shows each applet's usage" {
    local a
    for a in chown chgrp chmod chroot clear reset df du env fsync sync id mkfifo mknod sleep usleep uname; do
        ob "$a" --help
        expect_status 0
        expect_err_has $'\n'"Usage: $a"
    done
}

@test "chown and chgrp set owner and group; chgrp G is chown :G" {
    need_root
    touch f g h
    ob chown 1234:2345 f
    expect_run 0 "" ""
    [ "$(stat -c %u:%g f)" = 1234:2345 ]
    ob chown 4321 f
    [ "$(stat -c %u:%g f)" = 4321:2345 ]
    ob chown :77 f
    [ "$(stat -c %u:%g f)" = 4321:77 ]
    ob chown daemon: g
    [ "$(stat -c %U:%G g)" = "daemon:$(id -gn daemon)" ]
    ob chown root.daemon h
    [ "$(stat -c %U:%G h)" = root:daemon ]
    ob chgrp daemon f
    expect_run 0 "" ""
    [ "$(stat -c %u:%G f)" = 4321:daemon ]
    ob chgrp -R 0 f
    [ "$(stat -c %u:%g f)" = 4321:0 ]
}

@test "chown with an unknown user fails before touching any file" {
    need_root
    mkdir -p tree/sub
    touch tree/sub/x
    ob chown -R no_such_user_x tree
    expect_run 1 "" $'chown: unknown user/group no_such_user_x\n'
    ob chgrp no_such_group_x tree
    expect_run 1 "" $'chgrp: unknown user/group :no_such_group_x\n'
    [ "$(stat -c %u tree/sub/x)" = 0 ]
    ob chown 1 missing tree/sub/x
    expect_run 1 "" $'chown: missing: No such file or directory\n'
    [ "$(stat -c %u tree/sub/x)" = 1 ]
    ob chown root
    expect_status 1
    expect_err_has "Usage: chown"
}

@test "chown -R changes links inside the tree themselves, never their targets" {
    need_root
    mkdir -p tree/sub outside
    touch tree/sub/file outside/secret
    ln -s ../../outside/secret tree/sub/to_secret
    ln -s ../outside tree/to_outside_dir
    ob chown -R 1234:2345 tree
    expect_run 0 "" ""
    [ "$(stat -c %u:%g outside/secret)" = 0:0 ]
    [ "$(stat -c %u:%g outside)" = 0:0 ]
    [ "$(stat -c %u:%g tree/sub/to_secret)" = 1234:2345 ]
    [ "$(stat -c %u:%g tree/to_outside_dir)" = 1234:2345 ]
    [ "$(stat -c %u:%g tree/sub/file)" = 1234:2345 ]
    [ "$(stat -c %u:%g tree)" = 1234:2345 ]
    ob chgrp -R 77 tree
    [ "$(stat -c %g outside/secret)" = 0 ] && [ "$(stat -c %g tree/sub/to_secret)" = 77 ]
}

@test "chown: a link named on the command line is followed unless -h" {
    need_root
    touch target
    ln -s target lnk
    ob chown 1234 lnk
    [ "$(stat -c %u target)" = 1234 ] && [ "$(stat -c %u lnk)" = 0 ]
    ob chown -h 4321 lnk
    [ "$(stat -c %u target)" = 1234 ] && [ "$(stat -c %u lnk)" = 4321 ]
}

@test "chmod applies octal and symbolic modes like GNU chmod" {
    local cases=("755" "0644" "u+x,g-w" "a=r" "g=u" "o=g" "+x" "u+s" "go-rwx" "a+X" "u=rwx,go=" "=rw" "ug+rw,o-r")
    local c
    touch f g
    for c in "${cases[@]}"; do
        chmod 0640 f g
        ob chmod "$c" f
        expect_run 0 "" ""
        /usr/bin/chmod "$c" g
        [ "$(stat -c %a f)" = "$(stat -c %a g)" ] || { echo "mode $c: $(stat -c %a f) vs $(stat -c %a g)"; false; }
    done
    mkdir d
    chmod 700 d
    ob chmod a+X d f
    [ "$(stat -c %a d)" = 711 ]
}

@test "chmod -w FILE takes -w as the mode; bad modes are refused" {
    touch f g
    chmod 666 f g
    ob chmod -w f
    expect_run 0 "" ""
    # Without a class letter the umask limits the bits, as in GNU chmod.
    /usr/bin/chmod -w g 2>/dev/null || true
    [ "$(stat -c %a f)" = "$(stat -c %a g)" ]
    (umask 0 && "$OB_BIN/chmod" -w f)
    [ "$(stat -c %a f)" = 444 ]
    ob chmod -R -x,u+w f
    [ "$(stat -c %a f)" = 644 ]
    ob chmod u+q f
    expect_run 1 "" $'chmod: invalid mode \'u+q\'\n'
    ob chmod 10000 f
    expect_run 1 "" $'chmod: invalid mode \'10000\'\n'
    [ "$(stat -c %a f)" = 644 ]
    ob chmod 600
    expect_status 1
    expect_err_has "Usage: chmod"
}

@test "chmod -R leaves links inside the tree alone and keeps going past failures" {
    mkdir -p tree/sub
    touch tree/sub/file outside
    chmod 600 outside
    ln -s ../../outside tree/sub/lnk
    ob chmod -R 755 tree missing
    expect_run 1 "" $'chmod: missing: No such file or directory\n'
    [ "$(stat -c %a outside)" = 600 ]
    [ "$(stat -c %a tree/sub/file)" = 755 ]
    # A link named on the command line is followed.
    ln -s outside top_link
    ob chmod 640 top_link
    [ "$(stat -c %a outside)" = 640 ]
}

@test "chmod -R goes on past an unreadable directory" {
    need_root
    mkdir -p tree/a tree/locked/inner tree/z
    touch tree/a/f tree/z/f tree/locked/inner/f
    chmod 0 tree/locked
    chmod 755 "$T"
    chown -R nobody tree
    status=0
    as_nobody "$OB_BIN/chmod" -R g+w tree 2>err || status=$?
    [ "$status" -eq 1 ]
    grep -q "chmod: tree/locked: Permission denied" err
    [ "$(stat -c %a tree/a/f)" = 664 ] && [ "$(stat -c %a tree/z/f)" = 664 ]
    [ "$(stat -c %a tree/locked)" = 20 ]
}

# A minimal root directory holding a copy of omnibin and of GNU echo with
# their libraries.
make_root() {
    local root=$1 bin lib
    mkdir -p "$root/bin"
    cp "$OMNIBIN" "$root/bin/omnibin"
    cp /bin/echo "$root/bin/echo"
    for bin in "$OMNIBIN" /bin/echo; do
        for lib in $(ldd "$bin" | grep -o '/[^ ]*'); do
            mkdir -p "$root$(dirname "$lib")"
            cp -n "$lib" "$root$lib"
        done
    done
    ln -s omnibin "$root/bin/pwd"
}

@test "chroot runs a command, or the shell with -i, inside the new root" {
    need_root
    make_root root
    # A sanitizer build cannot run without /proc, which the new root lacks;
    # an emulated build needs its loader, which lies outside the new root.
    if [ "${OB_SANITIZE:-0}" != 1 ] && ! under_emulation; then
        ob chroot root /bin/pwd
        expect_run 0 $'/\n' ""
    fi
    ob chroot root /bin/echo one two
    expect_run 0 $'one two\n' ""
    OB_ENV="SHELL=/bin/echo" ob chroot root
    expect_run 0 $'-i\n' ""
    ob chroot root /bin/nothing
    expect_status 127
    ob chroot missing_root /bin/pwd
    expect_run 1 "" $'chroot: can\'t change root directory to \'missing_root\': No such file or directory\n'
    ob chroot
    expect_status 1
    expect_err_has "Usage: chroot"
}

@test "clear writes its escape sequence; reset does nothing without a terminal" {
    ob clear
    expect_run 0 $'\033[H\033[J' ""
    status=0
    "$OB_BIN/clear" >/dev/full || status=$?
    [ "$status" -eq 1 ]
    ob reset
    expect_run 0 "" ""
}

@test "reset on a terminal prints its sequence and runs stty sane" {
    need_peer script bsdutils
    run timeout 10 script -qec "'$OB_BIN/reset'; stty -a" /dev/null
    [ "$status" -eq 0 ]
    [[ "$output" == *$'\033c\033(B\033[m\033[J\033[?25h'* ]]
    [[ "$output" == *" icanon "* ]]
}

@test "df prints the header and the filesystem of each operand" {
    ob df /
    expect_status 0
    local first=${out%%$'\n'*}
    [ "$first" = "Filesystem           1K-blocks      Used Available Use% Mounted on" ]
    # Sizes agree with GNU df (the total cannot change between the runs).
    local ours gnu
    ours=$(printf '%s' "$out" | tail -1 | awk '{print $(NF-4), $NF}')
    gnu=$(df -k / | tail -1 | awk '{print $(NF-4), $NF}')
    [ "$ours" = "$gnu" ]
    ob df -P /
    [ "${out%%$'\n'*}" = "Filesystem           1024-blocks    Used Available Capacity Mounted on" ]
    ob df -m /
    [ "${out%%$'\n'*}" = "Filesystem           1M-blocks      Used Available Use% Mounted on" ]
    ob df -h /
    [ "${out%%$'\n'*}" = "Filesystem                Size      Used Available Use% Mounted on" ]
    OB_ENV="POSIXLY_CORRECT=1" ob df /
    [ "${out%%$'\n'*}" = "Filesystem           512-blocks     Used Available Use% Mounted on" ]
    ob df -T /
    [ "${out%%$'\n'*}" = "Filesystem           Type       1K-blocks      Used Available Use% Mounted on" ]
    local type
    type=$(printf '%s' "$out" | tail -1 | awk '{print $2}')
    awk -v t="$type" '$2 == "/" && $3 == t { found = 1 } END { exit !found }' /proc/mounts
    ob df -t no_such_type /
    expect_run 0 "Filesystem           1K-blocks      Used Available Use% Mounted on"$'\n' ""
    ob df missing /
    expect_status 1
    expect_err $'df: missing: can\'t find mount point\n'
    # Of -k and -m the later wins.
    ob df -k -m /
    [ "${out%%$'\n'*}" = "Filesystem           1M-blocks      Used Available Use% Mounted on" ]
    ob df -m -k /
    [ "${out%%$'\n'*}" = "Filesystem           1K-blocks      Used Available Use% Mounted on" ]
}

@test "df without operands lists mounts with blocks, skipping empty ones" {
    ob df
    expect_status 0
    # Pseudo filesystems such as proc report 0 blocks.
    ! printf '%s\n' "$out" | grep -q ' /proc$'
    printf '%s\n' "$out" | grep -q ' /$'
}

@test "df moves the numbers of a long device name to the next line unless -P" {
    need_root
    mkdir mnt
    run unshare -m sh -c "mount -t tmpfs -o size=1m a_very_long_device_name_xyz '$T/mnt' &&
        '$OB_BIN/df' '$T/mnt' && '$OB_BIN/df' -P '$T/mnt' && '$OB_BIN/df' -t tmpfs | grep -c a_very_long"
    [ "$status" -eq 0 ]
    [ "${lines[1]}" = "a_very_long_device_name_xyz" ]
    [[ "${lines[2]}" =~ ^\ {20}\ +1024\ +0\ +1024\ +0%\ $T/mnt$ ]] || { echo "${lines[2]}"; false; }
    [[ "${lines[4]}" =~ ^a_very_long_device_name_xyz\ +1024\ +0\ +1024\ +0%\ $T/mnt$ ]] || { echo "${lines[4]}"; false; }
    [ "${lines[5]}" = 1 ]
}

# A tree with a hard link pair, a sparse file and a subdirectory.
make_du_tree() {
    mkdir -p tree/sub/deeper
    head -c 20000 /dev/urandom >tree/a
    ln tree/a tree/sub/a_again
    head -c 5000 /dev/urandom >tree/sub/deeper/b
    truncate -s 10M tree/sparse
}

@test "du sizes agree with GNU du" {
    make_du_tree
    local args
    for args in "" "-s" "-a" "-l" "-c" "-b" "-d 1" "-a -d 1" "-s -l" "-c -s tree/sub"; do
        # shellcheck disable=SC2086
        ob du $args tree
        expect_status 0
        # shellcheck disable=SC2086
        [ "$out" = "$(du $args tree)"$'\n' ] || { _show "du $args"; du $args tree; false; }
    done
}

@test "du -h, -k and the display unit" {
    make_du_tree
    ob du -s -k tree/sub/deeper/b
    expect_run 0 "8"$'\t'"tree/sub/deeper/b"$'\n'
    OB_ENV="POSIXLY_CORRECT=1" ob du -s tree/sub/deeper/b
    expect_run 0 "16"$'\t'"tree/sub/deeper/b"$'\n'
    ob du -h -s tree/sub/deeper/b
    expect_run 0 "8.0K"$'\t'"tree/sub/deeper/b"$'\n'
    ob du -h -k tree/sub/deeper
    expect_run 0 "$(du -k tree/sub/deeper)"$'\n'
    # Megabytes are rounded as every other size, so a small tree shows 0.
    ob du -m -s tree/sub/deeper
    expect_run 0 "0"$'\t'"tree/sub/deeper"$'\n'
    head -c 3145728 /dev/zero >tree/three_mib
    ob du -m -s tree
    expect_run 0 "3"$'\t'"tree"$'\n'
    # Of -s and -d the later wins.
    ob du -s -d 1 tree
    expect_run 0 "$(du -d 1 tree)"$'\n'
    ob du -d 1 -s tree
    expect_run 0 "$(du -s tree)"$'\n'
}

@test "du -H follows links named on the command line only; -L follows all" {
    mkdir -p real/inner other
    head -c 40000 /dev/urandom >other/big
    head -c 4000 /dev/urandom >real/inner/small
    ln -s ../other real/to_other
    ln -s real top
    local args
    for args in "-s" "-s -H" "-s -L" "-H" "-L"; do
        # shellcheck disable=SC2086
        ob du $args top
        # shellcheck disable=SC2086
        [ "$out" = "$(du $args top)"$'\n' ] || { _show "du $args top"; du $args top; false; }
    done
    # -H must not reach other/big through real/to_other.
    ob du -s -H top
    local h=${out%%$'\t'*}
    ob du -s -L top
    local l=${out%%$'\t'*}
    [ "$l" -ge $((h + 39)) ]
    # Without operands -H follows nothing.
    cd top
    ob du -H -s
    [ "$out" = "$(du -s -P)"$'\n' ]
}

@test "du -x skips what is mounted below the operand, like GNU du -x" {
    need_root
    mkdir -p tree/mnt tree/plain
    head -c 8000 /dev/urandom >tree/plain/f
    run unshare -m sh -c "mount -t tmpfs -o size=4m none '$T/tree/mnt' &&
        head -c 100000 /dev/urandom >'$T/tree/mnt/big' && cd '$T' &&
        '$OB_BIN/du' -x tree >ours_x && du -x tree >gnu_x && '$OB_BIN/du' -s tree >ours_s && du -s tree >gnu_s"
    [ "$status" -eq 0 ]
    cmp ours_x gnu_x
    ! grep -q tree/mnt ours_x
    cmp ours_s gnu_s
    [ "$(cut -f1 ours_s)" -gt "$(tail -1 ours_x | cut -f1)" ]
}

@test "du keeps going past entries it cannot read" {
    mkdir -p tree/sub
    head -c 8000 /dev/urandom >tree/sub/f
    ln -s nowhere tree/dangling
    ob du -L tree missing
    expect_status 1
    expect_err $'du: tree/dangling: No such file or directory\ndu: missing: No such file or directory\n'
    expect_out "$(du tree/sub)"$'\n'"$(du -s tree)"$'\n'
}

@test "du reports an unreadable directory and still counts the rest" {
    need_root
    mkdir -p tree/locked tree/open
    head -c 8000 /dev/urandom >tree/open/f
    chmod 0 tree/locked
    chmod 755 "$T"
    status=0
    as_nobody "$OB_BIN/du" -s tree >out 2>err || status=$?
    [ "$status" -eq 1 ]
    [ "$(cat err)" = "du: can't open 'tree/locked': Permission denied" ]
    [ "$(cut -f1 out)" -ge 8 ]
}

@test "env sets, unsets and clears the environment for a command" {
    ob env -i A=1 "$OB_BIN/env"
    expect_run 0 $'A=1\n' ""
    ob env - B=2 C=3 "$OB_BIN/env"
    # qemu user-mode emulation hands a new program its environment in
    # reverse order; compare the set.
    out="$(printf '%s' "$out" | sort)"$'\n'
    expect_run 0 $'B=2\nC=3\n' ""
    OB_ENV="X1=a X2=b" ob env -u X1 --unset=X2 "$OB_BIN/env"
    [[ $'\n'"$out" != *$'\nX1='* && $'\n'"$out" != *$'\nX2='* ]]
    OB_ENV="ZZ=9" ob env
    [[ "$out" == *$'\nZZ=9\n'* || "$out" == ZZ=9$'\n'* ]]
    [ "$("$OB_BIN/env" -i -0 A=1 B=2 | tr '\0' '|')" = "A=1|B=2|" ]
    ob env -i A=1 B=2
    expect_run 0 $'A=1\nB=2\n'
    ob env no_such_command_x
    expect_run 127 "" $'env: can\'t execute \'no_such_command_x\': No such file or directory\n'
    touch plain
    ob env ./plain
    expect_status 126
    # Options end at the first operand: -i after a command belongs to it.
    ob env -i "$OB_BIN/env" -i Q=1
    expect_run 0 $'Q=1\n'
}

@test "fsync and sync" {
    echo data >f
    ob fsync f
    expect_run 0 "" ""
    ob fsync -d f missing f
    expect_run 1 "" $'fsync: can\'t open \'missing\': No such file or directory\n'
    ob fsync
    expect_status 1
    ob sync
    expect_run 0 "" ""
}

@test "id agrees with GNU id" {
    local args
    for args in "" "-u" "-g" "-G" "-un" "-gn" "-Gn" "-ur" "-gr" "root" "-G root" "-un 0" "-Gn daemon" "daemon"; do
        local want
        # shellcheck disable=SC2086
        want=$(id $args)
        # shellcheck disable=SC2086
        ob id $args
        if [ -z "$args" ] && [[ "$out" != *groups=* ]]; then
            # This process may have no supplementary groups; GNU adds the
            # effective group then.
            want=${want% groups=*}
        fi
        [ "$out" = "$want"$'\n' ] || { _show "id $args: $want"; false; }
    done
}

@test "id options, unknown users and ids without names" {
    ob id -r
    expect_status 1
    expect_err_has "Usage: id"
    ob id -n
    expect_status 1
    ob id -u -g
    expect_status 1
    ob id no_such_user_x
    expect_run 1 "" $'id: unknown user no_such_user_x\n'
    need_root
    run setpriv --reuid=4321 --regid=4322 --clear-groups "$OB_BIN/id"
    [ "$status" -eq 0 ] && [ "$output" = "uid=4321 gid=4322" ]
    run setpriv --reuid=4321 --regid=4322 --clear-groups "$OB_BIN/id" -un
    [ "$status" -eq 1 ] && [ "$output" = "4321" ]
    # (A sanitizer build cannot read its own /proc entries with differing ids.)
    if [ "${OB_SANITIZE:-0}" != 1 ]; then
        run setpriv --euid=4321 --egid=4322 --clear-groups "$OB_BIN/id"
        [ "$output" = "uid=0(root) gid=0(root) euid=4321 egid=4322" ]
    fi
    run setpriv --egid=4322 --groups=0,7 "$OB_BIN/id" -G
    [ "$output" = "0 4322 7" ]
}

@test "mkfifo creates named pipes with the given mode" {
    ob mkfifo p1 p2
    expect_run 0 "" ""
    [ -p p1 ] && [ -p p2 ]
    [ "$(stat -c %a p1)" = "$(printf '%o' $((0666 & ~$(umask))))" ]
    ob mkfifo -m 0604 p3
    [ "$(stat -c %a p3)" = 604 ]
    ob mkfifo -m a=rw,u+x p4
    [ "$(stat -c %a p4)" = 766 ]
    ob mkfifo p1 p5
    expect_run 1 "" $'mkfifo: p1: File exists\n'
    [ -p p5 ]
    ob mkfifo -m bogus p6
    expect_run 1 "" $'mkfifo: invalid mode \'bogus\'\n'
    [ ! -e p6 ]
    ob mkfifo
    expect_status 1
    expect_err_has "Usage: mkfifo"
}

@test "mknod creates devices and pipes; bad operands print the usage" {
    ob mknod p1 p
    expect_run 0 "" ""
    [ -p p1 ]
    ob mknod p2 p 1 2
    expect_status 1
    expect_err_has "Usage: mknod"
    ob mknod x q 1 2
    expect_err_has "Usage: mknod"
    ob mknod x c 1
    expect_err_has "Usage: mknod"
    ob mknod x c 1 2 3
    expect_err_has "Usage: mknod"
    ob mknod x c 4096 0
    expect_run 1 "" $'mknod: number 4096 is not in 0..4095 range\n'
    ob mknod x b 1 1048576
    expect_run 1 "" $'mknod: number 1048576 is not in 0..1048575 range\n'
    ob mknod p1 p
    expect_run 1 "" $'mknod: p1: File exists\n'
    need_root
    ob mknod -m 600 c1 c 1 3
    expect_run 0 "" ""
    [ "$(stat -c '%F %t %T %a' c1)" = "character special file 1 3 600" ]
    # qemu rejects the largest device number of a 32-bit target's mknod.
    if ! under_emulation; then
        ob mknod u1 u 4095 1048575
        [ "$(stat -c '%F %Hr %Lr' u1)" = "character special file 4095 1048575" ]
    fi
    ob mknod b1 b 7 300
    [ "$(stat -c '%F %Hr %Lr' b1)" = "block special file 7 300" ]
}

@test "sleep and usleep check their operands" {
    ob sleep 0
    expect_run 0 "" ""
    ob sleep 0 0s 0m 0h 0d
    expect_run 0 "" ""
    ob sleep 1x
    expect_run 1 "" $'sleep: invalid number \'1x\'\n'
    ob sleep
    expect_status 1
    expect_err_has "Usage: sleep"
    ob usleep 1
    expect_run 0 "" ""
    ob usleep 5k
    expect_run 1 "" $'usleep: invalid number \'5k\'\n'
    ob usleep
    expect_err_has "Usage: usleep"
    # An endless sleep is still sleeping when the bound runs out.
    local a
    for a in inf INFINITY; do
        status=0
        timeout 0.3 "$OB_BIN/sleep" "$a" || status=$?
        [ "$status" -eq 124 ]
    done
    status=0
    timeout 0.3 "$OB_BIN/sleep" 1m 30 || status=$?
    [ "$status" -eq 124 ]
}

@test "uname prints the fields GNU uname prints" {
    local args
    local list=("" "-s" "-n" "-r" "-v" "-m" "-o" "-snrvm" "-m -s" "--kernel-name --machine" "--release")
    # Under emulation the machine is the emulated one, not the host's.
    under_emulation && list=("" "-s" "-n" "-r" "-v" "-o" "--release")
    for args in "${list[@]}"; do
        # shellcheck disable=SC2086
        ob uname $args
        # shellcheck disable=SC2086
        [ "$out" = "$(uname $args)"$'\n' ] || { _show "uname $args"; false; }
    done
    local machine
    machine=$(uname -m)
    under_emulation && machine=${OB_TARGET%el}
    ob uname -a
    expect_run 0 "$(uname -s -n -r -v) $machine GNU/Linux"$'\n'
    ob uname --all
    expect_run 0 "$(uname -s -n -r -v) $machine GNU/Linux"$'\n'
    ob uname -p
    expect_run 0 $'unknown\n'
    ob uname -i -o
    expect_run 0 $'unknown GNU/Linux\n'
    ob uname extra
    expect_status 1
    expect_err_has "Usage: uname"
}
