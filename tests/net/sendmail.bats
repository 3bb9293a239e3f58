#!/usr/bin/env bats
# sendmail against aiosmtpd on a free loopback port (sendmail_server.py),
# which logs every line of the session and stores each delivered message:
# delivery, AUTH LOGIN and PLAIN, recipients from headers, the connection
# helper, and servers that misbehave.

load ../lib/helper
load netprobe

PY=/usr/bin/python3

setup() {
    setup_workdir
    [ -x "$PY" ] || PY=python3
    "$PY" -c 'import aiosmtpd' 2>/dev/null || need_python_module aiosmtpd python3-aiosmtpd
    mkdir srv
}
teardown() { bg_stop_all; }

# start_server [MODE]: the fixture in srv/, its port in $PORT.
start_server() {
    OB_SMTP_PASS='s3cr=t pw' bg_start "$PY" "$OB_SRC/tests/net/sendmail_server.py" "$T/srv" "${1:-smtp}"
    wait_for srv/port
    PORT=$(cat srv/port)
}

# sm MESSAGE ARGS...: sendmail with MESSAGE on standard input.
sm() {
    local msg=$1
    shift
    printf '%s' "$msg" >msg.in
    status=0
    "$OB_BIN/sendmail" "$@" <msg.in >sm.out 2>sm.err || status=$?
    out=$(cat sm.out)
    err=$(cat sm.err)
}

crlf() { printf '%s' "$1" | sed 's/$/\r/'; }

@test "sendmail: a message is delivered with generated To lines and dots doubled" {
    start_server
    sm $'Subject: test one\nX-Long: first\n second part\n\nbody line\n.\n..two\nlast\n' \
        -f sender@example.test -S 127.0.0.1:$PORT a@example.test b@example.test
    expect_status 0
    [ -z "$err" ]
    [ "$(cat srv/msg-1.from)" = "sender@example.test" ]
    [ "$(cat srv/msg-1.rcpt)" = $'a@example.test\nb@example.test' ]
    crlf $'Subject: test one\nX-Long: first\n second part\nTo: a@example.test,\n b@example.test\n\nbody line\n.\n..two\nlast\n' |
        cmp - srv/msg-1.data
    # on the wire: the body's dot lines went out doubled; no AUTH without -a
    grep -qx 'C: \.\.' srv/session.log
    grep -qx 'C: \.\.\.two' srv/session.log
    ! grep -q 'AUTH' <(grep '^C:' srv/session.log)
    grep -Eqx 'C: EHLO [A-Za-z0-9=+_.@-]+' srv/session.log
    [ "$(grep '^C:' srv/session.log | tail -n 2)" = $'C: .\nC: QUIT' ]
}

@test "sendmail: AUTH LOGIN and AUTH PLAIN, and the secret stays out of -v" {
    start_server
    sm $'Subject: s\n\nx\n' -v -f s@example.test -S 127.0.0.1:$PORT -amLOGIN -auobuser '-aps3cr=t pw' r@example.test
    expect_status 0
    [ "$(cat srv/auth.log)" = "LOGIN obuser ok" ]
    user64=$(printf obuser | base64)
    pass64=$(printf 's3cr=t pw' | base64)
    grep -A5 -x 'C: AUTH LOGIN' srv/session.log | grep -qx "C: $user64"
    grep -A5 -x 'C: AUTH LOGIN' srv/session.log | grep -qx "C: $pass64"
    [[ "$err" == *"sendmail: send:'AUTH LOGIN'"* && "$err" == *"sendmail: recv:'235 "* ]]
    [[ "$err" != *"$pass64"* && "$err" != *"s3cr=t"* && "$err" != *"$user64"* ]]
    [ -s srv/msg-1.data ]
    sm $'Subject: s\n\nx\n' -f s@example.test -S 127.0.0.1:$PORT -amplain -auobuser '-aps3cr=t pw' r@example.test
    expect_status 0
    [ "$(tail -n 1 srv/auth.log)" = "PLAIN obuser ok" ]
    grep -A3 -x 'C: AUTH PLAIN' srv/session.log | grep -qx "C: $(printf '\0obuser\0s3cr=t pw' | base64)"
    sm $'Subject: s\n\nx\n' -f s@example.test -S 127.0.0.1:$PORT -w 20 -amPLAIN -auobuser -apwrong r@example.test
    expect_run 1 "" "sendmail: AUTH PLAIN failed"
    [ ! -e srv/msg-3.data ]
    sm 'x' -S 127.0.0.1:$PORT -amCRAM-MD5 -auobuser -apx r@example.test
    expect_run 1 "" "sendmail: unsupported AUTH method CRAM-MD5"
}

@test "sendmail: user and password from descriptor 4" {
    start_server
    printf 'obuser\ns3cr=t pw\n' >creds
    printf 'Subject: fd4\n\nx\n' >m
    "$OB_BIN/sendmail" -f s@example.test -S 127.0.0.1:$PORT -amLOGIN r@example.test <m 4<creds
    [ "$(cat srv/auth.log)" = "LOGIN obuser ok" ]
    [ -s srv/msg-1.data ]
    : >empty
    run "$OB_BIN/sendmail" -f s@example.test -S 127.0.0.1:$PORT -amLOGIN r@example.test <m 4<empty
    [ "$status" -eq 1 ]
    [ "$output" = "sendmail: no username or password" ]
}

@test "sendmail: a terminal on descriptor 4 is asked for user and password without echo" {
    start_server
    printf 'Subject: tty\n\nx\n' >m
    "$PY" - "$OB_BIN/sendmail" "$PORT" >tty.out <<'PY'
import os, pty, select, subprocess, sys, time
master, slave = pty.openpty()
def child():
    os.dup2(slave, 4)
p = subprocess.Popen([sys.argv[1], "-f", "s@example.test", "-S", "127.0.0.1:" + sys.argv[2], "-amLOGIN", "r@example.test"],
                     stdin=open("m"), preexec_fn=child, close_fds=False)
os.close(slave)
seen, end = b"", time.time() + 10
for prompt, answer in ((b"User: ", b"obuser\r"), (b"Password: ", b"s3cr=t pw\r")):
    while prompt not in seen and time.time() < end:
        if select.select([master], [], [], 0.2)[0]:
            seen += os.read(master, 1024)
    os.write(master, answer)
rc = p.wait(timeout=10)
time.sleep(0.2)
while select.select([master], [], [], 0.1)[0]:
    try:
        seen += os.read(master, 1024)
    except OSError:
        break
sys.stdout.write("rc=%d\n%r\n" % (rc, seen))
PY
    [ "$(head -n 1 tty.out)" = "rc=0" ]
    grep -q 'User: ' tty.out
    grep -q 'Password: ' tty.out
    ! grep -q 's3cr' tty.out
    [ "$(cat srv/auth.log)" = "LOGIN obuser ok" ]
}

@test "sendmail: -t takes To, Cc and Bcc recipients; Bcc is not sent" {
    start_server
    sm $'From: me\nTO: "Doe, John" <jd@example.test>, second@example.test,\n  third@example.test\nCc: cc@example.test\nBcc: hidden@example.test,\n hidden2@example.test\nSubject: t\n\nbody\n' \
        -t -f s@example.test -S 127.0.0.1:$PORT extra@example.test
    expect_status 0
    [ "$(sort srv/msg-1.rcpt | tr '\n' ' ')" = "cc@example.test extra@example.test hidden2@example.test hidden@example.test jd@example.test second@example.test third@example.test " ]
    crlf $'From: me\nTO: "Doe, John" <jd@example.test>, second@example.test,\n  third@example.test\nCc: cc@example.test\nSubject: t\n\nbody\n' |
        cmp - srv/msg-1.data
    # without -t the headers name nobody, and a To header stops the generated one
    sm $'To: nobody@example.test\n\nbody\n' -f s@example.test -S 127.0.0.1:$PORT only@example.test
    [ "$(cat srv/msg-2.rcpt)" = "only@example.test" ]
    crlf $'To: nobody@example.test\n\nbody\n' | cmp - srv/msg-2.data
}

@test "sendmail: rejected and bad recipients, headerless messages, empty sender" {
    start_server
    sm $'no header here\nsecond: line\n' -f '' -S 127.0.0.1:$PORT reject@example.test 'bad addr' ok@example.test
    expect_status 0
    [ "$err" = $'sendmail: Bad recipient: <reject@example.test>\nsendmail: bad address \'bad addr\'' ]
    [ "$(cat srv/msg-1.rcpt)" = "ok@example.test" ]
    grep -qx 'C: MAIL FROM:<>' srv/session.log
    crlf $'To: reject@example.test,\n ok@example.test\nno header here\nsecond: line\n' | cmp - srv/msg-1.data
    # a message that ends inside its headers gets an empty line
    sm $'Subject: only headers' -f s@example.test -S 127.0.0.1:$PORT ok@example.test
    expect_status 0
    crlf $'Subject: only headers\nTo: ok@example.test\n\n' | cmp - srv/msg-2.data
    # a sender that would carry a line break into the protocol
    sm 'x' -f $'a@b>\r\nRSET' -S 127.0.0.1:$PORT ok@example.test
    expect_status 1
    [[ "$err" == "sendmail: bad address 'a@b>"* ]]
}

@test "sendmail: a 256th header line ends the session without DATA" {
    start_server
    for i in $(seq 1 256); do printf 'X-H%d: v\n' "$i"; done >m
    printf '\nbody\n' >>m
    run "$OB_BIN/sendmail" -f s@example.test -S 127.0.0.1:$PORT r@example.test <m
    [ "$status" -eq 1 ]
    [ "$output" = "sendmail: too many header lines" ]
    ! grep -qx 'C: DATA' srv/session.log
    grep -qx 'C: QUIT' srv/session.log
    [ ! -e srv/msg-1.data ]
    # 255 are fine
    head -n 255 m >m255
    printf '\nbody\n' >>m255
    "$OB_BIN/sendmail" -f s@example.test -S 127.0.0.1:$PORT r@example.test <m255
    [ "$(grep -c '^X-H' srv/msg-1.data)" -eq 255 ]
}

@test "sendmail: through a connection helper that pipes to the server" {
    need_prog socat socat
    start_server
    sm $'Subject: via helper\n\nx\n' -f s@example.test -H "socat - TCP:127.0.0.1:$PORT" -amLOGIN -auobuser '-aps3cr=t pw' r@example.test
    expect_status 0
    [ "$(cat srv/auth.log)" = "LOGIN obuser ok" ]
    crlf $'Subject: via helper\nTo: r@example.test\n\nx\n' | cmp - srv/msg-1.data
    [ "$(grep '^C:' srv/session.log | head -n 2)" = $'C: NOOP\nC: EHLO '"$(grep -m1 '^C: EHLO' srv/session.log | cut -c9-)" ]
    OB_ENV="SMTP_ANTISPAM_DELAY=1" ob sendmail -f s@example.test -H "socat - TCP:127.0.0.1:$PORT" r@example.test
    expect_status 0
    sm 'x' -H 'exit 3' r@example.test
    expect_run 1 "" "sendmail: helper exited (3)"
    sm 'x' -H 'kill -TERM $$' r@example.test
    expect_run 1 "" "sendmail: helper killed by signal $(sig_num TERM)"
    # The helper stays to read, so the refusal is read as the reply to NOOP
    # (one that has already ended may instead break the pipe: also a failure).
    sm 'x' -H 'echo 500 go away; cat >/dev/null' r@example.test
    expect_run 1 "" "sendmail: SMTP init failed"
    sm 'x' -H true -S 127.0.0.1 r@example.test
    expect_status 1
    expect_err_has "Usage:"
}

@test "sendmail: servers that never end a reply, close mid-reply or stay silent" {
    for mode in endless longline close; do
        bg_stop_all
        rm -f srv/port
        start_server $mode
        start=$(date +%s)
        sm 'x' -f s@example.test -S 127.0.0.1:$PORT r@example.test
        expect_status 1
        [[ "$err" =~ ^"sendmail: EHLO "[^\ ]+" failed"$ ]]
        [ $(($(date +%s) - start)) -le 10 ]
    done
    bg_stop_all
    rm -f srv/port
    start_server silent
    start=$(date +%s)
    sm 'x' -w 1 -f s@example.test -S 127.0.0.1:$PORT r@example.test
    expect_run 1 "" "sendmail: timed out"
    [ $(($(date +%s) - start)) -le 4 ]
}

@test "sendmail: the default sender and server" {
    need_root
    start_server
    # A host name of our own in a private UTS namespace: localhost.
    printf 'Subject: d\n\nx\n' >m
    OB_PORT=$PORT unshare -u sh -c 'hostname localhost && SMTPHOST=127.0.0.1:$OB_PORT "$0" r@example.test <m' "$OB_BIN/sendmail"
    [ "$(cat srv/msg-1.from)" = "$(id -un)@localhost" ]
    grep -qx 'C: EHLO localhost' srv/session.log
    OB_PORT=$PORT unshare -u sh -c 'hostname localhost && "$0" -S 127.0.0.1:$OB_PORT -amPLAIN -auobuser "-aps3cr=t pw" r@example.test <m' "$OB_BIN/sendmail"
    [ "$(cat srv/msg-2.from)" = "obuser@localhost" ]
    run unshare -u sh -c 'hostname no-such-host.invalid && "$0" -S 127.0.0.1:'"$PORT"' r@example.test <m' "$OB_BIN/sendmail"
    [ "$status" -eq 1 ]
    [[ "$output" == "sendmail: no-such-host.invalid: "* ]]
}
