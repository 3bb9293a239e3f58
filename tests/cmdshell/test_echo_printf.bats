#!/usr/bin/env bats
# test, [ and [[; echo; printf. Where bash and coreutils agree with our
# behaviour the cases are compared with them, otherwise the expected output
# is written out.

load ../lib/helper

# Splits a table row into $words at blanks; the word '' stands for an
# empty argument.
split_words() {
    read -r -a words <<<"$1"
    local i
    for i in "${!words[@]}"; do [ "${words[$i]}" = "''" ] && words[$i]=""; done
    return 0
}

# Files for the file tests, made fresh in $T.
make_fixture() {
    printf 'data' >file
    : >empty
    mkdir dir
    ln -s file link
    ln -s missing dangling
    mkfifo fifo
    printf '#!/bin/sh\n' >exe
    chmod 755 exe
    touch -d '2020-01-01 00:00:00' old
    touch -d '2021-01-01 00:00:00' new
    chmod u+s exe
    chmod g+s dir
    chmod +t empty
}

# Each row: the words of one expression. The status must equal that of
# bash's test with the same words.
@test "test: statuses equal bash's test for a table of expressions" {
    make_fixture
    local rows=(
        "" "a" "''" "-n" "-z" "!" "( )"
        "-n a" "-n ''" "-z ''" "-z a" "! a" "! ''" "! ! a"
        "a = a" "a = b" "a != b" "a == a" "b < c" "c < b" "b > a" "-f = -f" "! = !"
        "1 -eq 1" "1 -eq 2" "-1 -lt 0" "10 -gt 9" "5 -ge 5" "4 -le 3" "7 -ne 7"
        "9223372036854775807 -gt -9223372036854775808"
        "-e file" "-e nosuch" "-f file" "-f dir" "-d dir" "-d file" "-s file" "-s empty"
        "-h link" "-L link" "-h file" "-L dangling" "-e dangling" "-p fifo" "-p file"
        "-c /dev/null" "-b /dev/null" "-S file" "-u exe" "-u file" "-g dir" "-k empty" "-k file"
        "-x exe" "-r file" "-w file" "-O file" "-G file" "-t 99"
        "new -nt old" "old -nt new" "old -ot new" "file -ef link" "file -ef empty"
        "a -a b" "a -a ''" "'' -o b" "'' -o ''" "a -o b -a ''" "! a -o b" "( a -o '' ) -a ''"
        "( '' )" "( ! )" "( -n )" "! ( ! )" "( a = a )" "-n a -a -z ''" "! ( a = b )" "a = a -a ( 1 -lt 2 -o x = y )"
    )
    local row words
    for row in "${rows[@]}"; do
        split_words "$row"
        ob test "${words[@]}"
        local mine=$status
        bash -c 'test "$@"' bash "${words[@]}" 2>/dev/null && peer=0 || peer=$?
        [ "$mine" -eq "$peer" ] || { echo "test $row: ours $mine, bash $peer ($err)"; false; }
        ob [ "${words[@]}" ]
        [ "$status" -eq "$peer" ] || { echo "[ $row ]: ours $status, bash $peer"; false; }
    done
}

@test "test: errors give status 2 and a message" {
    local rows=(
        "1 -eq x|[: x: bad number"
        "x -lt 1|[: x: bad number"
        "'' -eq 0|[: : bad number"
        "99999999999999999999 -eq 1|[: 99999999999999999999: out of range"
        "( a|[: closing paren expected"
        "a -a|[: argument expected"
        "x =|[: argument expected"
        "! x =|[: argument expected"
        "x -eq|[: argument expected"
        "x = y -a z =|[: argument expected"
        "a b|[: b: unknown operand"
        "a = a b|[: b: unknown operand"
        "-t x|[: x: bad number"
    )
    local row words
    for row in "${rows[@]}"; do
        split_words "${row%%|*}"
        ob [ "${words[@]}" ]
        expect_run 2 "" "${row#*|}"$'\n'
    done
    ob [ a = a
    expect_run 2 "" $'[: missing ]\n'
    ob [ ]]
    expect_run 2 "" $'[: missing ]\n'
    ob [[ a = a ]
    expect_run 2 "" $'[[: missing ]]\n'
    ob test a = a ]
    expect_run 2 "" $'test: ]: unknown operand\n'
}

@test "test: numbers allow surrounding blanks; --help is an operand; missing files" {
    make_fixture
    # A file that cannot be examined makes every file comparison false.
    ob test file -nt nosuch
    expect_run 1 "" ""
    ob test nosuch -ot file
    expect_run 1 "" ""
    ob test nosuch -ef nosuch
    expect_run 1 "" ""
    ob test " 5 " -eq 5
    expect_run 0 "" ""
    ob test 5x -eq 5
    expect_run 2 "" $'test: 5x: bad number\n'
    ob test --help
    expect_run 0 "" ""
    ob [ --help ]
    expect_run 0 "" ""
}

@test "[[: patterns, regular expressions and && || words" {
    local rows=(
        "0|abc == a*" "0|abc = a?c" "1|abc == b*" "0|abc != b*" "1|abc != a*"
        "0|a* == a\\*" "1|ab == a\\*" "0|x == [xyz]"
        "0|abc =~ ^a.c$" "0|xabcx =~ b" "1|abc =~ ^b" "0|ab12 =~ [0-9]+$"
        "0|a && b" "1|a && ''" "0|'' || b" "1|'' || ''" "0|! '' && ( a || '' )"
        "2|a -a b" "2|a -o b"
    )
    local row words
    for row in "${rows[@]}"; do
        split_words "${row#*|}"
        ob [[ "${words[@]}" ]]
        [ "$status" -eq "${row%%|*}" ] || { echo "[[ ${row#*|} ]]: status $status ($err)"; false; }
    done
    # In test and [ the same words are literal.
    ob [ abc == 'a*' ]
    expect_run 1 "" ""
    ob [ 'a*' == 'a*' ]
    expect_run 0 "" ""
    ob [ abc =~ abc ]
    expect_run 2 "" $'[: =~: unknown operand\n'
    ob test a '&&' b
    expect_run 2 "" $'test: &&: unknown operand\n'
    ob [[ a =~ '(' ]]
    expect_status 2
    expect_err_has "[[: (: "
}

@test "test -r -w -x follow the bits of the effective user" {
    need_root
    make_fixture
    chmod 0604 file
    chmod 0040 empty
    chown 0:65534 empty
    chmod 0001 exe
    chmod 755 "$T" "$BATS_TEST_TMPDIR"
    # Root: -r and -w for anything that exists, -x when any x bit is set.
    local rows=("0|-r file" "0|-w file" "1|-x file" "0|-r empty" "0|-x exe" "1|-r nosuch")
    local row
    for row in "${rows[@]}"; do
        # shellcheck disable=SC2086
        ob test ${row#*|}
        [ "$status" -eq "${row%%|*}" ] || { echo "root: test ${row#*|}: $status"; false; }
    done
    # nobody (group nogroup): other bits for file and exe, group bits for empty.
    rows=("0|-r file" "1|-w file" "1|-x file" "0|-r empty" "1|-w empty" "0|-x exe" "1|-r exe"
          "1|-O file" "0|-G empty")
    for row in "${rows[@]}"; do
        # shellcheck disable=SC2086
        st=0
        setpriv --reuid=65534 --regid=65534 --clear-groups "$OB_BIN/test" ${row#*|} || st=$?
        [ "$st" -eq "${row%%|*}" ] || { echo "nobody: test ${row#*|}: $st"; false; }
    done
}

@test "echo: options, escapes and words compared with bash" {
    local rows=(
        "a b c" "-n a" "-e a\\tb" "-n -e a\\tb" "-x" "-" "-- a" "-nx a" "-ne a\\nb" "-eE a\\tb"
        "-E -e a\\tb" "-e a\\cb c" "-e \\0101\\01" "-e \\x41\\x4a\\x" "-e \\q\\\\"
        "-e \\a\\b\\e\\f\\n\\r\\t\\v" "-e a\\" "a  -n" "-e \\0400" ""
    )
    local row words
    for row in "${rows[@]}"; do
        read -r -a words <<<"$row"
        ob echo "${words[@]}"
        local want
        want=$(bash -c 'shopt -u xpg_echo; echo "$@"; printf x' bash "${words[@]}")
        want=${want%x}
        [ "$status" -eq 0 ] && [ "$out" = "$want" ] ||
            { echo "echo $row: got [$out], bash [$want]"; false; }
    done
    # Octal without the leading 0 is an escape too (bash keeps it literal).
    ob echo -e '\101\7|\0101|\1011'
    expect_run 0 $'A\a|A|A1\n' ""
}

@test "echo: a failed write is reported" {
    [ -e /dev/full ] || skip "no /dev/full"
    "$OB_BIN/echo" hello >/dev/full 2>"$T/err" && st=0 || st=$?
    [ "$st" -eq 1 ]
    [ "$(cat "$T/err")" = "echo: write error: No space left on device" ]
}

@test "printf: formats compared with bash" {
    # Each row: format, then arguments, separated by "^".
    local rows=(
        '%d %s\n^1^a^2^b'
        '%s\n^one^two^three'
        '%5.2f|%-4s|\n^3.14159^ab'
        '%d\n^'"'A"
        '%d %d\n^"B^0x10'
        '%i %d %d\n^010^-5^+7'
        '%x %X %o %u\n^255^255^8^42'
        '%x %o %u\n^-1^-1^-1'
        '%5d|%-5d|%05d|%+d|% d\n^42^42^42^42^42'
        '%.3d|%#x|%#o\n^7^255^8'
        '%e %E %g %G\n^12345.678^0.000125^1e10^0.5'
        '%*d|%-*d|%.*f\n^5^1^3^2^2^3.14159'
        '%c%c\n^abc^d'
        '%3c|%-3c|\n^x^y'
        '%s|%5s|%-5s|%.2s|\n^abc^abc^abc^abc'
        '%b|\n^a\tb\101\0102'
        '%5b|%-5b|%.2b|\n^a^b^cde'
        'a\tb\x41\101\\\n'
        '%%|%s%%\n^x'
        '%s-%s\n^a^b^c'
        '%s\n'
        'no directive\n^extra^args'
        '%ld %lld %hd %zu %Lf\n^1^2^3^4^5'
        '%d\n^9223372036854775807'
        '%u\n^18446744073709551615'
        '%s %d\n^word'
        '%d\n^ 12'
        '%b%s\n^x\cy^z'
    )
    local row parts want
    for row in "${rows[@]}"; do
        IFS='^' read -r -a parts <<<"$row"
        [ "${row: -1}" = '^' ] && parts+=("")
        ob printf "${parts[@]}"
        want=$(bash -c 'printf "$@"; printf x' bash "${parts[@]}")
        want=${want%x}
        [ "$status" -eq 0 ] && [ "$out" = "$want" ] ||
            { echo "printf $row: status $status, got [$out], bash [$want] ($err)"; false; }
    done
}

@test "printf: \c in the format or in a %b argument ends all output" {
    ob printf 'x\cy\n'
    expect_run 0 "x" ""
    ob printf '%s\c%s\n' a b
    expect_run 0 "a" ""
    ob printf '%b%s\n' 'x\cy' z
    expect_run 0 "x" ""
    ob printf '%s %b\n' a 'b\cc' d e
    expect_run 0 "a b" ""
    # In a %s argument it is plain text.
    ob printf '%s\n' 'a\cb'
    expect_run 0 $'a\\cb\n' ""
}

@test "printf: invalid numbers count as far as they convert and give status 1" {
    ob printf '%d\n' x
    expect_run 1 $'0\n' $'printf: invalid number \'x\'\n'
    ob printf '%d|%u|%f|%x\n' 3abc 1.5 z 99999999999999999999
    expect_run 1 $'3|1|0.000000|ffffffffffffffff\n'
    expect_err_has "invalid number '3abc'"
    expect_err_has "invalid number '1.5'"
    expect_err_has "invalid number 'z'"
    expect_err_has "invalid number '99999999999999999999'"
    ob printf '%*d|\n' x 5
    expect_run 1 $'5|\n' $'printf: invalid number \'x\'\n'
}

@test "printf: an invalid directive ends the output with status 1" {
    ob printf 'a%yb\n' 1
    expect_run 1 "a" $'printf: %y: invalid format\n'
    ob printf 'ab%'
    expect_run 1 "ab" $'printf: %: invalid format\n'
    ob printf '%-5.3q'
    expect_run 1 "" $'printf: %-5.3q: invalid format\n'
    ob printf '%99999999999d' 1
    expect_status 1
    expect_err_has "invalid format"
}

@test "printf: usage, -- and a closed standard output" {
    ob printf
    expect_status 1
    expect_out ""
    expect_err_has $'\nUsage: printf FORMAT [ARG]...\n\nFormat and print ARG(s) according to FORMAT (a-la C printf)\n'
    ob printf --
    expect_status 1
    expect_err_has "Usage: printf FORMAT"
    ob printf -- '%s\n' x
    expect_run 0 $'x\n' ""
    "$OB_BIN/printf" 'x\n' >&- 2>"$T/err" && st=0 || st=$?
    [ "$st" -eq 1 ]
    [ "$(cat "$T/err")" = "" ]
    "$OB_BIN/printf" 'x\n' >/dev/full 2>"$T/err" && st=0 || st=$?
    [ "$st" -eq 1 ]
    [ "$(cat "$T/err")" = "printf: write error: No space left on device" ]
}

@test "printf: output larger than the buffer and wide fields arrive whole" {
    seq 1 40000 >"$T/nums"
    # shellcheck disable=SC2046
    "$OB_BIN/printf" '%s\n' $(cat "$T/nums") >"$T/out"
    cmp "$T/nums" "$T/out"
    # Fields wider than the buffer.
    local row parts
    for row in '%70000s|%-70001s|\n^a^b' '%70000d|%-70000x|%070000d\n^7^255^-3' '%100000b|\n^a\tb'; do
        IFS='^' read -r -a parts <<<"$row"
        "$OB_BIN/printf" "${parts[@]}" >"$T/out"
        bash -c 'printf "$@"' bash "${parts[@]}" >"$T/want"
        cmp "$T/want" "$T/out"
    done
}

@test "usage texts: echo prints --help, printf shows its usage" {
    ob echo --help
    expect_run 0 $'--help\n' ""
    ob printf --help
    expect_status 0
    expect_err_has $'Usage: printf FORMAT [ARG]...'
    ob_as omnibin echo --help
    expect_run 0 $'--help\n' ""
}
