#!/usr/bin/env bats
# tail: last lines and bytes, from-the-top counts, headers, and following
# files that grow, are truncated, replaced or appear (bounded waits).

load ../lib/helper

@test "tail: last lines and bytes, from the top, old forms" {
    printf 'a\nb\nc' >nonl
    seq 1 20 >twenty
    local cases=(
        "-n 2|nonl|b"$'\nc'
        "-n 1|nonl|c"
        "-n 9|nonl|a"$'\nb\nc'
        "|twenty|$(seq 11 20)"$'\n'
        "-3|twenty|18"$'\n19\n20\n'
        "+18|twenty|18"$'\n19\n20\n'
        "-n +1|nonl|a"$'\nb\nc'
        "-n +3|nonl|c"
        "-c +3|nonl|b"$'\nc'
        "-c 3|nonl|b"$'\nc'
        "-c 0|nonl|"
        "-n 0|nonl|"
        "-c 1k|nonl|a"$'\nb\nc'
        "-n -2|twenty|19"$'\n20\n'
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r opts file _ <<<"$c"
        want=${c#*|*|}
        # shellcheck disable=SC2086
        ob tail $opts "$file"
        expect_run 0 "$want" ""
        # The same through a pipe, where nothing can seek.
        # shellcheck disable=SC2086
        run bash -c "cat '$file' | '$OB_BIN/tail' $opts; printf x"
        [ "$output" = "${want}x" ]
    done
}

@test "tail never cuts a long last line short" {
    head -c 3000000 /dev/zero | tr '\0' x >long
    printf '\nshort\n' >>long
    ob tail -n 2 long
    [ "${#out}" -eq 3000007 ]
    ob tail -n 1 long
    expect_out $'short\n'
}

@test "tail: headers, missing files, errors" {
    printf '1\n2\n' >a
    printf '3\n' >b
    ob tail -n 1 a b
    expect_run 0 $'==> a <==\n2\n\n==> b <==\n3\n' ""
    ob tail -q -n 1 a b
    expect_run 0 $'2\n3\n' ""
    ob tail -v -n 1 a
    expect_run 0 $'==> a <==\n2\n' ""
    OB_STDIN=$'x\n' ob tail -v
    expect_run 0 $'==> standard input <==\nx\n' ""
    ob tail -n 0 a b
    expect_run 0 $'==> a <==\n\n==> b <==\n' ""
    ob tail -n 1 a nosuch b
    expect_run 1 $'==> a <==\n2\n\n==> b <==\n3\n' "tail: can't open 'nosuch': No such file or directory"$'\n'
    ob tail nosuch
    expect_run 1 "" $'tail: can\'t open \'nosuch\': No such file or directory\ntail: no files\n'
    ob tail -n 1x a
    expect_run 1 "" "tail: invalid number '1x'"$'\n'
}

# Waits (at most 10 s) until a file holds a text.
wait_for() {
    local i
    for i in $(seq 100); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "timed out waiting for '$2' in $1" >&2
    cat "$1" >&2
    return 1
}

@test "tail -f follows appends and truncation" {
    printf 'one\n' >log
    timeout 30 "$OB_BIN/tail" -f log >out 2>err &
    pid=$!
    wait_for out one
    printf 'two\n' >>log
    wait_for out two
    printf 'x\n' >log
    wait_for out x
    kill $pid
    wait $pid || true
    [ "$(cat out)" = $'one\ntwo\nx' ]
    [ ! -s err ]
}

@test "tail -F drains a replaced file, then follows the new one; missing files appear" {
    printf 'first\n' >log
    timeout 30 "$OB_BIN/tail" -F -n 5 log later >out 2>err &
    pid=$!
    wait_for out first
    mv log log.1
    printf 'old\n' >>log.1
    printf 'new\n' >log
    wait_for out new
    printf 'hello\n' >later
    wait_for out hello
    kill $pid
    wait $pid || true
    [ "$(sed -n 3,4p out)" = $'old\nnew' ] || { cat out >&2; false; }
    grep -qF "tail: log has been replaced; following end of new file" err
    grep -qF "tail: later has appeared; following end of new file" err
    grep -qF "tail: can't open 'later'" err
    grep -qF "==> later <==" out
}

@test "tail -f on a pipe does not follow" {
    run timeout 10 bash -c "printf 'a\nb\n' | '$OB_BIN/tail' -f -n 1"
    [ "$status" -eq 0 ]
    [ "$output" = b ]
}
