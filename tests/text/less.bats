#!/usr/bin/env bats
# less: copying through when output is not a terminal, and on a terminal
# (tmux, 30 rows) files shorter and longer than the screen, a pipe, the
# paging keys, several files, line numbers, examine and the log file.

load ../lib/helper
load ../lib/tmux

teardown() { stop_shells; }

srow() { tmux capture-pane -p -t "$1" | sed -n "${2}p"; }

wait_srow() {
    local i
    for ((i = 0; i < 150; i++)); do
        srow "$1" "$2" | grep -Eq -- "$3" && return 0
        sleep 0.1
    done
    echo "row $2 of $1 never showed: $3" >&2
    tmux capture-pane -p -t "$1" >&2
    return 1
}

@test "output that is not a terminal gets the input unchanged" {
    printf 'a\0b\tc\r\nno newline' >"$T/f.bin"
    ob less f.bin
    expect_status 0
    [ "$out" = "$(cat "$T/f.bin")" ]
    cmp <("$OB_BIN/less" f.bin) "$T/f.bin"
    OB_STDIN=$'from\nstdin\n' ob less
    expect_run 0 $'from\nstdin\n'
    OB_STDIN=$'dash\n' ob less - f.bin
    [ "${out%%$'\n'*}" = dash ]
    ob less missing.txt f.bin
    expect_status 1
    expect_err_has 'less: missing.txt: No such file or directory'
}

@test "a terminal narrower than 20 columns gets the file copied" {
    printf 'one\ntwo\n' >"$T/n.txt"
    start_shell narrow 15
    type_line narrow 'less n.txt; echo rc=$?'
    wait_screen narrow '^rc=0$'
    screen narrow | grep -q '^two$'
}

@test "a file shorter than the screen; -F quits at once" {
    printf 'one\ntwo\nthree\n' >"$T/s.txt"
    start_shell sh
    type_line sh 'less s.txt'
    wait_srow sh 30 '^s.txt$'
    wait_srow sh 3 '^three$'
    wait_srow sh 4 '^~$'
    tmux send-keys -t sh q
    wait_screen sh '^P> ?$'
    start_shell sh2
    type_line sh2 'less -F -~ s.txt; echo rc=$?'
    wait_screen sh2 '^rc=0$'
    tmux capture-pane -p -t sh2 | grep -q '^three$'
    ! tmux capture-pane -p -t sh2 | grep -q '^~$'
}

@test "a file longer than the screen: paging keys, numbers and percent" {
    seq 1 1000 >"$T/l.txt"
    start_shell lg
    type_line lg 'less l.txt'
    wait_srow lg 29 '^29$'
    wait_srow lg 30 '^l.txt$'
    local keys row
    while IFS=$'\t' read -r keys row; do
        tmux send-keys -t lg -l -- "$keys"
        wait_srow lg 1 "$row" || return 1
    done <<'EOF'
 	^30$
j	^31$
k	^30$
b	^1$
d	^15$
u	^1$
G	^972$
50%	^500$
g	^1$
100g	^100$
5 	^105$
3b	^102$
e	^103$
y	^102$
p	^1$
EOF
    wait_srow lg 30 '^l.txt$'
    tmux send-keys -t lg -l -- G
    wait_srow lg 30 '^\(END\)$'
    wait_srow lg 29 '^1000$'
    tmux send-keys -t lg -l -- ' '
    wait_srow lg 29 '^1000$'
    tmux send-keys -t lg -l -- q
    wait_screen lg '^P> ?$'
}

@test "standard input from a pipe" {
    start_shell pp
    type_line pp 'seq 1 100 | less'
    wait_srow pp 30 '^standard input$'
    wait_srow pp 1 '^1$'
    tmux send-keys -t pp -l -- ' '
    wait_srow pp 1 '^30$'
    tmux send-keys -t pp End
    wait_srow pp 29 '^100$'
    wait_srow pp 30 '^\(END\)$'
    tmux send-keys -t pp -l -- Q
    wait_screen pp '^P> ?$'
}

@test "several files, examine and the log file" {
    printf 'alpha\n' >"$T/a.txt"
    printf 'beta\n' >"$T/b.txt"
    printf 'gamma\n' >"$T/c.txt"
    start_shell mf
    type_line mf 'less a.txt b.txt'
    wait_srow mf 30 '^a.txt \(file 1 of 2\)$'
    local keys row
    while IFS=$'\t' read -r keys row; do
        tmux send-keys -t mf -l -- "$keys"
        wait_srow mf 30 "$row" || return 1
    done <<'EOF'
:p	^No previous file$
:n	^b.txt \(file 2 of 2\)$
:n	^No next file$
:x	^a.txt \(file 1 of 2\)$
:d	^b.txt$
EOF
    wait_srow mf 1 '^beta$'
    tmux send-keys -t mf -l -- E
    wait_srow mf 30 '^Examine: ?$'
    tmux send-keys -t mf -l -- nothere.txt
    tmux send-keys -t mf Enter
    wait_srow mf 30 '^Cannot read this file$'
    tmux send-keys -t mf -l -- E
    tmux send-keys -t mf -l -- c.txt
    tmux send-keys -t mf Enter
    wait_srow mf 1 '^gamma$'
    tmux send-keys -t mf -l -- s
    wait_srow mf 30 '^Log file: ?$'
    tmux send-keys -t mf -l -- log.txt
    tmux send-keys -t mf Enter
    wait_srow mf 30 '^Done$'
    [ "$(cat "$T/log.txt")" = gamma ]
    tmux send-keys -t mf -l -- ':q'
    wait_screen mf '^P> ?$'
}

@test "line numbers, long lines, overstrike and control characters" {
    {
        printf 'first\n'
        printf '%0.sy' $(seq 1 100)
        printf '\n'
        printf 'b\bbold \001x\n'
    } >"$T/n.txt"
    start_shell nm 60
    type_line nm 'less -N n.txt'
    wait_srow nm 1 '^      1 first$'
    # 100 bytes in 52 columns: the rest goes on, unnumbered.
    wait_srow nm 2 '^      2 y{52}$'
    wait_srow nm 3 '^        y{48}$'
    wait_srow nm 4 '^      3 bold \^Ax$'
    tmux send-keys -t nm -l -- q
    wait_screen nm '^P> ?$'
}
