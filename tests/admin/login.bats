#!/usr/bin/env bats
# login on a pseudo-terminal, in a private mount namespace with the test's
# own password files, event log (syslog) and system bus (a real ubusd with
# a stand-in ip_block service on the namespace's default bus socket).

load accounts

# plogin STEP... -- ARGS...: login ARGS on a new terminal, driven by the
# steps of pty_drive.py; $out holds the transcript, $status its status.
plogin() {
    local -a steps=()
    while [ "$1" != "--" ]; do steps+=("$1"); shift; done
    shift
    status=0
    out=$(python3 "$OB_SRC/tests/admin/pty_drive.py" "${steps[@]}" -- \
        nsenter -t "$NS_PID" -m -- env -i TERM=vt100 PATH=/usr/bin:/bin ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} \
        ${LOGIN_ENV:-} "$OB_BIN/login" "$@") || status=$?
}

has() { [[ "$out" == *"$1"* ]] || { printf 'missing: %s\n--- transcript ---\n%s\n' "$1" "$out" >&2; return 1; }; }
lacks() { [[ "$out" != *"$1"* ]] || { printf 'unexpected: %s\n--- transcript ---\n%s\n' "$1" "$out" >&2; return 1; }; }
count_of() { grep -v "^ELAPSED \|^STATUS " <<<"$out" | grep -o -- "$1" | wc -l; }
syslog_has() { grep -qF -- "$1" "$NS/syslog" || { echo "syslog lacks: $1" >&2; cat "$NS/syslog" >&2; return 1; }; }
# The crypt library of the build's platform: MIPS builds run on the
# machine's libraries under emulation, and its MIPS sysroot has no libcrypt.
need_crypt() { ! under_emulation || skip "the MIPS sysroot has no crypt library to check passwords with"; }

@test "a good password starts the login shell with the user's ids, terminal and environment" {
    need_crypt
    plogin 'e:login: ' 's:alice\n' 'e:Password: ' 's:Alice-pw1\n' 'e:SESSION' x -- 
    has "STATUS 0"
    has "Welcome to the test router"
    has "SESSION -sh uid=1000 gid=1000 groups=1000 USER=alice LOGNAME=alice HOME=/home/alice SHELL=/bin/sh PWD=/home/alice TERM=vt100 PATH=/bin:/usr/bin FOO=unset TTY=1000:600"
    lacks "Alice-pw1"
    lacks "Login incorrect"
}

@test "a wrong password fails after the delay, is logged, and the next attempt asks for the name again" {
    need_crypt
    plogin 'e:login: ' 's:alice\n' 'e:Password: ' 's:wrong-pw\n' 'e:Login incorrect' 'e:login: ' 's:alice\n' \
        'e:Password: ' 's:Alice-pw1\n' 'e:SESSION -sh uid=1000' x --
    has "STATUS 0"
    lacks "wrong-pw"
    local t
    t=$(sed -n 's/^ELAPSED Login incorrect //p' <<<"$out")
    awk -v t="$t" 'BEGIN { exit !(t >= 2.9) }' || { echo "delay $t s" >&2; return 1; }
    syslog_has 'Login: Invalid password for `alice`  on `pts/'
    run grep -c 'Invalid password' "$NS/syslog"
    [ "$output" = 1 ]
    ! grep -q 'wrong-pw\|Alice-pw1' "$NS/syslog"
}

@test "three failures end login with status 1, each delayed and logged" {
    need_crypt
    plogin 'e:login: ' 's:alice\n' 'e:Password: ' 's:bad1\n' 'e:Login incorrect' \
        'e:login: ' 's:nosuchuser\n' 'e:Password: ' 's:bad2\n' 'e:Login incorrect' \
        'e:login: ' 's:bob\n' 'e:Password: ' 's:bad3\n' 'e:Login incorrect' x --
    has "STATUS 1"
    [ "$(count_of 'Login incorrect')" = 3 ]
    [ "$(grep -c 'Invalid password' "$NS/syslog")" = 3 ]
    syslog_has 'Invalid password for `nosuchuser`'
    syslog_has 'Invalid password for `bob`'
    while read -r t; do
        awk -v t="$t" 'BEGIN { exit !(t >= 2.9) }' || { echo "delay $t s" >&2; return 1; }
    done < <(sed -n 's/^ELAPSED Login incorrect //p' <<<"$out")
}

@test "an interrupt at the password prompt fails the attempt, not the program" {
    plogin 'e:login: ' 's:alice\n' 'e:Password: ' 's:Ali\x03' 'e:Login incorrect' 'e:login: ' 's:erin\n' \
        'e:SESSION -sh uid=1004' x --
    has "STATUS 0"
    syslog_has 'Invalid password for `alice`'
}

@test "locked accounts fail without a password prompt; a shadow-locked one never matches" {
    need_crypt
    # dave: '!' in /etc/passwd, gina: '*' there; carol: '!' before her shadow hash.
    plogin 'e:login: ' 's:dave\n' 'e:Login incorrect' 'e:login: ' 's:gina\n' 'e:Login incorrect' \
        'e:login: ' 's:carol\n' 'e:Password: ' 's:Carol-pw1\n' 'e:Login incorrect' x --
    has "STATUS 1"
    [ "$(count_of 'Password: ')" = 1 ]
    syslog_has 'Invalid password for `dave`'
    syslog_has 'Invalid password for `gina`'
}

@test "empty hashes in shadow or passwd log in without a password" {
    plogin 'e:login: ' 's:erin\n' 'e:SESSION -sh uid=1004' x --
    has "STATUS 0"
    lacks "Password:"
    plogin 'e:login: ' 's:frank\n' 'e:SESSION -sh uid=1005' x --
    has "STATUS 0"
    lacks "Password:"
}

@test "the name prompt: blanks skipped, ten empty lines or end of input end with status 1" {
    plogin 'e:login: ' 's: \t erin\n' 'e:SESSION -sh uid=1004' x --
    has "STATUS 0"
    plogin 'e:login: ' 's:\n\n\n\n\n\n\n\n\n\n' x --
    has "STATUS 1"
    [ "$(count_of "login: ")" = 10 ] || { echo "$out" >&2; return 1; }
    plogin 'e:login: ' 's:\x04' x --
    has "STATUS 1"
}

@test "not a terminal: status 1 without a prompt" {
    nob login
    expect_run 1 ""
}

@test "LOGIN_TIMEOUT ends a waiting login; a bad value is fatal" {
    LOGIN_ENV=LOGIN_TIMEOUT=1 plogin 'e:login: ' 'e:Login timed out after 1 seconds' x --
    has "STATUS 0"
    LOGIN_ENV=LOGIN_TIMEOUT=abc plogin x --
    has "STATUS 1"
    has "login: invalid number 'abc'"
}

@test "-f skips the password (not for a locked user) and keeps the environment with -p" {
    LOGIN_ENV=FOO=bar plogin 'e:SESSION' x -- -p -f alice
    has "STATUS 0"
    has "uid=1000 gid=1000 groups=1000 USER=alice LOGNAME=alice HOME=/home/alice"
    has "FOO=bar"
    lacks "Password:"
    LOGIN_ENV=FOO=bar plogin 'e:SESSION' x -- -f alice
    has "FOO=unset"
    plogin 'e:Login incorrect' 'e:login: ' 's:\x04' x -- -f dave
    has "STATUS 1"
}

@test "-f by a caller whose real and effective ids differ is refused" {
    command -v setpriv >/dev/null || skip "needs setpriv (util-linux)"
    status=0
    out=$(in_ns setpriv --ruid 65534 --euid 0 --keep-groups "$OB_BIN/login" -f root 2>&1) || status=$?
    [ "$status" = 1 ]
    [ "$out" = "login: -f is for root only" ]
}

@test "a root login is written to the event log" {
    need_crypt
    plogin 'e:login: ' 's:root\n' 'e:Password: ' 's:Root-pw1\n' 'e:SESSION -sh uid=0' x --
    has "STATUS 0"
    has "PATH=/sbin:/usr/sbin:/bin:/usr/bin"
    syslog_has 'Login: Root login on `pts/'
}

@test "the bus: push after each failure and unblock after the login, with the address and port" {
    need_crypt
    bus_start
    plogin 'e:login: ' 's:alice\n' 'e:Password: ' 's:nope\n' 'e:Login incorrect' 'e:login: ' 's:alice\n' \
        'e:Password: ' 's:Alice-pw1\n' 'e:SESSION -sh uid=1000' x -- -h 192.0.2.7 -P 2222
    has "STATUS 0"
    run cat "$NS/calls"
    [ "$output" = $'push ip=192.0.2.7(string) port=2222(string)\nunblock ip=192.0.2.7(string) port=2222(string)' ]
    syslog_has 'Invalid password for `alice`  on `pts/'
    syslog_has 'from `192.0.2.7`'
}

@test "the bus: IPv4-mapped IPv6 gives the IPv4 part, IPv6 stays whole, no -P sends nothing" {
    bus_start
    plogin 'e:SESSION' x -- -h ::ffff:192.0.2.8 -P 40000 -f erin
    plogin 'e:SESSION' x -- -h 2001:db8::1 -P 40001 -f erin
    # A name is reported as it is, cut to the size of an IPv6 address text.
    local long=h23456789a123456789b123456789c123456789d123456789e
    plogin 'e:SESSION' x -- -h "$long" -P 40002 -f erin
    plogin 'e:SESSION' x -- -h 192.0.2.9 -f erin
    plogin 'e:Login incorrect' 'e:login: ' 's:\x04' x -- -h 192.0.2.10 dave
    run cat "$NS/calls"
    [ "$output" = "unblock ip=192.0.2.8(string) port=40000(string)
unblock ip=2001:db8::1(string) port=40001(string)
unblock ip=${long:0:45}(string) port=40002(string)" ]
}

@test "the bus: no daemon, or a daemon without ip_block, is logged and the login goes on" {
    plogin 'e:Login incorrect' 'e:login: ' 's:erin\n' 'e:SESSION -sh uid=1004' x -- -h 192.0.2.11 -P 1 dave
    has "STATUS 0"
    [ "$(grep -c 'login\[[0-9]*\]: Failed to connect to ubus' "$NS/syslog")" = 2 ]
    bus_start noobject
    plogin 'e:Login incorrect' 'e:login: ' 's:erin\n' 'e:SESSION -sh uid=1004' x -- -h 192.0.2.12 -P 1 dave
    has "STATUS 0"
    [ "$(grep -c "login\[[0-9]*\]: Failed to find 'ip_block' object" "$NS/syslog")" = 2 ]
}

@test "login --help shows the usage" {
    ob login --help
    expect_status 0
    expect_err_has "Usage: login [-p] [-h HOST] [[-f] USER]"
}

@test "the vendor event-log library gets the entries when it is there" {
    need_crypt
    mkdir -p "$NS/vendor"
    cc -shared -fPIC -o "$NS/vendor/liborv_logger.so" "$OB_SRC/tests/admin/vendor_logger.c"
    LOGIN_ENV="LD_LIBRARY_PATH=$NS/vendor OB_EVENT_LOG=$NS/events" plogin 'e:login: ' 's:alice\n' 'e:Password: ' \
        's:bad\n' 'e:Login incorrect' 'e:login: ' 's:root\n' 'e:Password: ' 's:Root-pw1\n' 'e:SESSION -sh uid=0' x -- -h 192.0.2.30
    has "STATUS 0"
    run cat "$NS/events"
    [[ "$output" =~ ^'Login|152|1|Invalid password for `alice`  on `pts/'[0-9]+'` from `192.0.2.30`'$'\n''Login|152|1|Root login on `pts/'[0-9]+'` from `192.0.2.30`'$ ]] || { echo "$output" >&2; return 1; }
    ! grep -q 'Invalid password\|Root login' "$NS/syslog"
}

@test "without the bus library the report is skipped with its message" {
    bus_start
    # Hide the libraries from the namespace; the daemon has them loaded.
    in_ns mount -t tmpfs -o size=64k obnolib "$OB_BIN/../third_party/lib"
    plogin 'e:Login incorrect' 'e:login: ' 's:erin\n' 'e:SESSION -sh uid=1004' x -- -h 192.0.2.40 -P 7 dave
    has "STATUS 0"
    [ "$(grep -c 'Failed to connect to ubus' "$NS/syslog")" = 2 ]
    [ "$(cat "$NS/calls")" = "" ]
}

@test "the executable needs no platform library to start" {
    under_emulation && skip "ldd cannot list the libraries of an emulated executable"
    [ "${OB_SANITIZE:-0}" = 1 ] && skip "the sanitizer build links what the sanitizers need"
    run ldd "$OMNIBIN"
    [ "$status" = 0 ]
    ! grep -E 'ubus|ubox|uci|crypt|orv' <<<"$output"
}
