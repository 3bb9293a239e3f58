#!/usr/bin/env bats
# Dispatch: applet names, --help, usage output, exit statuses.

load ../lib/helper

banner_re='^Omnibin v[^ ]+ \([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC\) multi-call binary\.$'

@test "unknown names report applet not found with status 127" {
    ob_as nosuch
    expect_run 127 "" "nosuch: applet not found"$'\n'
    ob_as /usr/bin/-sh
    expect_run 127 "" "-sh: applet not found"$'\n'
    ob_as omnibin
    expect_run 127 "" "omnibin: applet not found"$'\n'
    # omnibin --help: shifted to "--help", the leading dash dropped.
    ob_as omnibin --help
    expect_run 127 "" "-help: applet not found"$'\n'
}

@test "applet picked from argv[0], its base name and the omnibin prefix" {
    ob_as true
    expect_run 0 ""
    ob_as /some/dir/false
    expect_status 1
    ob_as omnibin false
    expect_status 1
    ob_as /opt/omnibin-1.0 true
    expect_status 0
    ob_as -/bin/true
    expect_status 0
    ob_as -true
    expect_status 0
}

@test "--help prints banner and usage and exits 0; only argv[1] counts" {
    ob kill --help
    expect_status 0
    expect_out ""
    first=${err%%$'\n'*}
    [[ "$first" =~ $banner_re ]] || { echo "banner: $first"; false; }
    expected_usage=$'\nUsage: kill [-l] [-SIG] PID...\n\nSend a signal (default: TERM) to given PIDs\n\n\t-l\tList all signal names and numbers\n'
    [ "${err#*$'\n'}" = "$expected_usage" ] || { echo "$err"; false; }
    ob kill -l --help
    expect_status 1
    expect_err "kill: unknown signal '--help'"$'\n'
}

@test "true, false, echo, test and [ take --help as an ordinary argument" {
    ob true --help
    expect_run 0 "" ""
    ob false --help
    expect_run 1 "" ""
    ob echo --help
    expect_run 0 $'--help\n' ""
    ob test --help
    expect_run 0 "" ""
    ob [ --help ]
    expect_run 0 "" ""
    ob [[ --help ]]
    expect_run 0 "" ""
}

@test "output that cannot be written is reported and never exits 0" {
    status=0
    "$OB_BIN/kill" -l >/dev/full 2>"$T/err" || status=$?
    [ "$status" -eq 1 ]
    [ "$(cat "$T/err")" = "kill: standard output: No space left on device" ]
}

@test "a command that cannot be executed: 127 when not found, 126 otherwise" {
    printf 'data\n' >"$T/notexec"
    local cases=(
        "/no/such/prog|127|env: can't execute '/no/such/prog': No such file or directory"
        "$T/notexec|126|env: can't execute '$T/notexec': Permission denied"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r cmd st msg <<<"$c"
        ob env "$cmd"
        expect_run "$st" "" "$msg"$'\n'
    done
}
