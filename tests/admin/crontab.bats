#!/usr/bin/env bats
# crontab on a spool directory of the test's own (-c): replacing a table
# from a file or standard input, listing, editing through EDITOR/VISUAL,
# removing, the notification file, and reading FILE with the user's rights.

load ../lib/helper

setup() {
    setup_workdir
    mkdir spool
}

@test "crontab: replace from a file and from standard input, list, remove; each change is notified" {
    printf '* * * * * echo one\n' >tab
    ob crontab -c spool tab
    expect_run 0 "" ""
    [ "$(stat -c %a:%u spool/root)" = 600:0 ]
    ob crontab -c spool -l
    expect_run 0 $'* * * * * echo one\n' ""
    OB_STDIN=$'0 1 * * * echo two\n' ob crontab -c spool -
    expect_run 0 "" ""
    ob crontab -c spool -l
    expect_run 0 $'0 1 * * * echo two\n' ""
    [ ! -e spool/root.new ]
    ob crontab -c spool -u nobody tab
    expect_run 0 "" ""
    ob crontab -c spool -u nobody -r
    expect_run 0 "" ""
    [ ! -e spool/nobody ]
    ob crontab -c spool -u nobody -l
    expect_run 1 "" "crontab: can't open 'nobody': No such file or directory
"
    ob crontab -c spool -d
    expect_run 0 "" ""
    [ ! -e spool/root ]
    [ "$(cat spool/cron.update)" = "root
root
nobody
nobody
root" ]
}

@test "crontab -e: the editor runs on a copy as the user; its result becomes the table" {
    need_root
    printf '1 2 3 4 5 old\n' >spool/nobody
    cat >editor <<'EOS'
#!/bin/sh
{ id -u; echo "$HOME"; echo "$1"; cat "$1"; } >"$(dirname "$0")/pub/seen"
echo "6 7 8 9 1 new" >>"$1"
EOS
    chmod 755 editor; mkdir pub; chmod 777 pub
    # nobody must reach the editor: open the test's own folders to it
    d=$T; while [ "$d" != / ] && [ "$d" != /tmp ]; do chmod a+rx "$d"; d=$(dirname "$d"); done
    OB_ENV="EDITOR=$T/editor VISUAL=" ob crontab -c spool -u nobody -e
    expect_run 0 ""
    [[ "$err" != *"can't execute"* ]]
    [ "$(sed -n 1p pub/seen)" = 65534 ]
    [[ "$(sed -n 3p pub/seen)" == "$T/spool."[0-9]* ]]
    [ "$(sed -n 4p pub/seen)" = "1 2 3 4 5 old" ]
    [ "$(cat spool/nobody)" = $'1 2 3 4 5 old\n6 7 8 9 1 new' ]
    [ "$(stat -c %u spool/nobody)" = 0 ]
    [ -z "$(ls -d "$T"/spool.* 2>/dev/null)" ]
    # VISUAL wins over EDITOR; an editor that is missing is reported
    OB_ENV="VISUAL=/nonexistent/ed EDITOR=$T/editor" ob crontab -c spool -u nobody -e
    expect_err_has "crontab: can't execute '/nonexistent/ed': No such file or directory"
    [ "$(cat spool/nobody)" = $'1 2 3 4 5 old\n6 7 8 9 1 new' ]
    [ -z "$(ls -d "$T"/spool.* 2>/dev/null)" ]
}

@test "crontab: FILE is read with the user's rights; unknown users and bad usage" {
    need_root
    printf '* * * * * secret\n' >private
    chmod 600 private
    chmod 755 "$T" "$BATS_TEST_TMPDIR"
    ob crontab -c spool -u nobody private
    expect_run 1 "" "crontab: can't open 'private': Permission denied
"
    [ ! -e spool/nobody ]
    ob crontab -c spool -u no_such_user_x -l
    expect_run 1 "" "crontab: unknown user no_such_user_x
"
    for args in "" "-l -r" "-l -e" "a b"; do
        ob crontab -c spool $args
        expect_status 1
        expect_err_has "Usage: crontab [-c DIR] [-u USER] [-ler]|[FILE]"
    done
    ob crontab -c nonexistent_dir -l
    expect_status 1
    expect_err_has "nonexistent_dir"
}
