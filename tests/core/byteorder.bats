#!/usr/bin/env bats
# Byte order and word size: what the applets read or write as multi-byte
# values, checked on known data, so that a big-endian or 32-bit build
# (the router's) shows the same results where formats are fixed and the
# host's order where the format says so.

load ../lib/helper

# Little-endian unless the build under test is big-endian MIPS.
host_is_big_endian() {
    case "${OB_TARGET:-native}" in
        mips) return 0 ;;
        native) [ "$(printf '\001\000' | od -An -tu2 | tr -d ' ')" = 256 ] ;;
        *) return 1 ;;
    esac
}

@test "hexdump reads multi-byte units in the host's byte order" {
    printf 'ABCDEFGH' >in
    if host_is_big_endian; then
        two='4142 4344 4546 4748' four='41424344 45464748'
    else
        two='4241 4443 4645 4847' four='44434241 48474645'
    fi
    ob hexdump -x in
    expect_status 0
    [ "$(printf '%s' "$out" | head -1 | tr -s ' ' | sed 's/ $//')" = "0000000 $two" ]
    ob hexdump -e '4/2 "%04x " "\n"' in
    [ "$(printf '%s' "$out" | sed 's/ *$//')" = "$two" ]
    ob hexdump -e '2/4 "%08x " "\n"' in
    [ "$(printf '%s' "$out" | sed 's/ *$//')" = "$four" ]
}

@test "checksums of fixed vectors are the same on every processor" {
    local cases=(
        "|d41d8cd98f00b204e9800998ecf8427e|e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
        "abc|900150983cd24fb0d6963f7d28e17f72|ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
        "$(printf '%056d' 0)|$(printf '%056d' 0 | md5sum | cut -d' ' -f1)|$(printf '%056d' 0 | sha256sum | cut -d' ' -f1)"
        "$(printf '%064d' 0)|$(printf '%064d' 0 | md5sum | cut -d' ' -f1)|$(printf '%064d' 0 | sha256sum | cut -d' ' -f1)"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r text md5 sha <<<"$c"
        OB_STDIN=$text ob md5sum
        expect_run 0 "$md5  -"$'\n' ""
        OB_STDIN=$text ob sha256sum
        expect_run 0 "$sha  -"$'\n' ""
    done
}

@test "gzip and tar headers are written in their fixed byte order" {
    head -c 100000 /dev/urandom >data
    "$OB_BIN/gzip" -c data >data.gz
    # The trailer holds the CRC-32 and the length, little-endian on every host.
    [ "$(tail -c 4 data.gz | od -An -tu1 | tr -s ' ' | sed 's/^ //;s/ $//')" = "160 134 1 0" ]
    gzip -t data.gz
    [ "$(gzip -dc data.gz | cmp - data && echo same)" = same ]
    mkdir t && echo x >t/f
    "$OB_BIN/tar" -cf t.tar t
    [ "$(tar -tvf t.tar | wc -l)" -eq 2 ]
    tar -xOf t.tar t/f | grep -qx x
}
