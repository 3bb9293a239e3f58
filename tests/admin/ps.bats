#!/usr/bin/env bats
# ps and the process scanner, against processes started inside a private
# pid namespace: names with blanks, long command lines, a zombie, a process
# of another user, a script whose argv[0] is not its name.

load procs_helper

@test "ps lists pid, user, size, state and command of every process" {
    need_pidns
    in_pidns "$FIXTURE"'
COLUMNS=200 $B/ps'
    expect_status 0
    local lines
    mapfile -t lines < <(printf %s "$out")
    [ "${lines[0]}" = "  PID USER       VSZ STAT COMMAND" ]
    # Every row has the fixed columns.
    local l
    for l in "${lines[@]:1}"; do
        grep -Eq '^ *[0-9]+ [a-z0-9 ]{8} [0-9 .mgt]{5} [A-Z][A-Z <N]{2}  .' <<<"$l" || { echo "bad row: $l"; false; }
    done
    # pid 1 is the namespace's shell.
    grep -Eq '^    1 root .* sh -c' <<<"${lines[1]}"
    # The copy of sleep called "my sleep" (comm with a blank) keeps its line.
    out_matches "^ *[0-9]+ root .* S    $T/my sleep 1000\$"
    # Another user's process.
    out_matches '^ *[0-9]+ nobody .* S    sleep 1001$'
    # The zombie: no memory, state Z, no command line.
    out_matches ' +0 Z    \[sleep\]$'
    # A script shows its name in braces, then the interpreter's line.
    out_matches "\\{a_script\\} /bin/sh $T/a_script\$"
}

@test "ps cuts rows to the width: COLUMNS-1 by default, 132 with w, 2048 with ww" {
    need_pidns
    local cols=$'
for w in "" w ww -w -ww; do COLUMNS=60 $B/ps $w | awk -v w="$w" "length > m { m = length } END { print w \\":\\" m }"; done'
    in_pidns "$FIXTURE$cols"
    expect_status 0
    expect_out $':59\nw:132\nww:2048\n-w:132\n-ww:2048\n'
    in_pidns "$FIXTURE"'
$B/ps ww | grep longarg'
    # The whole line as far as the 1023 bytes of the scanned command line go.
    [[ "$out" == *"longarg 0000"* ]]
    [ "${#out}" -gt 1000 ]
}

@test "ps shows kernel threads in brackets (read-only look at this machine's /proc)" {
    [ -d /proc/2 ] && grep -q '^Name:.kthreadd' /proc/2/status || skip "no kthreadd visible"
    ob ps
    expect_status 0
    out_matches '^    2 root +0 SW[ <N]  \[kthreadd\]$'
}

@test "ps rejects unknown options with its usage" {
    ob ps -x
    expect_status 1
    expect_err_has "Usage: ps"
    ob ps --help
    expect_status 0
    expect_err_has $'Usage: ps\n\nShow list of processes\n\n\tw\tWide output'
}
