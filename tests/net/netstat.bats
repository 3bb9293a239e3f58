#!/usr/bin/env bats
# netstat over the sockets of a namespace made for each test: a Python
# helper holds listening, connected and UNIX sockets while netstat runs.

load ip_helper

# Starts the socket holder; it writes "ready" and lives until "stop" exists
# (at most 60 seconds).
start_sockets() {
    cat >holder.py <<'PY'
import os, socket, sys, time
d = sys.argv[1]
tl = socket.socket(); tl.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
tl.bind(("127.0.0.1", 4711)); tl.listen(5)
c = socket.create_connection(("127.0.0.1", 4711)); s, _ = tl.accept()
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("0.0.0.0", 4712))
t6 = socket.socket(socket.AF_INET6); t6.bind(("::1", 4713)); t6.listen(1)
ul = socket.socket(socket.AF_UNIX); ul.bind(d + "/ctl\tsock"); ul.listen(1)
un = socket.socket(socket.AF_UNIX); un.bind(d + "/a\nb"); un.listen(1)
open(d + "/ready.tmp", "w").write(str(os.getpid()))
os.rename(d + "/ready.tmp", d + "/ready")
end = time.time() + 60
while time.time() < end and not os.path.exists(d + "/stop"):
    time.sleep(0.05)
PY
    nsx python3 holder.py "$T" &
    HOLDER=$!
    local i
    for i in $(seq 1 200); do [ -e ready ] && { PYPID=$(cat ready); return 0; }; sleep 0.05; done
    echo "socket holder did not start" >&2
    return 1
}

teardown() {
    touch "$T/stop" 2>/dev/null
    [ -n "${PYPID:-}" ] && kill "$PYPID" 2>/dev/null
    [ -n "${HOLDER:-}" ] && { kill "$HOLDER" 2>/dev/null; wait "$HOLDER" 2>/dev/null; }
    [ -n "${NS:-}" ] && ip netns del "$NS" 2>/dev/null
    return 0
}

@test "netstat -lnt, -lnu, -ant: listening and connected Internet sockets" {
    skip_emulated "$EMU_PROC"
    need_peer python3 python3
    start_sockets
    nob netstat -lnt
    expect_run 0 "Active Internet connections (only servers)
Proto Recv-Q Send-Q Local Address           Foreign Address         State       
tcp        0      0 127.0.0.1:4711          0.0.0.0:*               LISTEN      
tcp        0      0 ::1:4713                :::*                    LISTEN      
"
    nob netstat -lnu
    expect_run 0 "Active Internet connections (only servers)
Proto Recv-Q Send-Q Local Address           Foreign Address         State       
udp        0      0 0.0.0.0:4712            0.0.0.0:*                           
"
    nob netstat -nt
    expect_status 0
    expect_out_has "Active Internet connections (w/o servers)"
    expect_out_has "tcp        0      0 127.0.0.1:4711          127.0.0.1:"
    [[ "$out" != *"LISTEN"* ]]
    [ "$(grep -c ESTABLISHED <<<"$out")" -eq 2 ]
    nob netstat -ant
    expect_status 0
    expect_out_has "(servers and established)"
    [ "$(grep -c ESTABLISHED <<<"$out")" -eq 2 ] && [ "$(grep -c LISTEN <<<"$out")" -eq 2 ]
    nob netstat -lntW
    expect_status 0
    expect_out_has "tcp        0      0 127.0.0.1:4711                                      0.0.0.0:*                                           LISTEN      "
    # ports by service name without -n: 4711 has none, so it stays a number
    nob netstat -lt
    expect_out_has ":4711 "
}

@test "netstat: default shows established only; -x and -p" {
    skip_emulated "$EMU_PROC"
    need_peer python3 python3
    start_sockets
    nob netstat
    expect_status 0
    expect_out_has $'Active Internet connections (w/o servers)\nProto Recv-Q Send-Q Local Address           Foreign Address         State       \n'
    expect_out_has $'Active UNIX domain sockets (w/o servers)\nProto RefCnt Flags       Type       State         I-Node Path\n'
    [[ "$out" != *"LISTEN"* && "$out" != *"/ctl"* ]]
    nob netstat -lx
    expect_status 0
    expect_out_has $'Active UNIX domain sockets (only servers)\nProto RefCnt Flags       Type       State         I-Node Path\n'
    [[ "$out" =~ unix\ \ 2\ \ \ \ \ \ \[\ ACC\ \]\ \ \ \ \ STREAM\ \ \ \ \ LISTENING\ \ \ \ \ +[0-9]+\ $T/ctl\^Isock$'\n' ]] || { _show "control character in path"; false; }
    expect_out_has "$T/a^Jb"$'\n'
    nob netstat -lntp
    expect_status 0
    expect_out_has "Proto Recv-Q Send-Q Local Address           Foreign Address         State       PID/Program name    "
    expect_out_has "tcp        0      0 127.0.0.1:4711          0.0.0.0:*               LISTEN      $PYPID/python3"
    nob netstat -lxp
    expect_status 0
    expect_out_has "I-Node PID/Program name    Path"
    [[ "$out" == *"$PYPID/python3"*"$T/ctl^Isock"* ]]
}

@test "netstat -r: the routing table with MSS or Metric columns" {
    ns_quiet_up
    nsx ip addr add 10.0.0.1/24 dev v0
    nsx ip route add default via 10.0.0.254
    nob netstat -rn
    expect_run 0 "Kernel IP routing table
Destination     Gateway         Genmask         Flags   MSS Window  irtt Iface
0.0.0.0         10.0.0.254      0.0.0.0         UG        0 0          0 v0
10.0.0.0        0.0.0.0         255.255.255.0   U         0 0          0 v0
"
    nob netstat -rne
    expect_run 0 "Kernel IP routing table
Destination     Gateway         Genmask         Flags Metric Ref    Use Iface
0.0.0.0         10.0.0.254      0.0.0.0         UG    0      0        0 v0
10.0.0.0        0.0.0.0         255.255.255.0   U     0      0        0 v0
"
    nob netstat -r
    expect_out_has $'default         10.0.0.254      0.0.0.0         UG        0 0          0 v0\n'
    nob netstat -q
    expect_status 1
    expect_err_has "Usage: netstat [-ral] [-tuwx] [-enWp]"
}
