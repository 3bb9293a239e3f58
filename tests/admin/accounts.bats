#!/usr/bin/env bats
# adduser, deluser, chpasswd and mkpasswd in a private mount namespace with
# the test's own password files; addgroup (a program outside this system)
# is a stand-in that records its arguments. The update of the files under a
# kill and under two writers at once.

load accounts

need_crypt() { ! under_emulation || skip "the MIPS sysroot has no crypt library to hash passwords with"; }
field() { in_ns awk -F: -v u="$2" -v n="$3" '$1 == u { print $n }' "$1"; }

fake_addgroup() {
    mkdir -p "$NS/fakebin"
    printf '#!/bin/sh\necho "$*" >>%s/addgroup.log\n' "$NS" >"$NS/fakebin/addgroup"
    chmod +x "$NS/fakebin/addgroup"
    OB_ENV="PATH=$NS/fakebin:/usr/bin:/bin SHELL=/bin/ash"
}

as_nobody() {
    local outf="$BATS_TEST_TMPDIR/.out" errf="$BATS_TEST_TMPDIR/.err"
    status=0
    in_ns setpriv --reuid 65534 --regid 65534 --clear-groups "$@" </dev/null >"$outf" 2>"$errf" || status=$?
    out=$(cat "$outf")
    err=$(cat "$errf")
}

@test "adduser creates a locked user with its own group, home and skeleton" {
    fake_addgroup
    nob adduser -D zoe
    expect_run 0 "" ""
    # The first uid and gid that are both free.
    [ "$(in_ns grep '^zoe:' /etc/passwd)" = "zoe:x:1:1:Linux User,,,:/home/zoe:/bin/ash" ]
    [ "$(in_ns grep '^zoe:' /etc/shadow)" = "zoe:!:$(($(date +%s) / 86400)):0:99999:7:::" ]
    [ "$(cat "$NS/addgroup.log")" = "--gid 1 -- zoe" ]
    [ "$(in_ns stat -c '%u:%g %a' /home/zoe)" = "1:1 2755" ]
    [ "$(in_ns cat /home/zoe/.skelrc)" = skeleton ]
    [ "$(in_ns stat -c '%u:%g' /home/zoe/.skelrc)" = "1:1" ]
}

@test "adduser with options, into an existing group, without a home" {
    fake_addgroup
    nob adduser -D -H -G bob -s /bin/zsh -g 'Zed Z' -h /srv/zed zed
    expect_run 0 "" ""
    [ "$(in_ns grep '^zed:' /etc/passwd)" = "zed:x:1:1001:Zed Z:/srv/zed:/bin/zsh" ]
    [ "$(cat "$NS/addgroup.log")" = "-- zed bob" ]
    in_ns test ! -e /srv/zed
    # USER GROUP without options only adds the user to the group.
    : >"$NS/addgroup.log"
    nob adduser alice bob
    expect_run 0 "" ""
    [ "$(cat "$NS/addgroup.log")" = "-- alice bob" ]
}

@test "adduser refusals" {
    fake_addgroup
    local before
    before=$(in_ns cat /etc/passwd)
    local row args msg
    while IFS='|' read -r args msg; do
        # shellcheck disable=SC2086
        nob adduser $args
        expect_run 1 "" "adduser: $msg"$'\n' || { echo "args: $args" >&2; return 1; }
    done <<'EOF2'
-D alice|user 'alice' in use
-D -u 0 newbie|uid '0' in use
-D -u 5 newbie|number 5 is not in 0..0 range
-D -S sysuser|no uids left
-D -G nosuchgroup newbie|unknown group nosuchgroup
-D ../etc|invalid user name '../etc'
-D -- -bad|invalid user name '-bad'
-D -g a:b newbie|invalid GECOS 'a:b'
EOF2
    nob adduser -D carol
    expect_run 1 "" "adduser: user 'carol' in use"$'\n'
    [ "$(in_ns cat /etc/passwd)" = "$before" ]
    as_nobody "$OB_BIN/adduser" -D newbie
    [ "$status" = 1 ]
    [ "$err" = "adduser: permission denied (are you root?)" ]
}

@test "adduser without -D sets the password through passwd" {
    need_crypt
    fake_addgroup
    OB_STDIN=$'Yan-pass1\nYan-pass1\n' nob adduser -H yan
    expect_status 0
    expect_out $'Changing password for yan\nNew password: \nRetype password: \n'
    check_hash Yan-pass1 "$(field /etc/shadow yan 2)"
}

@test "deluser removes the entries, with --remove-home the home too" {
    fake_addgroup
    local group
    group=$(in_ns cat /etc/group)
    nob deluser --remove-home alice
    expect_run 0 "" ""
    in_ns grep -q '^alice:' /etc/passwd /etc/shadow && return 1
    in_ns test ! -e /home/alice
    [ "$(in_ns cat /etc/group)" = "$group" ]
    [ "$(in_ns cat /etc/group-)" = "$group" ]
    # bob has no shadow entry; his home stays.
    nob deluser bob
    expect_run 0 "" ""
    in_ns grep -q '^bob:' /etc/passwd && return 1
    in_ns test -d /home/bob
    nob deluser zed
    expect_run 1 "" $'deluser: unknown user zed\n'
    nob deluser
    expect_status 1
    expect_err_has "Usage: deluser"
    as_nobody "$OB_BIN/deluser" carol
    [ "$err" = "deluser: permission denied (are you root?)" ]
    in_ns grep -q '^carol:' /etc/passwd
}

@test "chpasswd sets hashes of each algorithm, or encrypted values as given" {
    need_crypt
    local alg opt prefix
    while IFS='|' read -r opt prefix; do
        # shellcheck disable=SC2086
        OB_STDIN=$'alice:Alice-2\nbob:Bob-2\n' nob chpasswd $opt
        expect_run 0 "" $'chpasswd: password for \'alice\' changed\nchpasswd: password for \'bob\' changed\n'
        local ha hb
        ha=$(field /etc/shadow alice 2)
        hb=$(field /etc/passwd bob 2)
        [[ "$ha" == "$prefix"* && "$hb" == "$prefix"* ]] || { echo "$opt: $ha $hb" >&2; return 1; }
        check_hash Alice-2 "$ha"
        check_hash Bob-2 "$hb"
        [ "$(field /etc/passwd alice 2)" = x ]
    done <<'EOF2'
|$6$
-m|$1$
-c md5|$1$
-c sha256|$5$
-c des|
--crypt-method=sha512|$6$
EOF2
    grep -q "chpasswd: password for 'alice' changed" "$NS/syslog"
    ! grep -q 'Alice-2' "$NS/syslog"
    OB_STDIN=$'alice:$1$given$hash\n' nob chpasswd -e
    expect_status 0
    [ "$(field /etc/shadow alice 2)" = '$1$given$hash' ]
}

@test "chpasswd -R updates the files of another root" {
    in_ns sh -c 'mkdir -p /home/newroot/etc && grep "^alice:" /etc/passwd >/home/newroot/etc/passwd &&
        grep "^alice:" /etc/shadow >/home/newroot/etc/shadow'
    local before
    before=$(in_ns cat /etc/shadow)
    OB_STDIN=$'alice:$1$in$root\n' nob chpasswd -e -R /home/newroot
    expect_run 0 "" $'chpasswd: password for \'alice\' changed\n'
    [ "$(field /home/newroot/etc/shadow alice 2)" = '$1$in$root' ]
    [ "$(in_ns cat /etc/shadow)" = "$before" ]
    nob chpasswd -R /home/nosuchroot
    expect_run 1 "" $'chpasswd: can\'t change root directory to \'/home/nosuchroot\': No such file or directory\n'
}

@test "chpasswd refusals" {
    local before
    before=$(in_ns cat /etc/shadow)
    OB_STDIN=$'alice\n' nob chpasswd
    expect_run 1 "" $'chpasswd: missing new password\n'
    OB_STDIN=$'zed:pw\n' nob chpasswd
    expect_run 1 "" $'chpasswd: unknown user zed\n'
    OB_STDIN=$'alice:x:0:0\n' nob chpasswd -e
    expect_run 1 "" $'chpasswd: invalid encrypted password for alice\n'
    nob chpasswd -e -m
    expect_status 1
    expect_err_has "Usage: chpasswd"
    [ "$(in_ns cat /etc/shadow)" = "$before" ]
    as_nobody "$OB_BIN/chpasswd"
    [ "$err" = "chpasswd: permission denied (are you root?)" ]
}

@test "a kill in the middle of an update leaves the old files and no lock behind" {
    command -v strace >/dev/null || skip "needs strace to stop the writer at a chosen point"
    # A shadow file of several write buffers, so a write happens mid-copy.
    in_ns sh -c 'awk "BEGIN { for (i = 0; i < 3000; i++) printf \"filler%d:*:19000:0:99999:7:::\\n\", i }" >>/etc/shadow'
    local before_s before_p point
    before_s=$(in_ns md5sum /etc/shadow)
    before_p=$(in_ns md5sum /etc/passwd)
    # The writer is held for a while at its first write into the new file,
    # at its fsync and at its rename, and killed there.
    for point in write fsync rename,renameat,renameat2; do
        printf 'alice:$1$killed$x\n' >"$BATS_TEST_TMPDIR/in"
        nsenter -t "$NS_PID" -m -- strace -f -o /dev/null -e "inject=$point:delay_enter=20000000:when=1" \
            "$OB_BIN/chpasswd" -e <"$BATS_TEST_TMPDIR/in" 2>/dev/null &
        local tracer=$! writer="" i
        for ((i = 0; i < 500; i++)); do
            writer=$(pgrep -P "$tracer" || true)
            [ -n "$writer" ] && in_ns test -e /etc/shadow+ && break
            sleep 0.02
        done
        [ -n "$writer" ]
        # Let it reach the held call: the new file is there, the old one whole.
        sleep 0.3
        kill -KILL "$writer"
        wait "$tracer" || true
        [ "$(in_ns md5sum /etc/shadow)" = "$before_s" ] || { echo "after a kill at $point" >&2; return 1; }
        [ "$(in_ns md5sum /etc/passwd)" = "$before_p" ]
    done
    # The next update is not held up by what the killed ones left.
    OB_STDIN=$'alice:$1$after$kill\n' nob chpasswd -e
    expect_status 0
    [ "$(field /etc/shadow alice 2)" = '$1$after$kill' ]
    in_ns test ! -e /etc/shadow+
    [ "$(in_ns sh -c 'wc -l </etc/shadow')" = 3006 ]
}

@test "two updaters at once lose no entry" {
    local i
    for i in $(seq 1 40); do
        printf 'u%d:x:%d:100::/:/bin/false\n' "$i" $((2000 + i))
    done >"$BATS_TEST_TMPDIR/users"
    in_ns sh -c "cat '$BATS_TEST_TMPDIR/users' >>/etc/passwd"
    in_ns sh -c "awk -F: '{ print \$1 \":old:19000:0:99999:7:::\" }' '$BATS_TEST_TMPDIR/users' >>/etc/shadow"
    seq 1 20 | awk '{ printf "u%d:$1$a%d$h\n", $1, $1 }' >"$BATS_TEST_TMPDIR/a"
    seq 21 40 | awk '{ printf "u%d:$1$b%d$h\n", $1, $1 }' >"$BATS_TEST_TMPDIR/b"
    in_ns "$OB_BIN/chpasswd" -e <"$BATS_TEST_TMPDIR/a" 2>"$BATS_TEST_TMPDIR/a.err" &
    local pa=$!
    in_ns "$OB_BIN/chpasswd" -e <"$BATS_TEST_TMPDIR/b" 2>"$BATS_TEST_TMPDIR/b.err" &
    local pb=$!
    wait "$pa"
    wait "$pb"
    for i in $(seq 1 20); do [ "$(field /etc/shadow "u$i" 2)" = "\$1\$a$i\$h" ] || { echo "u$i" >&2; return 1; }; done
    for i in $(seq 21 40); do [ "$(field /etc/shadow "u$i" 2)" = "\$1\$b$i\$h" ] || { echo "u$i" >&2; return 1; }; done
    [ "$(in_ns sh -c 'wc -l </etc/shadow')" = 46 ]
    [ "$(in_ns sh -c 'wc -l </etc/passwd')" = 49 ]
    in_ns grep -q '^alice:' /etc/shadow
}

@test "mkpasswd prints hashes the platform crypt accepts" {
    need_crypt
    ob mkpasswd -m md5 'Pw-1'
    expect_status 0
    [[ "$out" == '$1$'????????'$'* ]]
    check_hash Pw-1 "${out%$'\n'}"
    local m prefix
    while IFS='|' read -r m prefix; do
        ob mkpasswd ${m:+-m $m} 'Pw-1'
        [[ "$out" == "$prefix"* ]] || { echo "$m: $out" >&2; return 1; }
        check_hash Pw-1 "${out%$'\n'}"
    done <<'EOF2'
|$6$
des|
sha256|$5$
SHA512|$6$
EOF2
    ob mkpasswd -m des 'Pw-1' ab
    expect_run 0 "$(python3 -W ignore -c 'import crypt; print(crypt.crypt("Pw-1", "ab"))')"$'\n'
    ob mkpasswd -a md5 -S saltsalt 'Pw-1'
    expect_run 0 "$(hash_of md5 Pw-1)"$'\n'
    OB_STDIN=$'Pw-1\n' ob mkpasswd -m md5 -S saltsalt
    expect_run 0 "$(hash_of md5 Pw-1)"$'\n'
    printf 'Pw-1\n' >pwfile
    "$OB_BIN/mkpasswd" -P 5 -m md5 -S saltsalt 5<pwfile >got
    [ "$(cat got)" = "$(hash_of md5 Pw-1)" ]
    OB_STDIN= ob mkpasswd
    expect_run 0 ""
    ob mkpasswd a b c
    expect_status 1
    expect_err_has "Usage: mkpasswd"
}

@test "--help shows each applet's usage" {
    local a
    for a in adduser deluser chpasswd mkpasswd; do
        ob "$a" --help
        expect_status 0
        expect_err_has $'\n'"Usage: $a"
    done
}
