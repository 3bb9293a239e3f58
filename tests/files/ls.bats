#!/usr/bin/env bats
# ls: selection of names, long format fields, sizes, times, sorting,
# recursion, indicators, quoting, colours and the column layout.

load ../lib/helper

@test "ls selects names like GNU ls: default, -a, -A, -d, -R" {
    mkdir -p dir/sub .hid
    touch b a .dot dir/x dir/sub/y "dir/with blank"
    for opts in "-1" "-1a" "-1A" "-1d dir" "-1 dir" "-1R" "-1R dir a" "-1dR dir"; do
        # shellcheck disable=SC2086
        ob ls $opts
        # shellcheck disable=SC2086
        expect_run 0 "$(LC_ALL=C ls $opts)"$'\n' ""
    done
    # Without a terminal the listing is one name per line.
    ob ls
    expect_run 0 $'a\nb\ndir\n' ""
}

@test "ls -l shows mode, links, owner, size, time and name" {
    printf 'hello' >f
    mkdir d
    chmod 4755 f
    chmod 1777 d
    ln f f2
    old=$(date -d '-400 days' '+%Y-%m-%d %H:%M')
    touch -d "$old" f
    recent=$(date -d '-1 hour' '+%Y-%m-%d %H:%M')
    touch -d "$recent" d
    ob ls -lnd f d
    expect_status 0
    u=$(id -u) g=$(id -g)
    want_f=$(printf '%-10s %4lu %-8u %-8u %9llu %s f' -rwsr-xr-x 2 "$u" "$g" 5 "$(LC_ALL=C date -d "$old" '+%b %e  %Y')")
    want_d=$(printf '%-10s %4lu %-8u %-8u %9llu %s d' drwxrwxrwt 2 "$u" "$g" "$(stat -c %s d)" "$(LC_ALL=C date -d "$recent" '+%b %e %H:%M')")
    # With -d everything is sorted together.
    expect_out "$want_d"$'\n'"$want_f"$'\n'
    chmod 2644 f
    chmod 1770 d
    ob ls -ld f d
    expect_out_has "-rw-r-Sr--"
    expect_out_has "drwxrwx--T"
    expect_out_has " $(id -un | cut -c1-8)"
}

@test "ls -l shows the year for old and for future files, and --full-time the whole date" {
    touch -d '2001-02-03 04:05:06' old
    touch -d "$(date -d '+2 days' '+%Y-%m-%d %H:%M')" future
    ob ls -l old future
    expect_out_has "Feb  3  2001 old"
    expect_out_has "$(LC_ALL=C date -d '+2 days' '+%b %e  %Y') future"
    ob ls --full-time old
    expect_out_has "$(date -d '2001-02-03 04:05:06' '+%Y-%m-%d %H:%M:%S %z') old"
    [[ "$out" == -rw* ]]
}

@test "ls -h, -s, -i and -n" {
    head -c 1536 /dev/zero >f
    ob ls -lh f
    expect_out_has "   1.5K "
    ob ls -s f
    expect_run 0 "$(printf '%6llu f' $(( $(stat -c %b f) * $(stat -c %B f) / 1024 )))"$'\n' ""
    ob ls -i f
    expect_run 0 "$(printf '%7llu f' "$(stat -c %i f)")"$'\n' ""
    ob ls -lng f
    expect_out_has "$(printf ' %-8u ' "$(id -g)")"
    ob ls -l /dev/null
    expect_out_has "crw-rw-rw-    1 "
    expect_out_has "    1,   3 "
}

@test "ls sorts by size, time, extension, version, and reverses" {
    head -c 30 /dev/zero >b.txt
    head -c 10 /dev/zero >a.c
    head -c 20 /dev/zero >c.a
    touch -d '2020-01-01' a.c
    touch -d '2021-01-01' c.a
    touch -d '2022-01-01' b.txt
    touch f10 f9 f1
    mkdir zdir
    touch -d '2019-01-01' zdir f10 f9 f1
    for opts in "-1S" "-1t" "-1tr" "-1Sr" "-1v" "-1X"; do
        # shellcheck disable=SC2086
        ob ls $opts
        # shellcheck disable=SC2086
        expect_run 0 "$(LC_ALL=C ls $opts)"$'\n' ""
    done
    ob ls -1 --group-directories-first
    expect_out $'zdir\na.c\nb.txt\nc.a\nf1\nf10\nf9\n'
    ob ls -1r --group-directories-first
    expect_out $'f9\nf10\nf1\nc.a\nb.txt\na.c\nzdir\n'
}

@test "ls -c without -l sorts by status-change time" {
    touch a b c
    sleep 1.1
    chmod 600 b
    ob ls -1c
    expect_run 0 $'b\na\nc\n' ""
    ob ls -lc a
    expect_status 0
}

@test "ls -F and -p mark file types; -l shows link targets" {
    mkdir d
    touch plain
    printf '#!/bin/sh\n' >exe
    chmod +x exe
    mkfifo fifo
    ln -s d dlink
    ln -s nowhere dangling
    ob ls -F
    expect_run 0 $'d/\ndangling@\ndlink@\nexe*\nfifo|\nplain\n' ""
    ob ls -p
    expect_run 0 $'d/\ndangling\ndlink\nexe\nfifo\nplain\n' ""
    ob ls -l dlink dangling
    expect_out_has " dlink -> d"$'\n'
    expect_out_has " dangling -> nowhere"$'\n'
    ob ls -lF dlink
    expect_out_has " dlink -> d/"$'\n'
}

@test "ls shows control characters as ? and quotes with -Q" {
    touch "new
line" 'say"hi' 'back\slash'
    ob ls
    expect_run 0 $'back\\slash\nnew?line\nsay"hi\n' ""
    ob ls -Q
    expect_run 0 $'"back\\\\slash"\n"new?line"\n"say\\"hi"\n' ""
}

@test "ls reports a missing file and still lists the others" {
    touch here
    mkdir -p d
    ob ls missing here
    expect_run 1 $'here\n' "ls: missing: No such file or directory"$'\n'
    ob ls here d
    expect_run 0 $'here\n\nd:\n' ""
    if [ "$(id -u)" -ne 0 ]; then
        mkdir closed && chmod 000 closed
        ob ls closed
        expect_status 1
        expect_err_has "ls: can't open 'closed'"
    fi
}

@test "ls -C and -x fill columns down and across to the width" {
    touch a b c d e f g h i j
    # Column width: longest name (1) + 2 = 3; width 10 gives 3 columns, 4 rows.
    ob ls -C -w 10
    expect_run 0 $'a  e  i\nb  f  j\nc  g\nd  h\n' ""
    ob ls -x -w 10
    expect_run 0 $'a  b  c\nd  e  f\ng  h  i\nj\n' ""
    ob ls -C -w 2
    expect_run 0 "$(printf '%s\n' a b c d e f g h i j)"$'\n' ""
    OB_ENV="COLUMNS=12" ob ls -C
    expect_status 0
}

@test "ls colours by file type" {
    mkdir d
    touch plain
    printf 'x' >exe
    chmod +x exe
    ln -s plain link
    ob ls --color=always
    expect_run 0 $'\e[1;34md\e[m\n\e[1;32mexe\e[m\n\e[1;36mlink\e[m\n\e[0;0mplain\e[m\n' ""
    ob ls --color=never
    expect_run 0 $'d\nexe\nlink\nplain\n' ""
    ob ls --color=auto
    expect_run 0 $'d\nexe\nlink\nplain\n' ""
    ob ls --color=bogus
    expect_status 1
}

@test "ls -RL stops at a link back into the listed tree" {
    mkdir -p top/in
    touch top/in/f
    ln -s .. top/in/up
    run timeout 20 "$OB_BIN/ls" -RL top
    [ "$status" -eq 1 ]
    [[ "$output" == *"ls: recursion detected, omitting directory 'top/in/up'"* ]]
    [[ "$output" == *"top/in:"* ]]
}
