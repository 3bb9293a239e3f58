#!/usr/bin/env bats
# nice and time: priorities of the programs they run, and time's report of
# a child with a known use of CPU and memory.

load ../lib/helper

setup_file() {
    command -v gcc >/dev/null && gcc -O -o "$BATS_FILE_TMPDIR/burn_cpu" "$OB_SRC/tests/admin/burn_cpu.c" || true
}

need_burn() {
    [ -x "$BATS_FILE_TMPDIR/burn_cpu" ] || { [ -z "${CI:-}" ] || false; skip "needs gcc"; }
    BURN="$BATS_FILE_TMPDIR/burn_cpu"
}

@test "nice prints the priority and runs programs with it raised" {
    local base
    base=$(nice)
    ob nice
    expect_run 0 "$base"$'\n' ""
    local c
    for c in "-n 5:5" "-n5:5" "-7:7" ":10" "-n +3:3" "-n 0:0"; do
        # shellcheck disable=SC2086
        ob nice ${c%%:*} "$OB_BIN/nice"
        expect_run 0 "$((base + ${c#*:}))"$'\n' "" || { echo "case $c"; false; }
    done
    ob nice -n 5 true
    expect_run 0 "" ""
}

@test "nice: bad adjustments, missing programs, refused raises" {
    ob nice -n 2000000000 true
    expect_run 1 "" $'nice: number 2000000000 is not in -1073741824..1073741823 range\n'
    ob nice -n -2000000000 true
    expect_run 1 "" $'nice: number -2000000000 is not in -1073741824..1073741823 range\n'
    ob nice -n 3000000000 true
    expect_run 1 "" $'nice: number 3000000000 is not in 0..2147483647 range\n'
    ob nice -n x true
    expect_run 1 "" $'nice: invalid number \'x\'\n'
    ob nice -n 5
    expect_status 1
    expect_err_has "Usage: nice [-n ADJUST] [PROG ARGS]"
    ob nice -n 1 no_such_program_x
    expect_run 127 "" $'nice: can\'t execute \'no_such_program_x\': No such file or directory\n'
    need_root
    run setpriv --reuid=65534 --regid=65534 --clear-groups "$OB_BIN/nice" -n -5 true
    [ "$status" = 1 ]
    [[ "$output" =~ ^nice:\ setpriority\(-?[0-9]+\):\ Permission\ denied$ ]]
}

@test "time reports a child's CPU time and memory" {
    need_burn
    ob time -p "$BURN" 400
    expect_status 0
    expect_out ""
    [[ "$err" =~ ^real\ ([0-9]+\.[0-9]{2})$'\n'user\ ([0-9]+\.[0-9]{2})$'\n'sys\ ([0-9]+\.[0-9]{2})$'\n'$ ]]
    local real=${BASH_REMATCH[1]/./} user=${BASH_REMATCH[2]/./}
    # 400 ms of user time, measured by the child itself.
    [ "$((10#$user))" -ge 40 ] && [ "$((10#$user))" -le 60 ] && [ "$((10#$real))" -ge "$((10#$user - 2))" ]
    ob time -f '%U %S %e %P %M %x %C' "$BURN" 200 64
    expect_status 0
    read -r u s e p m x c1 c2 c3 <<<"$err"
    [ "$((10#${u/./}))" -ge 20 ]
    # %P is the CPU time's share of the elapsed time (from the same figures).
    [[ "$p" =~ ^[0-9]+%$ ]]
    local share=$(((10#${u/./} + 10#${s/./}) * 100 / 10#${e/./}))
    [ $((${p%\%} - share)) -le 3 ] && [ $((share - ${p%\%})) -le 3 ] || { echo "$err"; false; }
    # The maximum resident set in KiB: the 64 MiB the child touched.
    [ "$m" -ge 65536 ] && [ "$m" -lt 100000 ]
    [ "$x $c1 $c2 $c3" = "0 $BURN 200 64" ]
    if [ -x /usr/bin/time ]; then
        local theirs
        theirs=$(/usr/bin/time -f %M "$BURN" 10 64 2>&1)
        [ "$m" -ge $((theirs * 9 / 10)) ] && [ "$m" -le $((theirs * 11 / 10)) ]
    fi
}

@test "time formats: the default, TIME, -p, -v, directives and escapes" {
    ob time true
    expect_status 0
    [[ "$err" =~ ^real$'\t'0m\ 0\.[0-9]{2}s$'\n'user$'\t'0m\ 0\.[0-9]{2}s$'\n'sys$'\t'0m\ 0\.[0-9]{2}s$'\n'$ ]]
    OB_ENV="TIME=T:%x" ob time true
    expect_run 0 "" $'T:0\n'
    OB_ENV="TIME=T:%x" ob time -f F:%x true
    expect_run 0 "" $'F:0\n'
    ob time -v -p true
    [[ "$err" =~ ^real\ [0-9.]+$'\n'user ]]
    ob time -v true
    expect_err_has $'\tCommand being timed: "true"\n\tUser time (seconds): 0.'
    expect_err_has $'\n\tPage size (bytes): '"$(getconf PAGESIZE)"$'\n\tExit status: 0\n'
    [ "$(grep -c $'^\t' <<<"$err")" = 23 ]
    local c
    while IFS='|' read -r fmt want; do
        want=${want//PAGE/$(getconf PAGESIZE)}
        ob time -f "$fmt" true
        expect_run 0 "" "$want"$'\n' || { echo "format $fmt"; false; }
    done <<'CASES'
a%%b|ab
tail%|tail
\n\t%x|nt0
%q%x|0
%Z|PAGE
%C args|true args
CASES
}

@test "time: exit status, signals, programs that cannot start, output stays the program's" {
    ob time -f '%e %x' sh -c 'exit 3'
    expect_status 3
    [[ "$err" =~ ^Command\ exited\ with\ non-zero\ status\ 3$'\n'[0-9]+\.[0-9]{2}\ 3$'\n'$ ]]
    ob time -f %x sh -c 'kill -KILL $$'
    expect_run "$(sig_num KILL)" "" "Command terminated by signal $(sig_num KILL)"$'\n0\n'
    ob time -f %x no_such_program_x
    expect_run 127 "" $'time: can\'t execute \'no_such_program_x\': No such file or directory\nCommand exited with non-zero status 127\n127\n'
    ob time -f %x echo hello
    expect_run 0 $'hello\n' $'0\n'
    ob time
    expect_status 1
    expect_err_has "Usage: time [-vpa] [-o FILE] PROG ARGS"
}

@test "time -o writes the report to a file, -a appends" {
    ob time -o rep -f one true
    expect_run 0 "" ""
    [ "$(cat rep)" = one ]
    ob time -o rep -f two true
    [ "$(cat rep)" = two ]
    ob time -a -o rep -f three sh -c 'echo out; echo err >&2'
    expect_run 0 $'out\n' $'err\n'
    [ "$(cat rep)" = $'two\nthree' ]
    ob time -o "$T/no/such/dir" true
    expect_run 1 "" "time: can't open '$T/no/such/dir': No such file or directory"$'\n'
}
