#!/usr/bin/env bats
# A failed write to standard output (a full device) is reported once, with
# the error of that write, and the applet exits 1: the small file applets.

load ../lib/helper

# full APPLET ARGS...: runs it with standard output on /dev/full.
full() {
    local applet=$1
    shift
    status=0
    "$OB_BIN/$applet" "$@" <"$BATS_TEST_TMPDIR/.in" >/dev/full 2>"$BATS_TEST_TMPDIR/.err" || status=$?
    err=$(cat "$BATS_TEST_TMPDIR/.err")
}

@test "a full standard output is reported once with its own error" {
    [ -w /dev/full ] || skip "no /dev/full"
    seq 1 50000 >"$BATS_TEST_TMPDIR/.in"
    ln -s target link
    local rows=(
        "seq 3" "seq 100000" "seq 1 0 2" "dirname /a/b" "pwd" "basename /a/b" "basename -a /a/b /c"
        "basename -s .c a.c" "readlink link" "readlink -f ." "head -n 1" "head -c 300000" "head -n -2" "tee" "tee - -"
    )
    local row
    for row in "${rows[@]}"; do
        read -r -a cmd <<<"$row"
        full "${cmd[@]}"
        if [ "$status" -ne 1 ] || [ "$err" != "${cmd[0]}: standard output: No space left on device" ]; then
            printf 'command: %s\nstatus %s\nstderr:\n%s\n' "$row" "$status" "$err" >&2
            return 1
        fi
    done
}

@test "tee reports a full file, still writes the others and exits 1" {
    [ -w /dev/full ] || skip "no /dev/full"
    OB_STDIN=$'one\ntwo\n' ob tee /dev/full copy
    expect_run 1 $'one\ntwo\n' $'tee: /dev/full: No space left on device\n'
    [ "$(cat copy)" = $'one\ntwo' ]
}
