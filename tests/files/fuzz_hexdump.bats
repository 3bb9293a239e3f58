#!/usr/bin/env bats
# Brief fuzz run (libFuzzer with clang) of hexdump's format parser and the
# display it drives, on a seed corpus made here; skipped where clang's
# libFuzzer is missing. Each input runs in a child (tests/fuzz/fuzz_support.h).

load ../lib/helper
load ../lib/fuzz

@test "fuzz: hexdump format parser" {
    local f core=()
    for f in "$OB_SRC"/core/*.cpp; do
        case $f in */main.cpp | */applet_table.cpp) ;; *) core+=("$f") ;; esac
    done
    build_target hexdump_fuzz "$OB_SRC/files/hexdump.cpp" "${core[@]}" \
        -Wl,--wrap=fopen64,--wrap=open64,--wrap=popen,--wrap=system,--wrap=__sanitizer_cov_8bit_counters_init
    mkdir corpus
    printf '"%%07.7_ax " 16/1 "%%03o " "\\n"\0hello world, this is data\n' >corpus/octal
    printf '8/2 "%%04x " "\\n"\0\001\002\003\004\005\006\007\010\011' >corpus/hex
    printf '"%%08.8_Ax\\n" "%%08.8_ax  " 8/1 "%%02x " "  " 8/1 "%%02x " "  |" 16/1 "%%_p" "|\\n"\0abcdefghijklmnopqrstuvwxyz' >corpus/canonical
    printf '4/4 "%%10d" 2/8 " %%e" "\\n" 1 "%%_c" 3/1 "%%_u"\0\377\376\375\374abcdefgh01234567' >corpus/mixed
    printf '/1 "%%s" 1/3 "%%3.2s"\0strings and more' >corpus/strings
    run_fuzz hexdump_fuzz corpus
}
