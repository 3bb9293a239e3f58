#!/usr/bin/env bats
# sed: commands, addresses, substitution, options, messages, in-place editing.

load ../lib/helper

gnu_sed() {
    GNU_SED=$(command -v sed)
    need_peer sed sed
    "$GNU_SED" --version 2>/dev/null | grep -q 'GNU sed' || peer_missing "GNU sed" sed
}

# Each row: input | arguments (separated by blanks, none containing one).
# The expected output and status are GNU sed's for the same call.
@test "sed agrees with GNU sed on commands, addresses and substitution" {
    gnu_sed
    local rows=(
        $'a\nb\nc\nd\ne\n|-n 2p'
        $'a\nb\nc\nd\ne\n|-n $p'
        $'a\nb\nc\nd\ne\n|-n 2,4p'
        $'a\nb\nc\nd\ne\n|-n 2,1p'
        $'a\nb\nc\nd\ne\n|-n 1,+2p'
        $'a\nb\nc\nd\ne\n|-n 0~2p'
        $'a\nb\nc\nd\ne\n|1~3d'
        $'a\nb\nc\nd\ne\n|-n /b/,/d/p'
        $'a\nb\nc\nd\ne\n|-n \\,c,,$p'
        $'a\nb\nc\nb\ne\n|0,/b/d'
        $'b\nb\nc\n|0,/b/s/b/X/'
        $'b\nb\nc\n|1,/b/s/b/X/'
        $'a\nb\nc\nd\ne\n|2!d'
        $'a\nb\nc\nd\ne\n|$!N;s/\\n/+/'
        $'a\nb\nc\nd\ne\n|1!G;h;$!d'
        $'a\nb\nc\nd\ne\n|-n $='
        $'a\nb\nc\n|='
        $'a\nb\nc\n|2q'
        $'a\nb\nc\n|n;d'
        $'a\nb\nc\n|$!N;P;D'
        $'a\nb\nc\n|N;N;s/\\n/,/g'
        $'a\nb\nc\n|x;G'
        $'a\nb\nc\n|H;$!d;x'
        $'a\nb\nc\n|/b/{s/b/B/;p}'
        $'a\nb\nc\n|/b/!{s/./X/}'
        $'cccd\n|s/c*/R/g'
        $'abc\n|s/x*/-/g'
        $'abc\n|s/b*/x/g'
        $'abc\n|s/x*/-/2'
        $'banana\n|s/a/A/2'
        $'aaa\n|s/\\<a/x/g'
        $'hello world\n|s/\\(o\\)\\(.\\)/[\\2\\1]/g'
        $'hello world\n|-E s/(l+)o/<\\1>/'
        $'hello world\n|-r s/o|l/_/g'
        $'hello world\n|s/world/&&/'
        $'hello world\n|s/WORLD/x/I'
        $'hello world\n|s/o/\\n/'
        $'a/b/c\n|s,/,\\,,g'
        $'a/b/c\n|s|/|\\||g'
        $'a.b\n|s.a\\.b.X.'
        $'a]b\n|s/[]]/X/'
        $'a/b\n|s/[/]/X/'
        $'hello\n|y/abcdefghij/ABCDEFGHIJ/'
        $'hello\n|-n /HEL/Ip'
        $'x\n|s/x/a\\tb/'
        $'one\ntwo\n|s/o/0/;ta;s/$/!/;:a'
        $'one\ntwo\n|s/o/0/;Ta;s/$/!/;:a'
        $'one\ntwo\n|:a;s/o/0/;ta'
        $'one\ntwo\n|b;s/o/0/'
        $'a\nb\n|-n -e p -e p'
        $'a\nb\n|--quiet --expression=2p'
        $'a\nb\n|--regexp-extended -e s/(a)/\\1\\1/'
    )
    for row in "${rows[@]}"; do
        local input=${row%%|*} args=${row#*|}
        # shellcheck disable=SC2086
        want=$(printf '%s' "$input" | "$GNU_SED" $args 2>&1; echo "status $?")
        # shellcheck disable=SC2086
        OB_STDIN=$input ob sed $args
        got="$out$err""status $status"
        [ "$got" = "$want" ] || { echo "sed $args: got [$got] wanted [$want]"; return 1; }
    done
}

# Numbered substitution counts the matches as GNU sed does (an empty match
# where the previous one ended is none of its own, the empty match at the
# line's end is met once, ^ matches only at the start), and a backslash
# before the delimiter makes it literal even where the pair would be an
# escape. Each row: input | script [ ~~ the script GNU sed runs for the want,
# where the two differ: here the later of a number and g wins, where GNU
# sed reads Ng as "the N-th match and every later one"].
@test "sed numbered substitution and delimiters agree with GNU sed" {
    gnu_sed
    local rows=(
        'bac|s/a*/x/3'
        'bac|s/a*/x/2'
        'bac|s/a*/x/2g ~~ s/a*/x/g'
        'abc|s/b*/x/g'
        'abc|s/b*/x/2g ~~ s/b*/x/g'
        'abc|s/b*/x/3'
        'baaac|s/a*/x/3'
        'baaac|s/a*/x/4'
        'aaaa|s/a/x/3g ~~ s/a/x/g'
        'aaaa|s/a/x/g2 ~~ s/a/x/2'
        'ax|s/x*$/-/g'
        'ax|s/x*$/-/2'
        '0|s/$/a/2'
        '0|s/$/a/'
        '|s/a*/x/2'
        'aaa|s/^a*/b/2'
        'baa|s/^a*/b/2'
        'aaa|s/^a/b/g'
        'abab|s/\(a\)\|b/[\1]/2g ~~ s/\(a\)\|b/[\1]/g'
        '[|y/[/x/'
        'a[b]|y/[]/()/'
        'n|sn\nnXn'
        't|st\ttXt'
        'r|sr\rrXr'
        'a|snan\nn'
        'n|yn\nnXn'
        'a|sxax\nx'
        $'n\nt|-n \\n\\nnp'
        $'n\nt|-n \\t\\ttp'
        $'n\nt|-n \\t\\ntp'
    )
    for row in "${rows[@]}"; do
        local input=${row%%|*} script=${row#*|} opt=() ref
        ref=${script#* ~~ } script=${script%% ~~ *}
        [[ $script == "-n "* ]] && opt=(-n) script=${script#-n } ref=${ref#-n }
        want=$(printf '%s\n' "$input" | "$GNU_SED" "${opt[@]}" "$ref" 2>&1; echo "status $?")
        OB_STDIN=$input$'\n' ob sed "${opt[@]}" "$script"
        [ "$out$err""status $status" = "$want" ] || { echo "sed $script: got [$out$err] $status wanted [$want]"; return 1; }
    done
}

# Addresses made of literal runs joined by ".*" are decided without regexec
# on single lines; a pattern space holding a newline (which '.' matches) or
# a NUL (which it does not) goes to regexec.
@test "sed literal shortcuts agree with GNU sed, also across newlines and NUL bytes" {
    gnu_sed
    printf '%s\n' 'INFO dnsmasq ok' 'WARN netifd code=404' 'error at UPSTREAM' ab aXb ba 'user=root req' \
        'user=admin req' 'a|b' aab >f
    local scripts=(
        '-n /a.*b/p' '-n /a.*b/Ip' '/a.*b/d' '-n /INFO.*dnsmasq/p' '-E -n /INFO.*(dnsmasq|netifd)/p'
        '-E -n /user=(root|admin).req/p' '-E s/(root|admin)/<&>/g' '-n /ERROR.*upstream/Ip' '-E /a|b/d'
        'N;/a.*b/d' '$!N;/b.*X/!d' '-E N;/INFO.*netifd/d' '-n /^a.*b$/p' '-E -n /(a|X)b/p' '-E -n /(ab|a)X?b/p'
        '-n /a\|b/p' 's/a.*b/[&]/' '-n /code=[45]0[0-9]/p' '-n /a[^X]b/p' '-n /a.b/p' '-n /a.b/Ip'
        '-E -n /(root|admin).[a-z]*/p' '/[0-9]$/d' 'N;/b.a/d' '-n /ab.*ba/p'
    )
    for script in "${scripts[@]}"; do
        # shellcheck disable=SC2086
        want=$("$GNU_SED" $script f 2>&1; echo "status $?")
        # shellcheck disable=SC2086
        ob sed $script f
        [ "$out$err""status $status" = "$want" ] || { echo "sed $script: got [$out$err] $status wanted [$want]"; return 1; }
    done
    # '.' does not match NUL: no line holding a NUL between the runs matches.
    printf 'a\0b\nab\n' >z
    ob sed -n '/a.*b/p' z
    expect_run 0 $'ab\n' ""
}

@test "sed text commands a, i, c, r and w" {
    printf 'a\nb\nc\n' >in
    printf 'R1\nR2\n' >rfile
    local cases=(
        "1a foo|a"$'\n'"foo"$'\n'"b"$'\n'"c"$'\n'
        "2i\\  two|a"$'\n'"  two"$'\n'"b"$'\n'"c"$'\n'
        "2,3c gone|a"$'\n'"gone"$'\n'
        "2!c X|X"$'\n'"b"$'\n'"X"$'\n'
        "1r rfile|a"$'\n'"R1"$'\n'"R2"$'\n'"b"$'\n'"c"$'\n'
        "\$r nosuch|a"$'\n'"b"$'\n'"c"$'\n'
        "1a\\|a"$'\n'$'\n'"b"$'\n'"c"$'\n'
    )
    for c in "${cases[@]}"; do
        ob sed "${c%%|*}" in
        expect_run 0 "${c#*|}" ""
    done
    # The a\ form continues on the next script line; -e pieces join.
    ob sed -e '1a\' -e 'x\ty' -e '3i\' -e 'last' in
    expect_run 0 $'a\nx\ty\nb\nlast\nc\n' ""
    # Appended text comes before the line that n or N reads next.
    ob sed -e '1a A' -e 'N' in
    expect_run 0 $'A\na\nb\nc\n' ""
    ob sed -n -e '/b/w out' -e '/c/w out' in
    expect_run 0 "" ""
    [ "$(cat out)" = $'b\nc' ]
    ob sed -n 's/b/B/w sout' in
    [ "$(cat sout)" = "B" ]
}

@test "sed lines without a final newline are never glued to later output" {
    printf 'a' >noeol
    printf 'b\n' >withnl
    local cases=(
        "p|noeol|"$'a\na'
        "p|noeol withnl|"$'a\na\nb\nb\n'
        "=|noeol withnl|"$'1\na\n2\nb\n'
        "\$=|noeol|"$'1\na'
        "a X|noeol|"$'a\nX\n'
        "s/a/A/|noeol withnl|"$'A\nb\n'
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r script files want <<<"$c"
        # shellcheck disable=SC2086
        ob sed "$script" $files
        want=${c##*|}
        expect_run 0 "$want" ""
    done
}

@test "sed keeps NUL-terminated lines and their terminators" {
    printf 'a\0b\0' >nul
    "$OB_BIN/sed" 's/^/>/' nul >res
    printf '>a\0>b\0' >want
    cmp res want
    printf 'a\0b' >nul2
    ob sed -n '$=' nul2
    expect_run 0 $'2\n' ""
}

@test "sed behaviours fixed by this implementation" {
    printf 'a\nb\nc\n' >in
    local cases=(
        # l is accepted and does nothing
        "-n l|"
        # y ignores the extra characters of the longer string
        "y/abc/xy/|x"$'\n'"y"$'\n'"c"$'\n'
        # a #n comment anywhere makes the run quiet
        "2p;#n|b"$'\n'
        # an address of 0 alone selects every line
        "-n 0p|a"$'\n'"b"$'\n'"c"$'\n'
        # an empty pattern reuses the last expression compiled for an address
        "/b/s//B/|a"$'\n'"B"$'\n'"c"$'\n'
        # a pattern anchored by ^ has no second match
        "s/^a/A/2|a"$'\n'"b"$'\n'"c"$'\n'
        # a number and g: the later of the two wins
        "s/b/B/2g|a"$'\n'"B"$'\n'"c"$'\n'
        # q ends the run after printing
        "2q;s/./X/|X"$'\n'"b"$'\n'
        # a branch to a missing label is only an error when taken
        "/nomatch/b nowhere|a"$'\n'"b"$'\n'"c"$'\n'
    )
    for c in "${cases[@]}"; do
        local script=${c%%|*}
        if [[ $script == "-n "* ]]; then ob sed -n "${script#-n }" in; else ob sed "$script" in; fi
        expect_run 0 "${c#*|}" ""
    done
    # All -e texts come before all -f files, whatever the order.
    echo 's/a/F/' >script
    ob sed -f script -e 's/a/E/' in
    expect_out $'E\nb\nc\n'
    ob sed -e 's/a/E/' -f script in
    expect_out $'E\nb\nc\n'
    OB_STDIN='s/b/S/' ob sed -f - in
    expect_out $'a\nS\nc\n'
    ob sed --version
    expect_run 0 $'This is not GNU sed version 4.0\n' ""
}

@test "sed reports script errors and unreadable inputs" {
    printf 'a\n' >in
    local cases=(
        "s/a/b|unmatched '/'"
        "s|bad format in substitution expression"
        "s/a/b/q|bad option in substitution expression"
        "//p|no previous regexp"
        "s//x/|no previous regexp"
        "1,p|no address after comma"
        "1|missing command"
        "1,2a x|command 'a' uses only one address"
        "1,2r f|command 'r' uses only one address"
        "k|unsupported command k"
        "w|empty filename"
        "b nowhere|can't find label for jump to 'nowhere'"
        "!{p|unterminated {"
        "s/\\(/x/|bad regex '\\(': Unmatched ( or \\("
        "w /nonexistent/dir/f|can't open '/nonexistent/dir/f': No such file or directory"
    )
    for c in "${cases[@]}"; do
        ob sed "${c%%|*}" in
        expect_status 1
        expect_err "sed: ${c#*|}"$'\n'
    done
    ob sed p nosuch in
    expect_run 1 $'a\na\n' $'sed: nosuch: No such file or directory\n'
    ob sed -f nosuch in
    expect_run 1 "" $'sed: nosuch: No such file or directory\n'
    ob sed
    expect_status 1
    expect_err_has "Usage: sed [-i[SFX]] [-nrE]"
}

@test "sed write errors are reported, also at the final flush" {
    run bash -c "echo a | '$OB_BIN/sed' p >/dev/full"
    [ "$status" -eq 4 ]
    [ "$output" = "sed: write error" ]
    # more than one buffer of output
    run bash -c "seq 100000 | '$OB_BIN/sed' p >/dev/full"
    [ "$status" -eq 4 ]
    [ "$output" = "sed: write error" ]
}

@test "sed w /dev/stdout writes into the output stream" {
    printf 'a\nb\n' >in
    ob sed 'w /dev/stdout' in
    expect_run 0 $'a\na\nb\nb\n' ""
    # standard output going to a file: nothing is truncated
    "$OB_BIN/sed" 's/a/A/w /dev/stdout' in >res
    [ "$(cat res)" = $'A\nA\nb' ]
}

@test "sed -i rewrites each file, keeps mode and owner, backs up with a suffix" {
    printf 'one\ntwo\n' >f1
    printf 'three\n' >f2
    chmod 640 f1
    chmod 600 f2
    ob sed -i.bak 's/o/0/g;$s/$/!/' f1 f2
    expect_run 0 "" ""
    [ "$(cat f1)" = $'0ne\ntw0!' ]
    [ "$(cat f2)" = 'three!' ]
    [ "$(cat f1.bak)" = $'one\ntwo' ]
    [ "$(cat f2.bak)" = 'three' ]
    [ "$(stat -c %a f1)" = 640 ] && [ "$(stat -c %a f2)" = 600 ]
    ob sed --in-place -n '1p' f1
    [ "$(cat f1)" = '0ne' ]
    # line numbers restart in each file; nothing is left besides the files
    printf 'a\nb\n' >g1
    printf 'c\nd\n' >g2
    ob sed -i 1d g1 g2
    [ "$(cat g1)" = b ] && [ "$(cat g2)" = d ]
    [ "$(ls | sort | tr '\n' ' ')" = "f1 f1.bak f2 f2.bak g1 g2 " ]
}

@test "sed -i owner is kept" {
    need_root
    printf 'x\n' >f
    chown 12345:23456 f
    ob sed -i s/x/y/ f
    expect_status 0
    [ "$(stat -c %u:%g f)" = "12345:23456" ] && [ "$(cat f)" = y ]
}

@test "sed -i never loses the original on failure" {
    printf 'a\nb\nc\n' >f
    # an error found at run time, on the second line
    ob sed -i -e 's/a/A/' -e '2b nowhere' f
    expect_status 1
    expect_err $'sed: can\'t find label for jump to \'nowhere\'\n'
    [ "$(cat f)" = $'a\nb\nc' ]
    # unreadable and missing files are skipped, the others edited
    mkdir d
    ob sed -i s/a/A/ nosuch d f
    expect_status 1
    expect_err_has "sed: nosuch: No such file or directory"
    expect_err_has "sed: can't edit 'd': not a regular file"
    [ "$(cat f)" = $'A\nb\nc' ]
    [ "$(ls | tr '\n' ' ')" = "d f " ]
    ob sed -i p
    expect_run 1 "" $'sed: -i requires an argument\n'
}

@test "sed -i on a full file system leaves the original untouched" {
    need_root
    need_peer unshare util-linux
    unshare -m true 2>/dev/null || skip "cannot make a mount namespace"
    run unshare -m sh -c '
        mount -t tmpfs -o size=512k tmpfs "$1" || exit 99
        cd "$1" && head -c 150000 /dev/zero | tr "\0" a >big && cp big orig
        "$2/sed" -i "s/a/aa/g" big; echo "status $?"
        cmp big orig && echo same; ls' sh "$T" "$OB_BIN"
    [ "$status" -ne 99 ] || skip "cannot mount tmpfs"
    [[ "$output" == *"sed: write error"* ]]
    [[ "$output" == *"status 4"* ]]
    [[ "$output" == *same* ]]
    # no temporary file left behind
    [ "$(printf '%s\n' "$output" | tail -2 | tr '\n' ' ')" = "big orig " ]
}

@test "sed -i on a read-only file system fails before touching anything" {
    need_root
    need_peer unshare util-linux
    run unshare -m sh -c '
        mount -t tmpfs -o size=64k tmpfs "$1" || exit 99
        cd "$1" && echo keep >f && mount -o remount,ro "$1" || exit 99
        "$2/sed" -i s/keep/lost/ f; echo "status $?"; cat f; ls' sh "$T" "$OB_BIN"
    [ "$status" -ne 99 ] || skip "cannot mount tmpfs"
    [ "$output" = "sed: can't create temp file 'fXXXXXX': Read-only file system"$'\n'"status 1"$'\n'"keep"$'\n'"f" ]
}

# A preloaded read() that fails on the second read of every file.
build_read_failer() {
    [ "${OB_SANITIZE:-0}" = 1 ] && skip "preloading does not mix with the sanitizer runtime"
    under_emulation && skip "the preloaded library is built for this machine, not the emulated one"
    command -v cc >/dev/null || skip "no C compiler"
    cat >"$BATS_TEST_TMPDIR/failread.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>
static int reads[1024];
ssize_t read(int fd, void* buf, size_t n) {
    static ssize_t (*real)(int, void*, size_t);
    if (!real) real = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    if (fd >= 3 && fd < 1024 && reads[fd]++ >= 1) {
        errno = EIO;
        return -1;
    }
    return real(fd, buf, n);
}
C
    cc -shared -fPIC -o "$BATS_TEST_TMPDIR/failread.so" "$BATS_TEST_TMPDIR/failread.c" -ldl || skip "cannot build the preload library"
}

@test "sed -i keeps the original when reading fails half-way" {
    build_read_failer
    printf 'a\nb\n' >f
    OB_ENV="LD_PRELOAD=$BATS_TEST_TMPDIR/failread.so" ob sed -i.bak s/a/A/ f
    expect_run 1 "" $'sed: f: Input/output error\n'
    [ "$(cat f)" = $'a\nb' ]
    [ "$(ls)" = f ]
}

@test "sed -i with q stops after the current file" {
    printf 'a\nb\n' >f1
    printf 'c\n' >f2
    ob sed -i 1q f1 f2
    expect_status 0
    [ "$(cat f1)" = a ] && [ "$(cat f2)" = c ]
}
