#!/usr/bin/env bats
# grep, egrep, fgrep: selection, output forms, context, files, statuses.

load ../lib/helper

gnu_grep() {
    GNU_GREP=$(command -v grep)
    need_peer grep grep
    "$GNU_GREP" --version 2>/dev/null | grep -q 'GNU grep' || peer_missing "GNU grep" grep
}

fixtures() {
    printf 'foo\nbar\nfoo bar\nbaz\nFOO\nfoobar\na foo.\nx_foo\n' >f1
    printf 'x\nfoo\ny\n' >f2
    printf 'nothing\n' >f3
}

# Each row: arguments separated by blanks; GNU grep gives the expected
# output and status for the same call.
@test "grep agrees with GNU grep on options and output forms" {
    gnu_grep
    fixtures
    local rows=(
        "foo f1" "-c foo f1" "-c zzz f1" "-v foo f1" "-n foo f1 f2" "-i foo f1" "-w foo f1" "-x foo f1"
        "-wi foo f1" "-xi foo f1" "-o o f1" "-on fo* f1" "-oi FO f1" "-ow fo* f1"
        "-l foo f1 f2 f3" "-L foo f1 f2 f3" "-h foo f1 f2" "-H foo f1" "-c foo f1 f2 f3"
        "-A1 bar f1" "-B1 -n baz f1" "-C1 baz f1" "-A1 -B1 ba f1" "-A1 foo f1 f2" "-nA1 ^b f1"
        "-m1 foo f1" "-m1 -A2 foo f1" "-m2 -c o f1" "-m0 foo f1"
        "-E fo+|baz f1" "-E ^(foo|bar)$ f1" "-e b.r -e x f1 f2" "-F -e foo -e baz f1" "-F f.o f1"
        "-iF FOO f1" "-Fx foo f1" "-Fw foo f1" "-Fo o f1" "-vc o f1" "-nv foo f1"
        "-q foo f1" "-q zzz f1" "foo nosuch f1" "-s foo nosuch f1" "-qs foo nosuch f1"
        "-n . f3" "-e foo -e bar -c f1" "-w fo* f1" "-w o* f1" "-x -E fo+ f1"
        "--color=never foo f1" "--color foo f1"
    )
    for args in "${rows[@]}"; do
        # shellcheck disable=SC2086
        want=$( (exec -a grep "$GNU_GREP" $args) 2>"$BATS_TEST_TMPDIR/gnu.err"; echo "status $?")
        want_err=$(cat "$BATS_TEST_TMPDIR/gnu.err")
        # shellcheck disable=SC2086
        ob grep $args
        [ "$out""status $status" = "$want" ] || { echo "grep $args: got [$out] $status wanted [$want]"; return 1; }
        [ "${err%$'\n'}" = "$want_err" ] || { echo "grep $args: message [$err] wanted [$want_err]"; return 1; }
    done
}

# Patterns the literal shortcuts handle: runs joined by ".*" are decided
# without regexec, groups of plain alternatives are distributed; everything
# else (anchors, brackets, quantified groups, back-references, empty
# alternatives, -w, -x, -o) must still come out as regexec says.
@test "grep literal shortcuts agree with GNU grep on .*, alternation, groups and -i" {
    gnu_grep
    printf '%s\n' 'INFO dnsmasq ok' 'WARN netifd code=404' 'error at UPSTREAM' 'root code=500 took 12ms' \
        'admin x code=403' ab aXb ba foo.bar fooxbar 'user=root req' 'user=admin req' 'user=guest req' '' \
        'ERROR upstream' rootadmin 'admin root' '(root|admin)' 'a|b' 'b.*a' 'a**b' aab 'code=4x4' xb 'a]b' a-b \
        $'f\to' 'aXbYc' abc x5 'o.b' -b 'root code=309' 'a\b' 'A.B' >f
    local pats=(
        'a.*b' 'a.*.*b' 'a.**b' 'INFO.*(dnsmasq|netifd)' '(root|admin).*code=[45]0[0-9]' 'user=(root|admin) req'
        'error.*UPSTREAM' 'foo.bar' 'foo\.bar' 'a|b' '(root|admin)' '(root|admin)*x' '(root|)x' '(root|admin)+'
        '^a.*b$' 'a.*b|xyzzy' '(ab|a)X?b' 'x(root|admin)' '(root|admin)(root|admin)' '.*' 'a|' 'b\.\*a'
        '(root|admin) (root|admin)' 'a(a|b)b' '(a)\1b'
        'code=[45]0[0-9]' '[^a]b' 'a[]x]b' 'a[x-]b' 'a[^]]b' '[-a]b' 'f.o' 'a.b.*c' 'x[[:digit:]]' 'o[o.]b'
        '(root|admin).*code=[45]0[0-9]' 'ab.*bc' 'a.*bc.*cd' 'A.B' '..' 'a\.b' 'o{2}' 'a[\]b' 'x[0-9]$' '[a-c]X' '[[.a.]]b'
    )
    local opts=("-E" "-Ei" "-Ec" "-Ev" "-Ew" "-Ex" "-Eo" "-Evn" "-Eic")
    for pat in "${pats[@]}"; do
        for o in "${opts[@]}"; do
            want=$("$GNU_GREP" "$o" -e "$pat" f 2>&1; echo "status $?")
            ob grep "$o" -e "$pat" f
            [ "$out$err""status $status" = "$want" ] || { echo "grep $o '$pat': got [$out$err] $status wanted [$want]"; return 1; }
        done
    done
    # The same in basic syntax, where groups and bars are escaped.
    pats=('a.*b' 'user=\(root\|admin\) req' 'INFO.*\(dnsmasq\|netifd\)' '\(root\|admin\)*x' 'a\|b' '\(a\)\1b' '*a' 'a\{2\}b')
    for pat in "${pats[@]}"; do
        for o in "-e" "-ie" "-ve" "-we" "-oe"; do
            want=$("$GNU_GREP" "$o" "$pat" f 2>&1; echo "status $?")
            ob grep "$o" "$pat" f
            [ "$out$err""status $status" = "$want" ] || { echo "grep $o '$pat': got [$out$err] $status wanted [$want]"; return 1; }
        done
    done
}

@test "grep -o prints the text as it stands in the input; -w retries shorter matches" {
    local cases=(
        "ABC|-oiF;b|B"
        "xAbCx|-oi;abc|AbC"
        "abcabc|-oF;abc|abc\nabc"
        "ab ab|-o;-e;a;-e;b|a\nb\na\nb"
        "a bc|-w;a[ b]*|a bc"
        "a bc|-ow;a[ b]*|a"
    )
    # arguments are separated by ';'
    for c in "${cases[@]}"; do
        IFS='|' read -r input args want <<<"$c"
        IFS=';' read -r -a argv <<<"$args"
        OB_STDIN="$input"$'\n' ob grep "${argv[@]}"
        expect_run 0 "$(printf '%b' "$want")"$'\n' "" || { echo "grep $args"; return 1; }
    done
}

@test "grep pattern lists from -e and -f, and their edge cases" {
    fixtures
    printf 'baz\nx_foo\n' >pats
    ob grep -f pats f1
    expect_run 0 $'baz\nx_foo\n' ""
    ob grep -f /dev/null f1
    expect_run 1 "" ""
    ob grep -v -f /dev/null f3
    expect_run 0 $'nothing\n' ""
    ob grep -x -v -f /dev/null f3
    expect_run 0 $'nothing\n' ""
    ob grep $'baz\nFOO' f1
    expect_run 0 $'baz\nFOO\n' ""
    OB_STDIN=$'bar\n' ob grep -f - f1
    expect_run 0 $'bar\nfoo bar\nfoobar\n' ""
    ob grep -f nosuch f1
    expect_run 2 "" $'grep: nosuch: No such file or directory\n'
    ob grep 'a\(' f1
    expect_run 2 "" $'grep: bad regex \'a\\(\': Unmatched ( or \\(\n'
    ob grep
    expect_status 2
    expect_err_has "Usage: grep [-HhnlLoqvsrRiwFE]"
}

@test "egrep and fgrep choose the pattern kind" {
    fixtures
    ob egrep 'fo+ ' f1
    expect_run 0 $'foo bar\n' ""
    ob fgrep 'o.' f1
    expect_run 0 $'a foo.\n' ""
    ob fgrep -E 'fo+' f1
    expect_run 1 "" ""
    ob egrep --help
    expect_err_has "No help available"
}

@test "grep statuses: 0 selected, 1 none, 2 for an unreadable file" {
    fixtures
    local rows=("0|foo f1" "1|zzz f1" "2|foo nosuch f1" "2|zzz nosuch f1" "0|-q foo nosuch f1" "1|-c zzz f1"
        "0|-L foo f3" "1|-L foo f1" "2|foo ." "0|-v zzz f1")
    for r in "${rows[@]}"; do
        # shellcheck disable=SC2086
        ob grep ${r#*|}
        expect_status "${r%%|*}" || { echo "grep ${r#*|}"; return 1; }
    done
    ob grep foo .
    expect_err $'grep: .: Is a directory\n'
}

@test "grep lines end at NUL bytes as at newlines; a last line may lack its newline" {
    printf 'one\0two\nthree' >z
    ob grep -n t z
    expect_run 0 $'2:two\n3:three\n' ""
    ob grep -c . z
    expect_out $'3\n'
}

@test "grep -r and -R walk directories and name the files" {
    mkdir -p d/sub
    printf 'hit\n' >d/a
    printf 'miss\n' >d/b
    printf 'hit again\n' >d/sub/c
    printf 'hit\n' >outside
    ln -s ../outside d/link
    ob grep -r hit d
    expect_status 0
    [ "$(printf '%s' "$out" | sort)" = $'d/a:hit\nd/link:hit\nd/sub/c:hit again' ]
    ob grep -rh hit d/sub
    expect_run 0 $'hit again\n' ""
    ob grep -rl hit d
    [ "$(printf '%s' "$out" | sort)" = $'d/a\nd/link\nd/sub/c' ]
    ln -s sub d/dirlink
    ob grep -R again d
    [ "$(printf '%s' "$out" | sort)" = $'d/dirlink/c:hit again\nd/sub/c:hit again' ]
    ln -s nowhere d/dangling
    ob grep -r hit d
    expect_status 2
    expect_err_has "grep: d/dangling: No such file or directory"
    ob grep -rs hit d
    expect_status 2
    expect_err ""
}

@test "grep -B keeps only as many lines as it meets" {
    seq 5 >s
    # A huge count must not allocate its whole ring up front.
    ob grep -B 268435455 3 s
    expect_run 0 $'1\n2\n3\n' ""
    ob grep -B 2000000000 -n 5 s
    expect_run 0 $'1-1\n2-2\n3-3\n4-4\n5:5\n' ""
}

@test "grep reports write errors" {
    run bash -c "echo a | '$OB_BIN/grep' a >/dev/full"
    [ "$status" -eq 2 ]
    [ "$output" = "grep: standard output: No space left on device" ]
    run bash -c "seq 200000 | '$OB_BIN/grep' 1 >/dev/full"
    [ "$status" -eq 2 ]
    [ "$output" = "grep: standard output: No space left on device" ]
}

@test "grep gives the same lines as GNU grep over a large file" {
    gnu_grep
    # several read blocks, so that literal skipping crosses block ends
    awk 'BEGIN { for (i = 0; i < 60000; i++) printf "line %d %s\n", i, (i % 97 ? "plain text" : "ERROR code=" i % 13) }' >big
    local rows=("-c ERROR" "-n code=7" "-ci error" "-v -c plain" "-F -c code=1" "-E -n code=(3|5)$" "-c -w text"
        "-n -x line.*=12" "-o code=1[0-2]")
    for args in "${rows[@]}"; do
        # shellcheck disable=SC2086
        "$GNU_GREP" $args big >want || true
        # shellcheck disable=SC2086
        "$OB_BIN/grep" $args big >got || true
        cmp -s want got || { echo "grep $args differs"; return 1; }
    done
}

# Many patterns (block lists) are searched as one set; the results must be
# those of GNU grep for every output form. The set is made here: names over
# a small alphabet so that patterns share prefixes, suffixes and literals.
many_patterns() {
    command -v python3 >/dev/null || skip "python3 not installed"
    python3 - <<'PY'
import random
random.seed(11)
alpha = "abcdefgh0123"
names = sorted({"".join(random.choice(alpha) for _ in range(random.randint(2, 7))) for _ in range(3000)})
with open("fixed", "w") as f:
    f.write("\n".join(n + ".lan" for n in names) + "\n")
with open("regex", "w") as f:
    for i, n in enumerate(names):
        f.write(["^" + n + r"\.lan$", n + ".lan", n[:2] + "[0-9]*" + n[2:] + r"\.", n + "*x", "[ab]" + n, n.upper()][i % 6] + "\n")
with open("ere", "w") as f:
    for i, n in enumerate(names):
        f.write(["(" + n + "|zz)q", n + "+", "^" + n + "?lan", n + "{2}", n + r"\.lan"][i % 5] + "\n")
with open("text", "w") as f:
    for _ in range(4000):
        r = random.random()
        h = random.choice(names) if r < 0.3 else "".join(random.choice(alpha + "xyz") for _ in range(random.randint(1, 9)))
        h += random.choice([".lan", ".lan.x", "", "lan", ".LAN"])
        f.write(random.choice(["", "host ", "q A ", "_"]) + (h.upper() if random.random() < 0.1 else h) + random.choice(["", " ok", "-x", "_y"]) + "\n")
PY
}

@test "grep with thousands of patterns agrees with GNU grep" {
    gnu_grep
    many_patterns
    local row rows=(
        "-F -f fixed" "-Fi -f fixed" "-Fw -f fixed" "-Fx -f fixed" "-Fxi -f fixed" "-Fo -f fixed" "-Fc -f fixed"
        "-Fv -f fixed" "-Fn -f fixed" "-Fwo -f fixed" "-Fm5 -A1 -f fixed"
        "-f regex" "-i -f regex" "-x -f regex" "-o -f regex" "-c -f regex" "-v -f regex" "-w -f regex"
        "-E -f ere" "-Ei -f ere" "-Eo -f ere" "-Ex -f ere" "-Ew -f ere"
        "-e zz -f fixed -e b.lan" "-F -f fixed -f regex" "-F -f fixed_empty" "-Fx -f fixed_empty" "-Fc -f fixed_empty"
    )
    { cat fixed; echo; } >fixed_empty
    { echo; cat text; } >text2 && mv text2 text
    for row in "${rows[@]}"; do
        read -r -a argv <<<"$row"
        local want wstatus=0
        want=$(LC_ALL=C "$GNU_GREP" "${argv[@]}" text) || wstatus=$?
        LC_ALL=C ob grep "${argv[@]}" text
        [ "$status" -eq "$wstatus" ] && [ "$out" = "${want:+$want$'\n'}" ] || { _show "grep $row (GNU status $wstatus)"; return 1; }
    done
}

@test "grep with a long list finds a bad expression when it is used" {
    many_patterns
    { cat regex; printf 'a\\(\n'; } >bad
    printf 'a(\n' >input
    ob grep -f bad input
    expect_run 2 "" $'grep: bad regex \'a\\(\': Unmatched ( or \\(\n'
}
