#!/usr/bin/env bats
# A failed allocation, also inside a standard container, ends the applet with
# "out of memory" and its fatal status, never an abort.

load ../lib/helper

@test "allocation failures in containers report out of memory" {
    [ "${OB_SANITIZE:-0}" = 1 ] && skip "the sanitizer's allocator reserves more address space than the limit allows"
    under_emulation && skip "the emulator maps the guest's address space itself, so a limit does not reach the applet"
    # sort keeps its lines in vectors; 60 MB of address space is not enough
    # for 200 MB of input.
    status=0
    (ulimit -v 60000; yes 1234567890 | head -c 200000000 | "$OB_BIN/sort" >/dev/null 2>"$T/err") || status=$?
    [ "$status" = 2 ] || { echo "status $status"; cat "$T/err"; false; }
    [ "$(cat "$T/err")" = "sort: out of memory" ]
}
