#!/usr/bin/env bats
# top: batch screens against the processes of a private pid namespace, the
# delay and count options, and the interactive display on a terminal
# (tmux): the size of the screen, a key redraws at once, q quits.

load procs_helper
load ../lib/tmux

teardown() { stop_shells; }

# The visible screen only (no scrollback).
visible() { tmux capture-pane -p -t "$1"; }

@test "top -b -n 1 prints one plain screen, the busy process first" {
    need_pidns
    in_pidns '
sleep 1000 &
sh -c "while :; do :; done" &
waitfor "[ \$(cut -d\" \" -f14 /proc/$!/stat) -gt 2 ]"
$B/top -b -n 1 >"$T/one"
# A second screen a second later: a whole second of CPU use to sort by.
$B/top -b -n 2 -d 1 | awk "/^Mem: /{ n++ } n == 2"'
    expect_status 0
    # One screen: the summaries, the header, three processes, an empty line.
    [ "$(grep -c . "$T/one")" = 7 ] && [ "$(wc -l <"$T/one")" = 8 ]
    [[ "$out" != *$'\033'* ]]
    local lines
    mapfile -t lines < <(printf %s "$out")
    grep -Eq '^Mem: [0-9]+K used, [0-9]+K free, [0-9]+K shrd, [0-9]+K buff, [0-9]+K cached$' <<<"${lines[0]}"
    grep -Eq '^CPU: {0,3}[0-9]+% usr {0,3}[0-9]+% sys {0,3}[0-9]+% nic {0,3}[0-9]+% idle {0,3}[0-9]+% io {0,3}[0-9]+% irq {0,3}[0-9]+% sirq$' <<<"${lines[1]}"
    [ "${lines[2]}" = "Load average: $(cut -d' ' -f1-3 /proc/loadavg) ${lines[2]##* * * * }" ] || [[ "${lines[2]}" =~ ^Load\ average:\ [0-9.]+\ [0-9.]+\ [0-9.]+\ [0-9]+/[0-9]+\ [0-9]+$ ]]
    [ "${lines[3]}" = "  PID  PPID USER     STAT   VSZ %VSZ %CPU COMMAND" ]
    # The spinning shell used the most CPU since the previous sample (the
    # order is by ticks; its share of all processors' time can round to 0%
    # on a busy machine with many of them).
    grep -Eq '^ +[0-9]+ +1 root     R +[0-9]+ +[0-9]+% +[0-9]+% sh -c while :; do :; done$' <<<"${lines[4]}"
    out_matches '^    1     0 root     S +[0-9]+ +[0-9]+% +[0-9]+% sh -c waitfor'
    out_matches '^ +[0-9]+ +1 root     S +[0-9]+ +[0-9]+% +0% sleep 1000$'
    # Batch mode: the screen ends with a newline, the run with another.
    [[ "$out" == *$'\n\n' ]] && [[ "$out" != *$'\n\n\n' ]]
}

@test "top -b: other users, zombies, names with blanks; rows cut at 446 columns" {
    need_pidns
    in_pidns "$FIXTURE"'
$B/top -b -n 1'
    expect_status 0
    out_matches '^ +[0-9]+ +1 nobody   S +[0-9]+ +[0-9]+% +[0-9]+% sleep 1001$'
    out_matches '^ +[0-9]+ +[0-9]+ root     Z +0 +0% +0% \[sleep\]$'
    out_matches "^ +[0-9]+ +1 root     S +[0-9]+ +[0-9]+% +[0-9]+% $T/my sleep 1000\$"
    out_matches '^ +[0-9]+ +1 root     S +[0-9]+ +[0-9]+% +[0-9]+% sh -c sleep 1003; : longarg 0+$'
    [ "$(awk '{ if (length > m) m = length } END { print m }' <<<"$out")" = 446 ]
}

@test "top -b: memory summary, load line and %VSZ from /proc/meminfo and /proc/loadavg" {
    need_pidns
    printf 'MemTotal: 10000 kB\nMemFree: 1000 kB\nMemShared: 7 kB\nShmem: 23 kB\nBuffers: 40 kB\nCached: 50 kB\nSReclaimable: 9 kB\n' >meminfo
    echo "1.25 2.50 3.75 4/567 890" >loadavg
    in_pidns '
mount --bind "$T/meminfo" /proc/meminfo && mount --bind "$T/loadavg" /proc/loadavg || exit 90
sleep 1000 &
waitfor "grep -q sleep /proc/$!/comm"
$B/top -b -n 1'
    expect_status 0
    local lines
    mapfile -t lines < <(printf %s "$out")
    [ "${lines[0]}" = "Mem: 9000K used, 1000K free, 30K shrd, 40K buff, 50K cached" ]
    [ "${lines[2]}" = "Load average: 1.25 2.50 3.75 4/567 890" ]
    # Every row: %VSZ is VSZ * 100 / MemTotal, rounded.
    local l n=0 vsz pct
    for l in "${lines[@]:4}"; do
        vsz=${l:26:5} pct=${l:31:4}
        [[ "$vsz" =~ ^\ *[0-9]+$ ]] || continue
        [ $(((vsz * 1000 / 10000 + 5) / 10)) = $((pct)) ] || { echo "row: $l"; false; }
        n=$((n + 1))
    done
    [ "$n" -ge 2 ]
}

@test "top: -n counts screens, -d sets the delay with time suffixes" {
    run timeout 20 "$OB_BIN/top" -b -n 3 -d 0
    [ "$status" = 0 ]
    [ "$(grep -c '^Mem: ' <<<"$output")" = 3 ]
    # Arguments without a dash get one ("top b n 2 d 0").
    run timeout 20 "$OB_BIN/top" b n 2 d 0
    [ "$status" = 0 ]
    [ "$(grep -c '^Mem: ' <<<"$output")" = 2 ]
    # A minute between screens: after a few seconds only the first is there.
    "$OB_BIN/top" -b -n 2 -d 1m >"$T/slow" &
    local pid=$! i
    for ((i = 0; i < 100; i++)); do grep -q '^Mem: ' "$T/slow" && break; sleep 0.05; done
    sleep 2
    kill "$pid"
    wait "$pid" || true
    [ "$(grep -c '^Mem: ' "$T/slow")" = 1 ]
    run "$OB_BIN/top" -b -d x
    [ "$status" = 1 ] && [[ "$output" == *"top: invalid number 'x'"* ]]
}

@test "top on a terminal: fits the screen, redraws on a key, q quits and restores the terminal" {
    need_pidns
    command -v tmux >/dev/null || { [ -z "${CI:-}" ] || false; skip "needs tmux"; }
    local mark=$((90000 + $$ % 9000))
    start_shell top 150 unshare -p -f --mount-proc
    type_line top "(while [ ! -e go ]; do sleep 1; done; exec sleep $mark) & top -d 300"
    wait_screen top '^  PID  PPID USER     STAT   VSZ %VSZ %CPU COMMAND'
    local s
    s=$(visible top)
    [[ "$s" == *"Mem: "*"K used"* ]]
    [[ "$s" != *"sleep $mark"* ]]
    # 30 lines: the summaries, the header and at most 26 processes; no line
    # wider than the 150 columns.
    [ "$(grep -cE '^ +[0-9]+ +[0-9]+ ' <<<"$s")" -le 26 ]
    touch "$T/go"
    local i
    for ((i = 0; i < 150; i++)); do pgrep -f "^sleep $mark\$" >/dev/null && break; sleep 0.1; done
    keys top x
    wait_screen top "sleep $mark\$"
    keys top q
    wait_screen top '^P> ?$'
    type_line top 'echo ok$((1 + 1))'
    wait_screen top '^ok2$'
    wait_screen top 'echo ok\$\(\(1 \+ 1\)\)'
    type_line top 'kill %1; exit'
    wait_shell_end top
}
