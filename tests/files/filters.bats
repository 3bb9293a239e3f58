#!/usr/bin/env bats
# head, uniq, tr and wc (sort has its own suite).

load ../lib/helper

@test "head: lines, bytes, all-but-last, the old -N form" {
    seq 1 20 >twenty
    printf 'a\nb\nc' >nonl
    local cases=(
        "-n 3|twenty|$(seq 3)"$'\n'
        "-3|twenty|$(seq 3)"$'\n'
        "|twenty|$(seq 10)"$'\n'
        "-n -17|twenty|$(seq 3)"$'\n'
        "-c 5|twenty|1"$'\n2\n3'
        "-c -46|twenty|1"$'\n2\n3'
        "-n -2|nonl|a"$'\n'
        "-n -0|nonl|a"$'\nb\nc'
        "-n 0|nonl|"
        "-n 2|nonl|a"$'\nb\n'
        "-n 9|nonl|a"$'\nb\nc'
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r opts file want <<<"$c"
        want=${c#*|*|}
        # shellcheck disable=SC2086
        ob head $opts "$file"
        expect_run 0 "$want" ""
        # shellcheck disable=SC2086
        [ "$(head $opts "$file"; printf x)" = "${want}x" ]
    done
    head -c 3000 /dev/zero | tr '\0' 'x' >long
    ob head -c 1k long
    [ ${#out} -eq 1024 ]
    ob head -n -1b long
    expect_out ""
}

@test "head: headers, standard input, errors" {
    printf '1\n2\n' >a
    printf '3\n' >b
    ob head -n 1 a b
    expect_run 0 $'==> a <==\n1\n\n==> b <==\n3\n' ""
    ob head -q a b
    expect_run 0 $'1\n2\n3\n' ""
    OB_STDIN=$'x\ny\n' ob head -v -n1
    expect_run 0 $'==> standard input <==\nx\n' ""
    ob head a nosuch b
    expect_run 1 $'==> a <==\n1\n2\n\n==> b <==\n3\n' "head: nosuch: No such file or directory"$'\n'
    ob head -n x a
    expect_run 1 "" "head: invalid number 'x'"$'\n'
}

@test "head leaves a seekable input just past what it printed" {
    seq 5 >five
    run bash -c "{ '$OB_BIN/head' -n 2; cat; } <five"
    [ "$output" = "$(seq 5)" ]
}

@test "uniq: counts, -d, -u, fields, chars, width, case" {
    local in=$'a\na\nb\nc\nc\nc\n'
    local cases=(
        "-c|      2 a"$'\n''      1 b'$'\n''      3 c'$'\n'
        "-d|a"$'\nc\n'
        "-u|b"$'\n'
        "-cd|      2 a"$'\n''      3 c'$'\n'
    )
    for c in "${cases[@]}"; do
        OB_STDIN=$in ob uniq ${c%%|*}
        expect_run 0 "${c#*|}" ""
    done
    local in2=$'x 1 apple\ny 1 apricot\nz 2 apple\nAPPLE\napple\nAPPLE\n'
    local opts
    for opts in "-f 1" "-f 1 -s 3 -w 2" "-s 4 -w 2" "-i -f 2" "-i" "-s 20" "-w 0" "-c -f 2 -s 1"; do
        # shellcheck disable=SC2086
        OB_STDIN=$in2 ob uniq $opts
        # shellcheck disable=SC2086
        expect_run 0 "$(printf '%s' "$in2" | uniq $opts)"$'\n' ""
    done
    OB_STDIN=$in2 ob uniq -f 1 -s 3 -w 2
    expect_out $'x 1 apple\nAPPLE\n'
}

@test "uniq: input and output files, -z, operand errors" {
    printf 'a\na\nb' >in
    ob uniq in out
    expect_run 0 "" ""
    [ "$(cat out; printf x)" = $'a\nb\nx' ]
    ob uniq -z in zout
    expect_run 0 "" ""
    printf 'a\0b\0' | cmp - zout
    ob uniq a b c
    expect_status 1
    expect_err_has "Usage: uniq"
    ob uniq nosuch
    expect_run 1 "" "uniq: can't open 'nosuch': No such file or directory"$'\n'
}

@test "tr: maps, ranges, escapes, classes, repeats" {
    local cases=(
        "abcxyz|a-c|A-C|ABCxyz"
        "hello|a-y|b-z|ifmmp"
        "a.b.c|.|\\n|a"$'\n'"b"$'\n'"c"
        "octal|\\157|\\060|0ctal"
        "Hello World|[:lower:]|[:upper:]|HELLO WORLD"
        "a1b22c|[:digit:]|#|a#b##c"
        "abcdef|a-f|xy|xyyyyy"
        "abcdef|a-f|[x*]yz|xxxxyz"
        "abcdef|a-f|[x*2][y*]|xxyyyy"
        "a-b|-|_|a_b"
        "a\\b|\\\\|/|a/b"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r in s1 s2 want <<<"$c"
        want=${c#*|*|*|}
        OB_STDIN=$in ob tr "$s1" "$s2"
        expect_run 0 "$want" ""
        [ "$(printf '%s' "$in" | tr "$s1" "$s2"; printf x)" = "${want}x" ]
    done
}

@test "tr: hexadecimal escapes" {
    OB_STDIN=$'tab\there\n' ob tr '\x09' '\x41'
    expect_run 0 $'tabAhere\n' ""
}

@test "tr: delete, squeeze, complement" {
    local in=$'line one\nline  two\n\n\nthree   \n'
    local cases=(
        "-d|\\n"
        "-s| "
        "-s|\\n"
        "-d|[:space:]"
        "-cd|a-z\\n"
        "-ds|e|\\n"
        "-s|a-z|A-Z"
        "-c|a-z\\n|_"
        "-cs|a-z|\\n"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r -a args <<<"$c"
        OB_STDIN=$in ob tr "${args[@]}"
        expect_status 0
        [ "${out}x" = "$(printf '%s' "$in" | tr "${args[@]}"; printf x)" ]
    done
}

@test "tr: operand errors" {
    ob tr
    expect_status 1
    expect_err_has "Usage: tr"
    ob tr a b c
    expect_status 1
    ob tr a ''
    expect_run 1 "" "tr: STRING2 cannot be empty"$'\n'
    ob tr z-a x
    expect_status 1
    expect_err_has "reverse collating"
    ob tr '[:nosuch:]' x
    expect_run 1 "" "tr: invalid character class 'nosuch'"$'\n'
}

@test "wc: counts, formats and totals" {
    printf 'hello world\n\tfoo  bar\nlast' >a
    printf '' >empty
    printf 'one\ntwo\n' >b
    ob wc a
    expect_run 0 "        2         5        26 a"$'\n' ""
    ob wc -l a
    expect_run 0 $'2 a\n' ""
    ob wc -L a
    expect_run 0 $'16 a\n' ""
    ob wc -lwcL a b empty
    expect_run 0 "        2         5        26        16 a
        2         2         8         3 b
        0         0         0         0 empty
        4         7        34        16 total"$'\n' ""
    OB_STDIN=$'hello\n' ob wc
    expect_run 0 "        1         1         6"$'\n' ""
    OB_STDIN=$'hello\n' ob wc -w
    expect_run 0 $'1\n' ""
    ob wc -m b
    expect_run 0 $'8 b\n' ""
    # Counts agree with coreutils on odd bytes.
    printf 'a\vb\rc\fd\001e \tf\n\n  x' >odd
    for o in l w c; do
        ob wc -$o odd
        expect_out "$(wc -$o <odd) odd"$'\n'
    done
    ob wc -L odd
    expect_out $'9 odd\n'
}

@test "wc: a missing file sets the status and the others are counted" {
    printf 'x\n' >a
    ob wc -l a nosuch
    expect_run 1 "        1 a
        1 total"$'\n' "wc: nosuch: No such file or directory"$'\n'
}
