#!/usr/bin/env bats
# Small file applets: basename dirname pwd readlink cat tee cmp touch mktemp
# rmdir which yes. Compared with GNU coreutils/diffutils where they agree.

load ../lib/helper

# Runs the same arguments through ours and through the GNU program.
same_as_gnu() {
    local gnu=$1
    shift
    local want
    want=$("/usr/bin/$gnu" "$@" 2>/dev/null; printf 'x%s' "$?")
    ob "$gnu" "$@"
    [ "${out}x$status" = "$want" ] || { _show "differs from GNU $gnu $*: $want"; return 1; }
}

@test "--help shows each applet's usage" {
    local a
    for a in basename dirname pwd readlink cat tee cmp touch mktemp rmdir which yes; do
        ob "$a" --help
        expect_status 0
        expect_err_has $'\n'"Usage: $a"
    done
    ob cat --help
    expect_err_has $'Usage: cat [FILE]...\n\nPrint FILEs to stdout\n'
}

@test "basename and dirname agree with GNU" {
    local cases=("/usr/lib/" "file.c .c" ".c .c" "/" "//" "a/b//" "lib" "a/b.tar.gz .gz" "x/.c .c")
    local c
    for c in "${cases[@]}"; do
        # shellcheck disable=SC2086
        same_as_gnu basename $c
    done
    same_as_gnu basename -s .c a.c b.c dir/c.c
    same_as_gnu basename -a x/y z/w/
    same_as_gnu basename ""
    for c in /a/b/ a / a/b "" .. /usr//lib//; do
        same_as_gnu dirname "$c"
    done
    ob dirname -- /a/b
    expect_run 0 $'/a\n'
    ob basename a b c
    expect_status 1
    expect_err_has "Usage: basename"
    ob dirname a b
    expect_status 1
}

@test "pwd prints the physical working directory" {
    mkdir -p real/deep
    ln -s real/deep link
    cd link
    ob pwd
    expect_run 0 "$T/real/deep"$'\n' ""
}

@test "readlink prints targets; without -v failures are silent" {
    ln -s some/where lnk
    echo x >file
    ob readlink lnk
    expect_run 0 $'some/where\n' ""
    ob readlink -n lnk
    expect_run 0 "some/where" ""
    ob readlink file
    expect_run 1 "" ""
    ob readlink -v file
    expect_run 1 "" $'readlink: file: cannot read link: not a symlink\n'
    ob readlink -v missing
    expect_run 1 "" $'readlink: missing: cannot read link: No such file or directory\n'
    ob readlink a b
    expect_status 1
}

@test "readlink -f canonicalises like GNU readlink -f" {
    mkdir -p d/e
    echo x >d/e/f
    ln -s e/f d/tof
    ln -s ../d d/e/up
    ln -s nowhere d/dangling
    ln -s d/e dir_link
    local c
    for c in d/e/f d/tof d/e/up/e/./f dir_link/.. d/e/missing d/dangling missing "$T/d//e/" /nonexistent \
        no/such/dir ./missing ""; do
        same_as_gnu readlink -f "$c"
    done
    # A dangling link's relative target is read from the link's directory.
    ob readlink -f d/dangling
    expect_run 0 "$T/d/nowhere"$'\n'
}

@test "cat copies files and standard input in order, and goes on past a missing file" {
    printf 'one\n' >a
    printf 'two' >b
    OB_STDIN=$'in\n' ob cat a - b
    expect_run 0 $'one\nin\ntwo' ""
    ob cat a missing b
    expect_run 1 $'one\ntwo' $'cat: can\'t open \'missing\': No such file or directory\n'
    OB_STDIN=$'x\n' ob cat
    expect_run 0 $'x\n'
    ob cat -u a
    expect_run 0 $'one\n'
    # Large files through a file and through a pipe arrive unchanged.
    head -c 5000000 /dev/urandom >big
    "$OB_BIN/cat" big >copy
    cmp big copy
    head -c 3000000 big | "$OB_BIN/cat" a - | tail -c +5 >copy2
    head -c 3000000 big | cmp - copy2
    ob cat d_missing_dir/
    expect_status 1
}

@test "cat refuses to append a file to itself" {
    printf 'abc\n' >self
    printf 'other\n' >other
    status=0
    timeout 10 "$OB_BIN/cat" other self other >>self 2>err || status=$?
    [ "$status" -eq 1 ]
    [ "$(cat err)" = "cat: self: input file is output file" ]
    [ "$(cat self)" = $'abc\nother\nother' ]
    # Reading a file into a fresh output of its own is harmless.
    "$OB_BIN/cat" self >copy
    cmp self copy
}

@test "cat of a directory and to a full device fails" {
    mkdir dir
    ob cat dir
    expect_status 1
    expect_err_has "cat: read error: Is a directory"
    echo data >f
    status=0
    "$OB_BIN/cat" f >/dev/full 2>err || status=$?
    [ "$status" -eq 1 ]
    grep -q 'No space left on device' err
}

@test "tee copies to standard output and every file; -a appends" {
    OB_STDIN=$'hello\n' ob tee f1 f2
    expect_run 0 $'hello\n' ""
    [ "$(cat f1)" = hello ] && [ "$(cat f2)" = hello ]
    OB_STDIN=$'more\n' ob tee -a f1 -
    expect_run 0 $'more\nmore\n' ""
    [ "$(cat f1)" = $'hello\nmore' ]
    OB_STDIN=$'over\n' ob tee f1
    [ "$(cat f1)" = over ]
    head -c 2000000 /dev/urandom >big
    "$OB_BIN/tee" t1 t2 <big >t3
    cmp big t1 && cmp big t2 && cmp big t3
}

@test "tee to an unwritable file still writes the others" {
    mkdir dir
    OB_STDIN=$'data\n' ob tee good1 dir no/such/file good2
    expect_status 1
    expect_out $'data\n'
    [ "$(cat good1)" = data ] && [ "$(cat good2)" = data ]
    expect_err $'tee: dir: Is a directory\ntee: no/such/file: No such file or directory\n'
}

@test "tee -i ignores SIGINT" {
    mkfifo fifo
    timeout 10 "$OB_BIN/tee" -i out <fifo >/dev/null &
    local pid=$!
    exec 7>fifo
    echo first >&7
    # Interrupt once tee is running and has copied the first line.
    for ((i = 0; i < 200; i++)); do [ -s out ] && break; sleep 0.05; done
    kill -INT "$pid"
    echo second >&7
    exec 7>&-
    wait "$pid"
    [ "$(cat out)" = $'first\nsecond' ]
}

@test "cmp reports the first difference, or every one with -l" {
    printf 'line1\nline2\nabc\n' >a
    printf 'line1\nline2\nabd\n' >b
    printf 'line1\nXine2\nabd\n' >c
    cp a a2
    ob cmp a a2
    expect_run 0 "" ""
    ob cmp a b
    expect_run 1 $'a b differ: char 15, line 3\n' ""
    ob cmp -l a c
    expect_run 1 $'7 154 130\n15 143 144\n' ""
    ob cmp -s a b
    expect_run 1 "" ""
    ob cmp -n 14 a b
    expect_run 0 "" ""
    ob cmp -n 0 a c
    expect_run 0 "" ""
    # Any option means every difference is reported.
    ob cmp -n 20 a c
    expect_run 1 $'a c differ: char 7, line 2\na c differ: char 15, line 3\n' ""
    OB_STDIN=$'line1\nline2\nabd\n' ob cmp a
    expect_run 1 $'a - differ: char 15, line 3\n'
    ob cmp --silent a b
    expect_run 1 "" ""
}

@test "cmp: EOF on the shorter file, unreadable files exit 2" {
    printf 'abc' >a
    printf 'abcdef' >b
    ob cmp a b
    expect_run 1 "" $'cmp: EOF on a\n'
    ob cmp -s b a
    expect_run 1 "" ""
    ob cmp a missing
    expect_run 2 "" $'cmp: missing: No such file or directory\n'
    ob cmp -s a missing
    expect_run 2 "" ""
    ob cmp -l -s a b
    expect_status 2
    expect_err_has "Usage: cmp"
    # Large equal and nearly equal files.
    head -c 3000000 /dev/urandom >big
    cp big big2
    ob cmp big big2
    expect_run 0 ""
    printf 'Z' | dd of=big2 bs=1 seek=2500000 conv=notrunc 2>/dev/null
    local want
    want=$(cmp big big2 | sed 's/byte/char/')
    ob cmp big big2
    expect_run 1 "$want"$'\n'
}

@test "touch creates files, sets given times and -c creates nothing" {
    ob touch new
    expect_run 0 "" ""
    [ -f new ] && [ ! -s new ]
    ob touch -c absent
    expect_run 0 "" ""
    [ ! -e absent ]
    ob touch -d '2024-01-02 12:30:45' f1
    [ "$(stat -c %Y f1)" = "$(date -d '2024-01-02 12:30:45' +%s)" ]
    ob touch -t 202401021230.45 f2
    [ "$(stat -c %Y f2)" = "$(date -d '2024-01-02 12:30:45' +%s)" ]
    ob touch -d 2024-01-02T1 f3
    expect_run 1 "" $'touch: invalid date \'2024-01-02T1\'\n'
    [ ! -e f3 ]
    # -r copies both times with nanoseconds.
    touch -d '2020-05-06 07:08:09.123456789' ref
    ob touch -r ref f4
    [ "$(stat -c '%x %y' f4)" = "$(stat -c '%x %y' ref)" ]
    ob touch -r missing_ref f5
    expect_status 1
    [ ! -e f5 ]
}

@test "touch -a, -m and -h change only what they name" {
    touch -d '2020-01-01 00:00:00' f
    ob touch -a -d '2021-01-01 00:00:00' f
    [ "$(stat -c %X f)" = "$(date -d '2021-01-01' +%s)" ] && [ "$(stat -c %Y f)" = "$(date -d '2020-01-01' +%s)" ]
    ob touch -m -d '2022-01-01 00:00:00' f
    [ "$(stat -c %X f)" = "$(date -d '2021-01-01' +%s)" ] && [ "$(stat -c %Y f)" = "$(date -d '2022-01-01' +%s)" ]
    ln -s f lnk
    ob touch -h -d '2019-01-01 00:00:00' lnk
    [ "$(stat -c %Y lnk)" = "$(date -d '2019-01-01' +%s)" ] && [ "$(stat -c %Y f)" = "$(date -d '2022-01-01' +%s)" ]
    ob touch --no-dereference --date='2018-01-01 00:00:00' lnk
    [ "$(stat -c %Y lnk)" = "$(date -d '2018-01-01' +%s)" ]
}

@test "touch goes on past a file it cannot create" {
    ob touch one no/such/dir/x two
    expect_run 1 "" $'touch: no/such/dir/x: No such file or directory\n'
    [ -f one ] && [ -f two ]
}

@test "mktemp creates unique files and directories under the base directory" {
    OB_ENV="TMPDIR=$T" ob mktemp
    expect_status 0
    [[ "$out" =~ ^$T/tmp\.[A-Za-z0-9]{6}$'\n'$ ]] || { _show "name"; false; }
    local name=${out%$'\n'}
    [ -f "$name" ] && [ "$(stat -c %a "$name")" = 600 ]
    OB_ENV="TMPDIR=$T" ob mktemp -d
    name=${out%$'\n'}
    [ -d "$name" ] && [ "$(stat -c %a "$name")" = 700 ]
    OB_ENV="TMPDIR=$T" ob mktemp -u
    name=${out%$'\n'}
    [[ "$name" == "$T"/tmp.* ]] && [ ! -e "$name" ]
    mkdir base
    ob mktemp -p base fooXXXXXX
    [[ "$out" =~ ^base/foo[A-Za-z0-9]{6}$'\n'$ ]] && [ -f "${out%$'\n'}" ]
    ob mktemp --tmpdir=base -d dXXXXXX
    [[ "$out" == base/d* ]] && [ -d "${out%$'\n'}" ]
    ob mktemp localXXXXXX
    [[ "$out" =~ ^local[A-Za-z0-9]{6}$'\n'$ ]] && [ -f "${out%$'\n'}" ]
    OB_ENV="TMPDIR=$T/base" ob mktemp -t xXXXXXX
    [[ "$out" == "$T/base/x"* ]]
}

@test "mktemp failures: message unless -q" {
    ob mktemp -p "$T" noXs
    expect_run 1 "" $'mktemp: Invalid argument\n'
    ob mktemp -q -p "$T/missing_dir"
    expect_run 1 "" ""
    ob mktemp -p "$T/missing_dir"
    expect_run 1 "" $'mktemp: No such file or directory\n'
    ob mktemp a b
    expect_status 1
    expect_err_has "Usage: mktemp"
}

@test "rmdir removes empty directories and with -p their parents" {
    mkdir -p a/b/c keep/x
    ob rmdir -p a/b/c
    expect_run 0 "" ""
    [ ! -e a ]
    ob rmdir keep
    expect_run 1 "" $'rmdir: \'keep\': Directory not empty\n'
    ob rmdir --ignore-fail-on-non-empty keep
    expect_run 0 "" ""
    mkdir -p p/q
    touch p/file
    ob rmdir -p p/q
    expect_run 1 "" $'rmdir: \'p\': Directory not empty\n'
    [ ! -e p/q ] && [ -d p ]
    mkdir e1 e2
    ob rmdir e1 missing e2
    expect_status 1
    [ ! -e e1 ] && [ ! -e e2 ]
    ob rmdir
    expect_status 1
    expect_err_has "Usage: rmdir"
}

@test "which finds executables along PATH" {
    mkdir -p p1 p2 p3
    printf '#!/bin/sh\n' >p1/tool
    cp p1/tool p2/tool
    cp p1/tool p3/tool
    chmod +x p1/tool p3/tool
    mkdir p2/dir_tool
    printf '#!/bin/sh\n' >p2/plain
    OB_ENV="PATH=$T/p2:$T/p1:$T/p3" ob which tool
    expect_run 0 "$T/p1/tool"$'\n' ""
    OB_ENV="PATH=$T/p2:$T/p1:$T/p3" ob which -a tool dir_tool plain
    expect_run 1 "$T/p1/tool"$'\n'"$T/p3/tool"$'\n' ""
    cd p1
    OB_ENV="PATH=/nonexistent::" ob which tool
    expect_run 0 $'./tool\n'
    ob which ./tool ../p2/tool
    expect_run 1 $'./tool\n'
    OB_ENV="PATH=/usr/bin:/bin" ob which -a sh
    local want
    want=$(PATH=/usr/bin:/bin /usr/bin/which -a sh)
    expect_run 0 "$want"$'\n'
}

@test "yes repeats its line until the output fails" {
    run bash -c "'$OB_BIN/yes' | head -3"
    [ "$output" = $'y\ny\ny' ]
    run bash -c "'$OB_BIN/yes' a 'b c' | head -2"
    [ "$output" = $'a b c\na b c' ]
    status=0
    timeout 10 "$OB_BIN/yes" >/dev/full 2>err || status=$?
    [ "$status" -eq 1 ]
    [ "$(cat err)" = "yes: No space left on device" ]
}
