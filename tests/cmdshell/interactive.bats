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

@test "PS2 shows for every continuation line: quotes, backslash-newline, here-documents" {
    setup_workdir
    start_shell ps 150 PS2="'C> '"
    type_line ps "echo 'a"
    wait_screen ps '^C> $'
    type_line ps "b'"
    wait_screen ps '^b$'
    type_line ps 'echo x\'
    wait_screen ps '^C> $'
    type_line ps 'y'
    wait_screen ps '^xy$'
    type_line ps 'cat <<END'
    type_line ps 'one'
    type_line ps 'two'
    type_line ps 'END'
    wait_screen ps '^two$'
    # A prompt for the quote line, the backslash line and each document line.
    [ "$(screen ps | grep -c '^C> ')" -eq 5 ]
    screen ps | grep -q '^C> one$'
    screen ps | grep -q '^C> END$'
}

@test "an interactive shell under another program runs job control of its own" {
    setup_workdir
    # The interactive shell is a child of a non-interactive shell, in its
    # process group, as under make.
    command -v tmux >/dev/null || skip "needs tmux"
    export TMUX_TMPDIR="$T/.tmux"
    mkdir -p "$TMUX_TMPDIR"
    tmux -f /dev/null new-session -d -s jm -x 150 -y 30 \
        "cd '$T' && env -i PATH='$OB_BIN:/usr/bin:/bin' HOME='$T' PS1='P> ' TERM=dumb '$OB_BIN/sh' -c \"'$OB_BIN/sh' -i; echo outer=\\\$?; sleep 30\""
    wait_screen jm '^P> ?$'
    type_line jm 'case $- in *m*) echo monitor-on;; esac'
    wait_screen jm '^monitor-on$'
    type_line jm 'echo "own=$(cut -d" " -f5 /proc/$$/stat) pid=$$"'
    wait_screen jm '^own=[0-9]+ pid=[0-9]+$'
    screen jm | grep -E '^own=' | awk -F'[= ]' '$2 != $4 { exit 1 }'
    # Ctrl-C reaches only the foreground command, not the program above.
    type_line jm 'echo started; sleep 30'
    wait_screen jm '^started$'
    keys jm C-c
    wait_screen jm '^P> $'
    type_line jm 'echo "st=$?"'
    wait_screen jm '^st=130$'
    type_line jm 'exit 3'
    wait_screen jm '^outer=3$'
}

@test "an interactive shell started in the background waits for the terminal" {
    setup_workdir
    start_shell bg 150 TERM=dumb
    type_line bg "PS1='inner> ' sh -i &"
    wait_screen bg '^P> ?$'
    # The stop is reported before a prompt: empty lines until it shows.
    local i
    for ((i = 0; i < 100; i++)); do
        screen bg | grep -q 'Stopped' && break
        type_line bg ''
        sleep 0.1
    done
    wait_screen bg '^\[1\]\+  Stopped.*sh -i$'
    type_line bg 'fg'
    wait_screen bg '^inner> ?$'
    type_line bg 'echo "in $PS1"'
    wait_screen bg '^in inner> $'
    type_line bg 'exit'
    wait_screen bg '^P> ?$'
    type_line bg 'echo "back $?"'
    wait_screen bg '^back 0$'
}
