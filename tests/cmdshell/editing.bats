#!/usr/bin/env bats
# The line editor as an administrator meets it: an interactive shell on a
# terminal (tmux), editing a line longer than the terminal, completion,
# history kept in the history file across shells, Ctrl-D.

load ../lib/helper
load ../lib/tmux

teardown() { stop_shells; }

@test "editing keys on a line longer than the terminal" {
    start_shell ed 40
    # 52 characters on a 40-column terminal: the line wraps.
    tmux send-keys -t ed -l 'cho 0123456789012345678901234567890123456789XYZ'
    keys ed C-a
    tmux send-keys -t ed -l e
    # End, drop the Z, two left, drop the 9 before the XY.
    keys ed C-e BSpace Left Left BSpace Enter
    wait_screen ed '^012345678901234567890123456789012345678XY$'
    # Word and line kills: Ctrl-W drops the last word, Ctrl-U the line.
    tmux send-keys -t ed -l 'echo keep drop'
    keys ed C-w Enter
    wait_screen ed '^keep$'
    tmux send-keys -t ed -l 'echo gone'
    keys ed C-u
    type_line ed 'echo fresh'
    wait_screen ed '^fresh$'
    ! screen ed | grep -q '^gone'
}

@test "Tab completes a unique name and lists several" {
    echo content >"$T/alpha1"
    touch "$T/gamma1" "$T/gamma2"
    start_shell tab
    tmux send-keys -t tab -l 'cat alp'
    keys tab Tab
    wait_screen tab '^P> cat alpha1 ?$'
    keys tab Enter
    wait_screen tab '^content$'
    tmux send-keys -t tab -l 'ls gam'
    keys tab Tab Tab
    wait_screen tab 'gamma1 +gamma2'
    keys tab C-u
    # A command name from PATH.
    tmux send-keys -t tab -l 'sha256s'
    keys tab Tab
    wait_screen tab '^P> sha256sum ?$'
}

@test "history is recalled, searched, and read back by a second shell" {
    start_shell h1
    type_line h1 'echo first-cmd'
    wait_screen h1 '^first-cmd$'
    type_line h1 'echo second-cmd'
    wait_screen h1 '^second-cmd$'
    keys h1 Up Up Enter
    # The recalled line runs again: its output now stands twice.
    for ((i = 0; i < 150; i++)); do
        [ "$(screen h1 | grep -c '^first-cmd$')" -ge 2 ] && break
        sleep 0.1
    done
    [ "$(screen h1 | grep -c '^first-cmd$')" -ge 2 ]
    keys h1 C-d
    wait_shell_end h1
    # The file holds the lines the first shell ran.
    for ((i = 0; i < 150; i++)); do grep -qx 'echo second-cmd' "$T/.qsh_history" 2>/dev/null && break; sleep 0.1; done
    grep -qx 'echo first-cmd' "$T/.qsh_history"
    start_shell h2
    keys h2 C-r
    tmux send-keys -t h2 -l 'second'
    keys h2 Enter
    wait_screen h2 '^second-cmd$'
}

@test "Ctrl-D on an empty line ends the shell" {
    start_shell quit
    tmux send-keys -t quit -l 'echo typed'
    keys quit C-u C-d
    wait_shell_end quit
}
