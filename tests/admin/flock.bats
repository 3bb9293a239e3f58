#!/usr/bin/env bats
# flock and the scripts' lock utility: two contending processes updating
# one counter lose no update; busy locks wait or fail; lock's holder ends
# with lock -u. Runs in private pid namespaces, so no holder outlives a test.

load procs_helper

# Two loops of N increments of the counter file c, each under LOCKCMD
# (with UNLOCKCMD after it); prints the final count.
COUNTER='
count() { n=$(cat "$T/c"); echo $((n + 1)) >"$T/c"; }
echo 0 >"$T/c"
loop() { i=0; while [ $i -lt 150 ]; do eval "$1"; i=$((i + 1)); done; }
loop "$LOCKCMD" & a=$!
loop "$LOCKCMD" & b=$!
wait $a $b
cat "$T/c"'

@test "flock FILE -c: two contending writers lose no update" {
    need_pidns
    in_pidns 'LOCKCMD="\$B/flock \$T/L -c \"n=\\\$(cat \$T/c); echo \\\$((n + 1)) >\$T/c\""'"$COUNTER"
    expect_run 0 $'300\n' ""
}

@test "lock/lock -u: two contending writers lose no update" {
    need_pidns
    in_pidns 'LOCKCMD="\$B/lock \$T/L && count && \$B/lock -u \$T/L"'"$COUNTER"
    expect_run 0 $'300\n' ""
}

@test "flock: -n on a busy lock fails silently, shared locks coexist, descriptors, status" {
    need_pidns
    in_pidns '
$B/flock "$T/L" sh -c "echo held; exec sleep 1000" >"$T/holder" & waitfor "[ -s \"$T/holder\" ]"
$B/flock -n "$T/L" true; echo "busy=$?"
$B/flock -n "$T/M" sh -c "exit 7"; echo "status=$?"
( $B/flock -n 9; echo "fd=$?"; $B/flock -u 9; echo "unlock=$?" ) 9<"$T/L"
$B/flock -s "$T/S" sh -c "$B/flock -s -n \"$T/S\" true; echo shared=\$?"
$B/flock -x "$T/S" sh -c "$B/flock -s -n \"$T/S\" true; echo excl=\$?"
mkdir "$T/dir"; $B/flock -n "$T/dir" -c "echo dir ok"
$B/flock "$T/N" --command "echo \"\$0\" | grep -q sh && echo via shell"
$B/flock "$T/N" -c "a" "b"; echo "twoargs=$?"
$B/flock "$T/N" no_such_program_x; echo "missing=$?"
$B/flock; echo "usage=$?"'
    expect_status 0
    expect_out $'busy=1\nstatus=7\nfd=1\nunlock=0\nshared=0\nexcl=1\ndir ok\nvia shell\ntwoargs=1\nmissing=127\nusage=1\n'
    [[ "$err" == *$'flock: -c takes only one argument\nflock: no_such_program_x: No such file or directory\n'* ]]
    [[ "$err" == *"Usage: flock [-sxun] FD | { FILE [-c] PROG ARGS }"* ]]
    [ "$(grep -c flock: <<<"$err")" = 2 ]
}

@test "lock: waits for a busy lock, -n fails, -w waits without taking it, -s shares" {
    need_pidns
    in_pidns '
$B/lock "$T/L"; echo "first=$?"
holder=$(cat "$T/L"); kill -0 "$holder" && echo "holder alive"
$B/lock -n "$T/L"; echo "nowait=$?"
$B/lock "$T/L" && echo second >"$T/second" &
$B/lock -w "$T/L" && echo waited >"$T/waited" &
sleep 0.3; [ -e "$T/second" ] || [ -e "$T/waited" ] || echo "both wait"
$B/lock -u "$T/L"; echo "unlock=$?"
waitfor "[ -e \"$T/second\" ]" && echo "second got it"
waitfor "! kill -0 $holder 2>/dev/null" && echo "holder gone"
holder=$(cat "$T/L")
$B/lock -u "$T/L"
waitfor "[ -e \"$T/waited\" ]" && echo "waiter done"
# -u only sends the signal (the waiter may have had its turn first).
waitfor "! kill -0 $holder 2>/dev/null"
$B/lock -n "$T/L" && echo "free again" && $B/lock -u "$T/L"
$B/lock -s "$T/S" && $B/lock -s -n "$T/S" && echo "shared twice"
$B/lock -u "$T/nosuch"; echo "missing=$?"
$B/lock; echo "usage=$?"
$B/lock a b; echo "usage2=$?"
$B/lock "$T/nodir/x"; echo "open=$?"'
    expect_status 0
    expect_out $'first=0\nholder alive\nnowait=1\nboth wait\nunlock=0\nsecond got it\nholder gone\nwaiter done\nfree again\nshared twice\nmissing=0\nusage=1\nusage2=1\nopen=1\n'
    local usage=$'Usage: '"$OB_BIN"$'/lock [-suw] <filename>\n\t-s\tUse shared locking\n\t-u\tUnlock\n\t-w\tWait for the lock to become free, don\'t acquire lock\n\t-n\tDon\'t wait for the lock to become free. Fail with exit code\n\n'
    [ "$err" = "Can't lock $T/L"$'\n'"$usage$usage""Can't open $T/nodir/x"$'\n' ] || { echo "$err"; false; }
    [ "$(stat -c %a "$T/L")" = 700 ]
}
