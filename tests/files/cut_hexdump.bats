#!/usr/bin/env bats
# cut, strings, hexdump, seq and date.

load ../lib/helper

@test "cut: bytes, characters and fields" {
    printf 'abcdef\nxy\n' >bytes
    printf 'a:b:c:d\nno delimiter\n:lead\n' >fields
    local cases=(
        "-b 3,1-2|bytes|abc"$'\nxy\n'
        "-D -b 3,1-2|bytes|cab"$'\nxy\n'
        "-c 2-|bytes|bcdef"$'\ny\n'
        "-b -2,5|bytes|abe"$'\nxy\n'
        "-b 2-3,1-4|bytes|abcd"$'\nxy\n'
        "-b 4-3|bytes|"$'\n\n'
        "-d : -f 2|fields|b"$'\nno delimiter\nlead\n'
        "-s -d : -f 2|fields|b"$'\nlead\n'
        "-d : -f 3,1|fields|a:c"$'\nno delimiter\n\n'
        "-D -d : -f 3,1,1|fields|c:a:a"$'\nno delimiter\n:\n'
        "-d : -f 2- -O +|fields|b+c+d"$'\nno delimiter\nlead\n'
        "-d : -f 9|fields|"$'\nno delimiter\n\n'
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r opts file _ <<<"$c"
        # shellcheck disable=SC2086
        ob cut $opts "$file"
        expect_run 0 "${c#*|*|}" ""
    done
    # Tab is the default delimiter, as in coreutils.
    printf 'one\ttwo\tthree\n' >tabs
    ob cut -f 2,3 tabs
    expect_run 0 "$(cut -f 2,3 tabs)"$'\n' ""
    # With newline as delimiter the lines are the fields.
    printf 'l1\nl2\nl3\n' >lines
    ob cut -d $'\n' -f 2 lines
    expect_run 0 $'l2\n' ""
}

@test "cut: usage and list errors" {
    printf 'x\n' >f
    ob cut f
    expect_run 1 "" "cut: expected a list of bytes, characters, or fields"$'\n'
    ob cut -b 1 -s f
    expect_run 1 "" "cut: suppressing non-delimited lines makes sense only when operating on fields"$'\n'
    ob cut -c 1 -d : f
    expect_run 1 "" "cut: a delimiter may be specified only when operating on fields"$'\n'
    ob cut -b 5-2 f
    expect_run 1 "" "cut: 2<4"$'\n'
    ob cut -b , f
    expect_run 1 "" "cut: missing list of positions"$'\n'
    for bad in "-b 1 -c 1" "-f 1 -f 2" "-F 1"; do
        # shellcheck disable=SC2086
        ob cut $bad f
        expect_status 1
        expect_err_has "Usage: cut"
    done
    ob cut -b 1 nosuch f
    expect_run 1 $'x\n' "cut: nosuch: No such file or directory"$'\n'
}

@test "strings: runs, minimum length, offsets and names" {
    printf 'ab\001hello\000x\tyz!\377long string here' >bin
    ob strings bin
    expect_run 0 $'hello\nx\tyz!\nlong string here\n' ""
    ob strings -n 2 -t x bin
    expect_run 0 $'      0 ab\n      3 hello\n      9 x\tyz!\n      f long string here\n' ""
    ob strings -o -n 6 bin
    expect_run 0 $'     17 long string here\n' ""
    ob strings -t d -n 6 bin
    expect_run 0 $'     15 long string here\n' ""
    ob strings -f -n 5 bin
    expect_run 0 $'bin: hello\nbin: x\tyz!\nbin: long string here\n' ""
    OB_STDIN=$'\001abcd\002' ob strings -f
    expect_run 0 $'{standard input}: abcd\n' ""
    ob strings -t q bin
    expect_status 1
    expect_err_has "Usage: strings"
    ob strings -n 0 bin
    expect_run 1 "" "strings: number 0 is not in 1..2147483647 range"$'\n'
    ob strings nosuch bin
    expect_status 1
    expect_err_has "strings: nosuch: No such file or directory"
}

@test "hexdump agrees with util-linux on the canned formats" {
    printf 'abc' >three
    head -c 32 /dev/zero >zeros
    { printf 'hello world\n\t\001\377'; head -c 40 /dev/zero; printf 'tail'; } >mixed
    head -c 999 /dev/urandom >random
    # Two-byte values are byte-order symmetric here, so any host agrees.
    printf 'aabbccddeeff0011aabbccddeeff00112233' >pairs
    local f o
    for f in three zeros mixed random; do
        for o in -C "-C -v" -b -c "-C -s 0x10" "-C -n 20" "-C -s 5 -n 7" "-b -s 24"; do
            # Past the end of the input nothing is read, so no final offset either.
            [[ "$f $o" == "three "*-s* ]] && continue
            # shellcheck disable=SC2086
            ob hexdump $o $f
            # shellcheck disable=SC2086
            expect_run 0 "$(hexdump $o $f)"$'\n' ""
        done
    done
    for o in "" -d -o -x "-x -C"; do
        # shellcheck disable=SC2086
        ob hexdump $o pairs
        # shellcheck disable=SC2086
        expect_run 0 "$(hexdump $o pairs)"$'\n' ""
    done
    ob hexdump -C three
    expect_out "00000000  61 62 63                                          |abc|
00000003"$'\n'
    ob hexdump -C zeros
    expect_out "00000000  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|
*
00000020"$'\n'
    : >empty
    ob hexdump -C empty
    expect_run 0 "" ""
    ob hexdump -C -s 0x10 three
    expect_run 0 "" ""
    ob hexdump -C -s 0x10 mixed
    expect_out_has "00000010  00 00 00"
}

@test "hexdump: the format language" {
    printf 'ABCDEFGH\n\001\177\200' >in
    local fmts=(
        '16/1 "%02x " "\n"'
        '4/1 "%02X" "\n"'
        '"%_ad: " 4/1 "%_u " "\n"'
        '"%07.7_Ax\n" "%_ao " 8/1 "%3_c" "\n"'
        '1/4 "%s|" "\n"'
        '3/1 "%_p" "\n"'
        '"x" 1/1 "%c" "\n"'
        '"%_ax" " " 2/1 "%-4d|" "\n"'
    )
    local f
    for f in "${fmts[@]}"; do
        ob hexdump -e "$f" in
        expect_run 0 "$(hexdump -e "$f" in)"$'\n' ""
    done
    ob hexdump -n 2 -e '1/1 "%o" " 100%%\n"' in
    expect_run 0 $'101 100%\n102 100%\n' ""
    ob hexdump -e ' ' in
    expect_run 0 "" ""
    # Formats that take no bytes at all print once for the whole input.
    ob hexdump -e '"%07.7_Ax\n"' in
    expect_run 0 $'000000c\n' ""
    ob hexdump -e '"%_ad: " 4/1 "%_u " "\n"' -s 9 in
    expect_out $'9: soh del 80 \n'
    # A unit that takes no bytes prints once per block; it cannot divide the block.
    ob hexdump -e '4/1 "%02x"' -e '"\n"' in
    expect_run 0 $'41424344\n45464748\n0a017f80\n' ""
    # Format files skip comments and blank lines.
    printf '# comment\n\n  "%%07.7_ax " 4/1 "%%02x " "\\n"\n' >fmt
    ob hexdump -f fmt -n 8 in
    expect_run 0 $'0000000 41 42 43 44\n0000004 45 46 47 48\n' ""
}

@test "hexdump: bad formats and files" {
    printf 'abc' >in
    local cases=(
        '"%z"|hexdump: bad conversion character %z'
        '1/3 "%x"|hexdump: bad byte count for conversion character x'
        '1/2 "%x %x"|hexdump: byte count with multiple conversion characters'
        '"%s"|hexdump: %s needs precision or byte count'
        'x|hexdump: bad format {x}'
        '"open|hexdump: bad format {"open}'
        '4 x|hexdump: bad format {4 x}'
    )
    for c in "${cases[@]}"; do
        ob hexdump -e "${c%%|*}" in
        expect_run 1 "" "${c#*|}"$'\n'
    done
    ob hexdump -C nosuch in
    expect_run 1 "$(hexdump -C in)"$'\n' "hexdump: nosuch: No such file or directory"$'\n'
    ob hexdump -Z in
    expect_status 1
    expect_err_has "Usage: hexdump"
    ob hexdump -s 1x in
    expect_run 1 "" "hexdump: invalid number '1x'"$'\n'
    # An offset past a pipe's data is read over, not sought.
    run bash -c "printf abcdefgh | '$OB_BIN/hexdump' -C -s 3"
    [ "$output" = "00000003  64 65 66 67 68                                    |defgh|
00000008" ]
}

@test "seq: ranges, steps, widths, separators" {
    local cases=(
        "3|1 2 3"
        "-w 8 10|08 09 10"
        "1 0.5 2|1.0 1.5 2.0"
        "5 1|"
        "0.1 0.1 0.3|0.1 0.2 0.3"
        "0 0.1 0.5|0.0 0.1 0.2 0.3 0.4 0.5"
        "-2 -1|-2 -1"
        "3 -1 1|3 2 1"
        "-w -5 3 5|-5 -2 01 04"
        "-w 1 0.25 1.5|1.00 1.25 1.50"
        "-s , 3|1,2,3"
        "-s :: 2 3|2::3"
    )
    for c in "${cases[@]}"; do
        # shellcheck disable=SC2086
        ob seq ${c%%|*}
        local want=${c#*|}
        if [ -n "$want" ]; then
            case "${c%%|*}" in -s*) want+=$'\n' ;; *) want=$(printf '%s\n' $want) ; want+=$'\n' ;; esac
        fi
        expect_run 0 "$want" ""
    done
    run bash -c "'$OB_BIN/seq' 7 0 9 | head -n 3"
    [ "$output" = $'7\n7\n7' ]
    for bad in "" "1 2 3 4" x "1 y" 1.5x; do
        # shellcheck disable=SC2086
        ob seq $bad
        expect_status 1
        expect_err_has "Usage: seq"
    done
}

@test "date: formats, -d, -r, -u, -I and -R" {
    local cases=(
        "-d @0|Thu Jan  1 00:00:00 UTC 1970"
        "-R -d @86400|Fri, 02 Jan 1970 00:00:00 +0000"
        "-I -d @0|1970-01-01"
        "-Idate -d @0|1970-01-01"
        "-Ih -d @3600|1970-01-01T01+00:00"
        "-Iminutes -d @0|1970-01-01T00:00+00:00"
        "-Is -d @59|1970-01-01T00:00:59+00:00"
        "-Ins -d @1|1970-01-01T00:00:01,000000000+00:00"
        "-d 2024-01-02 +%F_%T|2024-01-02_00:00:00"
        "-d 2024.03.04-05:06:07 +%F_%T|2024-03-04_05:06:07"
        "-d 202401021230.45 +%F_%T|2024-01-02_12:30:45"
        "-D %d/%m/%Y -d 02/01/2024 +%F|2024-01-02"
        "-d @0 +|"
        "--date=@0 --rfc-2822|Thu, 01 Jan 1970 00:00:00 +0000"
    )
    for c in "${cases[@]}"; do
        # shellcheck disable=SC2086
        OB_ENV=TZ=UTC0 ob date ${c%%|*}
        expect_run 0 "${c#*|}"$'\n' ""
    done
    # The zone of -I gets a colon; local time follows TZ, -u overrides it.
    OB_ENV=TZ=EST5 ob date -Iseconds -d @0
    expect_out $'1969-12-31T19:00:00-05:00\n'
    OB_ENV=TZ=EST5 ob date -u -d @0 +%H:%M%z
    expect_out $'00:00+0000\n'
    # Clock times keep today's date and clear the seconds.
    OB_ENV=TZ=UTC0 ob date -d 12:30 '+%F %T'
    expect_out "$(TZ=UTC0 date +%F) 12:30:00"$'\n'
    touch -d '2001-02-03 04:05:06 UTC' ref
    OB_ENV=TZ=UTC0 ob date -r ref '+%F %T'
    expect_run 0 $'2001-02-03 04:05:06\n' ""
}

@test "date: bad times, options and operands" {
    local bad
    for bad in garbage 1261 12:30:61x 1230.61; do
        ob date -d "$bad"
        expect_run 1 "" "date: invalid date '$bad'"$'\n'
    done
    ob date -D %Y -d nope
    expect_run 1 "" "date: invalid date 'nope'"$'\n'
    ob date -r nosuch
    expect_run 1 "" "date: can't stat 'nosuch': No such file or directory"$'\n'
    for args in "-d 1 -s 2" "-R -I" "-Ix" "-Ie" "+%F +%T -d 1" ; do
        # shellcheck disable=SC2086
        ob date $args
        expect_status 1
        expect_err_has "Usage: date"
    done
    # Setting the clock: an invalid time fails before anything is set.
    ob date -s garbage
    expect_run 1 "" "date: invalid date 'garbage'"$'\n'
}

@test "date: a refused clock change is reported and the date still printed" {
    # Run without privileges (and with the current time), so the clock can
    # never change.
    local now
    now=$(date +%s)
    local cmd=("$OB_BIN/date" -u -s "@$now" +%s)
    if [ "$(id -u)" -eq 0 ]; then
        need_peer setpriv util-linux
        run setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all \
            sh -c '[ "$(id -u)" -ne 0 ] || exit 99; exec "$@"' sh "${cmd[@]}"
    else
        run "${cmd[@]}"
    fi
    [ "$status" -eq 0 ]
    [ "${lines[0]}" = "date: can't set date: Operation not permitted" ]
    [ "${lines[1]}" = "$now" ]
}
