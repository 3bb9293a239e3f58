#!/usr/bin/env bats
# An interactive shell on a terminal: banner, prompts through the line
# editor, errors that return to the prompt, exit status.

load ../lib/helper

@test "interactive shell on a terminal reads lines through the editor" {
    command -v script >/dev/null || skip "needs script(1)"
    local cmds=$'echo hel""lo\ncd /nonexistent\nshift abc\nx=5; echo "v=$((x*2))"\nPS1=\'next> \'\necho again\nexit 3\n'
    status=0
    out=$( (sleep 0.3; printf '%s' "$cmds") |
        HOME=$T timeout 20 script -qec "$OB_BIN/sh -i" /dev/null) || status=$?
    expect_status 3
    expect_out_has "built-in shell (qsh)"
    expect_out_has "~ $( [ "$(id -u)" -eq 0 ] && echo '#' || echo '$') "
    expect_out_has $'\nhello'
    expect_out_has "sh: cd: can't cd to /nonexistent"
    expect_out_has "sh: shift: Illegal number: abc"
    expect_out_has "v=10"
    expect_out_has "next> "
    expect_out_has $'\nagain'
}

@test "Ctrl-C at the prompt and during a loop returns to the prompt with status 130" {
    command -v script >/dev/null || skip "needs script(1)"
    status=0
    out=$( (sleep 0.3; printf 'while :; do :; done\n'; sleep 0.5; printf '\003'; sleep 0.3
            printf 'echo "st=$?"\n'; sleep 0.2; printf 'typed\003'; sleep 0.3
            printf 'echo "st2=$?"\nexit\n') |
        HOME=$T timeout 20 script -qec "$OB_BIN/sh -i" /dev/null) || status=$?
    expect_status 0
    expect_out_has "st=130"
    expect_out_has $'typed^C\r\n'
    expect_out_has "st2=130"
}
