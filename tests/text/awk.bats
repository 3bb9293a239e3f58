#!/usr/bin/env bats
# awk: programs with their input and expected output, grouped by feature.
# Tables marked "peers" are also run through gawk --posix and original-awk
# (when installed), which must print the same; the other tables hold what
# those awks do differently or do not have.

load ../lib/helper

NL=$'\n'

# Runs one program over input; stdout must equal want.
awk_case() {
    OB_STDIN=$2 ob awk "$1"
    if [ "$status" -ne 0 ] || [ "$out" != "$3" ]; then
        _show "program: $1"$'\n'"wanted:"$'\n'"$3"
        return 1
    fi
}

# The same case through the peers that are installed.
peer_case() {
    local peer got
    for peer in "gawk --posix" original-awk; do
        need_peer "${peer%% *}" "${peer%% *}"
        got=$(printf '%s' "$2" | $peer "$1" 2>&1; printf x)
        got=${got%x}
        if [ "$got" != "$3" ]; then
            printf 'peer %s differs on: %s\n--- peer\n%s--- wanted\n%s\n' "$peer" "$1" "$got" "$3" >&2
            return 1
        fi
    done
}

# Table of triples: program, input, expected output. Second argument
# "peers" also checks the peers.
run_table() {
    local -n rows=$1
    local i
    for ((i = 0; i < ${#rows[@]}; i += 3)); do
        awk_case "${rows[i]}" "${rows[i + 1]}" "${rows[i + 2]}" || return 1
        if [ "${2:-}" = peers ]; then peer_case "${rows[i]}" "${rows[i + 1]}" "${rows[i + 2]}" || return 1; fi
    done
}

# Programs that must fail with a message and status 1.
run_errors() {
    local -n rows=$1
    local i
    for ((i = 0; i < ${#rows[@]}; i += 2)); do
        ob awk "${rows[i]}"
        if [ "$status" -ne 1 ] || [ "$err" != "${rows[i + 1]}"$'\n' ]; then
            _show "program: ${rows[i]}"$'\n'"wanted error: ${rows[i + 1]}"
            return 1
        fi
    done
}

@test "operator precedence, associativity and concatenation" {
    local t=(
        'BEGIN { print 1 " " 2+3 }' '' "1 5$NL"
        'BEGIN { print 2^3^2, -2^2, 2^-1, 2^3^0 }' '' "512 -4 0.5 2$NL"
        'BEGIN { x = y = 3; print x, y }' '' "3 3$NL"
        'BEGIN { print 1 - 1 - 1, 2 / 2 / 2, 7 % 4 % 3 }' '' "-1 0.5 0$NL"
        'BEGIN { print (1 == 1.0), ("a" < "b"), (2 < 10), ("2" < "10"), -3 % 2, 7 % -3 }' '' "1 1 1 0 -1 1$NL"
        'BEGIN { x = 5; print x++ + ++x, x--, x }' '' "12 7 6$NL"
        'BEGIN { print !0, !1, !"", !"a", - -3, !x + 1 }' '' "1 0 1 0 3 2$NL"
        'BEGIN { print 1 ? 2 ? "a" : "b" : "c", 0 ? "x" : 1 ? "y" : "z" }' '' "a y$NL"
        'BEGIN { print (1 || 0 && 0), (0 && 1 || 1), 1 in a }' '' "1 1 0$NL"
        '{ n = $1 $2; print n + 1 }' "1 2$NL" "13$NL"
        'BEGIN { foo = "F"; print foo (1) }' '' "F1$NL"
        'BEGIN { print length("ab"), length "x" }' '' "2 0x$NL"
        '{ a = length
print a }' "abcd$NL" "4$NL"
        '{ print length, length() }' "abc$NL" "3 3$NL"
        '{ print length $0, length $1 }' "ab c$NL" "4ab c 4ab$NL"
        '{ if (length) print "yes" }' "x$NL" "yes$NL"
        'BEGIN { print 1,
2 }' '' "1 2$NL"
        'BEGIN { if (1)
print "then"
else
print "else" }' '' "then$NL"
        'BEGIN { s = "x"; s = s s; s = s "-" s; print s }' '' "xx-xx$NL"
        '{ s = s $1 ","; t = t t "." } END { print s, length(t); x = "k"; x = x (x = "w"); print x }' "a${NL}b${NL}c$NL" "a,b,c, 7${NL}kw$NL"
    )
    run_table t peers
    local o=(
        # A newline after a binary operator continues the expression.
        'BEGIN { x = 1 +
2; print x, (1 &&
0) }' '' "3 0$NL"
    )
    run_table o
}

@test "syntax errors name the source and line" {
    local e=(
        'BEGIN { print 1.2.3 }' 'awk: cmd. line:1: Unexpected token'
        'BEGIN { print "ab'"$NL"'c" }' 'awk: cmd. line:1: Unexpected end of string'
        'BEGIN { x = /ab'"$NL"'/ }' 'awk: cmd. line:1: Unexpected end of string'
        'function f(a,) { }' 'awk: cmd. line:1: Unexpected token'
        "BEGIN { x = 1 }${NL}BEGIN { break }" "awk: cmd. line:2: 'break' not in a loop"
        "BEGIN { continue }" "awk: cmd. line:1: 'continue' not in a loop"
        'function f() { } function f() { }' 'awk: cmd. line:1: Duplicate function'
        'BEGIN { x = () }' 'awk: cmd. line:1: Empty sequence'
        'BEGIN { if () print 1 }' 'awk: cmd. line:1: Empty sequence'
        'BEGIN { while () x++ }' 'awk: cmd. line:1: Empty sequence'
        'BEGIN { delete }' 'awk: cmd. line:1: Too few arguments'
        'BEGIN { print ) }' 'awk: cmd. line:1: Unexpected token'
        "BEGIN${NL}{ print }" 'awk: cmd. line:2: Unexpected token'
        '{ print $1 ' 'awk: cmd. line:1: Unexpected end of string'
        'BEGIN { for (x) print }' 'awk: cmd. line:1: Unexpected token'
        'BEGIN { print /a(/ }' "awk: bad regex 'a(': Unmatched ( or \\("
    )
    run_errors e
    # A -f file names itself in messages.
    printf 'BEGIN {\n  x = 1\n  y = 1.2.3\n}\n' >prog.awk
    ob awk -f prog.awk
    expect_run 1 "" "awk: prog.awk:3: Unexpected token"$'\n'
}

@test "accepted forms: empty function, newlines in lists, semicolons, comments" {
    local t=(
        'function f() { } BEGIN { f(); print "ok" }' '' "ok$NL"
        'function g(a,
b) { return a + b }
BEGIN { print g(1,
2) }  # a comment' '' "3$NL"
        'BEGIN { print "a" ; } ; END { print "b" }' '' "a${NL}b$NL"
        'BEGIN { print "x" } # trailing comment' '' "x$NL"
        'BEGIN	{	print	"tabs" }' '' "tabs$NL"
        '/b/' "abc${NL}xyz${NL}b$NL" "abc${NL}b$NL"
        'length > 3' "ab${NL}abcd$NL" "abcd$NL"
        'length' "ab${NL}${NL}c$NL" "ab${NL}c$NL"
        '{ a[length] = 1; print (length), length > "/dev/stdout" }' "ab$NL" "2 2$NL"
        'NR==1, NR==2 { print NR } END { }' "a${NL}b${NL}c$NL" "1${NL}2$NL"
        '/start/, /stop/' "x${NL}start${NL}y${NL}stop${NL}z${NL}start$NL" "start${NL}y${NL}stop${NL}start$NL"
        '$1 == "k" { print $2; next } { print "other" }' "k v${NL}q$NL" "v${NL}other$NL"
    )
    run_table t peers
}

@test "string escapes and regular-expression literals" {
    local t=(
        'BEGIN { print "a\tb\\c\"d\101\x41\/" }' '' "a	b\\c\"dAA/$NL"
        'BEGIN { print length("\n\t\\"), "\q" }' '' "3 q$NL"
        '{ print ($0 ~ /a\.c/), ($0 ~ /a.c/), ($0 ~ /^a\/c$/) }' "a/c$NL" "0 1 1$NL"
        '{ print match($0, /\\/) }' 'x\y'"$NL" "2$NL"
        '{ print /[[:digit:]]+/, /^[^a-z]+$/, /(ab|cd)+e/ }' "x12$NL" "1 0 0$NL"
    )
    run_table t
}

@test "bracket expressions read awk's escapes, in regex literals and dynamic regexes" {
    local in=$'a[b]c/d\\e-f^g.h\ti\n'
    local t=(
        '{ gsub(/[^\[\]]/, "x"); print }' "$in" $'x[x]xxxxxxxxxxxxx\n'
        '{ gsub(/[\[\]]/, "x"); print }' "$in" $'axbxc/d\\e-f^g.h\ti\n'
        '{ gsub(/[\/]/, "x"); print }' "$in" $'a[b]cxd\\e-f^g.h\ti\n'
        '{ gsub(/[\]]/, "x"); print }' "$in" $'a[bxc/d\\e-f^g.h\ti\n'
        '{ gsub(/[a\-z]/, "x"); print }' "$in" $'x[b]c/d\\exf^g.h\ti\n'
        '{ gsub(/[\\]/, "x"); print }' "$in" $'a[b]c/dxe-f^g.h\ti\n'
        '{ gsub(/[\t]/, "x"); print }' "$in" $'a[b]c/d\\e-f^g.hxi\n'
        '{ gsub(/[\^]/, "x"); print }' "$in" $'a[b]c/d\\e-fxg.h\ti\n'
        '{ gsub(/[\^\-\]\[\\]/, "x"); print }' "$in" $'axbxc/dxexfxg.h\ti\n'
        '{ gsub(/[!-\/]/, "x"); print }' "$in" $'a[b]cxd\\exf^gxh\ti\n'
        '{ gsub(/[]a]/, "x"); print }' "$in" $'x[bxc/d\\e-f^g.h\ti\n'
        '{ gsub(/[^]a]/, "x"); print }' "$in" $'axx]xxxxxxxxxxxxx\n'
        '{ gsub(/[-a]/, "x"); print }' "$in" $'x[b]c/d\\exf^g.h\ti\n'
        '{ gsub(/[+--]/, "x"); print }' "$in" $'a[b]c/d\\exf^g.h\ti\n'
        '{ gsub(/[^^]/, "x"); print }' "$in" $'xxxxxxxxxxx^xxxxx\n'
        '{ gsub(/[[:alpha:]\]]+/, "x"); print }' "$in" $'x[x/x\\x-x^x.x\tx\n'
        '{ gsub(/[\[:]/, "x"); print }' "$in" $'axb]c/d\\e-f^g.h\ti\n'
        '{ gsub(/\[[^\]]*\]/, "<>"); print }' "$in" $'a<>c/d\\e-f^g.h\ti\n'
        '{ gsub("[\\[]", "x"); print }' "$in" $'axb]c/d\\e-f^g.h\ti\n'
        '{ gsub("[^\\[\\]]", "x"); print }' "$in" $'x[x]xxxxxxxxxxxxx\n'
        '{ gsub("[\\]]", "x"); print }' "$in" $'a[bxc/d\\e-f^g.h\ti\n'
        '{ gsub("[\\t\\\\]", "x"); print }' "$in" $'a[b]c/dxe-f^g.hxi\n'
        '{ n = split($0, a, /[\]\/]/); print n, a[2], a[3] }' "$in" "3 c d\\e-f^g.h	i$NL"
        'BEGIN { FS = "[\\]/]" } { print NF, $2 }' "$in" "3 c$NL"
        '{ print match($0, /[\/][^\/]*[\\]/), RLENGTH }' "$in" "6 3$NL"
    )
    run_table t peers
    # A slash inside brackets does not end the literal (original-awk
    # stops there).
    local g=(
        '{ gsub(/[/]/, "x"); print }' "$in" $'a[b]cxd\\e-f^g.h\ti\n'
        '{ gsub(/[[:alpha:]/]+/, "x"); print }' "$in" $'x[x]x\\x-x^x.x\tx\n'
    )
    run_table g
    # Collating symbols and equivalence classes stay as written, escapes
    # beside them are still read (as gawk does).
    local c=(
        '{ gsub(/[[.a.]-c\]]/, "x"); print }' $'abc-d]e\n' $'xxx-dxe\n'
        '{ gsub(/[[=a=]\t]/, "x"); print }' $'ab\tc\n' $'xbxc\n'
    )
    run_table c
    echo 'a]b/c' >f
    ob awk -F '[\\]/]' '{ print NF, $3 }' f
    expect_run 0 $'3 c\n'
}

@test "numbers and strings: comparisons, conversions, output formats" {
    local t=(
        '{ print ($1 > $2) }' "10 9$NL" "1$NL"
        '{ print ($1 > $2) }' "10x 9$NL" "0$NL"
        '{ print ($1 == 1), ($1 == "1.0"), ($2 == 0), ($3 < 2) }' "1.0 0e0 +1$NL" "1 1 1 1$NL"
        'BEGIN { print (x == 0), (x == ""), length(x) }' '' "1 1 0$NL"
        'BEGIN { x = 0.1 + 0.2; print x; print 3.0, 1e6, 100000 * 100000, 0.000001 }' '' "0.3${NL}3 1000000 10000000000 1e-06$NL"
        'BEGIN { OFMT = "%.2f"; print 3.14159, 3.14159 "", 17 }' '' "3.14 3.14159 17$NL"
        'BEGIN { CONVFMT = "%.2f"; a = 3.14159; b = a ""; print b, a }' '' "3.14 3.14159$NL"
        'BEGIN { print 1/3, 100/3, -0.5, (1e300 * 1e300 > 0) }' '' "0.333333 33.3333 -0.5 1$NL"
        'BEGIN { print "3x" + 1, "x3" + 1, " 12 " + 1, ".5" + 0, "1e2" + 0 }' '' "4 1 13 0.5 100$NL"
        'BEGIN { v = 5; v = v ""; print v + 1, (v == 5), (v "" < 10 "") }' '' "6 1 0$NL"
        'BEGIN { print 2^53, 2^53 + 1, 123456789012 }' '' "9007199254740992 9007199254740992 123456789012$NL"
    )
    run_table t peers
    local o=(
        # Fields past NF are uninitialised values: both 0 and "".
        '{ print ($1 == 0), ($1 == ""), ($3 == 0) }' "${NL}" "1 1 1$NL"
        'BEGIN { print 2**3**2, 2**-1 }' '' "512 0.5$NL"
        # Numbers are decimal; hexadecimal text is 0 followed by junk.
        'BEGIN { print "0x1A" + 0, 0x10 }' '' "0 0$NL"
        '{ print $1 + 0, ($1 < 5) }' "0x10$NL" "0 1$NL"
        'BEGIN { s = "a\
b"; print s }' '' "ab$NL"
    )
    run_table o
}

@test "a number's string form follows CONVFMT when CONVFMT changes" {
    local t=(
        'BEGIN { a = 3.14159; CONVFMT = "%.2f"; b = a ""; CONVFMT = "%.3f"; c = a ""; print b, c }' '' "3.14 3.142$NL"
        'BEGIN { a = 3.14159; x[a] = 1; CONVFMT = "%.1f"; x[a] = 2; for (k in x) n++; print n, x["3.1"], x["3.14159"] }' '' "2 2 1$NL"
        'BEGIN { CONVFMT = "%d"; a = 3.9; print a "" }' '' "3$NL"
        'BEGIN { CONVFMT = "%.2f"; a = 12; print a "" }' '' "12$NL"
    )
    run_table t
}

@test "integer conversions outside the integer range are defined" {
    local t=(
        'BEGIN { printf "%d %d %i\n", 3000000000, -3000000000, 2^40 }' '' "3000000000 -3000000000 1099511627776$NL"
        'BEGIN { printf "%d %d\n", 1e30, -1e30 }' '' "9223372036854775807 -9223372036854775808$NL"
        'BEGIN { printf "%x %o %u\n", 2^33, 2^33, 4294967296 }' '' "200000000 100000000000 4294967296$NL"
        'BEGIN { print int(1e20) == int(1e30), int(-1e20) < 0, int(3.9), int(-3.9), int("4.5abc") }' '' "1 1 3 -3 4$NL"
        'BEGIN { print (1e19 % 7 >= 0), 5 % 3, -5 % 3, 5.5 % 2 }' '' "1 2 -2 1.5$NL"
        'BEGIN { OFMT = "%d"; print 3.7, (1e30 > 1) }' '' "3 1$NL"
    )
    run_table t
}

@test "fields: splitting, NF, assigning fields and NF" {
    local t=(
        '{ print NF, $1, $NF }' "  a  b	c  $NL" "3 a c$NL"
        '{ $5 = "e"; print; print NF }' "a b c$NL" "a b c  e${NL}5$NL"
        '{ NF = 2; print; print $3 "|" }' "a b c d$NL" "a b${NL}|$NL"
        '{ $2 = ""; print; print NF }' "a b c$NL" "a  c${NL}3$NL"
        'BEGIN { OFS = "-" } { $1 = $1; print; $0 = "x y"; print $2, NF }' "a b c$NL" "a-b-c${NL}y-2$NL"
        '{ $3 = "Z"; print NF ":" $0 }' "a$NL" "3:a  Z$NL"
        '{ print $(1+1), $NF, $(NF-1) }' "a b c$NL" "b c b$NL"
        '{ NF++; $NF = "new"; print }' "a b$NL" "a b new$NL"
        '{ print $7 "|" NF }' "a b$NL" "|2$NL"
        'BEGIN { $0 = "p q r"; print NF, $2 }' '' "3 q$NL"
        '{ getline; print "after: " $0, NF }' "a${NL}b c$NL" "after: b c 2$NL"
    )
    run_table t peers
}

@test "field separators: blank, one character, regular expression, empty" {
    local t=(
        'BEGIN { FS = ":" } { print NF, $3 "|" }' "a:b:$NL" "3 |$NL"
        'BEGIN { FS = "," } { print $2 }' "a,b,c$NL" "b$NL"
        'BEGIN { FS = "|" } { print $2 }' "a|b|c$NL" "b$NL"
        'BEGIN { FS = "[0-9]+" } { print NF, $1, $3 }' "a12b3c$NL" "3 a c$NL"
        'BEGIN { FS = ", *" } { print $3 }' "a,  b,c$NL" "c$NL"
        'BEGIN { FS = "--" } { print NF }' "a--$NL" "2$NL"
        'BEGIN { FS = "\t" } { print $2 }' "a b	c d$NL" "c d$NL"
        '{ FS = ":"; print $1 } ' "a:b c${NL}d:e f$NL" "a:b${NL}d$NL"
        'BEGIN { FS = ":" } { print $1; FS = " "; $0 = $0; print $1 }' "a:b c$NL" "a${NL}a:b$NL"
        '{ print NF }' "$NL" "0$NL"
    )
    run_table t peers
    local g=(
        'BEGIN { FS = "" } { print NF, $2, $3 }' "abc$NL" "3 b c$NL"
        'BEGIN { FS = "a" ; IGNORECASE = 1 } { print NF }' "xAyaz$NL" "3$NL"
    )
    run_table g
    echo 'a:b::c' | "$OB_BIN/awk" -F: '{ print NF, $4 }' >got
    [ "$(cat got)" = "4 c" ]
    echo 'a	b' | "$OB_BIN/awk" -F '\t' '{ print $2 }' >got
    [ "$(cat got)" = "b" ]
    echo 'a-- ' | "$OB_BIN/awk" -F-- '{ print NF }' >got
    [ "$(cat got)" = "2" ]
}

@test "records: RS as one character, a regular expression, paragraphs" {
    local t=(
        'BEGIN { RS = ";" } { print NR ": " $0 }' "a;b;c" "1: a${NL}2: b${NL}3: c$NL"
        'BEGIN { RS = "" } { print NR ": " $1 "/" $NF " " NF }' "${NL}${NL}a b${NL}c${NL}${NL}${NL}d e$NL" "1: a/c 3${NL}2: d/e 2$NL"
        'BEGIN { RS = "" ; FS = ":" } { print $2, $3, NF }' "a:b${NL}c:d$NL" "b c 4$NL"
        'END { print NR, $0 }' "a${NL}b${NL}" "2 b$NL"
        '{ print }' "no newline" "no newline$NL"
    )
    run_table t peers
}

@test "the last record does not keep its trailing separator" {
    local t=(
        'BEGIN { RS = "--" } { print NR ": [" $0 "]" }' "a--b--" "1: [a]${NL}2: [b]$NL"
        'BEGIN { RS = "--" } { print NR ": [" $0 "]" }' "a--b" "1: [a]${NL}2: [b]$NL"
        'BEGIN { RS = "[0-9]+" } { print "[" $0 "]" } END { print NR }' "a1b22" "[a]${NL}[b]${NL}2$NL"
        'BEGIN { RS = "" } { print "[" $0 "]" }' "p1${NL}${NL}p2${NL}${NL}${NL}" "[p1]${NL}[p2]$NL"
        'BEGIN { RS = "" } END { print NR, "[" $0 "]" }' "x${NL}y${NL}${NL}" "1 [x${NL}y]$NL"
    )
    run_table t
    # RT holds the separator each record ended with.
    local r=(
        'BEGIN { RS = "-+" } { print $0 "<" RT ">" }' "a--b---c" "a<-->${NL}b<--->${NL}c<>$NL"
    )
    run_table r
}

@test "records keep NUL bytes" {
    printf 'a\0b\nc\n' | "$OB_BIN/awk" '{ print length($0) }' >got
    [ "$(cat got)" = $'3\n1' ]
    printf 'x\0y\n' | "$OB_BIN/awk" '{ print }' | cmp - <(printf 'x\0y\n')
}

@test "arrays: in, delete, SUBSEP, length, for-in" {
    local t=(
        'BEGIN { a["x"]; print length(a), ("y" in a), length(a) }' '' "1 0 1$NL"
        'BEGIN { a[1]; a[2]; a[3]; delete a[2]; print length(a), (2 in a); delete a; print length(a) }' '' "2 0${NL}0$NL"
        'BEGIN { x["a","b"] = 1; for (k in x) { split(k, p, SUBSEP); print p[1], p[2] } if (("a","b") in x) print "yes" }' '' "a b${NL}yes$NL"
        'BEGIN { SUBSEP = ":"; m[1,2] = 3; for (k in m) print k }' '' "1:2$NL"
        '{ c[$1]++ } END { print c["a"], c["b"], c["z"] + 0 }' "a${NL}b${NL}a$NL" "2 1 0$NL"
        'BEGIN { a[01] = "x"; print a[1], a["01"] "|" }' '' "x |$NL"
        'BEGIN { a[0.1 + 0.2] = 1; for (k in a) print k }' '' "0.3$NL"
        'BEGIN { n = split("", e); print n, length(e) }' '' "0 0$NL"
    )
    run_table t
    local o=(
        # Keys come in bucket order; a key deleted during the walk is still visited.
        'BEGIN { a["x"]; a["y"]; a["z"]; for (k in a) { delete a["y"]; s = s k } print s, length(a) }' '' "zxy 2$NL"
        'BEGIN { a[1]; a[2]; for (k in a) { a[k + 10]; n++ } print n, length(a) }' '' "2 4$NL"
        'BEGIN { for (i = 1; i <= 5; i++) a[i]; for (k in a) s = s k; print s }' '' "12345$NL"
    )
    run_table o
}

@test "statements: loops, break and continue, next, exit, functions" {
    local t=(
        'BEGIN { i = 0; do { i++ } while (i < 5); print i }' '' "5$NL"
        'BEGIN { do i++; while (i < 3); print i }' '' "3$NL"
        'BEGIN { for (;;) { if (++j > 3) break }; print j }' '' "4$NL"
        'BEGIN { while (k < 10) { k++; if (k % 2) continue; s = s k }; print s }' '' "246810$NL"
        'BEGIN { for (i = 0; i < 3; i++) for (j = 0; j < 3; j++) { if (j == 1) break; n++ } print n }' '' "3$NL"
        'BEGIN { if (0) print "a"; else if (1) print "b"; else print "c" }' '' "b$NL"
        'NR == 1 { next } { print } END { print "done" }' "a${NL}b$NL" "b${NL}done$NL"
        'BEGIN { print 1; exit; print 2 } END { print "end ran" }' '' "1${NL}end ran$NL"
        '{ print; exit } END { print "end", NR }' "a${NL}b$NL" "a${NL}end 1$NL"
        'function f(x, y) { y = x * 2; return y + 1 } { print f($1), y "|" }' "3$NL" "7 |$NL"
        'function fact(n) { return n <= 1 ? 1 : n * fact(n - 1) } BEGIN { print fact(10) }' '' "3628800$NL"
        'function fill(arr, k) { arr[k] = 1 } BEGIN { fill(A, "q"); fill(A, "r"); for (k in A) n++; print n, ("q" in A) }' '' "2 1$NL"
        'function f(a) { a = 5 } BEGIN { x = 1; f(x); print x }' '' "1$NL"
        'function f() { return } BEGIN { x = f(); print "[" x "]", length(x) }' '' "[] 0$NL"
        'function f(n) { if (n > 0) { print n; f(n - 1) } } BEGIN { f(3) }' '' "3${NL}2${NL}1$NL"
        'function loc(a, b, k, n) { b[a] = a; for (k in b) n++; return n } BEGIN { print loc(1), loc(2) }' '' "1 1$NL"
        'BEGIN { x["k"] = 1; g(x); print x["k"] } function g(a) { a["k"] = 2 }' '' "2$NL"
        'function f(a) { for (k in a) return k } BEGIN { x["only"]; print f(x); for (k in x) print "again", k }' '' "only${NL}again only$NL"
    )
    run_table t peers
    OB_STDIN=$'x\n' ob awk 'BEGIN { exit 3 } END { print "end" }'
    expect_run 3 $'end\n'
    OB_STDIN=$'x\n' ob awk '{ exit 1 + 1 }'
    expect_run 2 ""
    ob awk 'END { exit 4; print "no" } END { print "not either" }'
    expect_run 4 ""
}

@test "nextfile and the input file sequence" {
    printf 'a1\na2\n' >a
    printf 'b1\nb2\n' >b
    ob awk 'FNR == 2 { nextfile } { print FILENAME, NR, FNR, $0 }' a b
    expect_run 0 $'a 1 1 a1\nb 3 1 b1\n'
    ob awk '{ print v, $0 }' v=1 a v=2 b
    expect_run 0 $'1 a1\n1 a2\n2 b1\n2 b2\n'
    OB_STDIN=$'in\n' ob awk '{ print FILENAME ":" $0 }' a - b
    expect_run 0 $'a:a1\na:a2\n-:in\nb:b1\nb:b2\n'
    ob awk 'BEGIN { ARGV[1] = ""; ARGV[2] = "b"; ARGC = 3 } { print }' nosuch
    expect_run 0 $'b1\nb2\n'
    ob awk '{ print }' a nosuch b
    expect_run 1 $'a1\na2\n' $'awk: nosuch: No such file or directory\n'
}

@test "getline forms" {
    printf 'l1\nl2\n' >f
    local t=(
        'BEGIN { while ((getline line < "f") > 0) print "got", line; print NR }' '' "got l1${NL}got l2${NL}0$NL"
        'BEGIN { getline < "f"; print $0, NF, NR }' '' "l1 1 0$NL"
        'BEGIN { print (getline x < "/nonexistent/file") }' '' "-1$NL"
        'BEGIN { "echo a b" | getline; print $2, NR }' '' "b 0$NL"
        'BEGIN { while (("printf \"x\\ny\\n\"" | getline v) > 0) s = s v; print s }' '' "xy$NL"
        'BEGIN { getline; print "first:" $0; getline x; print "second:" x, NR }' "a${NL}b$NL" "first:a${NL}second:b 2$NL"
        '{ while ((getline nxt) > 0) last = nxt } END { print $0, last, NR }' "1${NL}2${NL}3$NL" "1 3 3$NL"
        'BEGIN { while ((getline line) > 0) n++; print n }' "a${NL}b$NL" "2$NL"
        'BEGIN { "echo x" | getline a; close("echo x"); "echo x" | getline b; print a b }' '' "xx$NL"
        'BEGIN { "date +%Y" | getline yr; print (yr > 2000) }' '' "1$NL"
    )
    run_table t
}

@test "getline: < reads a file only after the keyword or its target, else it compares" {
    printf 'l1\nl2\n' >f
    local t=(
        'BEGIN { print (getline && 2 < 3), $0 }' "in$NL" "1 in$NL"
        'BEGIN { r = getline && 1 < 2; print r, $0 }' "in$NL" "1 in$NL"
        'BEGIN { n = getline x + 1 < 3; print n, x }' "in$NL" "1 in$NL"
        'BEGIN { r = getline -1 < 3; print r, $0 }' "in$NL" "1 in$NL"
        'BEGIN { r = getline x y < "f"; print r, x, y }' "in$NL" "1 in $NL"
        'BEGIN { r = getline x < "f"; print r, x }' '' "1 l1$NL"
        'BEGIN { x = getline < "f"; print x, $0 }' '' "1 l1$NL"
        'BEGIN { f = "f"; while ((getline line < f) > 0) n++; print n }' '' "2$NL"
        'BEGIN { r = (getline < "f") < 2; print r, $0 }' '' "1 l1$NL"
        'BEGIN { r = getline < "f" < 2; print r, $0 }' '' "1 l1$NL"
        'BEGIN { print 1 + getline < "f", $0 }' '' "2 l1$NL"
        'BEGIN { print !getline < 2, $0 }' "in$NL" "0 $NL"
        'BEGIN { getline a["k"] < "f"; print a["k"] }' '' "l1$NL"
        'BEGIN { getline $2 < "f"; print $0, NF }' '' " l1 2$NL"
        'BEGIN { i = 0; r = getline $++i < "f"; print r, i, $1 }' '' "1 1 l1$NL"
        'BEGIN { r = getline $(1) < "f"; print r, $1 }' '' "1 l1$NL"
        'BEGIN { "echo c" | getline v; r = v < "d"; print r, v }' '' "1 c$NL"
        'BEGIN { "echo c" | getline; r = $0 < "b"; print r }' '' "0$NL"
    )
    run_table t peers
    # The file operand takes a concatenation (as original-awk reads it;
    # gawk reads (getline < "f") "g").
    printf 'fg\n' >fg
    local c=(
        'BEGIN { r = getline < "f" "g"; print r, $0 }' '' "1 fg$NL"
    )
    run_table c
}

@test "output: files, appending, pipes, close, fflush, system" {
    ob awk 'BEGIN { print "one" > "out.txt"; print "two" > "out.txt"; close("out.txt"); print "three" >> "out.txt" }'
    expect_run 0 ""
    [ "$(cat out.txt)" = $'one\ntwo\nthree' ]
    ob awk 'BEGIN { print "x" > "o" ".txt" }'
    [ "$(cat o.txt)" = x ]
    ob awk 'BEGIN { print "b" | "sort"; print "a" | "sort"; close("sort"); print "after" }'
    expect_run 0 $'a\nb\nafter\n'
    ob awk 'BEGIN { printf "p" | "cat"; r = close("cat"); print ""; print r, close("never opened") }'
    expect_run 0 $'p\n0 0\n'
    ob awk 'BEGIN { print "to err" > "/dev/stderr"; print "to out" > "/dev/stdout" }'
    expect_run 0 $'to out\n' $'to err\n'
    # Standard output keeps its place before what goes to standard error.
    [ "$("$OB_BIN/awk" 'BEGIN { print "a"; print "b" > "/dev/stderr"; print "c" }' 2>&1)" = $'a\nb\nc' ]
    ob awk 'BEGIN { printf "a"; fflush(); system("printf b"); print "c"; print system("exit 3"), system("") }'
    expect_run 0 $'abc\n3 0\n'
    OB_STDIN=$'k1 v1\nk2 v2\nk1 v3\n' ob awk '{ print $2 > ($1 ".out") } END { close("k1.out"); while ((getline l < "k1.out") > 0) print l }'
    expect_run 0 $'v1\nv3\n'
    [ "$(cat k2.out)" = v2 ]
}

@test "output errors are reported and make the status non-zero" {
    "$OB_BIN/awk" 'BEGIN { print "x" }' >/dev/full 2>err && return 1
    [ "$(cat err)" = "awk: standard output: No space left on device" ]
    ob awk 'BEGIN { print "x" > "/dev/full" }'
    expect_status 1
    expect_err $'awk: /dev/full: No space left on device\n'
    ob awk 'BEGIN { for (i = 0; i < 100000; i++) print "xxxxxxxxxxxxxxxx" > "/dev/full"; print "not reached" }'
    expect_status 1
    expect_out ""
    ob awk 'BEGIN { printf "x" > "/no/such/dir/file" }'
    expect_run 1 "" $'awk: can\'t open \'/no/such/dir/file\'\n'
}

@test "printf and sprintf conversions" {
    local t=(
        'BEGIN { printf "%d %5.2f|%-4s|%c%c|%x %X %o %e %E %g %G %i %u %%\n", 42, 3.14159, "ab", 65, "hello", 255, 255, 8, 1234.5, 0.00012, 0.0001, 1e10, 7.9, 5 }' '' "42  3.14|ab  |Ah|ff FF 10 1.234500e+03 1.200000E-04 0.0001 1E+10 7 5 %$NL"
        'BEGIN { printf "%5.1f|%-8.3e|%08.3f|%+d|% d|%#o|%#x\n", 3.14159, 31415.9, 2.5, 5, 7, 8, 255 }' '' "  3.1|3.142e+04|0002.500|+5| 7|010|0xff$NL"
        'BEGIN { printf "%.3s|%10.2s|%-3c|\n", "abcdef", "xyz", "q" }' '' "abc|        xy|q  |$NL"
        'BEGIN { x = sprintf("%c%c%c", 72, 105, 33); print x, length(x) }' '' "Hi! 3$NL"
        'BEGIN { printf("%s-%s\n", "a", "b"); print("x", "y") }' '' "a-b${NL}x y$NL"
        'BEGIN { printf "%d %d %s\n", "12abc", "", 0.1 + 0.2 }' '' "12 0 0.3$NL"
        '{ printf "%s=%d\n", $1, $2 }' "a 1${NL}b 2.9$NL" "a=1${NL}b=2$NL"
        'BEGIN { printf "%s %s|\n", "only" }' '' "only |$NL"
        'BEGIN { printf "50%" }' '' "50%"
        'BEGIN { s = sprintf("%5s|%-5d|", "ab", 3); print s }' '' "   ab|3    |$NL"
    )
    run_table t
    # A zero character is a NUL byte in its place in the field.
    "$OB_BIN/awk" 'BEGIN { printf "%c", 0; printf "%c", ""; printf "[%3c]", 0 }' >got
    printf '\0\0[  \0]' | cmp - got
    local e=(
        'BEGIN { printf "%*d", 3, 4 }' 'awk: cmd. line:1: %*x formats are not supported'
        'BEGIN { printf "%z", 3 }' 'awk: cmd. line:1: Invalid format specifier'
        'BEGIN { OFMT = "%q"; print 3.5 }' 'awk: cmd. line:1: Invalid format specifier'
    )
    run_errors e
}

@test "string builtins" {
    local t=(
        'BEGIN { print length(12345), length(1/3), length("") }' '' "5 8 0$NL"
        'BEGIN { print substr("hello", 2), substr("hello", 0, 2), substr("hello", -1, 3), substr("hello", 4, 100), substr("hello", 3, -1) "|" }' '' "ello he hel lo |$NL"
        'BEGIN { print substr("hello", 2, 3), substr("hello", 6) "|", substr("hello", 1.5) }' '' "ell | hello$NL"
        'BEGIN { print index("foobar", "bar"), index("foobar", "x"), index("", "a") }' '' "4 0 0$NL"
        'BEGIN { print match("foobar", "o+"), RSTART, RLENGTH; print match("abc", /x/), RSTART, RLENGTH }' '' "2 2 2${NL}0 0 -1$NL"
        'BEGIN { n = split("a:b:c", p, ":"); print n, p[1], p[3] }' '' "3 a c$NL"
        'BEGIN { n = split("  a  b   c ", p); print n, p[1], p[3] }' '' "3 a c$NL"
        'BEGIN { n = split("a1b22c", p, /[0-9]+/); print n, p[2], p[3] }' '' "3 b c$NL"
        'BEGIN { n = split("foo.bar.baz", p, "."); print n, p[2] }' '' "3 bar$NL"
        'BEGIN { a["z"] = 1; a[5] = 1; a[1] = 9; n = split("p q", a); print n, a[1], a[2], ("z" in a), (5 in a) }' '' "2 p q 0 0$NL"
        'BEGIN { print toupper("abc1Z"), tolower("ABC1z") }' '' "ABC1Z abc1z$NL"
        'BEGIN { print toupper(substr("abc", 2)) "x" }' '' "BCx$NL"
        '{ print match($0, /ab+c/), RSTART, RLENGTH, substr($0, RSTART, RLENGTH) }' $'xabbbcab\nabc\nac\n' "2 2 5 abbbc${NL}1 1 3 abc${NL}0 0 -1 $NL"
        '{ print match($0, ($0 = "zzq") "q"), $0, RSTART }' $'aqq zzqq\n' "5 zzq 5$NL"
        '{ print match($0, /aab/), match($0, /user[0-9]+@h/), RSTART, RLENGTH }' $'aaaaaaaaaaaaaaaaaaaaaaaaaab user1 user12@h\n' "25 35 35 8$NL"
        '/bbbbbbbbbbbbbbc/ { n++ } /ab/ { m++ } END { print n, m }' $'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbc\nxab\nbbbbbbbbbb\nb\n' "1 1$NL"
    )
    run_table t peers
    local g=(
        'BEGIN { print index("abc", "") }' '' "0$NL"
        'BEGIN { IGNORECASE = 1; print index("FooBar", "bar"), ("ABC" ~ /b/), ("a" == "A") }' '' "4 1 1$NL"
    )
    run_table g
}

@test "sub, gsub and gensub" {
    local t=(
        'BEGIN { s = "hello world"; gsub(/o/, "[&]", s); print s }' '' "hell[o] w[o]rld$NL"
        'BEGIN { t = "aaa"; print gsub(/a/, "b", t), t }' '' "3 bbb$NL"
        'BEGIN { u = "abc"; sub(/b/, "\\&", u); print u }' '' "a&c$NL"
        'BEGIN { u = "abc"; sub(/b/, "\\\\&", u); print u }' '' "a\\bc$NL"
        'BEGIN { s = "abc"; gsub(/x*/, "-", s); print s }' '' "-a-b-c-$NL"
        'BEGIN { s = "abc"; gsub(/b*/, "-", s); print s }' '' "-a-c-$NL"
        'BEGIN { s = "aaa"; gsub(/^a/, "b", s); print s; t = "abab"; gsub(/b|$/, "X", t); print t }' '' "baa${NL}aXaX$NL"
        '{ sub(/a/, "A"); print }' "banana$NL" "bAnana$NL"
        '{ n = gsub(/[0-9]/, "#", $2); print n, $0 }' "a1 b22 c3$NL" "2 a1 b## c3$NL"
        '{ gsub(/an/, "AN"); print; print NF }' "banana split$NL" "bANANa split${NL}2$NL"
        'BEGIN { s = "a.b.c"; gsub(".", "-", s); print s }' '' "-----$NL"
        'BEGIN { s = "a.b.c"; gsub(/\./, "-", s); print s }' '' "a-b-c$NL"
        'BEGIN { s = "hello"; gsub(/l/, "", s); print s }' '' "heo$NL"
        'BEGIN { s = "Hello"; gsub(/[aeiou]/, "<&>", s); print s }' '' "H<e>ll<o>$NL"
    )
    run_table t peers
    local g=(
        'BEGIN { print gensub(/(a)(b)/, "<\\2\\1>", "g", "abab"), gensub(/o/, "0", 2, "foo boo") }' '' "<ba><ba> fo0 boo$NL"
        '{ print gensub(/[0-9]+/, "(&)", "G"); print }' "a1b22$NL" "a(1)b(22)${NL}a1b22$NL"
    )
    run_table g
}

@test "arithmetic, bit and time builtins" {
    local t=(
        'BEGIN { printf "%.4f %.4f %.4f %.4f %.4f %.4f\n", atan2(0, -1), cos(0), exp(1), log(10), sin(0), sqrt(16) }' '' "3.1416 1.0000 2.7183 2.3026 0.0000 4.0000$NL"
        'BEGIN { srand(5); a = rand(); srand(5); b = rand(); print (a == b), (a >= 0 && a < 1), srand(9) }' '' "1 1 5$NL"
        'BEGIN { x = 1; x += 2; x -= 1; x *= 10; x /= 4; x %= 3; x ^= 3; print x }' '' "8$NL"
    )
    run_table t peers
    local g=(
        'BEGIN { print and(12, 10), or(12, 10), xor(12, 10), lshift(1, 4), rshift(256, 4), compl(0) }' '' "8 14 6 16 16 4294967295$NL"
        'BEGIN { print and(-1, 255), lshift(1, 33) }' '' "255 2$NL"
        'BEGIN { print srand(), (srand() > 1000) }' '' "1 1$NL"
        'BEGIN { t = systime(); print (t > 1000000000) }' '' "1$NL"
        'BEGIN { print strftime("%Y-%m-%d", 0) }' '' "1970-01-01$NL"
        'BEGIN { t = mktime("2020 02 03 04 05 06"); print strftime("%Y %m %d %H %M %S", t) }' '' "2020 02 03 04 05 06$NL"
        'BEGIN { print mktime("2020 0 1 0 0 0"), mktime("1800 1 1 0 0 0"), mktime("2020 1") }' '' "-1 -1 -1$NL"
        'BEGIN { x = 2; x **= 3; x ^= 2; print x }' '' "64$NL"
    )
    OB_ENV="TZ=UTC" run_table g
}

@test "command line: -v, -f, -e, -F, ARGV, ENVIRON, assignments" {
    ob awk -v 'x=a\tb' -v y=2 'BEGIN { print x, y + 1 }'
    expect_run 0 $'a\tb 3\n'
    printf 'function f(a) { return a * 2 }\n' >lib.awk
    printf 'BEGIN { print f(21) }\n' >main.awk
    ob awk -f lib.awk -f main.awk
    expect_run 0 $'42\n'
    ob awk -e 'BEGIN { printf "a" }' -e 'BEGIN { print "b" }'
    expect_run 0 $'ab\n'
    ob awk -f lib.awk -e 'BEGIN { print f(2) }'
    expect_run 0 $'4\n'
    OB_STDIN=$'BEGIN { print "from stdin" }\n' ob awk -f -
    expect_run 0 $'from stdin\n'
    ob awk 'BEGIN { print ARGC, ARGV[0], ARGV[1], ARGV[2] }' one two
    expect_run 0 $'3 awk one two\n'
    OB_ENV="AWKTEST=hello" ob awk 'BEGIN { print ENVIRON["AWKTEST"] }'
    expect_run 0 $'hello\n'
    OB_STDIN=$'a:b\n' ob awk -F: '{ print $2 }'
    expect_run 0 $'b\n'
    OB_STDIN=$'x\n' ob awk '{ print v }' 'v=1\n2'
    expect_run 0 $'1\n2\n'
    ob awk -W compat 'BEGIN { print "w" }'
    expect_run 0 $'w\n' $'awk: warning: option -W is ignored\n'
    ob awk -f /nonexistent.awk
    expect_status 1
    expect_err_has "/nonexistent.awk"
}

@test "usage errors show the usage text" {
    ob awk
    expect_status 1
    expect_err_has "Usage: awk [OPTIONS] [AWK_PROGRAM] [FILE]..."
    expect_err_has $'\t-v VAR=VAL\tSet variable\n\t-F SEP\t\tUse SEP as field separator\n\t-f FILE\t\tRead program from FILE\n\t-e AWK_PROGRAM'
    ob awk -v novalue 'BEGIN { }'
    expect_status 1
    expect_err_has "Usage: awk"
}

@test "OFMT and CONVFMT take one conversion; anything else is refused" {
    # Formats that reached snprintf unchecked: %n writes through an address,
    # extra conversions print the stack. Input can set them too.
    local bad=('%n%d' '%d %x %x %x' '%s' '%s%s%g' '%2$g' '%lf' '%Lg' '%.2f%d' '%*g' 'x' '' '%' '%99999999g')
    local f
    for f in "${bad[@]}"; do
        ob awk -v "f=$f" 'BEGIN { OFMT = f; print 4096.5 }'
        expect_run 1 "" $'awk: cmd. line:1: Invalid format specifier\n' || { echo "OFMT=$f"; return 1; }
        ob awk -v "f=$f" 'BEGIN { CONVFMT = f; x = 0.5; y = x "" }'
        expect_run 1 "" $'awk: cmd. line:1: Invalid format specifier\n' || { echo "CONVFMT=$f"; return 1; }
    done
    OB_STDIN='%s%s%g' ob awk '{ OFMT = $1; print 0.1 }'
    expect_run 1 "" $'awk: cmd. line:1: Invalid format specifier\n'
    # A number as the format would need itself to become text.
    ob awk 'BEGIN { CONVFMT = 1.5; x = 0.5; print x "" }'
    expect_run 1 "" $'awk: cmd. line:1: Invalid format specifier\n'
    ob awk 'BEGIN { CONVFMT = 1; x = 0.5; print x "" }'
    expect_run 1 "" $'awk: cmd. line:1: Invalid format specifier\n'
    # Usable forms: flags, width, precision, text and %% around one conversion.
    ob awk 'BEGIN { OFMT = "%.2f%%"; print 3.14159; OFMT = "<%-8.3e>"; print 3.14159; OFMT = "%x"; print 255.5
                    CONVFMT = "%+.1f"; x = 2.25; print x ""; print 7.0 }'
    expect_run 0 $'3.14%\n<3.142e+00>\nff\n+2.2\n7\n'
}

@test "printf and sprintf refuse conversions that do not take one argument" {
    local row bad=('%n' '%2$s' '%ld' '%hhn' "%'d" '%.5.3f' '%1234567d' '%y')
    for row in "${bad[@]}"; do
        ob awk -v "f=$row" 'BEGIN { printf f, 1, 2 }'
        expect_run 1 "" $'awk: cmd. line:1: Invalid format specifier\n' || { echo "printf $row"; return 1; }
        ob awk -v "f=$row" 'BEGIN { x = sprintf(f, 1, 2) }'
        expect_run 1 "" $'awk: cmd. line:1: Invalid format specifier\n' || { echo "sprintf $row"; return 1; }
    done
    ob awk 'BEGIN { printf "%-4d|%05.1f|%#o|% d|%c%c|%5s|%%|%", 7, 2.25, 8, 3, 65, "bc", "x" }'
    expect_run 0 '7   |002.2|010| 3|Ab|    x|%|%'
}

@test "deep expressions evaluate or end with a message, never a signal" {
    # Long chains evaluate without using the stack.
    awk 'BEGIN { printf "BEGIN { x = "; for (i = 0; i < 50000; i++) printf "1 "; print "; print length(x) }" }' </dev/null >cat.awk
    ob awk -f cat.awk
    expect_run 0 $'50000\n'
    awk 'BEGIN { printf "BEGIN { print "; for (i = 0; i < 100000; i++) printf "!"; print "1, -(-(-2)) }" }' </dev/null >not.awk
    ob awk -f not.awk
    expect_run 0 $'1 -2\n'
    awk 'BEGIN { printf "BEGIN { print "; for (i = 0; i < 100001; i++) printf "!"; print "0 }" }' </dev/null >not.awk
    ob awk -f not.awk
    expect_run 0 $'1\n'
    # Nesting that needs the stack ends with status 2.
    awk 'BEGIN { printf "BEGIN { print "; for (i = 0; i < 200000; i++) printf "("; printf "1"; for (i = 0; i < 200000; i++) printf ")"; print " }" }' </dev/null >par.awk
    ob awk -f par.awk
    expect_run 2 "" $'awk: par.awk:1: expression nesting too deep\n'
    awk 'BEGIN { printf "BEGIN { x = 1 "; for (i = 0; i < 200000; i++) printf "(1 "; for (i = 0; i < 200000; i++) printf ")"; print " }" }' </dev/null >rpar.awk
    ob awk -f rpar.awk
    [ "$status" -eq 2 ] && [[ $err == *"nesting too deep"* ]] || { _show "right-nested concatenation"; return 1; }
    awk 'BEGIN { printf "BEGIN "; for (i = 0; i < 400000; i++) printf "{"; for (i = 0; i < 400000; i++) printf "}"; print "" }' </dev/null >blk.awk
    ob awk -f blk.awk
    [ "$status" -eq 0 ] || { [ "$status" -eq 2 ] && [[ $err == *"nesting too deep"* ]]; } || { _show "nested blocks"; return 1; }
}

@test "many open getline commands keep small buffers" {
    # Every stream used to get a 64 KiB buffer on first read.
    local kb
    kb=$( { /usr/bin/time -f '%M' "$OB_BIN/awk" 'BEGIN { for (i = 0; i < 1000; i++) ("echo " i) | getline x; print x }' >out; } 2>&1 )
    [ "$(cat out)" = 999 ]
    [ "${OB_SANITIZE:-0}" = 1 ] || under_emulation || [ "$kb" -lt 30000 ] || { echo "max RSS ${kb} KiB"; return 1; }
}

@test "run-time errors name the line and skip END" {
    local e=(
        'BEGIN { x = 1 / 0 } END { print "end" }' 'awk: cmd. line:1: Division by zero'
        "BEGIN {${NL}x = 5 % 0 }" 'awk: cmd. line:2: Division by zero'
        'BEGIN { print $(-1) }' 'awk: cmd. line:1: Access to negative field'
        'BEGIN { undefined_fn() }' 'awk: cmd. line:1: Call to undefined function'
        'BEGIN { NF = -1 }' 'awk: cmd. line:1: NF set to negative value'
        'BEGIN { x = 1 ? 2; print x }' 'awk: cmd. line:1: Possible syntax error'
        'BEGIN { print length(1, 2) }' 'awk: cmd. line:1: Too many arguments'
        'BEGIN { print rand(1) }' 'awk: cmd. line:1: Too many arguments'
        'BEGIN { print substr("a") }' 'awk: cmd. line:1: Too few arguments'
        'BEGIN { x = "[["; print "a" ~ x }' "awk: bad regex '[[': Unmatched [, [^, [:, [., or [="
    )
    run_errors e
    # Recursion too deep for the stack ends with a message, not a crash.
    ob awk 'function f(n) { return n ? f(n - 1) + 1 : 0 } BEGIN { print f(1000); print f(10000000) }'
    expect_run 2 $'1000\n' $'awk: cmd. line:1: function call nesting too deep\n'
    printf 'BEGIN {\n  y = 0\n  print 1 / y\n}\n' >div.awk
    ob awk -f div.awk
    expect_run 1 "" $'awk: div.awk:3: Division by zero\n'
}
