#!/usr/bin/env bats
# What vi shows: a file larger than the screen and its scrolling, long
# lines scrolled sideways, control and high bytes, a resize while editing,
# and a terminal given back on a signal.

load ../lib/helper
load vi_lib

teardown() { stop_shells; }

@test "a file larger than the screen: G, counts, scrolling keys" {
    seq 1 200 >"$T/big.txt"
    start_vi big -- big.txt
    wait_last big '^- big.txt 1/200 0%'
    wait_row big 23 '^23$'
    vi_keys big G
    wait_last big '^- big.txt 200/200 100%'
    wait_row big 23 '^200$'
    vi_keys big 100G
    wait_last big ' 100/200 50%'
    # A far jump centres the line.
    wait_row big 12 '^100$'
    vi_keys big gg
    wait_row big 1 '^1$'
    vi_keys big '<C-f>'
    wait_row big 1 '^23$'
    vi_keys big '<C-b>'
    wait_row big 1 '^1$'
    vi_keys big '<C-e><C-e>'
    wait_row big 1 '^3$'
    wait_last big ' 23/200 '
    vi_keys big 'L'
    wait_last big ' 25/200 '
    vi_keys big 'z<CR>'
    wait_row big 1 '^25$'
    vi_keys big 'H'
    wait_last big ' 25/200 '
    vi_keys big '5j'
    wait_last big ' 30/200 '
    vi_keys big ':150<CR>'
    wait_last big ' 150/200 75%'
    vi_keys big "''"
    wait_last big ' 30/200 '
    vi_keys big ':q<CR>'
    wait_vi_end big
}

@test "long lines scroll sideways; control and high bytes are shown as such" {
    {
        printf 'start'
        printf '%0.sx' $(seq 1 300)
        printf 'END\n'
        printf 'a\001b\177c\xe9d\te\n'
    } >"$T/long.txt"
    start_vi lg -- long.txt
    wait_row lg 1 '^startxxx'
    vi_keys lg '$'
    wait_row lg 1 'xxxEND *$'
    wait_row lg 2 '^$'
    vi_keys lg 'j0'
    wait_row lg 1 '^startxxx'
    wait_row lg 2 '^a\^Ab\^\?c\.d {7}e$'
    vi_keys lg ':q<CR>'
    wait_vi_end lg
}

@test "a resize while editing redraws for the new size" {
    seq 1 50 >"$T/r.txt"
    start_vi rs -- r.txt
    wait_row rs 23 '^23$'
    vi_keys rs 'ixy<Esc>'
    tmux resize-window -t rs -x 40 -y 10
    wait_row rs 10 '^- r.txt \[Modified\] 1/50 2%'
    wait_row rs 9 '^9$'
    vi_keys rs 'G'
    wait_row rs 9 '^50$'
    tmux resize-window -t rs -x 80 -y 24
    wait_row rs 24 '^- r.txt \[Modified\] 50/50 100%'
    vi_keys rs ':wq<CR>'
    wait_vi_end rs
    [ "$(head -n 1 "$T/r.txt")" = xy1 ]
}

@test "SIGTERM gives the terminal back in its own mode" {
    printf 'x\n' >"$T/t.txt"
    start_shell sh1
    type_line sh1 'stty -a | grep -o " -*icanon"; vi t.txt'
    wait_screen sh1 '^- t.txt 1/1'
    local shell_pid vi_pid i
    shell_pid=$(tmux list-panes -t sh1 -F '#{pane_pid}')
    for ((i = 0; i < 50; i++)); do
        vi_pid=$(pgrep -P "$shell_pid" | head -n 1) && [ -n "$vi_pid" ] && break
        sleep 0.1
    done
    kill -TERM "$vi_pid"
    wait_screen sh1 '^P> ?$'
    type_line sh1 'stty -a | grep -o " -*icanon" | sed s/^/mode/'
    wait_screen sh1 '^mode icanon$'
}

@test "Ctrl-Z suspends and fg resumes the editor" {
    printf 'x\n' >"$T/z.txt"
    start_shell sh2
    type_line sh2 'vi z.txt'
    wait_screen sh2 '^- z.txt 1/1'
    keys sh2 C-z
    wait_screen sh2 '^P> ?$'
    type_line sh2 'fg'
    wait_screen sh2 '^- z.txt 1/1'
    tmux send-keys -t sh2 -l 'x:wq'
    keys sh2 Enter
    wait_screen sh2 '^P> ?$'
    [ "$(cat "$T/z.txt")" = "" ]
}
