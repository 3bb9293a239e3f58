#!/usr/bin/env bats
# kill: signal names in this platform's numbering, listing, sending.

load ../lib/helper

@test "kill -l lists the named signals of this platform" {
    ob kill -l
    expect_status 0
    [ "$(printf '%s' "$out" | wc -l)" -eq 30 ]
    # Numbers come from the platform, not from a fixed table.
    expect_out_has "$(printf '%2u) USR1' "$(sig_num USR1)")"
    expect_out_has " 9) KILL"
    expect_out_has "15) TERM"
}

@test "kill -l translates names and numbers" {
    local cases=(
        "137|KILL"
        "HUP|1"
        "64|64"
        "sigterm|15"
        "$(sig_num USR1)|USR1"
    )
    for c in "${cases[@]}"; do
        ob kill -l "${c%%|*}"
        expect_run 0 "${c#*|}"$'\n' ""
    done
    ob kill -l 9 nosuch 2
    expect_run 1 $'KILL\n' "kill: unknown signal 'nosuch'"$'\n'
}

@test "kill sends the chosen signal" {
    local specs=("-s USR1" "-USR1" "-SIGUSR1" "-$(sig_num USR1)")
    for spec in "${specs[@]}"; do
        rm -f "$T/ready"
        bash -c 'trap "echo got >'"$T"'/sig; exit 0" USR1; touch '"$T"'/ready; while :; do sleep 0.05; done' &
        pid=$!
        # Send only once the trap is in place (bounded wait).
        for ((i = 0; i < 200; i++)); do [ -e "$T/ready" ] && break; sleep 0.05; done
        # shellcheck disable=SC2086
        ob kill $spec "$pid"
        expect_run 0 "" ""
        wait "$pid"
        [ "$(cat "$T/sig")" = got ]
        rm -f "$T/sig"
    done
}

@test "one argument may hold several pids; TERM is the default" {
    sleep 30 &
    a=$!
    sleep 30 &
    b=$!
    ob kill "$a $b"
    expect_run 0 "" ""
    wait "$a" || st1=$?
    wait "$b" || st2=$?
    [ "$st1" -eq 143 ] && [ "$st2" -eq 143 ]
}

@test "kill errors and their statuses" {
    ob kill
    expect_run 1 "" "kill: you need to specify whom to kill"$'\n'
    ob kill -q 1
    expect_run 1 "" "kill: bad signal name 'q'"$'\n'
    # Numbers are separated by single blanks; an empty text is no number.
    sleep 30 3>&- &
    pid=$!
    local cases=(
        "12x|12x"
        "|"
        "$pid |"
        "$pid  $pid| $pid"
    )
    for c in "${cases[@]}"; do
        ob kill -0 "${c%%|*}"
        expect_run 1 "" "kill: invalid number '${c#*|}'"$'\n'
    done
    kill "$pid"
    ob kill -0 999999999
    expect_status 1
    expect_err "kill: can't kill pid 999999999: No such process"$'\n'
}

@test "a failure count over 255 is still a failure" {
    args=()
    for i in $(seq 300); do args+=(x$i); done
    ob kill "${args[@]}"
    expect_status 255
}
