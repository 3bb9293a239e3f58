#!/usr/bin/env bats
# Job control on a real terminal: an interactive shell runs inside tmux;
# keys are typed with send-keys and the screen is read with capture-pane.
# Every wait polls the screen for an expected line, for at most 15 seconds.

load ../lib/helper
load ../lib/tmux

setup() {
    setup_workdir
    start_shell jc 150 TERM=dumb
}

teardown() { stop_shells; }

# Runs a line and waits for the marker it prints last. Job texts show
# quoted parts in double quotes.
run_line() {
    if [[ $1 == *'&' ]]; then type_line jc "$1 echo M$2"; else type_line jc "$1; echo M$2"; fi
    wait_screen jc "^M$2\$"
}

@test "Ctrl-Z stops a foreground job; jobs, bg and fg; the statuses" {
    type_line jc "sh -c 'echo started; exec sleep 40'"
    wait_screen jc '^started$'
    tmux send-keys -t jc C-z
    wait_screen jc '^\^?Z?\[1\]\+  Stopped +sh -c "echo started; exec sleep 40"$'
    run_line 'echo "st=$(kill -l $?)"' 1
    wait_screen jc '^st=TSTP$'
    run_line 'jobs -l' 2
    screen jc | grep -Eq '^\[1\]\+  [0-9]+ Stopped +sh -c'
    run_line 'bg' 3
    wait_screen jc '^\[1\] sh -c "echo started; exec sleep 40"$'
    run_line 'jobs' 4
    screen jc | grep -Eq '^\[1\]\+  Running {20}sh -c "echo started; exec sleep 40"$'
    type_line jc 'fg %1'
    wait_screen jc '^sh -c "echo started; exec sleep 40"$'
    tmux send-keys -t jc C-c
    run_line 'echo "st=$?"' 5
    wait_screen jc '^st=130$'
    run_line 'jobs > left' 6
    [ ! -s left ]
}

@test "job texts, the current and previous job, kill %N and the done report" {
    run_line 'sleep 41 > /dev/null 2>&1 &' 1
    run_line '{ sleep 42; echo "$HOME" ${x:-d} $(pwd) $((1+2)); } &' 2
    run_line 'if true; then sleep 43; fi | while read l; do :; done 2>&- &' 3
    run_line 'jobs' 4
    screen jc | grep -Fxq '[1]   Running                    sleep 41 >/dev/null 2>&1'
    screen jc | grep -Fxq '[2]-  Running                    sleep 42; echo "${HOME}" ${x:-d} $(pwd) $((1+2))'
    screen jc | grep -Fxq '[3]+  Running                    if true; then sleep 43; fi | while read l; do :; done 2>&-'
    # A pipeline of two processes: -l puts the second on a line of its own.
    run_line 'jobs -l %3' 5
    screen jc | grep -Eq '^ {6}[0-9]+ +\| while read l; do :; done 2>&-$'
    run_line 'kill %3; wait %3; echo "w=$?"' 6
    wait_screen jc '^w=143$'
    run_line 'kill %sleep' 7
    wait_screen jc '^sh: kill: %sleep: ambiguous$'
    run_line 'kill -9 %?42; wait %2; echo "w=$?"' 8
    wait_screen jc '^w=137$'
    run_line 'fg %nomatch' 10
    wait_screen jc '^sh: fg: %nomatch: no such job$'
    # The job that finishes is reported before a later prompt.
    run_line 'sh -c "exit 3" &' 9
    local i
    for ((i = 0; i < 150; i++)); do
        screen jc | grep -Eq '^\[[0-9]\]\+  Done\(3\) +sh -c "exit 3"$' && break
        tmux send-keys -t jc Enter
        sleep 0.1
    done
    screen jc | grep -Eq '^\[[0-9]\]\+  Done\(3\) +sh -c "exit 3"$'
}

@test "job texts of compound commands" {
    run_line '(f() { :; }; ! sleep 47 && sleep 1 || echo) > /dev/null &' 1
    type_line jc 'for i in 1 2; do sleep 48; done <<EOF &'
    type_line jc 'x'
    type_line jc 'EOF'
    run_line 'case a in a|b) sleep 49;; *) ;; esac &' 3
    run_line 'while sleep 50; do :; done 2>&1 | until false; do sleep 51; done &' 4
    run_line 'jobs > list' 5
    run cat list
    [ "${lines[0]}" = '[1]   Running                    (f() { ... }; ! sleep 47 && sleep 1 || echo) >/dev/null' ]
    [ "${lines[1]}" = '[2]   Running                    for i in 1 2; do sleep 48; done <<...' ]
    [ "${lines[2]}" = '[3]-  Running                    case a in a|b) sleep 49;; *) ;; esac' ]
    [ "${lines[3]}" = '[4]+  Running                    while sleep 50; do :; done 2>&1 | until false; do sleep 51; done' ]
    run_line 'kill %1 %2 %3 %4' 6
}

@test "SIGINT of a foreground job interrupts the shell; exit warns about stopped jobs" {
    type_line jc "sh -c 'echo go; exec sleep 44'; echo not-reached"
    wait_screen jc '^go$'
    tmux send-keys -t jc C-c
    run_line 'echo "st=$?"' 1
    wait_screen jc '^st=130$'
    ! screen jc | grep -q '^not-reached'
    type_line jc "sh -c 'echo go2; exec sleep 45'"
    wait_screen jc '^go2$'
    tmux send-keys -t jc C-z
    wait_screen jc 'Stopped'
    type_line jc 'exit'
    wait_screen jc '^You have stopped jobs\.$'
    run_line 'echo still here' 2
    # A stopped job that is killed is reported once it has been reaped.
    run_line 'kill -9 %1' 3
    local i
    for ((i = 0; i < 150; i++)); do
        screen jc | grep -Eq '^\[1\]\+  Killed +sh -c "echo go2; exec sleep 45"$' && break
        tmux send-keys -t jc Enter
        sleep 0.1
    done
    screen jc | grep -Eq '^\[1\]\+  Killed +sh -c "echo go2; exec sleep 45"$'
    # With a stopped job the first exit only warns; the exit right after it ends the shell.
    type_line jc "sh -c 'echo go3; exec sleep 46'"
    wait_screen jc '^go3$'
    tmux send-keys -t jc C-z
    wait_screen jc 'Stopped +sh -c "echo go3'
    type_line jc 'exit'
    wait_screen jc '^You have stopped jobs\.$'
    type_line jc 'exit'
    for ((i = 0; i < 150; i++)); do
        tmux has-session -t jc 2>/dev/null || break
        sleep 0.1
    done
    ! tmux has-session -t jc 2>/dev/null
}
