#!/usr/bin/env bats
# An interactive shell on a terminal: banner, prompts through the line
# editor, errors that return to the prompt, exit status.

load ../lib/helper
load ../lib/tmux

teardown() { stop_shells; }

@test "interactive shell on a terminal reads lines through the editor" {
    need_peer script bsdutils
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
    # On a terminal in tmux, each key is sent only once the screen shows the
    # shell is where the test needs it (bounded waits, no sleeps).
    start_shell cc
    type_line cc 'echo looping; while :; do :; done'
    wait_screen cc '^looping$'
    keys cc C-c
    wait_screen cc '^P> ?$'
    type_line cc 'echo "st=$?"'
    wait_screen cc '^st=130$'
    tmux send-keys -t cc -l 'typed'
    wait_screen cc '^P> typed$'
    keys cc C-c
    wait_screen cc '^P> typed\^C$'
    type_line cc 'echo "st2=$?"'
    wait_screen cc '^st2=130$'
}
