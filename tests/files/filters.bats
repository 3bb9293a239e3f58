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
    # Long runs of newlines and random bytes, counted eight at a time.
    { head -c 70000 /dev/zero | tr '\0' '\n'; head -c 99999 /dev/urandom; } >many
    ob wc -l many
    expect_out "$(wc -l <many) many"$'\n'
    ob wc -lc many
    expect_out "$(printf '%9u %9u many' "$(wc -l <many)" "$(wc -c <many)")"$'\n'
}

@test "wc: a missing file sets the status and the others are counted" {
    printf 'x\n' >a
    ob wc -l a nosuch
    expect_run 1 "        1 a
        1 total"$'\n' "wc: nosuch: No such file or directory"$'\n'
}

# A fixture with fields, numbers, case and blanks for comparing sort with coreutils.
sort_fixture() {
    cat >fix <<'X'
b:10:Zed: 3
a:9:alpha:-1
B:10:beta:2.5
a:100:gamma:  7
c:-5:alpha:1e3
:0:Delta:.5
b:10:zed:3
a:9:alpha:-1
 d:007:epsilon:-0
::
X
}

@test "sort: keys, separators and ordering flags agree with coreutils" {
    sort_fixture
    local opts
    for opts in "" "-n" "-r" "-f" "-u" "-b" "-d" "-i" "-t: -k2,2n" "-t: -k2n -k1,1" "-t: -k3,3f -k1,1r" \
        "-t: -k4n" "-t: -k4,4nr" "-t: -k2,2n -u" "-t: -k3.2,3.3" "-t: -k1.1,1.1 -s" "-k1.3" "-t: -k3 -f" \
        "-t: -k2,2 -k4,4n -r" "-t: -k3.1b,3.2" "-fu" "-t: -k3,3 -u -f" "-t: -k2,2n -s -r" "-di" "-t: -k3di"; do
        # shellcheck disable=SC2086
        ob sort $opts fix
        # shellcheck disable=SC2086
        expect_run 0 "$(LC_ALL=C sort $opts fix)"$'\n' ""
    done
    # Without -t, a field starts with the blanks before it; b skips them.
    printf 'x  b\ny a\nz   c\n' >blanks
    ob sort -k2 blanks
    expect_out $'z   c\nx  b\ny a\n'
    ob sort -k2b blanks
    expect_out $'y a\nx  b\nz   c\n'
}

@test "sort -n compares whole numbers of any length, fractions and signs" {
    printf '10\n9\nx\n' >a
    ob sort -n a
    expect_run 0 $'x\n9\n10\n' ""
    printf '%s\n' 12345678901234567890 9 -3 -3.5 0.25 .3 -0 0 abc 1e2 >b
    ob sort -n b
    expect_out "$(LC_ALL=C sort -n b)"$'\n'
    ob sort -t: -k3,3n /etc/passwd
    expect_out "$(LC_ALL=C sort -t: -k3,3n /etc/passwd)"$'\n'
    # Many values that share long prefixes, tiny fractions, huge exponents.
    awk 'BEGIN {
        srand(11)
        split("0 -0 0.0 .5 -.5 0.05 05 -5.5 x - -x 123456789012345678 123456789012345679 1234567890123.5 1234567890123.4 0.0000000000001 0.00000000000010001 -0.0000000000001 99999999999 100000000000", v, " ")
        big = sprintf("%040000d", 1); small = "0." big
        for (i = 0; i < 3000; i++) {
            r = rand()
            if (r < 0.5) x = v[int(rand() * 20) + 1]
            else if (r < 0.8) x = sprintf("%.6f", (rand() - 0.5) * 2e6)
            else if (r < 0.9) x = sprintf("%d", (rand() - 0.5) * 2e15)
            else x = (rand() < 0.5 ? "1" big : small)
            print x " " substr("abc", int(rand() * 3) + 1, 1)
        }
    }' >many
    local o
    for o in -n -nr "-n -u" "-k1,1n -k2" "-s -n"; do
        # shellcheck disable=SC2086
        ob sort $o many
        # shellcheck disable=SC2086
        [ "$out" = "$(LC_ALL=C sort $o many)"$'\n' ] || { echo "differs: sort $o" >&2; false; }
    done
}

@test "sort -o may name an input, and a failed sort keeps it" {
    printf 'c\na\nb\n' >f
    chmod 640 f
    ob sort -o f f
    expect_run 0 "" ""
    [ "$(cat f)" = $'a\nb\nc' ]
    [ "$(stat -c %a f)" = 640 ]
    ob sort -o f f nosuch
    expect_status 2
    [ "$(cat f)" = $'a\nb\nc' ]
    [ -z "$(ls -A | grep -v '^f$')" ]
    ob sort -o new f
    [ "$(cat new)" = $'a\nb\nc' ]
    ob sort -o /dev/null f
    expect_run 0 "" ""
    # Through a symbolic link the file it names is replaced, the link stays.
    ln -s f link
    printf 'z\ny\n' >>f
    ob sort -o link f
    [ -L link ] && [ "$(cat f)" = $'a\nb\nc\ny\nz' ]
    if [ -e /dev/full ]; then
        ob sort -o /dev/full f
        expect_status 2
        expect_err_has "sort: write error"
    fi
}

@test "sort -c reports the first disorder; -m merges sorted inputs" {
    printf 'a\nb\nb\nc\n' >sorted
    printf 'a\nc\nb\n' >unsorted
    ob sort -c sorted
    expect_run 0 "" ""
    ob sort -c unsorted
    expect_run 1 "" "sort: unsorted:3: disorder: b"$'\n'
    ob sort -cu sorted
    expect_run 1 "" "sort: sorted:3: disorder: b"$'\n'
    ob sort -c -t: -k2,2n <(printf 'x:1\na:2\n')
    expect_status 0
    ob sort -c sorted unsorted
    expect_status 2
    printf '1\n4\n9\n' >m1
    printf '2\n3\n10\n' >m2
    ob sort -m -n m1 m2
    expect_run 0 $'1\n2\n3\n4\n9\n10\n' ""
    # A merge takes the inputs as they are: it does not sort them.
    ob sort -m unsorted sorted
    expect_out "$(LC_ALL=C sort -m unsorted sorted)"$'\n'
    ob sort -mu sorted sorted
    expect_out $'a\nb\nc\n'
}

@test "sort -z reads and writes NUL-terminated lines; -s keeps input order" {
    printf 'b\0a\nx\0c' >z
    ob sort -z -o out z
    printf 'a\nx\0b\0c\0' | cmp - out
    printf '2 b\n1 z\n2 a\n1 y\n' >s
    ob sort -s -k1,1 s
    expect_out $'1 z\n1 y\n2 b\n2 a\n'
    ob sort -k1,1 s
    expect_out $'1 y\n1 z\n2 a\n2 b\n'
    ob sort -u -k1,1 s
    expect_out $'1 z\n2 b\n'
}

@test "sort: unsupported sort types and bad keys are errors" {
    printf 'a\n' >a
    for o in -g -h -M -k1g; do
        ob sort $o a
        expect_run 2 "" "sort: unknown sort type"$'\n'
    done
    for k in 0 1.0 x 1,0 1.2.3; do
        ob sort -k "$k" a
        expect_run 2 "" "sort: invalid key '$k'"$'\n'
    done
    ob sort -t ab a
    expect_status 2
    ob sort nosuch
    expect_run 2 "" "sort: nosuch: No such file or directory"$'\n'
    ob sort -V <(printf 'v1.10\nv1.9\nv1.9a\n')
    expect_out $'v1.9\nv1.9a\nv1.10\n'
}
