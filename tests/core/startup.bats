#!/usr/bin/env bats
# What every start pays for: no code of ours runs before main (the
# libraries it loads are checked by the account suites).

load ../lib/helper

@test "no static initialiser of ours runs before main" {
    [ "${OB_SANITIZE:-0}" = 1 ] && skip "the sanitizers add initialisers of their own"
    under_emulation && skip "the native build's symbols show it"
    need_peer nm binutils
    # Each translation unit with a global that needs construction (or
    # registers a destructor) gets a _GLOBAL__sub_I_ function; only the C++
    # runtime's exception pool may have one.
    local found
    found=$(nm "$OMNIBIN" | awk '$3 ~ /^_GLOBAL__sub_I_/ && $3 != "_GLOBAL__sub_I_eh_alloc.cc" { print $3 }')
    [ -z "$found" ] || { echo "static initialisers: $found" >&2; false; }
}
