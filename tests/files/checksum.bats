#!/usr/bin/env bats
# md5sum and sha256sum: digests against coreutils, list checking, statuses.

load ../lib/helper

@test "digests match coreutils on fixed and random inputs" {
    : >empty
    printf abc >abc
    head -c 100000 /dev/urandom >random
    head -c 64 /dev/zero >block
    for tool in md5sum sha256sum; do
        ob $tool empty abc random block
        expect_run 0 "$($tool empty abc random block)"$'\n' ""
        OB_STDIN=hello ob $tool
        expect_run 0 "$(printf hello | $tool)"$'\n' ""
    done
    ob md5sum empty
    expect_out "d41d8cd98f00b204e9800998ecf8427e  empty"$'\n'
}

@test "a missing or unreadable file is reported and the others still printed" {
    printf x >x
    mkdir dir
    ob md5sum nosuch x dir
    expect_status 1
    expect_out "$(md5sum x)"$'\n'
    expect_err "md5sum: can't open 'nosuch': No such file or directory
md5sum: can't read 'dir': Is a directory"$'\n'
}

@test "-c checks a list and reports OK and FAILED" {
    printf one >a
    printf two >b
    printf three >c
    sha256sum a b c >list
    printf changed >b
    ob sha256sum -c list
    expect_run 1 $'a: OK\nb: FAILED\nc: OK\n' "sha256sum: WARNING: 1 of 3 computed checksums did NOT match"$'\n'
    ob sha256sum -c -s list
    expect_run 1 "" ""
    printf two >b
    ob sha256sum -cs list
    expect_run 0 "" ""
    # Binary marker and a single space are accepted as coreutils writes them.
    md5sum a | sed 's/  / */' >star
    ob md5sum -c star
    expect_run 0 $'a: OK\n' ""
}

@test "-c is case-sensitive, counts bad lines, and needs lines" {
    printf one >a
    sha256sum a | tr a-f A-F | sed 's/  A$/  a/' >upper
    ob sha256sum -c upper
    expect_run 1 $'a: FAILED\n' "sha256sum: WARNING: 1 of 1 computed checksums did NOT match"$'\n'
    { md5sum a; echo garbage; } >mixed
    ob md5sum -c -w mixed
    expect_run 1 $'a: OK\n' $'md5sum: invalid format\nmd5sum: WARNING: 1 of 2 computed checksums did NOT match\n'
    ob md5sum -c mixed
    expect_run 1 $'a: OK\n' $'md5sum: WARNING: 1 of 2 computed checksums did NOT match\n'
    OB_STDIN="" ob md5sum -c
    expect_run 1 "" "md5sum: -: no checksum lines found"$'\n'
    { md5sum a; echo "0123  nosuch"; } >gone
    ob md5sum -c gone
    expect_status 1
    expect_out $'a: OK\nnosuch: FAILED\n'
    expect_err_has "can't open 'nosuch'"
}

@test "-s and -w need -c; -b and -t are accepted" {
    for opt in -s -w; do
        ob md5sum $opt
        expect_status 1
        expect_err_has "Usage: md5sum"
    done
    printf q >q
    ob sha256sum -b -t q
    expect_run 0 "$(sha256sum q)"$'\n' ""
    ob md5sum -c nosuch
    expect_run 1 "" "md5sum: nosuch: No such file or directory"$'\n'
}
