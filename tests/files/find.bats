#!/usr/bin/env bats
# find: the expression language compared with GNU find, actions, link
# handling and the parse errors.

load ../lib/helper

# A small tree: regular files of several sizes and ages, a directory to
# prune, links, a FIFO and awkward names.
make_tree() {
    mkdir -p top/sub/deep top/.git/objects top/other
    printf 'x' >top/one.c
    head -c 1100 /dev/zero >top/sub/big.h
    : >top/sub/empty.c
    printf 'abc' >top/sub/deep/Mixed.C
    printf 'y' >top/.git/objects/blob
    printf 'z' >"top/other/with blank"
    printf 'w' >"top/other/-dash"
    ln -s one.c top/link
    ln -s missing top/dangling
    mkfifo top/other/fifo
    chmod 750 top/sub
    chmod 4711 top/one.c
    touch -d '-3 days' top/sub/big.h
    touch -d '-90 minutes' top/sub/empty.c
}

@test "find agrees with GNU find on a table of expressions" {
    make_tree
    local exprs=(
        ""
        "-name *.c -o -name *.h"
        "! -type d"
        "-maxdepth 0"
        "-maxdepth 1"
        "-mindepth 2 -maxdepth 2"
        "-type d -name .git -prune -o -print"
        "-size +2"
        "-size -1c"
        "-size 3c"
        "-size 1k"
        "-type l"
        "-type p"
        "-type f -perm -4000"
        "-perm 750"
        "-perm /001"
        "-iname mixed.c"
        "-path */sub/*"
        "-ipath *SUB*"
        "-regex .*/sub/[a-z]*\.c"
        "-mtime +1"
        "-mtime -1 -type f"
        "-mmin -120 -mmin +60"
        "( -name one.c -o -name blob ) -type f"
        "-newer top/sub/big.h -type f"
        "-user 0 -name one.c"
        "-group root -name one.c"
        "-name *.c -a ! -name e*"
    )
    for e in "${exprs[@]}"; do
        set -f
        # shellcheck disable=SC2086
        ob find top $e
        # shellcheck disable=SC2086
        want=$(find top $e | LC_ALL=C sort)
        set +f
        expect_status 0
        [ "$(printf '%s' "$out" | LC_ALL=C sort)" = "$want" ] || { echo "expression: $e"; _show "differs from GNU:"$'\n'"$want"; return 1; }
    done
}

@test "find prints paths as it walks: depth order, several paths, default ." {
    mkdir -p a/b
    touch a/b/c
    cd a
    ob find
    [ "$(printf '%s' "$out" | LC_ALL=C sort)" = "$(printf '.\n./b\n./b/c')" ]
    cd ..
    ob find a -depth
    expect_run 0 $'a/b/c\na/b\na\n' ""
    ob find a/b a/b/c
    expect_run 0 $'a/b\na/b/c\na/b/c\n' ""
    ob find a/b/ -name b
    expect_run 0 $'a/b/\n' ""
}

@test "find -exec, -print0 and -exec with {} +" {
    mkdir d
    touch d/x "d/y z"
    ob find d -type f -exec echo {}{} \;
    [ "$(printf '%s' "$out" | LC_ALL=C sort)" = "$(printf 'd/xd/x\nd/y zd/y z')" ]
    "$OB_BIN/find" d -type f -print0 >list
    [ "$(tr '\0' '\n' <list | LC_ALL=C sort)" = "$(printf 'd/x\nd/y z')" ]
    [ "$(tr -cd '\0' <list | wc -c)" -eq 2 ] && [ "$(wc -c <list)" -eq 10 ]
    # One command for all paths; the action is true so -print follows.
    ob find d -type f -exec sh -c 'echo "$#"' sh {} + -print
    [ "$(printf '%s' "$out" | head -n 2 | LC_ALL=C sort | tr '\n' ' ')" = "d/x d/y z " ]
    [ "$(printf '%s' "$out" | tail -n 1)" = 2 ]
    # -exec is false when the command fails, and then nothing is printed.
    ob find d -type f -exec false \; -print
    expect_run 0 "" ""
    ob find d -name x -exec nosuchcommand {} \;
    expect_err_has "nosuchcommand"
}

@test "find -L follows links, -H only on the command line, and a link loop ends" {
    mkdir -p real/in
    touch real/in/f
    ln -s real link
    ln -s .. real/in/up
    ob find link -name f
    expect_run 0 "" ""
    ob find -H link -name f
    expect_run 0 $'link/in/f\n' ""
    run timeout 20 "$OB_BIN/find" -L real -name f
    [ "$status" -eq 1 ]
    [[ "$output" == *"real/in/f"* ]]
    [[ "$output" == *"real/in/up"* ]]
    ob find -L real -type l
    expect_status 1
}

@test "find reports its parse errors" {
    local cases=(
        "-bogus|find: unrecognized: -bogus"
        "-name|find: -name requires an argument"
        "-type x|find: invalid argument 'x' to '-type'"
        "-perm 9z|find: invalid mode '9z'"
        "( -name a|find: unpaired '('"
        "-exec echo|find: -exec requires an argument"
        "-user nosuchuser_x|find: unknown user nosuchuser_x"
    )
    for c in "${cases[@]}"; do
        # shellcheck disable=SC2086
        ob find . ${c%%|*}
        expect_status 1
        [[ "$err" == "${c#*|}"$'\n'* ]] || { _show "wanted error ${c#*|}"; return 1; }
    done
    ob find missing
    expect_run 1 "" "find: missing: No such file or directory"$'\n'
}

@test "find -xdev does not descend into other file systems" {
    need_root
    need_peer unshare util-linux
    mkdir -p top/mnt top/plain
    touch top/plain/f
    run unshare -m sh -c 'mount -t tmpfs tmpfs top/mnt || exit 99; touch top/mnt/inside
        "$0/find" top -xdev | LC_ALL=C sort; echo --; "$0/find" top -xdev -depth | LC_ALL=C sort' "$OB_BIN"
    [ "$status" -ne 99 ] || skip "cannot mount tmpfs here"
    [ "$output" = "$(printf 'top\ntop/mnt\ntop/plain\ntop/plain/f\n--\ntop\ntop/mnt\ntop/plain\ntop/plain/f')" ]
}
