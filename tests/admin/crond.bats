#!/usr/bin/env bats
# crond over real minute boundaries, inside private pid and mount
# namespaces (its pid file goes to a tmpfs over /run, its jobs die with the
# namespace): tables loaded from a test spool directory (-c), jobs as root
# and as nobody, tables replaced and removed through crontab and the
# notification file, foreign-owned and dotted files ignored, faulty lines
# reported while the rest runs, endless jobs not holding up the loop. The
# calendar rules and clock jumps are covered with a clock of their own in
# tests/unit/cron_tables_test.cpp. One test, waiting at most ~2.5 minutes.

load ../lib/helper

@test "crond: two minutes of jobs from a test spool, tables changed through crontab while it runs" {
    need_root
    command -v unshare >/dev/null || skip "needs unshare (util-linux)"
    mkdir -p spool pub
    chmod 777 pub
    d=$T; while [ "$d" != / ] && [ "$d" != /tmp ]; do chmod a+rx "$d"; d=$(dirname "$d"); done
    long=$(printf '%0102400d' 0)
    cat >root.tab <<EOT
# root's table
* * * * * date +\%s >>$T/root.ran
SHELL=/bin/sh
PATH=/custom/bin:/bin:/usr/bin
* * * * * echo "\$LOGNAME \$USER \$HOME \$SHELL \$PATH" >$T/root.env
* * * * 7 echo weekday seven >$T/bad.ran
* * * * * echo $long
* * * * * yes >/dev/null & echo \$! >$T/yes.pid; exec sleep 1000
MAILTO=nobody
EOT
    printf '* * * * * id -u >>%s/pub/nobody.ran; pwd >%s/pub/nobody.pwd\n' "$T" "$T" >nobody.tab
    printf '* * * * * echo bin >>%s/pub/bin.ran\n' "$T" >bin.tab
    printf '* * * * * echo second >>%s/pub/nobody2.ran\n' "$T" >nobody2.tab
    # tables the daemon must not load
    printf '* * * * * echo x >%s/foreign.ran\n' "$T" >spool/daemon
    chown daemon spool/daemon
    printf '* * * * * echo x >%s/dotted.ran\n' "$T" >spool/root.bak
    printf '* * * * * echo x >%s/nouser.ran\n' "$T" >spool/no_such_user_q
    C="$OB_BIN/crontab"
    "$C" -c spool root.tab && "$C" -c spool -u nobody nobody.tab && "$C" -c spool -u bin bin.tab
    status=0
    OB=$OB_BIN T=$T timeout 200 unshare -p -f -m --mount-proc sh -c '
set -e
mount -t tmpfs obcrond$$ /run
waitfor() { i=0; while ! eval "$1"; do i=$((i + 1)); [ $i -lt $2 ] || { echo "timed out: $1"; return 1; }; sleep 0.2; done; }
$OB/crond -c "$T/spool" -L "$T/log" -l 7 >/dev/null 2>&1
waitfor "[ -s /run/crond.pid ]" 50
pid=$(cat /run/crond.pid)
[ "$(cat /proc/$pid/comm)" = crond ] && echo "daemon in background, pid file written"
waitfor "[ -s \"$T/root.ran\" ] && [ -s \"$T/pub/nobody.ran\" ] && [ -s \"$T/pub/bin.ran\" ] && [ -s \"$T/yes.pid\" ]" 400
first=$(cat "$T/root.ran")
echo "first minute: root ran at second $((first % 60))"
$OB/crontab -c "$T/spool" -u nobody "$T/nobody2.tab"
$OB/crontab -c "$T/spool" -u bin -r
waitfor "[ ! -e \"$T/spool/cron.update\" ]" 150 && echo "notification taken"
waitfor "[ \$(wc -l <\"$T/root.ran\") -ge 2 ]" 400
second=$(sed -n 2p "$T/root.ran")
echo "second minute: $(( (second - first + 30) / 60 )) minute later, at second $((second % 60))"
waitfor "[ -s \"$T/pub/nobody2.ran\" ]" 50 && echo "replaced table ran"
sleep 1
kill -0 "$(cat "$T/yes.pid")" && echo "endless writer still running"
kill -0 $pid && echo "daemon alive"
' </dev/null >"$BATS_TEST_TMPDIR/ns.out" 2>&1 || status=$?
    out=$(cat "$BATS_TEST_TMPDIR/ns.out")
    [ "$status" -eq 0 ] || { echo "$out"; cat "$T/log"; false; }
    # the first wake-up may come just after a minute's start: allow 0-4 s
    [[ "$out" == *"daemon in background, pid file written"* ]]
    [[ "$out" =~ "first minute: root ran at second "[0-4]$'\n' ]] || { echo "$out"; false; }
    [[ "$out" == *"notification taken"* ]]
    [[ "$out" =~ "second minute: 1 minute later, at second "[0-4]$'\n' ]] || { echo "$out"; false; }
    [[ "$out" == *"replaced table ran"* ]]
    [[ "$out" == *"endless writer still running"* ]]
    [[ "$out" == *"daemon alive"* ]]
    # nobody's job ran as nobody, from /etc (nobody's home does not exist)
    [ "$(sort -u pub/nobody.ran)" = 65534 ]
    [ "$(cat pub/nobody.pwd)" = /etc ]
    [ "$(wc -l <pub/nobody.ran)" -eq 1 ]
    # bin's table was removed after its first minute
    [ "$(cat pub/bin.ran)" = bin ]
    [ "$(cat root.env)" = "root root /root /bin/sh /custom/bin:/bin:/usr/bin" ]
    [ ! -e bad.ran ] && [ ! -e foreign.ran ] && [ ! -e dotted.ran ] && [ ! -e nouser.ran ]
    log=$(cat log)
    echo "$log" | cut -c1-200
    [[ "$log" == *"crond: crond (omnibin "*") started, log level 7"* ]]
    [[ "$log" == *"crond: user root: parse error at 7"* ]]
    [[ "$log" == *"crond: user root: line 7 too long"* ]]
    [[ "$log" == *"crond: ignoring file 'no_such_user_q' (no such user)"* ]]
    [[ "$log" == *"crond: USER nobody pid "*" cmd id -u >>$T/pub/nobody.ran; pwd >$T/pub/nobody.pwd"* ]]
    [[ "$log" == *"crond: USER root pid "*" cmd yes >/dev/null & echo \$! >$T/yes.pid; exec sleep 1000"* ]]
    [ ${#log} -lt 20000 ]
}
