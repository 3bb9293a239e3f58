#!/usr/bin/env bats
# Brief fuzz runs (libFuzzer with clang) of awk, sed's script compiler and
# expr on seed corpora; skipped where clang's libFuzzer is missing. awk and
# sed run each input in a child where files and commands are refused
# (tests/fuzz/fuzz_support.h). Each run is bounded in time and by timeout.

load ../lib/helper
load ../lib/fuzz

@test "fuzz: awk lexer, parser and interpreter" {
    # shellcheck disable=SC2046
    build_target awk_fuzz "$OB_SRC"/text/awk/*.cpp $(core_sources) -ldl -lm "$WRAP"
    cp -r "$OB_SRC/tests/fuzz/corpus/awk" corpus
    run_fuzz awk_fuzz corpus
}

@test "fuzz: sed script compiler and commands" {
    # shellcheck disable=SC2046
    build_target sed_fuzz "$OB_SRC"/text/sed/*.cpp $(core_sources) "$WRAP"
    mkdir corpus
    printf 's/a\\(b*\\)c/[\\1]/g\0abbbc ac\nxyz\n' >corpus/subst
    printf '2,/x/{\n  y/abc/xyz/\n  s/[[:digit:]]\\{2,\\}/N&/2p\n}\n$!N;P;D\0a1\nb22\nx333\nc\n' >corpus/range
    printf ':top\n/^$/d\nh;G;s/\\n/ /\nt top\n1~2a\\\nadded\n$i\\\nlast\n0,/b/c\\\nchanged\0a\n\nb\nc\n' >corpus/labels
    printf -- '-n\n/start/,+2p;=;l 5;q 3\0start\nx\ny\nz\n' >corpus/print
    run_fuzz sed_fuzz corpus
}

@test "fuzz: expr" {
    # shellcheck disable=SC2046
    build_target expr_fuzz "$OB_SRC"/text/expr.cpp $(core_sources) "$WRAP"
    mkdir corpus
    printf '1\n+\n2\n*\n3' >corpus/arith
    printf 'abc\n:\na\\(.\\)' >corpus/match
    printf 'substr\nhello\n2\n3\n|\nindex\nhello\nlo' >corpus/func
    printf '(\n1\n<\n2\n)\n&\nlength\nquote\nmatch\n=\n1' >corpus/logic
    run_fuzz expr_fuzz corpus
}
