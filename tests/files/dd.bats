#!/usr/bin/env bats
# dd: block sizes, counts, offsets, conversions, statistics and errors.

load ../lib/helper

stats() { printf '%s+%s records in\n%s+%s records out\n' "$@"; }

@test "dd copies blocks and counts full and partial records" {
    ob dd if=/dev/zero bs=1k count=3 of=out
    expect_run 0 "" "$(stats 3 0 3 0)"$'\n'
    [ "$(wc -c <out)" -eq 3072 ]
    printf abcdefgh >in
    ob dd if=in bs=3 count=2
    expect_run 0 abcdef "$(stats 2 0 2 0)"$'\n'
    ob dd if=in bs=3
    expect_run 0 abcdefgh "$(stats 2 1 2 1)"$'\n'
    # Different block sizes gather output into obs-sized records.
    ob dd if=in ibs=3 obs=2
    expect_run 0 abcdefgh "$(stats 2 1 4 0)"$'\n'
    ob dd if=in ibs=1 obs=5
    expect_run 0 abcdefgh "$(stats 8 0 1 1)"$'\n'
    OB_STDIN=xyz ob dd
    expect_run 0 xyz "$(stats 0 1 0 1)"$'\n'
}

@test "dd suffixes and count_bytes, skip_bytes, seek_bytes" {
    head -c 5000 /dev/urandom >in
    ob dd if=in of=out bs=1kB count=2
    expect_status 0
    cmp out <(head -c 2000 in)
    ob dd if=in of=out bs=2b count=1w
    cmp out <(head -c 2048 in)
    ob dd if=in of=out bs=1k skip=1 count=100 iflag=count_bytes
    cmp out <(tail -c +1025 in | head -c 100)
    ob dd if=in of=out bs=1k skip=7 count=3 iflag=skip_bytes,count_bytes
    cmp out <(tail -c +8 in | head -c 3)
    printf 12345 >f
    ob dd if=in of=f bs=1k count=2 seek=3 oflag=seek_bytes iflag=count_bytes conv=notrunc
    cmp f <(printf 123; head -c 2 in)
    for bad in bs=0 bs=-1 "bs= 1" count=1x skip=+1; do
        ob dd "$bad"
        expect_status 1
        [[ "$err" == *"invalid number"* || "$err" == *"not in 1..2147483647 range"* ]]
    done
}

@test "dd seek truncates unless notrunc; skip reads past a pipe" {
    printf 12345 >f
    OB_STDIN=ab ob dd seek=2 bs=1 of=f
    expect_status 0
    cmp f <(printf '12ab')
    printf 12345 >g
    OB_STDIN=ab ob dd seek=1 bs=1 of=g conv=notrunc
    cmp g <(printf '1ab45')
    printf 12345 >h
    OB_STDIN=z ob dd of=h conv=notrunc
    cmp h <(printf 'z2345')
    OB_STDIN=z ob dd of=h
    cmp h <(printf 'z')
    printf 'abcdefgh' | "$OB_BIN/dd" skip=3 bs=2 2>/dev/null >piped
    cmp piped <(printf gh)
    OB_STDIN=x ob dd of=h oflag=append conv=notrunc
    cmp h <(printf 'zx')
}

@test "dd conversions: sync pads, swab swaps, odd buffers are refused" {
    OB_STDIN=abcde ob dd conv=sync ibs=4 obs=4 of=out
    expect_run 0 "" "$(stats 1 1 2 0)"$'\n'
    cmp out <(printf 'abcde\0\0\0')
    OB_STDIN=abcdef ob dd conv=swab
    expect_run 0 badcfe "$(stats 0 1 0 1)"$'\n'
    printf abcdef >in
    ob dd if=in conv=swab bs=3
    expect_status 1
    expect_err_has "can't swab 3 byte buffer"
    OB_STDIN=abcde ob dd conv=swab bs=2
    expect_run 0 badce "$(stats 2 1 2 1)"$'\n'
    ob dd conv=fsync,notrunc if=in of=out2
    cmp in out2
}

@test "dd reports bad operands, unopenable files and read errors" {
    ob dd conv=nosuch
    expect_run 1 "" "dd: invalid argument 'nosuch' to 'conv'"$'\n'
    ob dd iflag=append
    expect_run 1 "" "dd: invalid argument 'append' to 'iflag'"$'\n'
    ob dd oflag=fullblock
    expect_run 1 "" "dd: invalid argument 'fullblock' to 'oflag'"$'\n'
    for bad in nosuch=1 count; do
        ob dd "$bad"
        expect_status 1
        expect_err_has "Usage: dd"
    done
    ob dd if=nosuch
    expect_run 1 "" "dd: can't open 'nosuch': No such file or directory"$'\n'
    mkdir d
    ob dd if=d
    expect_status 1
    expect_err_has "error reading 'd': Is a directory"
    ob dd if=d conv=noerror count=2 of=out
    expect_status 0
    expect_err_has "error reading 'd': Is a directory"
    if [ -e /dev/full ]; then
        ob dd if=/dev/zero of=/dev/full count=1
        expect_status 1
        expect_err_has "error writing '/dev/full'"
        expect_err_has "$(stats 1 0 0 0)"$'\n'
    fi
}

@test "dd prints its statistics on SIGUSR1 and goes on" {
    mkfifo fifo
    "$OB_BIN/dd" if=fifo of=out bs=1 2>err &
    pid=$!
    exec 7>fifo
    printf abc >&7
    # Signal once the three bytes went through (dd is running and set up),
    # and go on once the statistics were written (bounded waits).
    for ((i = 0; i < 200; i++)); do [ "$(stat -c %s out 2>/dev/null)" = 3 ] && break; sleep 0.05; done
    kill -USR1 $pid
    for ((i = 0; i < 200; i++)); do [ -s err ] && break; sleep 0.05; done
    printf de >&7
    exec 7>&-
    timeout 5 tail --pid=$pid -f /dev/null
    wait $pid
    cmp out <(printf abcde)
    [ "$(cat err)" = "$(stats 3 0 3 0; stats 5 0 5 0)" ]
}
