# Fixture of the DHCP client suites: two network namespaces made here and
# joined by a veth pair, the servers (dnsmasq, ISC dhcpd) in one, qdhcpc in
# the other, and an event script that records each event's argument and
# environment. Every name carries this suite's process id; every wait is a
# bounded poll; only processes started here are stopped.
#
#   dhcp_setup / dhcp_teardown      namespaces, veth and script / undo it all
#   dnsmasq_start ARGS...           dnsmasq on 10.77.0.1, log $T/dnsmasq.log
#   dhcpd_start CONFIG [LEASES]     ISC dhcpd with that configuration (and lease
#                                   database), log $T/dhcpd.log
#   server_stop                     stops the server started last
#   client_start ARGS...            qdhcpc in the background ($CLIENT_PID)
#   client_run ARGS...              qdhcpc in the foreground: $status, $out, $err
#   wait_until SECS CMD...          polls CMD until it succeeds
#   wait_event NAME [COUNT] [SECS]  until NAME was recorded COUNT times
#   event_env K                     the K-th event's environment without PATH/PWD
#   env_value K NAME                one variable of the K-th event
#   event_gap J K                   seconds from the J-th event to the K-th

DH_ID=$$
DH_SERVER_NS=obdh${DH_ID}s
DH_CLIENT_NS=obdh${DH_ID}c
DH_SERVER_IF=obdh${DH_ID}vs
DH_CLIENT_IF=obdh${DH_ID}vc
DH_PATH=/usr/sbin:/usr/bin:/sbin:/bin

dhcp_need_tools() {
    need_root
    local missing=""
    command -v dnsmasq >/dev/null 2>&1 || missing="$missing dnsmasq"
    command -v dhcpd >/dev/null 2>&1 || missing="$missing isc-dhcp-server"
    if [ -n "$missing" ]; then
        [ -n "${CI:-}" ] && { echo "missing packages:$missing" >&2; return 1; }
        skip "missing packages:$missing"
    fi
}

# The iproute2 tool, never an applet of the build under test.
DH_IPCMD=$(for p in /usr/sbin/ip /sbin/ip /usr/bin/ip /bin/ip; do [ -x "$p" ] && { echo "$p"; break; }; done)
dh_ip() { "${DH_IPCMD:-ip}" "$@"; }

dhcp_setup() {
    dhcp_need_tools
    DH_PIDS=()
    dh_ip netns add "$DH_SERVER_NS"
    dh_ip netns add "$DH_CLIENT_NS"
    dh_ip link add "$DH_SERVER_IF" netns "$DH_SERVER_NS" type veth peer name "$DH_CLIENT_IF" netns "$DH_CLIENT_NS"
    dh_ip -n "$DH_SERVER_NS" addr add 10.77.0.1/24 dev "$DH_SERVER_IF"
    dh_ip -n "$DH_SERVER_NS" link set lo up
    dh_ip -n "$DH_SERVER_NS" link set "$DH_SERVER_IF" up
    dh_ip -n "$DH_CLIENT_NS" link set lo up
    dh_ip -n "$DH_CLIENT_NS" link set "$DH_CLIENT_IF" up
    wait_until 10 dh_link_ready
    # Under user-mode emulation the client cannot have the kernel's packet
    # auxiliary data (qemu lacks the socket option), so it cannot tell a
    # checksum left to the hardware from a wrong one: the server side then
    # computes its checksums itself.
    if under_emulation; then dh_full_checksums "$DH_SERVER_NS" "$DH_SERVER_IF"; fi
    DH_MAC=$(dh_ip -n "$DH_CLIENT_NS" link show "$DH_CLIENT_IF" | awk '$1 == "link/ether" { print $2 }')
    local ipcmd=$DH_IPCMD
    mkdir -p "$T/ev"
    cat >"$T/event.sh" <<EOF
#!/bin/sh
# Records the event, then configures the interface as a router's script would.
n=\$((\$(cat "$T/ev/count" 2>/dev/null || echo 0) + 1))
read -r up _ </proc/uptime
echo "\$up" >"$T/ev/time.\$n"
env >"$T/ev/env.\$n"
echo "\$n" >"$T/ev/count"
echo "\$1 \$#" >>"$T/ev/events"
case "\$1" in
bound | renew)
    $ipcmd addr flush dev "\$interface"
    $ipcmd addr add "\$ip/\$mask" dev "\$interface"
    ;;
deconfig) $ipcmd addr flush dev "\$interface" ;;
esac
EOF
    chmod +x "$T/event.sh"
}

# Switches off transmit checksum offload of one interface (ETHTOOL_STXCSUM).
dh_full_checksums() {
    "$DH_IPCMD" netns exec "$1" python3 -c '
import ctypes, fcntl, socket, struct, sys
value = ctypes.create_string_buffer(struct.pack("II", 0x17, 0))
ifr = struct.pack("16sP", sys.argv[1].encode(), ctypes.addressof(value)).ljust(40, b"\0")
fcntl.ioctl(socket.socket(socket.AF_INET, socket.SOCK_DGRAM), 0x8946, ifr)' "$2"
}

dh_link_ready() {
    dh_ip -n "$DH_CLIENT_NS" link show "$DH_CLIENT_IF" | grep -q 'state UP' &&
        dh_ip -n "$DH_SERVER_NS" link show "$DH_SERVER_IF" | grep -q 'state UP'
}

# Stops one of our processes: TERM, a bounded wait, then KILL.
dh_stop_pid() {
    local pid=$1 i
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

dhcp_teardown() {
    local pid
    for pid in "${DH_PIDS[@]}"; do dh_stop_pid "$pid"; done
    # A client that detached wrote its new pid here.
    if [ -s "$T/client.pid" ]; then dh_stop_pid "$(cat "$T/client.pid")"; fi
    dh_ip netns del "$DH_CLIENT_NS" 2>/dev/null || true
    dh_ip netns del "$DH_SERVER_NS" 2>/dev/null || true
}

wait_until() {
    local secs=$1 i
    shift
    for i in $(seq $((secs * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}

dnsmasq_start() {
    : >"$T/dnsmasq.leases"
    rm -f "$T/dnsmasq.log"
    "$DH_IPCMD" netns exec "$DH_SERVER_NS" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts \
        --port=0 --no-ping --interface="$DH_SERVER_IF" --bind-interfaces --dhcp-authoritative \
        --dhcp-leasefile="$T/dnsmasq.leases" --pid-file="$T/dnsmasq.pid" --log-dhcp \
        --log-facility="$T/dnsmasq.log" "$@" </dev/null >/dev/null 2>"$T/dnsmasq.err" 3>&- &
    DH_SERVER_PID=$!
    DH_PIDS+=("$DH_SERVER_PID")
    wait_until 10 grep -q 'DHCP, sockets bound' "$T/dnsmasq.log" 2>/dev/null
}

dhcpd_start() {
    printf '%s\n' "$1" >"$T/dhcpd.conf"
    printf '%s\n' "${2:-}" >"$T/dhcpd.leases"
    "$DH_IPCMD" netns exec "$DH_SERVER_NS" dhcpd -4 -f -d -cf "$T/dhcpd.conf" -lf "$T/dhcpd.leases" \
        -pf "$T/dhcpd.pid" "$DH_SERVER_IF" </dev/null >/dev/null 2>"$T/dhcpd.log" 3>&- &
    DH_SERVER_PID=$!
    DH_PIDS+=("$DH_SERVER_PID")
    wait_until 10 grep -q '^Sending on' "$T/dhcpd.log"
}

server_stop() {
    dh_stop_pid "$DH_SERVER_PID"
    wait "$DH_SERVER_PID" 2>/dev/null || true
}

client_start() {
    "$DH_IPCMD" netns exec "$DH_CLIENT_NS" env -i PATH="$DH_PATH" "$OB_BIN/qdhcpc" -i "$DH_CLIENT_IF" -s "$T/event.sh" \
        "$@" </dev/null >"$T/client.out" 2>"$T/client.err" 3>&- &
    CLIENT_PID=$!
    DH_PIDS+=("$CLIENT_PID")
}

# Runs the client to its end within SECS (default 60); status 124 if it hangs.
client_run() {
    local secs=60
    if [ "$1" = "-w" ]; then
        secs=$2
        shift 2
    fi
    status=0
    timeout -k 2 "$secs" "$DH_IPCMD" netns exec "$DH_CLIENT_NS" env -i PATH="$DH_PATH" "$OB_BIN/qdhcpc" \
        -i "$DH_CLIENT_IF" -s "$T/event.sh" "$@" </dev/null >"$T/client.out" 2>"$T/client.err" 3>&- || status=$?
    out=$(cat "$T/client.out")
    err=$(cat "$T/client.err")
}

# Waits for the client started in the background to end; sets $status.
client_wait() {
    local secs=${1:-30}
    wait_until "$secs" dh_gone "$CLIENT_PID" || return 1
    status=0
    wait "$CLIENT_PID" || status=$?
}

dh_gone() { ! kill -0 "$1" 2>/dev/null; }

event_count() {
    local name=$1
    [ -f "$T/ev/events" ] || { echo 0; return; }
    grep -c "^$name " "$T/ev/events" || true
}

wait_event() {
    local name=$1 count=${2:-1} secs=${3:-30}
    wait_until "$secs" dh_has_events "$name" "$count" || {
        echo "no event $name x$count; events:" >&2
        cat "$T/ev/events" >&2 2>/dev/null
        echo "--- client stderr:" >&2
        cat "$T/client.err" >&2
        return 1
    }
}

dh_has_events() { [ "$(event_count "$1")" -ge "$2" ]; }

# The event names in order, one line.
events() { [ -f "$T/ev/events" ] && cut -d' ' -f1 "$T/ev/events" | tr '\n' ' ' | sed 's/ $//'; }

# Number of the last event called NAME.
last_event() { grep -n "^$1 " "$T/ev/events" | tail -1 | cut -d: -f1; }

event_env() { grep -v -e '^PATH=' -e '^PWD=' -e '^OLDPWD=' -e '^SHLVL=' -e '^_=' "$T/ev/env.$1" | sort; }

env_value() { sed -n "s/^$2=//p" "$T/ev/env.$1"; }

# The time from one event to another as the event script saw it (it stamps
# each call with the system's uptime), in seconds with one decimal.
event_gap() { awk -v a="$(cat "$T/ev/time.$1")" -v b="$(cat "$T/ev/time.$2")" 'BEGIN { printf "%.1f\n", b - a }'; }
