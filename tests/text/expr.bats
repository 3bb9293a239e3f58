#!/usr/bin/env bats
# expr: operators and their precedence, string functions, matching, errors.

load ../lib/helper

# Each row: expected output | expected status | the arguments (one per
# token, separated by blanks).
@test "expr evaluates operators, functions and matches" {
    local rows=(
        "3|0|1 + 2"
        "0|1|0"
        "11|0|3 * 4 - 1"
        "7|0|1 + 2 * 3"
        "9|0|( 1 + 2 ) * 3"
        "-3|0|-7 / 2"
        "-1|0|-7 % 2"
        "0|1|10 < 9"
        "1|0|10 < 9a"
        "1|0|abc < abd"
        "1|0|2 = 2"
        "1|0|2 == 02"
        "0|1|abc = 2"
        "1|0|a != b"
        "1|0|3 >= 3"
        "0|1|2 > 3"
        "1|0|1 <= 1"
        "5|0|5 | 0"
        "7|0|0 | 7"
        "0|1|0 | 0"
        "2|0|2 & 3"
        "0|1|0 & 3"
        "0|1|2 & 0"
        "b|0|abc : a\\(.\\)"
        "2|0|abc : a."
        "0|1|abc : x"
        "0|1|abc : b"
        "|1|abc : x\\(y\\)"
        "|1|ab : \\(x\\)*ab"
        "3|0|match abc ab."
        "ell|0|substr hello 2 3"
        "|1|substr hello 0 2"
        "lo|0|substr hello 4 10"
        "|1|substr hello 6 1"
        "3|0|index hello lo"
        "0|1|index hello z"
        "5|0|length hello"
        "length|0|quote length"
        "+|0|quote +"
        "1|0|length 1 + 0"
        "9223372036854775807|0|9223372036854775806 + 1"
        "-9223372036854775808|0|-9223372036854775807 - 1"
    )
    for row in "${rows[@]}"; do
        IFS='|' read -r want code args <<<"$row"
        read -r -a argv <<<"$args"
        ob expr "${argv[@]}"
        expect_run "$code" "$want"$'\n' "" || { echo "expr $args"; return 1; }
    done
    ob expr ''
    expect_run 1 $'\n' ""
}

@test "expr agrees with coreutils expr on the common cases" {
    need_peer expr coreutils
    local rows=("1 + 2" "10 < 9a" "abc : a\\(.\\)" "substr hello 2 3" "index hello lo" "7 % 3 + 2 * 2"
        "a | b" "0 & b" "length abcdef" "abc : ab*c" "x = x")
    for args in "${rows[@]}"; do
        read -r -a argv <<<"$args"
        want=$(command expr "${argv[@]}"; echo "status $?")
        ob expr "${argv[@]}"
        [ "$out""status $status" = "$want" ] || { echo "expr $args: [$out] $status, wanted [$want]"; return 1; }
    done
}

@test "expr reports errors with status 2" {
    local rows=(
        "too few arguments|"
        "syntax error|1 +"
        "syntax error|( 1"
        "syntax error|1 2"
        "syntax error|length length"
        "syntax error|)"
        "non-numeric argument|a + 1"
        "non-numeric argument|1 * x"
        "division by zero|5 / 0"
        "division by zero|5 % 0"
        "integer overflow|-9223372036854775808 / -1"
        "integer overflow|-9223372036854775808 % -1"
        "integer overflow|9223372036854775807 + 1"
        "integer overflow|-9223372036854775807 - 2"
        "integer overflow|4611686018427387904 * 2"
        "number '99999999999999999999' out of range|99999999999999999999 + 1"
        "number '-99999999999999999999' out of range|-99999999999999999999 < 1"
        "bad regex 'a\\(': Unmatched ( or \\(|a : a\\("
    )
    for row in "${rows[@]}"; do
        local msg=${row%%|*} args=${row#*|}
        read -r -a argv <<<"$args"
        ob expr "${argv[@]}"
        expect_run 2 "" "expr: $msg"$'\n' || { echo "expr $args"; return 1; }
    done
}

@test "expr: deep nesting ends with a message, not a crash" {
    local deep
    deep=$(printf '( %.0s' $(seq 10000); printf '1'; printf ' )%.0s' $(seq 10000))
    # shellcheck disable=SC2086
    ob expr $deep
    expect_run 2 "" $'expr: expression nesting too deep\n'
    deep=$(printf 'length %.0s' $(seq 10000); printf 'x')
    # shellcheck disable=SC2086
    ob expr $deep
    expect_run 2 "" $'expr: expression nesting too deep\n'
    deep=$(printf '( %.0s' $(seq 900); printf '7'; printf ' )%.0s' $(seq 900))
    # shellcheck disable=SC2086
    ob expr $deep + 1
    expect_run 0 $'8\n'
}

@test "expr warns about a leading caret and still matches" {
    ob expr abc : '^ab'
    expect_run 0 $'2\n' "expr: warning: '^ab': using '^' as the first character
of a basic regular expression is not portable; it is ignored"$'\n'
}
