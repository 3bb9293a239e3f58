#!/usr/bin/env bats
# libFuzzer over vi's keys and colon commands on a small text (no
# terminal, no files): nothing may crash, hang or leave the text without
# its final newline.

load ../lib/helper
load ../lib/fuzz

@test "vi keys and ex commands survive arbitrary input" {
    build_target vi_keys_fuzz "$OB_SRC"/text/vi/{buffer,screen,ex,command,insert}.cpp \
        "$OB_SRC/cmdshell/lineedit/keycode.cpp"
    mkdir corpus
    printf 'hello world\nfoo(bar)\n\tx\n\xffdwjx.u:%%s/o/0/g\rGddp' >corpus/ops
    printf 'a b c\n\xffAxyz\033o\tq\033>>j.3J~:1,$s/ /--/g\ruU' >corpus/insert
    printf 'l1\nl2\nl3\n\xffmajmb:'"'"'a,'"'"'bd\r:set ai et ts=4 ic sm\r/L\rnN?l\r2d3w"ayy"ap' >corpus/marks
    printf 'x\xffRabc\x7f\x7f\xe6\xe1\xe0:r f\r:e! g\r:w\r:n\r:list\r\r:3,1d\r' >corpus/ex
    run_fuzz vi_keys_fuzz corpus
}
