#!/usr/bin/env bats
# start-stop-daemon against small daemons started inside a private pid
# namespace (so /proc holds only what the test started and nothing else on
# the machine can be matched or signalled): every selection, both actions,
# background start with a pid file, stale pid files, signals and statuses.

load ../lib/helper

WAITFOR='waitfor() { _i=0; while ! eval "$1"; do _i=$((_i + 1)); [ $_i -lt 200 ] || { echo "timed out: $1" >&2; return 1; }; sleep 0.05; done; }'

# ssd_ns SCRIPT: sh -c SCRIPT as pid 1 of new pid and mount namespaces with
# their own /proc; $S is start-stop-daemon, $T the test directory.
ssd_ns() {
    need_root
    command -v unshare >/dev/null || skip "needs unshare (util-linux)"
    local outf="$BATS_TEST_TMPDIR/.ns.out" errf="$BATS_TEST_TMPDIR/.ns.err"
    status=0
    S="$OB_BIN/start-stop-daemon" T="$T" timeout 120 unshare -p -f -m --mount-proc sh -c "$WAITFOR
$1" </dev/null >"$outf" 2>"$errf" || status=$?
    out=$(cat "$outf"; printf x)
    out=${out%x}
    err=$(cat "$errf"; printf x)
    err=${err%x}
}

@test "start-stop-daemon: -S -b -m starts once, -S again finds it, -K stops it by pid file" {
    ssd_ns '
$S -S -b -m -p "$T/d.pid" -x /bin/sleep -- 1000; echo "start=$?"
pid=$(cat "$T/d.pid")
[ "$(tr "\0" " " </proc/$pid/cmdline)" = "/bin/sleep 1000 " ] && echo "running as pid file says"
[ "$(readlink /proc/$pid/fd/0)" = /dev/null ] && echo "stdin on /dev/null"
$S -S -b -m -p "$T/d.pid" -x /bin/sleep -- 1000; echo "again=$?"
$S -S -q -p "$T/d.pid" -x /bin/sleep -- 1000; echo "quiet=$?"
$S -K -p "$T/d.pid" | sed "s/(pid $pid)/(pid PID)/"; echo "stop=$?"
waitfor "! kill -0 $pid 2>/dev/null" && echo gone
$S -K -p "$T/d.pid"; echo "stale=$?"
$S -K -p "$T/missing.pid"; echo "missing=$?"
'
    expect_run 0 "start=0
running as pid file says
stdin on /dev/null
/bin/sleep is already running
again=1
quiet=1
stopped process in pidfile '$T/d.pid' (pid PID)
stop=0
gone
no process in pidfile '$T/d.pid' found; none killed
stale=1
no process in pidfile '$T/missing.pid' found; none killed
missing=1
" ""
}

@test "start-stop-daemon: a daemon that forks and writes its own pid file is found and stopped" {
    ssd_ns '
cat >"$T/forker" <<EOS
#!/bin/sh
sh -c "echo \\\$\\\$ >\"$T/f.pid\"; exec sleep 1001" &
exit 0
EOS
chmod +x "$T/forker"
$S -S -x "$T/forker"; echo "start=$?"
waitfor "[ -s \"$T/f.pid\" ]"
pid=$(cat "$T/f.pid")
$S -K -t -p "$T/f.pid" -n sleep | sed "s/(pid $pid)/(pid PID)/"; echo "test=$?"
kill -0 $pid && echo "still alive after -t"
$S -K -p "$T/f.pid" -n sh; echo "wrong name=$?"
$S -K -q -p "$T/f.pid" -n sleep; echo "quiet stop=$?"
waitfor "! kill -0 $pid 2>/dev/null" && echo gone
'
    expect_run 0 "start=0
stopped sleep (pid PID)
test=0
still alive after -t
no sh found; none killed
wrong name=1
quiet stop=0
gone
" ""
}

@test "start-stop-daemon: selections -x, -n, -u and their combination; a 15-character name never matches" {
    ssd_ns '
cp /bin/sleep "$T/fifteen_chars_x"
"$T/fifteen_chars_x" 1002 &
cp /bin/sleep "$T/fourteen_chars"
"$T/fourteen_chars" 1003 &
setpriv --reuid=65534 --regid=65534 --clear-groups sleep 1004 &
waitfor "[ \$(ls /proc | grep -c \"^[0-9]\") -ge 5 ]"
sleep 0.2
$S -K -t -q -n fifteen_chars_x; echo "15=$?"
$S -K -t -q -n fourteen_chars; echo "14=$?"
$S -K -t -q -x "$T/fourteen_chars"; echo "exe=$?"
$S -K -t -q -x "$(readlink -f /bin/sleep)" -u 65534; echo "exe+user=$?"
$S -K -t -q -x "$(readlink -f /bin/sleep)" -u 0; echo "exe+root=$?"
$S -K -t -q -u nobody; echo "user by name=$?"
$S -K -t -q -n sleep -x "$T/fourteen_chars"; echo "name and exe disagree=$?"
$S -K -u nobody -s KILL | sed "s/[0-9][0-9]*/N/"; echo "kill nobody=$?"
$S -K -n nosuch; echo "none=$?"
'
    expect_run 0 "15=1
14=0
exe=0
exe+user=0
exe+root=1
user by name=0
name and exe disagree=1
stopped process(es) owned by 'nobody' (pid N)
kill nobody=0
no nosuch found; none killed
none=1
" ""
}

@test "start-stop-daemon: -S with no condition always starts (other processes do not count); argv[0] from -a" {
    ssd_ns '
sleep 1005 &
$S -S -a /bin/sh -- -c "echo started as \$0"; echo "status=$?"
$S -S -x /bin/sh -a myname -- -c "echo started as \$0"
$S -S -q -- /bin/sh -c "echo operand program \$0"
$S -S -a /nonexistent/prog; echo "missing=$?"
'
    expect_run 0 "started as /bin/sh
status=0
started as myname
operand program /bin/sh
missing=127
" "start-stop-daemon: can't execute '/nonexistent/prog': No such file or directory
"
}

@test "start-stop-daemon: a pid file naming a process that is not ours does not block a start or get it killed" {
    ssd_ns '
sleep 1006 & other=$!
echo $other >"$T/p.pid"
$S -K -p "$T/p.pid" -x /bin/true; echo "kill=$?"
kill -0 $other && echo "other alive"
$S -S -m -p "$T/p.pid" -x /bin/sh -- -c "echo started \$\$"
[ "$(cat "$T/p.pid")" != "$other" ] && echo "pid file rewritten"
echo garbage >"$T/g.pid"
$S -S -p "$T/g.pid" -x /bin/echo -- garbage ok
'
    expect_run 0 "no /bin/true found; none killed
kill=1
other alive
started $(sed -n 1p "$T/p.pid" 2>/dev/null || true)
pid file rewritten
garbage ok
" ""
}

@test "start-stop-daemon: -s takes names in any case, with or without SIG, and numbers; -c changes user" {
    ssd_ns '
cat >"$T/trapper" <<EOS
#!/bin/sh
trap "echo HUP >>\"$T/got\"" HUP
trap "echo TERM >>\"$T/got\"; exit 0" TERM
echo \$\$ >"$T/t.pid"
while :; do sleep 0.05; done
EOS
chmod +x "$T/trapper"
$S -S -b -x "$T/trapper"
waitfor "[ -s \"$T/t.pid\" ]"
for sig in HUP SIGHUP hup 1; do
  n=$(cat "$T/got" 2>/dev/null | grep -c HUP)
  $S -K -q -s $sig -p "$T/t.pid"
  waitfor "[ \$(cat \"$T/got\" 2>/dev/null | grep -c HUP) -gt $n ]" && echo "$sig delivered"
done
$S -K -q -p "$T/t.pid"
waitfor "grep -q TERM \"$T/got\"" && echo "TERM by default"
$S -K -s FOO -p "$T/t.pid" 2>/dev/null; echo "bad signal=$?"
$S -S -c nobody -a /bin/sh -- -c "id -u; id -g"
$S -S -c nobody:0 -a /bin/sh -- -c "id -u; id -g"
$S -S -c :65534 -a /bin/sh -- -c "id -u; id -G"
'
    expect_run 0 "HUP delivered
SIGHUP delivered
hup delivered
1 delivered
TERM by default
bad signal=1
65534
$(id -g nobody)
65534
0
0
65534
" ""
}

@test "start-stop-daemon: option constraints give the usage text" {
    for args in "" "-S -K -n x" "-K" "-S -m -x /bin/true" "-K -s FOO -n x"; do
        ob start-stop-daemon $args
        expect_status 1
        expect_err_has "Usage: start-stop-daemon [OPTIONS] [-S|-K] ... [-- ARGS...]"
    done
    ob start-stop-daemon --stop --test --quiet --name no_such_proc_name
    expect_run 1 "" ""
}
