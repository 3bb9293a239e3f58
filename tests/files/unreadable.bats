#!/usr/bin/env bats
# ls, find, cp and rm as an unprivileged user on entries it may not read:
# each reports the entry, goes on with the rest and exits 1.

load ../lib/helper

setup() {
    need_root
    need_peer setpriv util-linux
    id nobody >/dev/null 2>&1 || skip "no user nobody"
    # The test directory of bats is private; nobody needs a public one.
    P=$(mktemp -d /tmp/ob-unreadable.XXXXXX)
    chmod 755 "$P"
    cd "$P" || return 1
    mkdir -p tree/ok tree/closed dest
    echo fine >tree/ok/f
    echo secret >tree/ok/locked
    echo inside >tree/closed/g
    chown -R nobody dest tree
    chmod 000 tree/closed tree/ok/locked
}

teardown() { [ -n "${P:-}" ] && rm -rf "$P"; }

as_nobody() { run setpriv --reuid=nobody --regid=nogroup --clear-groups "$OB_BIN/$@"; }

@test "unreadable entries are reported and the rest is handled" {
    as_nobody ls -R tree
    [ "$status" -eq 1 ]
    [[ "$output" == *"ls: can't open 'tree/closed': Permission denied"* ]]
    [[ "$output" == *"tree/ok:"*"locked"* ]]

    as_nobody find tree
    [ "$status" -eq 1 ]
    [[ "$output" == *"find: tree/closed: Permission denied"* ]]
    [[ "$output" == *"tree/ok/f"* ]]

    as_nobody cp -r tree dest/copy
    [ "$status" -eq 1 ]
    [[ "$output" == *"cp: can't open 'tree/ok/locked': Permission denied"* ]]
    [[ "$output" == *"cp: can't open 'tree/closed': Permission denied"* ]]
    [ "$(cat dest/copy/ok/f)" = fine ] && [ ! -e dest/copy/ok/locked ]

    chmod 555 tree/ok
    as_nobody rm -rf tree/ok
    [ "$status" -eq 1 ]
    [[ "$output" == *"rm: can't remove 'tree/ok/f': Permission denied"* ]]
    [ -e tree/ok/f ]
}
