#!/usr/bin/env bats
# cp: targets, recursive copies, what -a keeps, overwriting rules, and the
# data-safety cases (same file, loops, full file systems).

load ../lib/helper

# Lists a tree as "path type mode links size mtime" lines; links show their
# target instead of a time (the times of links themselves are not kept).
tree_list() {
    (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while read -r p; do
        if [ -L "$p" ]; then
            printf '%s %s -> %s\n' "$p" "$(stat -c '%F %h' "$p")" "$(readlink "$p")"
        else
            printf '%s %s\n' "$p" "$(stat -c '%F %a %h %s %Y' "$p")"
        fi
    done)
}

@test "cp refuses to copy a file onto itself, also through a link" {
    echo data >f
    ln -s f l
    ln -s "$T/f" abs
    for dest in f ./f l abs; do
        ob cp f "$dest"
        expect_run 1 "" "cp: 'f' and '$dest' are the same file"$'\n'
        [ "$(cat f)" = data ]
    done
    mkdir d
    ln f d/f
    ob cp f d
    expect_status 1
    [ "$(cat f)" = data ]
}

@test "cp chooses the target like its peers" {
    printf 'one\n' >a
    printf 'two\n' >b
    mkdir dir
    ob cp a new
    expect_run 0 "" ""
    [ "$(cat new)" = one ]
    ob cp a b dir
    expect_run 0 "" ""
    [ "$(cat dir/a)" = one ] && [ "$(cat dir/b)" = two ]
    mkdir t
    ob cp -t t a b
    expect_run 0 "" ""
    [ -f t/a ] && [ -f t/b ]
    ob cp -T a dir
    expect_run 1 "" "cp: 'dir' is a directory"$'\n'
    ob cp a b new
    expect_run 1 "" "cp: target 'new' is not a directory"$'\n'
    ob cp dir x
    expect_run 1 "" "cp: omitting directory 'dir'"$'\n'
    ob cp missing x
    expect_run 1 "" "cp: can't stat 'missing': No such file or directory"$'\n'
    ob cp a
    expect_status 1
    expect_err_has "Usage: cp"
}

@test "a new file gets the source mode less the umask; an existing file keeps its mode" {
    echo src >s
    chmod 755 s
    echo old >dst
    chmod 600 dst
    (umask 077 && "$OB_BIN/cp" s fresh)
    [ "$(stat -c %a fresh)" = 700 ]
    ob cp s dst
    expect_run 0 "" ""
    [ "$(stat -c %a dst)" = 600 ] && [ "$(cat dst)" = src ]
    # No temporary file is left behind.
    [ "$(ls -A | LC_ALL=C sort | tr '\n' ' ')" = "dst fresh s " ]
    if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
        chown nobody dst
        ob cp s dst
        expect_run 0 "" ""
        [ "$(stat -c '%U %a' dst)" = "nobody 600" ]
    fi
}

@test "overwriting keeps hard links of the destination and writes through a destination link" {
    echo new >src
    echo old >dst
    ln dst dst2
    echo old >real
    ln -s real lnk
    ob cp src dst
    expect_run 0 "" ""
    [ "$(cat dst2)" = new ]
    ob cp src lnk
    expect_run 0 "" ""
    [ -L lnk ] && [ "$(cat real)" = new ]
}

@test "cp -a keeps modes, times, hard links, symbolic links and FIFOs as GNU cp does" {
    mkdir -p src/sub
    printf 'x\n' >src/a
    ln src/a src/hard
    ln -s a src/sym
    ln -s /nowhere src/dangling
    mkfifo src/fifo
    printf 'yy\n' >"src/sub/with blank"
    chmod 640 src/a
    chmod 705 src/sub
    touch -d '2020-01-02 03:04:05' src/a src/sub/"with blank" src/sub
    ob cp -a src mine
    expect_run 0 "" ""
    cp -a src theirs
    [ "$(tree_list mine)" = "$(tree_list theirs)" ]
    [ "$(stat -c %i mine/a)" = "$(stat -c %i mine/hard)" ]
}

@test "cp -R into an existing directory, and into itself once" {
    mkdir -p d/e
    echo 1 >d/e/f
    mkdir out
    ob cp -R d out
    expect_run 0 "" ""
    [ "$(cat out/d/e/f)" = 1 ]
    ob cp -R d d/sub
    expect_run 1 "" "cp: recursion detected, omitting directory 'd/sub'"$'\n'
    [ "$(cat d/sub/e/f)" = 1 ] && [ ! -e d/sub/sub ]
}

@test "cp -r without -L copies links as links; with -L a loop of links ends" {
    mkdir -p tree/inner
    echo z >tree/inner/file
    ln -s .. tree/inner/up
    ob cp -r tree plain
    expect_run 0 "" ""
    [ "$(readlink plain/inner/up)" = .. ]
    run timeout 20 "$OB_BIN/cp" -rL tree followed
    [ "$status" -eq 1 ]
    [[ "$output" == *"cp: recursion detected, omitting directory 'tree/inner/up'"* ]]
    [ "$(cat followed/inner/file)" = z ]
}

@test "cp follows links unless -d, -P or -R; -H and -L follow again" {
    echo data >f
    ln -s f l
    mkdir d
    echo in >d/x
    ln -s d dl
    local cases=(
        "l plain|reg"
        "-d l dcopy|lnk"
        "-P l pcopy|lnk"
        "-R l rcopy|lnk"
        "-RH l hcopy|reg"
        "-RL l lcopy|reg"
        "-R dl rdir|lnk"
        "-RH dl hdir|dir"
    )
    for c in "${cases[@]}"; do
        # shellcheck disable=SC2086
        ob cp ${c%%|*}
        expect_run 0 "" ""
        t=${c##* }
        t=${t%%|*}
        case ${c#*|} in
            reg) [ -f "$t" ] && [ ! -L "$t" ] && [ "$(cat "$t")" = data ] ;;
            lnk) [ -L "$t" ] ;;
            dir) [ -d "$t" ] && [ ! -L "$t" ] && [ "$(cat "$t/x")" = in ] ;;
        esac || { echo "case: $c"; return 1; }
    done
}

@test "cp -n, -u, -i and -f decide about existing files" {
    echo new >src
    echo old >dst
    ob cp -n src dst
    expect_run 0 "" ""
    [ "$(cat dst)" = old ]
    touch -d '2001-01-01' src
    ob cp -u src dst
    expect_run 0 "" ""
    [ "$(cat dst)" = old ]
    OB_STDIN=$'n\n' ob cp -i src dst
    expect_run 0 "" "cp: overwrite 'dst'? "
    [ "$(cat dst)" = old ]
    OB_STDIN=$'y\n' ob cp -i src dst
    expect_status 0
    [ "$(cat dst)" = new ]
    mkdir ro
    echo keep >ro/file
    chmod 444 ro/file
    if [ "$(id -u)" -ne 0 ]; then
        ob cp src ro/file
        expect_run 1 "" "cp: can't create 'ro/file': Permission denied"$'\n'
        [ "$(cat ro/file)" = keep ]
    fi
    ob cp -f src ro/file
    expect_run 0 "" ""
    [ "$(cat ro/file)" = new ]
}

@test "cp -l and -s make links instead of copies" {
    echo x >f
    ob cp -l f hard
    expect_run 0 "" ""
    [ "$(stat -c %i f)" = "$(stat -c %i hard)" ]
    ob cp -s f soft
    expect_run 0 "" ""
    [ "$(readlink soft)" = f ]
    ob cp -l -s f both
    expect_status 1
}

@test "a copy that does not fit leaves the old destination and no partial file" {
    need_root
    need_peer unshare util-linux
    mkdir small
    head -c 300000 /dev/urandom >big
    run unshare -m sh -c '
        mount -t tmpfs -o size=128k tmpfs small || exit 99
        echo good >small/old
        "$0/cp" big small/old 2>/dev/null; echo "status $?"
        cat small/old
        "$0/cp" big small/new 2>/dev/null; echo "status $?"
        ls -A small
    ' "$OB_BIN"
    [ "$status" -ne 99 ] || skip "cannot mount tmpfs here"
    [ "${lines[0]}" = "status 1" ]
    [ "${lines[1]}" = good ]
    [ "${lines[2]}" = "status 1" ]
    [ "${lines[3]}" = old ]
    [ "${#lines[@]}" -eq 4 ]
}

@test "a file is overwritten in place when there is no room for a second copy" {
    need_root
    need_peer unshare util-linux
    mkdir small
    head -c 100000 /dev/urandom >new
    run unshare -m sh -c '
        mount -t tmpfs -o size=128k tmpfs small || exit 99
        head -c 60000 /dev/zero >small/old
        "$0/cp" new small/old && cmp new small/old && ls -A small
    ' "$OB_BIN"
    [ "$status" -ne 99 ] || skip "cannot mount tmpfs here"
    [ "$status" -eq 0 ] && [ "$output" = old ]
}

@test "an interrupted copy leaves no partial file and keeps the old one" {
    mkfifo pipe
    echo good >old
    for dest in new old; do
        # The writer keeps the pipe open, so cp waits in the middle of the copy.
        (printf 'partial'; sleep 30) >pipe &
        writer=$!
        "$OB_BIN/cp" pipe "$dest" &
        cp_pid=$!
        # Wait (bounded) until the partial data has reached a file.
        for _ in $(seq 100); do
            [ -n "$(find . -maxdepth 1 -type f -size 7c)" ] && break
            sleep 0.1
        done
        [ -n "$(find . -maxdepth 1 -type f -size 7c)" ]
        kill -TERM "$cp_pid"
        wait "$cp_pid" || true
        kill "$writer" 2>/dev/null || true
        wait "$writer" 2>/dev/null || true
        [ "$(ls -A | LC_ALL=C sort | tr '\n' ' ')" = "old pipe " ]
        [ "$(cat old)" = good ]
    done
}
