#!/usr/bin/env bats
# trap: listing, setting, resetting and ignoring; EXIT and ERR traps;
# signals a script sends itself; traps in child shells.

load ../lib/helper
load cases

@test "trap listing, reset, ignore and bad signals" {
    run_cases <<'CASES'
### two signals with one action are listed quoted, by name
trap 'echo hi' INT TERM; trap
--- out
trap -- 'echo hi' INT
trap -- 'echo hi' TERM
### - resets, an empty action ignores, names with SIG and numbers work; listed by number
trap 'echo a' INT QUIT HUP; trap - INT; trap '' SIGQUIT; trap 'x' 1; trap
--- out
trap -- 'x' HUP
trap -- '' QUIT
### a leading number makes every argument a signal to reset
trap 'echo a' INT QUIT; trap 2 3; trap; echo "[done]"
--- out
[done]
### one argument resets that signal
trap 'echo a' HUP; trap HUP; trap; echo end
--- out
end
### EXIT and ERR are names; lowercase signal names are accepted
trap 'echo bye' EXIT; trap 'echo e' ERR; trap 'echo u' usr2; trap
--- out
trap -- 'echo bye' EXIT
trap -- 'echo u' USR2
trap -- 'echo e' ERR
bye
### an unknown signal fails but the others are set
trap 'echo a' BOGUS INT; echo "st=$?"; trap
--- out
st=1
trap -- 'echo a' INT
--- err
sh: trap: line 1: BOGUS: invalid signal specification
### the listing quotes single quotes in the action
trap "echo 'q'" USR1; trap
--- out
trap -- 'echo '"'"'q'"'"'' USR1
CASES
}

@test "EXIT trap" {
    run_cases <<'CASES'
### runs at the end of the script with the final status
trap 'echo "exit $?"' EXIT; echo body; false
--- out
body
exit 1
--- status 1
### runs on exit n and keeps n
trap 'echo trap' EXIT; exit 7
--- out
trap
--- status 7
### exit n inside the trap changes the status; a plain exit keeps it
trap 'exit 4' EXIT; exit 2
--- status 4
### exit without a number inside the trap keeps the status from before
trap 'false; exit' EXIT; exit 5
--- status 5
### runs once even when the trap itself exits
trap 'echo once; exit 1' EXIT; true
--- out
once
--- status 1
### a subshell runs its own EXIT trap, not the parent's
trap 'echo parent' EXIT; ( trap 'echo child' EXIT; echo in ); echo out
--- out
in
child
out
parent
### a failing action is reported and does not stop the trap
trap 'nosuchcommand_x; echo still' EXIT
--- out
still
CASES
}

@test "signals the script sends itself" {
    run_cases <<'CASES'
### the action runs before the next command, $? is kept
trap 'echo got usr1' USR1; kill -USR1 $$; echo "after $?"
--- out
got usr1
after 0
### an ignored signal does nothing
trap '' USR1; kill -USR1 $$; echo alive
--- out
alive
### an untrapped TERM ends the script with 128+15
kill -TERM $$; echo not reached
--- status 143
### a trap set and then reset lets the signal act again
trap 'echo t' HUP; kill -HUP $$; trap - HUP; kill -HUP $$; echo not reached
--- out
t
--- status 129
### a trap that fails keeps the script going
trap 'false; nosuchcmd_y' USR1; kill -USR1 $$; echo goes on
--- out
goes on
### the action sees the status of the command before it
trap 'echo "in trap $?"' USR1; (exit 3); kill -USR1 $$
--- out
in trap 0
### several signals arrive before the next command
trap 'echo one' USR1; trap 'echo two' USR2; kill -USR1 $$; kill -USR2 $$; echo end
--- out
one
two
end
### a trapped signal ends wait with 128+signal and runs the action
trap 'echo caught' USR1
sleep 5 & pid=$!
( sleep 1; kill -USR1 $$ ) &
wait $pid; echo "wait=$(kill -l $?)"; kill $pid
--- out
caught
wait=USR1
CASES
}

@test "traps in child shells and the ERR trap" {
    run_cases <<'CASES'
### (trap) and $(trap) list the parent's traps
trap 'echo p' USR1; (trap); echo "sub: $(trap)"
--- out
trap -- 'echo p' USR1
sub: trap -- 'echo p' USR1
### a child shell does not run the parent's actions; ignored signals stay ignored
trap 'echo parent' USR1; trap '' USR2
( sh -c 'kill -USR2 $PPID'; echo ign-ok )
( sh -c 'kill -USR1 $PPID'; echo not reached ); echo "st=$(kill -l $?)"
( trap 'echo child' USR1; sh -c 'kill -USR1 $PPID'; echo after )
--- out
ign-ok
st=USR1
child
after
### a new trap in a child shell replaces the listing
trap 'echo p' USR1; ( trap 'echo c' USR2; trap )
--- out
trap -- 'echo c' USR2
### ERR runs after failing commands but not for conditions
trap 'echo "err $?"' ERR; false; if false; then :; fi; false || true; ! true; echo end
--- out
err 1
end
### inside a function only with set -E
trap 'echo err' ERR; f() { false; true; }; f; echo mid; set -E; f
--- out
mid
err
### a pipeline and a subshell that fail trigger ERR
trap 'echo err' ERR; true | false; (exit 2)
--- out
err
err
--- status 2
CASES
}

@test "a shell started with SIGINT ignored cannot trap it" {
    cat > t.sh <<'EOF2'
trap 'echo caught' INT
kill -INT $$
echo survived
EOF2
    # Ignore SIGINT for the child shell only, as a background job would.
    run timeout 10 bash -c "trap '' INT; exec '$OB_BIN/sh' t.sh"
    [ "$status" -eq 0 ]
    [ "$output" = "survived" ]
}

@test "programs keep signals ignored by a trap, not those the shell ignores itself" {
    under_emulation && skip "the emulator's own signal mask shows through /proc"
    # What this test itself was started with ignoring is inherited by all.
    local base usr1
    base=$(grep SigIgn /proc/self/status | cut -f2)
    usr1=$(printf '%016x' $((0x$base | (1 << ($(sig_num USR1) - 1)))))
    # The last command of a -c string replaces the shell; an earlier one is forked.
    run timeout 10 "$OB_BIN/sh" -c 'grep SigIgn /proc/self/status; trap "" USR1; grep SigIgn /proc/self/status'
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "SigIgn:	$base" ]
    [ "${lines[1]}" = "SigIgn:	$usr1" ]
    run timeout 10 "$OB_BIN/sh" -c 'exec grep SigIgn /proc/self/status'
    [ "${lines[0]}" = "SigIgn:	$base" ]
}
