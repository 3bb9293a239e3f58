#!/usr/bin/env bats
# gzip, gunzip and zcat: round trips, interoperability with GNU gzip both
# ways, the container's header flags, damaged streams, and the file handling
# (names, modes, times, what is kept and removed).

load ../lib/helper

# Text with some repetition and some random bytes: exercises dynamic blocks,
# stored blocks and the window.
make_corpus() {
    local i
    for i in $(seq 1 3000); do echo "line $i: interface eth$((i % 4)) up, $((i * 37 % 1000)) packets"; done >"$1"
    head -c 70000 /dev/urandom >>"$1"
    seq 1 20000 >>"$1"
}

@test "gzip and gunzip round trip a file: names, removal, mode, -k" {
    make_corpus data
    cp data orig
    chmod 640 data
    ob gzip data
    expect_run 0 ""
    [ ! -e data ] && [ -f data.gz ]
    [ "$(stat -c %a data.gz)" = 640 ]
    gzip -t data.gz
    ob gunzip -k data.gz
    expect_run 0 ""
    cmp data orig
    [ -f data.gz ]
    [ "$(stat -c %a data)" = 640 ]
    rm data
    ob gzip -d data.gz
    expect_status 0
    cmp data orig
    [ ! -e data.gz ]
}

@test "streams made by GNU gzip at levels 1, 6, 9, empty and multi-member decode" {
    make_corpus data
    for level in 1 6 9; do
        gzip -$level -c data >l$level.gz
        "$OB_BIN/gunzip" -c l$level.gz >got
        cmp got data
    done
    : >empty
    gzip -c empty >empty.gz
    ob zcat empty.gz
    expect_run 0 ""
    printf 'first\n' | gzip >multi.gz
    printf 'second\n' | gzip -9 >>multi.gz
    ob zcat multi.gz
    expect_run 0 $'first\nsecond\n'
    printf 'x' >>multi.gz   # one trailing garbage byte is ignored
    ob gunzip -c multi.gz
    expect_run 0 $'first\nsecond\n'
}

# Input that arrives in small reads refills the bit buffer across reads:
# the bytes it holds must still be there when a stored block or the
# trailer takes them back.
@test "streams read in small pieces from a pipe decode: stored blocks and the trailer" {
    make_corpus data
    head -c 100000 /dev/urandom >rand
    for f in data rand; do
        for level in 1 6; do
            gzip -$level -c $f >$f.gz
            for bs in 1 3 7; do
                dd if=$f.gz bs=$bs status=none | "$OB_BIN/gunzip" -c >got
                cmp got $f || { echo "GNU gzip -$level of $f read $bs bytes at a time"; return 1; }
            done
        done
        "$OB_BIN/gzip" -c $f | dd bs=5 status=none | "$OB_BIN/zcat" >got
        cmp got $f
    done
}

@test "our streams pass gzip -t and GNU zcat; level options change nothing" {
    make_corpus data
    "$OB_BIN/gzip" -c data >ours.gz
    gzip -t ours.gz
    zcat ours.gz | cmp - data
    "$OB_BIN/gzip" -1 -c data >one.gz
    "$OB_BIN/gzip" -9 -c data >nine.gz
    cmp ours.gz one.gz
    cmp ours.gz nine.gz
    # header: magic, method 8, no flags, time 0, OS 3
    [ "$(head -c 10 ours.gz | od -An -tx1 | tr -d ' \n')" = 1f8b0800000000000003 ]
    : >empty
    "$OB_BIN/gzip" -c empty >empty.gz
    [ "$(gzip -dc empty.gz | wc -c)" -eq 0 ]
    head -c 300000 /dev/urandom >random
    "$OB_BIN/gzip" -c random | gzip -dc | cmp - random
    # standard input to standard output
    "$OB_BIN/gzip" <data | gzip -dc | cmp - data
}

@test "header flags: name, comment, extra field and header CRC are skipped" {
    printf 'payload text\n' >p
    gzip -nc p | tail -c +11 >body
    {
        printf '\037\213\010\036\000\000\000\000\000\003'   # FHCRC FEXTRA FNAME FCOMMENT
        printf '\004\000abcd'                               # extra field of 4 bytes
        printf 'name.txt\000a comment\000'
        printf '\000\000'                                   # header CRC (not checked)
        cat body
    } >flags.gz
    ob gunzip -c flags.gz
    expect_run 0 $'payload text\n'
    { printf '\037\213\007\000\000\000\000\000\000\003'; cat body; } >method7.gz
    ob gunzip -c method7.gz
    expect_run 1 "" "gunzip: corrupted data"$'\n'
}

@test "damaged streams: bad CRC, truncation, bad Huffman table, bad magic, wrong length" {
    make_corpus data
    gzip -nc data >good.gz
    size=$(stat -c %s good.gz)
    # Flip a bit of the CRC in the trailer.
    cp good.gz crc.gz
    printf "\\$(printf %o $(( $(od -An -tu1 -j $((size - 8)) -N1 good.gz) ^ 1 )))" |
        dd of=crc.gz bs=1 seek=$((size - 8)) conv=notrunc status=none
    cp data keep
    ob gunzip crc.gz
    expect_run 1 "" "gunzip: crc error"$'\n'
    [ -f crc.gz ] && [ ! -e crc ]
    head -c $((size / 2)) good.gz >cut.gz
    ob gunzip cut.gz
    expect_run 1 "" "gunzip: unexpected end of file"$'\n'
    [ -f cut.gz ] && [ ! -e cut ]
    # A dynamic block whose code-length code is over-subscribed.
    printf '\037\213\010\000\000\000\000\000\000\003\005\340\223\044\111\222\044\111\222\000' >huff.gz
    ob gunzip -c huff.gz
    expect_run 1 "" "gunzip: corrupted data"$'\n'
    printf 'plain text' >notgz.gz
    ob gunzip notgz.gz
    expect_run 1 "" "gunzip: invalid magic"$'\n'
    [ ! -e notgz ]
    # Wrong length in the trailer: reported, the data still comes out.
    cp good.gz len.gz
    printf '\377' | dd of=len.gz bs=1 seek=$((size - 4)) conv=notrunc status=none
    st=0
    "$OB_BIN/gunzip" -c len.gz >got 2>err || st=$?
    [ "$st" -eq 1 ]
    [ "$(cat err)" = "gunzip: incorrect length" ]
    cmp got data
}

@test "a failed decompress never replaces a good file, even with -f" {
    printf 'precious\n' >x
    printf 'new content\n' | gzip -n >x.gz
    head -c 20 x.gz >bad.gz
    cp bad.gz x.gz
    ob gunzip -f x.gz
    expect_status 1
    expect_err "gunzip: unexpected end of file"$'\n'
    [ "$(cat x)" = precious ]
    [ -f x.gz ]
    [ -z "$(ls -A | grep -v -e '^x$' -e '^x.gz$' -e '^bad.gz$')" ]  # no temporary left
    printf 'new content\n' | gzip -n >x.gz
    ob gunzip -f x.gz
    expect_run 0 ""
    [ "$(cat x)" = "new content" ]
}

@test "suffixes, existing outputs, -t, -c and the member time" {
    printf 'a\n' >a.txt
    ob gunzip a.txt
    expect_run 1 "" "gunzip: a.txt: unknown suffix - ignored"$'\n'
    printf 'tar data\n' | gzip >a.tgz
    ob gunzip a.tgz
    expect_run 0 ""
    [ "$(cat a.tar)" = "tar data" ] && [ ! -e a.tgz ]
    printf 'one\n' >f
    : >f.gz
    ob gzip f
    expect_status 1
    expect_err_has "gzip: f.gz: File exists"
    [ -f f ]
    ob gzip -f f
    expect_run 0 ""
    [ ! -e f ] && gzip -t f.gz
    ob gzip -t f.gz
    expect_run 0 ""
    [ -f f.gz ]
    ob gunzip -c f.gz
    expect_run 0 $'one\n'
    [ -f f.gz ]
    # GNU gzip stores the time; gunzip gives it to the output file.
    printf 'timed\n' >t
    touch -d '2020-02-03 04:05:06 UTC' t
    gzip t
    ob gunzip t.gz
    expect_status 0
    [ "$(stat -c %Y t)" = "$(date -d '2020-02-03 04:05:06 UTC' +%s)" ]
    ob gunzip missing.gz
    expect_run 1 "" "gunzip: missing.gz: No such file or directory"$'\n'
}

@test "zcat: several files, no gzip magic, a corrupt file fails" {
    printf 'one\n' | gzip >1.gz
    printf 'two\n' | gzip >2.gz
    ob zcat 1.gz 2.gz
    expect_run 0 $'one\ntwo\n'
    printf 'not gzip' >n.gz
    ob zcat n.gz
    expect_run 1 "" "zcat: no gzip magic"$'\n'
    head -c 15 2.gz >cut.gz
    ob zcat 1.gz cut.gz
    expect_status 1
    expect_out $'one\n'
    expect_err "zcat: unexpected end of file"$'\n'
}

@test "terminals: no compressed data read from or written to one without -f" {
    need_peer script bsdutils
    run timeout 20 script -qec "$OB_BIN/gunzip" /dev/null
    [ "$status" -eq 1 ]
    [[ "$output" == *"gunzip: compressed data not read from terminal, use -f to force it"* ]]
    printf 'x\n' >plain
    run timeout 20 script -qec "$OB_BIN/gzip -c plain" /dev/null
    [ "$status" -eq 1 ]
    [[ "$output" == *"gzip: compressed data not written to terminal, use -f to force it"* ]]
}

@test "a read error while compressing fails that file and leaves no output" {
    mkdir dir
    printf 'ok\n' >good
    ob gzip dir good
    expect_status 1
    expect_err "gzip: read error: Is a directory"$'\n'
    [ ! -e dir.gz ] && [ -d dir ]
    [ -f good.gz ] && [ ! -e good ]
}
