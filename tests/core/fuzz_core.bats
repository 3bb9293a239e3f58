#!/usr/bin/env bats
# Brief fuzz runs (libFuzzer with clang) of the core parsers: dates, modes
# and option strings, on seed corpora made here; skipped where clang's
# libFuzzer is missing. Each run is bounded in time and by timeout.

load ../lib/helper
load ../lib/fuzz

@test "fuzz: parse_date" {
    # shellcheck disable=SC2046
    build_target date_fuzz $(core_sources) "$WRAP"
    mkdir corpus
    local i d dates=('2026-12-21 04:36:40' '@1700000000' '12211530' '202612211530.45' '15:30' '2026.12.21-04:36' '1:2:3' '2026-02-30')
    for i in "${!dates[@]}"; do printf '%s' "${dates[i]}" >"corpus/d$i"; done
    run_fuzz date_fuzz corpus
}

@test "fuzz: parse_mode" {
    # shellcheck disable=SC2046
    build_target mode_fuzz $(core_sources) "$WRAP"
    mkdir corpus
    local i modes=('0755' 'u+x,g-w' 'a=rwx' 'o=' 'ug+rwX' '+t,u+s' 'go-rwxst' '7777' '=r,+w')
    for i in "${!modes[@]}"; do printf '\355\001%s' "${modes[i]}" >"corpus/m$i"; done
    run_fuzz mode_fuzz corpus
}

@test "fuzz: option-string parser" {
    # shellcheck disable=SC2046
    build_target options_fuzz $(core_sources) "$WRAP"
    mkdir corpus
    printf 'ab:c:*d:+e::\001-a\n-b\nx\n-cone\n-c\ntwo\n-d\n42\nfile\n-e' >corpus/kinds
    printf '+vq\001-v\nop\n-q' >corpus/stop
    printf '^vv:H--S:S--H\000\001-v\n-v\n-H' >corpus/counter
    printf '^K:S:K--S:S--K:m?p:K?xpun\000-1:?2\001-K\nx\n-p\na' >corpus/groups
    printf '^f-b:b-f:S-L:L-S:l+\000=1:q--v:v--q\001-f\n-b\n-l\n7\nonly' >corpus/constraints
    run_fuzz options_fuzz corpus
}
