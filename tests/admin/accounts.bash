# Shared part of the login, passwd and account suites: a private mount
# namespace per test with the test's own /etc/passwd, /etc/shadow,
# /etc/group, /etc/config, /home, /dev/log and bus socket folder (see
# accounts_ns.sh), the platform tools built from third_party (ubusd, uci)
# and the fixture users.
#
#   ns_fixture           write the default fixture into $NS/etc and $NS/home
#   ns_start [SIZE]      make the namespace (tmpfs of SIZE under /etc)
#   in_ns CMD...         run a command inside it
#   nob APPLET ARGS...   like ob, inside it
#   uci_set KEY=VALUE    set a configuration value through the real uci
#   bus_start [object]   start ubusd (and the ip_block service) inside it
#   ns_stop              end everything the test started (teardown)

load ../lib/helper

NS_PIDS=()

third_party() {
    local tp="$OB_BIN/../third_party"
    if [ -x "$tp/host/bin/ubusd" ]; then echo "$tp/host"; else echo "$tp"; fi
}

need_ns() {
    need_root
    command -v unshare >/dev/null && command -v nsenter >/dev/null || skip "needs unshare and nsenter (util-linux)"
}

# hash ALG PASSWORD: the platform crypt's hash with a fixed salt.
hash_of() {
    python3 -W ignore -c 'import crypt, sys
salts = {"des": "Xy", "md5": "$1$saltsalt", "sha256": "$5$saltsaltsaltsalt", "sha512": "$6$saltsaltsaltsalt"}
print(crypt.crypt(sys.argv[2], salts[sys.argv[1]]))' "$1" "$2"
}

# check_hash PASSWORD HASH: true when HASH is a hash of PASSWORD.
check_hash() {
    python3 -W ignore -c 'import crypt, sys
sys.exit(0 if crypt.crypt(sys.argv[1], sys.argv[2]) == sys.argv[2] else 1)' "$1" "$2"
}

ns_fixture() {
    NS="$BATS_TEST_TMPDIR/ns"
    mkdir -p "$NS/etc/config" "$NS/home" "$NS/fs" "$NS/ubus" "$NS/acl"
    local root_h alice_h bob_h carol_h dave_h gina_h
    root_h=$(hash_of sha512 'Root-pw1')
    alice_h=$(hash_of sha512 'Alice-pw1')
    bob_h=$(hash_of md5 'Bob-pw1')
    carol_h=$(hash_of sha512 'Carol-pw1')
    dave_h=$(hash_of sha256 'Dave-pw1')
    gina_h=$(hash_of sha512 'Gina-pw1')
    cat >"$NS/etc/passwd" <<EOF2
root:x:0:0:root:/home/root:/bin/sh
alice:x:1000:1000:Alice:/home/alice:/bin/sh
bob:$bob_h:1001:1001:Bob:/home/bob:/bin/sh
carol:x:1002:1002:Carol:/home/carol:/bin/sh
dave:!$dave_h:1003:1003:Dave:/home/dave:/bin/sh
erin:x:1004:1004:Erin:/home/erin:/bin/sh
frank::1005:1005:Frank:/home/frank:/bin/sh
gina:*:1006:1006:Gina:/home/gina:/bin/sh
nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin
EOF2
    cat >"$NS/etc/shadow" <<EOF2
root:$root_h:19000:0:99999:7:::
alice:$alice_h:19001:1:90:7:30:20500:
carol:!$carol_h:19002:0:99999:7:::
erin::19003:0:99999:7:::
gina:$gina_h:19004::::::
nobody:*:19005:0:99999:7:::
EOF2
    chmod 0640 "$NS/etc/shadow"
    cat >"$NS/etc/group" <<EOF2
root:x:0:
alice:x:1000:
bob:x:1001:
carol:x:1002:
dave:x:1003:
erin:x:1004:
frank:x:1005:
gina:x:1006:
nogroup:x:65534:
EOF2
    # No profile of the machine: the session's environment is login's.
    : >"$NS/etc/profile"
    printf 'Welcome to the test router\n' >"$NS/etc/motd"
    local u
    for u in root alice bob carol dave erin frank gina; do
        mkdir -p "$NS/home/$u"
        # The login shell's start-up file shows what the session got.
        printf '%s\n' 'echo "SESSION $0 uid=$(id -u) gid=$(id -g) groups=$(id -G) USER=$USER LOGNAME=$LOGNAME HOME=$HOME SHELL=$SHELL PWD=$(pwd) TERM=${TERM-unset} PATH=$PATH FOO=${FOO-unset} TTY=$(stat -c %u:%a "$(tty)")"' 'exit 0' \
            >"$NS/home/$u/.profile"
    done
    chown -R 1000:1000 "$NS/home/alice"
    chown -R 1001:1001 "$NS/home/bob"
    chown -R 1004:1004 "$NS/home/erin"
    chown -R 1005:1005 "$NS/home/frank"
    mkdir -p "$NS/etc/skel"
    printf 'skeleton\n' >"$NS/etc/skel/.skelrc"
}

ns_start() {
    rm -f "$NS/ready" "$NS/syslog.ready"
    unshare -m --propagation private bash "$OB_SRC/tests/admin/accounts_ns.sh" "$NS" "${1:-16m}" \
        >"$NS/setup.log" 2>&1 3>&- &
    NS_PID=$!
    NS_PIDS+=("$NS_PID")
    local i
    for ((i = 0; i < 200; i++)); do
        [ -e "$NS/ready" ] && { NS_PIDS+=("$(cat "$NS/syslog.pid")"); return 0; }
        kill -0 "$NS_PID" 2>/dev/null || break
        sleep 0.05
    done
    cat "$NS/setup.log" >&2
    echo "the namespace did not come up" >&2
    return 1
}

in_ns() { nsenter -t "$NS_PID" -m -- "$@"; }

nob() {
    local applet=$1
    shift
    local -a envs=()
    if [ -n "${OB_ENV:-}" ]; then read -r -a envs <<<"$OB_ENV"; fi
    run_captured in_ns env "${envs[@]}" "$OB_BIN/$applet" "$@"
}

# Configuration values through the real uci command, into the fixture's
# /etc/config (the namespace's); change files in the test's own folder.
uci_cmd() { in_ns "$(third_party)/bin/uci" -t "$NS/uci-save" "$@"; }
uci_policy() {
    in_ns sh -c "printf 'config policy\n' >/etc/config/password_policy"
    local kv
    for kv in "$@"; do uci_cmd set "password_policy.@policy[0].$kv"; done
    uci_cmd commit password_policy
}

# Waits (at most 10 s) until a file exists in the namespace.
wait_ns_file() {
    local i
    for ((i = 0; i < 200; i++)); do
        [ -e "$1" ] && return 0
        sleep 0.05
    done
    echo "never appeared: $1" >&2
    return 1
}

# bus_start [noobject]: the bus daemon on the test's socket, which the
# namespace's default socket path leads to, and the ip_block service
# (unless noobject) logging its calls to $NS/calls.
bus_start() {
    local tp
    tp=$(third_party)
    # The session child reports as the user: the bus must let it.
    local u
    for u in alice bob erin frank; do
        printf '{"user": "%s", "access": {"ip_block": {"methods": ["unblock"]}}}\n' "$u" >"$NS/acl/$u.json"
    done
    chmod 0644 "$NS"/acl/*.json
    # Started directly (not through a function) so that $! is the daemon
    # itself; fd 3 is closed so bats does not wait for it.
    nsenter -t "$NS_PID" -m -- "$tp/bin/ubusd" -s "$NS/ubus/ubus.sock" -A "$NS/acl" >"$NS/ubusd.log" 2>&1 3>&- &
    NS_PIDS+=("$!")
    wait_ns_file "$NS/ubus/ubus.sock"
    [ "${1:-}" = noobject ] && return 0
    [ -x "$BATS_FILE_TMPDIR/ip_block_service" ] ||
        cc -o "$BATS_FILE_TMPDIR/ip_block_service" "$OB_SRC/tests/admin/ip_block_service.c" \
            -I"$tp/include" -L"$tp/lib" -lubus -lubox -Wl,-rpath,"$tp/lib"
    : >"$NS/calls"
    nsenter -t "$NS_PID" -m -- "$BATS_FILE_TMPDIR/ip_block_service" "$NS/ubus/ubus.sock" "$NS/calls" \
        "$NS/service.ready" >"$NS/service.log" 2>&1 3>&- &
    NS_PIDS+=("$!")
    wait_ns_file "$NS/service.ready"
}

ns_stop() {
    local p
    for p in "${NS_PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${NS_PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    NS_PIDS=()
}

setup() {
    setup_workdir
    need_ns
    ns_fixture
    ns_start
}

teardown() { ns_stop; }
