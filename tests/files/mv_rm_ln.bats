#!/usr/bin/env bats
# mv, rm and ln: targets, prompts, refusals, moves across file systems and
# the cases that must not lose data.

load ../lib/helper

# Runs a script in a private mount namespace with a small tmpfs on ./other;
# the script gets the applet directory as $0.
in_other_fs() {
    need_root
    need_peer unshare util-linux
    mkdir -p other
    run unshare -m sh -c 'mount -t tmpfs -o size=256k tmpfs other || exit 99
        '"$1" "$OB_BIN"
    [ "$status" -ne 99 ] || skip "cannot mount tmpfs here"
}

@test "mv renames, moves into directories and honours -n, -t and -T" {
    echo a >a
    echo b >b
    mkdir dir
    ob mv a c
    expect_run 0 "" ""
    [ ! -e a ] && [ "$(cat c)" = a ]
    ob mv c dir
    expect_run 0 "" ""
    [ "$(cat dir/c)" = a ]
    echo keep >dir/b
    ob mv -n b dir
    expect_run 0 "" ""
    [ "$(cat dir/b)" = keep ] && [ -e b ]
    ob mv -T b dir
    expect_run 1 "" "mv: 'dir' is a directory"$'\n'
    mkdir t
    ob mv -t t b
    expect_run 0 "" ""
    [ -e t/b ]
    OB_STDIN=$'n\n' ob mv -i t/b dir/b
    expect_run 0 "" "mv: overwrite 'dir/b'? "
    [ "$(cat dir/b)" = keep ]
    ob mv missing x
    expect_run 1 "" "mv: can't rename 'missing': No such file or directory"$'\n'
}

@test "mv refuses to move a directory into itself" {
    mkdir -p d/sub
    echo x >d/file
    ob mv d d/sub
    expect_status 1
    expect_err_has "mv: can't rename 'd'"
    [ "$(cat d/file)" = x ]
}

@test "mv across file systems copies with attributes and then removes the source" {
    mkdir -p tree/inner
    echo data >tree/inner/f
    ln -s f tree/inner/link
    chmod 751 tree/inner
    echo plain >file
    chmod 640 file
    touch -d '2019-05-06 07:08:09' file tree/inner/f
    want_f=$(stat -c "%a %Y" tree/inner/f)
    in_other_fs '
        "$0/mv" file other/ && "$0/mv" tree other/moved || exit 1
        stat -c "%a %Y" other/file other/moved/inner other/moved/inner/f
        readlink other/moved/inner/link
        ls -A other
    '
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "640 $(date -d '2019-05-06 07:08:09' +%s)" ]
    [ "${lines[1]%% *}" = 751 ]
    [ "${lines[2]}" = "$want_f" ]
    [ "${lines[3]}" = f ]
    [ "${lines[4]}" = file ] && [ "${lines[5]}" = moved ] && [ "${#lines[@]}" -eq 6 ]
    [ ! -e file ] && [ ! -e tree ]
}

@test "a move across file systems that does not fit keeps the source and the old target" {
    head -c 400000 /dev/urandom >big
    cp big big.orig
    mkdir -p dir
    cp big dir/part
    in_other_fs '
        echo old >other/big
        "$0/mv" big other/big 2>/dev/null; echo "file $?"
        cat other/big
        "$0/mv" dir other/dir 2>/dev/null; echo "dir $?"
        ls -A other
    '
    [ "${lines[0]}" = "file 1" ] && [ "${lines[1]}" = old ]
    [ "${lines[2]}" = "dir 1" ] && [ "${lines[3]}" = big ] && [ "${#lines[@]}" -eq 4 ]
    cmp big big.orig && cmp dir/part big.orig
}

@test "a move across file systems replaces a file it has no room to keep beside" {
    head -c 150000 /dev/urandom >new
    cp new new.orig
    in_other_fs '
        head -c 150000 /dev/zero >other/old
        "$0/mv" new other/old && ls -A other
    '
    [ "$status" -eq 0 ] && [ "$output" = old ]
    [ ! -e new ]
}

@test "rm refuses . and .., and -f ignores missing files" {
    mkdir -p d/e
    for p in . .. d/. d/.. ./ d/e/../.; do
        ob rm -rf "$p"
        expect_run 1 "" "rm: can't remove '.' or '..'"$'\n'
    done
    [ -d d/e ]
    ob rm -f missing
    expect_run 0 "" ""
    ob rm -f
    expect_run 0 "" ""
    ob rm missing
    expect_run 1 "" "rm: can't stat 'missing': No such file or directory"$'\n'
    ob rm d
    expect_run 1 "" "rm: 'd' is a directory"$'\n'
    ob rm
    expect_status 1
    expect_err_has "Usage: rm"
}

@test "rm -r removes a tree without following links out of it" {
    mkdir -p outside/keep tree/a/b
    echo precious >outside/keep/file
    ln -s ../../outside tree/a/out
    ln -s "$T/outside/keep/file" tree/a/b/abs
    touch "tree/a/b/name with blank" tree/a/-dash "tree/a/new
line"
    ob rm -r tree
    expect_run 0 "" ""
    [ ! -e tree ] && [ "$(cat outside/keep/file)" = precious ]
}

@test "rm -i asks for every file and directory" {
    mkdir -p d
    touch d/a d/b
    OB_STDIN=$'y\ny\nn\nn\n' ob rm -ri d
    expect_status 0
    # Entries come in directory order.
    [[ "$err" == "rm: descend into directory 'd'? rm: remove 'd/"[ab]"'? rm: remove 'd/"[ab]"'? rm: remove directory 'd'? " ]]
    expect_err_has "'d/a'"
    expect_err_has "'d/b'"
    [ -d d ] && [ "$(ls d | wc -l)" -eq 1 ]
}

@test "ln makes hard and symbolic links like GNU ln" {
    echo x >target
    mkdir dir
    ob ln -s target
    expect_status 1
    mkdir sub && cd sub
    ob ln -s ../target
    expect_run 0 "" ""
    [ "$(readlink target)" = ../target ]
    cd ..
    ob ln target hard
    expect_run 0 "" ""
    [ "$(stat -c %i target)" = "$(stat -c %i hard)" ]
    ob ln -sv target dir
    expect_run 0 "'dir/target' -> 'target'"$'\n' ""
    [ "$(readlink dir/target)" = target ]
    ob ln missing x
    expect_run 1 "" "ln: missing: No such file or directory"$'\n'
    ob ln -s target hard
    expect_run 1 "" "ln: hard: File exists"$'\n'
    ob ln -T a b c
    expect_run 1 "" "ln: -T accepts 2 args max"$'\n'
    ob ln -T target dir
    expect_run 1 "" "ln: 'dir' is a directory"$'\n'
}

@test "ln -f replaces a name, -b keeps a backup, -n does not enter a linked directory" {
    echo one >one
    echo two >two
    echo old >name
    ob ln -sf one name
    expect_run 0 "" ""
    [ "$(readlink name)" = one ]
    ob ln -sfb two name
    expect_run 0 "" ""
    [ "$(readlink name)" = two ] && [ "$(readlink name~)" = one ]
    ob ln -sb -S .bak one name
    expect_run 0 "" ""
    [ "$(readlink name.bak)" = two ]
    mkdir realdir
    ln -s realdir dirlink
    ob ln -sfn one dirlink
    expect_run 0 "" ""
    [ "$(readlink dirlink)" = one ] && [ ! -e realdir/one ]
    ls -A | grep -q '^\.' && return 1
    true
}

@test "ln -f never replaces a file by a link to itself" {
    echo precious >a
    mkdir d
    echo kept >d/b
    for args in "-f a a" "-sf a a" "-sf b d/b" "-f a ./a"; do
        # shellcheck disable=SC2086
        ob ln $args
        expect_status 1
        expect_err_has "are the same file"
    done
    [ "$(cat a)" = precious ] && [ "$(cat d/b)" = kept ] && [ ! -L a ]
}
