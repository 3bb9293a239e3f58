#!/usr/bin/env bats
# xargs: item reading, the count and size limits, end strings, and the exit
# statuses of the commands it runs.

load ../lib/helper

@test "xargs splits items like GNU xargs" {
    local inputs=(
        "a 'b c' d\"e f\""
        $'one\ttwo\n\nthree  four'
        'back\ slash\\\\ x'
        "''"
        "  lead and trail  "
    )
    for input in "${inputs[@]}"; do
        for n in "" "-n1" "-n2"; do
            # shellcheck disable=SC2086
            OB_STDIN=$input ob xargs $n printf '[%s]'
            # shellcheck disable=SC2086
            expect_run 0 "$(printf '%s' "$input" | xargs $n printf '[%s]')" ""
        done
    done
}

@test "xargs -0 takes every byte up to a NUL" {
    printf 'a b\0\0c\nd\0' >in
    "$OB_BIN/xargs" -0 printf '[%s]' <in >out
    [ "$(cat out)" = "[a b][][c
d]" ]
    printf 'a\0b\0' | "$OB_BIN/xargs" -0 echo >out
    [ "$(cat out)" = "a b" ]
}

@test "xargs runs once without input unless -r, and echo is the default" {
    ob xargs sh -c 'echo ran'
    expect_run 0 $'ran\n' ""
    ob xargs -r sh -c 'echo ran'
    expect_run 0 "" ""
    OB_STDIN="x y" ob xargs
    expect_run 0 $'x y\n' ""
    OB_STDIN="x y" ob xargs --no-run-if-empty
    expect_run 0 $'x y\n' ""
}

@test "xargs -E and -e end the input at a marker" {
    OB_STDIN="a b STOP c d" ob xargs -E STOP
    expect_run 0 $'a b\n' ""
    OB_STDIN="a b STOP c d" ob xargs -eSTOP
    expect_run 0 $'a b\n' ""
    OB_STDIN="a b STOP c" ob xargs -e
    expect_run 0 $'a b STOP c\n' ""
}

@test "xargs -s limits the command line and -t prints each command" {
    OB_STDIN="aaa bbb ccc ddd" ob xargs -s 13 echo
    # "echo" takes 5 bytes; 8 are left: two items of 3 plus their ends.
    expect_run 0 $'aaa bbb\nccc ddd\n' ""
    OB_STDIN="toolongitem" ob xargs -s 10 echo
    expect_run 1 "" "xargs: argument line too long"$'\n'
    OB_STDIN="x" ob xargs -s 4 echo
    expect_run 1 "" "xargs: can't fit single argument within argument list size limit"$'\n'
    OB_STDIN="1 2 3" ob xargs -t -n2 echo
    expect_run 0 $'1 2\n3\n' $'echo 1 2\necho 3\n'
    OB_STDIN="x" ob xargs -n 0 echo
    expect_status 1
}

@test "xargs reports quotes left open" {
    OB_STDIN="a 'b" ob xargs echo
    expect_run 1 "" "xargs: unmatched single quote"$'\n'
    OB_STDIN='a "b' ob xargs echo
    expect_run 1 "" "xargs: unmatched double quote"$'\n'
}

@test "xargs exit statuses follow the commands" {
    local cases=(
        "sh -c 'exit 3'|123|"
        "sh -c 'exit 255'|124|xargs: sh: exited with status 255; aborting"
        "sh -c 'kill -TERM \$\$'|125|xargs: 'sh' terminated by signal $(kill -l TERM)"
        "nosuchcommand_xyz|127|xargs: can't execute 'nosuchcommand_xyz': No such file or directory"
        "./notexec|126|xargs: can't execute './notexec': Permission denied"
    )
    touch notexec
    for c in "${cases[@]}"; do
        IFS='|' read -r cmd st msg <<<"$c"
        OB_STDIN=$'a\nb' eval "ob xargs -n1 $cmd"
        expect_status "$st"
        if [ -n "$msg" ]; then expect_err "$msg"$'\n'; fi
    done
    # A failing command does not stop the others; 255 does.
    OB_STDIN=$'1\n2\n3' ob xargs -n1 sh -c 'echo $0; [ $0 != 1 ]'
    expect_run 123 $'1\n2\n3\n'
    OB_STDIN=$'1\n2\n3' ob xargs -n1 sh -c 'echo $0; [ $0 != 1 ] || exit 255'
    expect_run 124 $'1\n'
}
