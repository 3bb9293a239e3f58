#!/usr/bin/env bats
# nslookup against dnsmasq serving a fixture hosts file inside a network
# namespace of this test; a silent server, a refusing port and a server
# sending malformed replies (small python fixtures in the same namespace).
# /etc/resolv.conf is replaced only inside a private mount namespace.

load ../lib/helper
load netprobe

setup() {
    setup_workdir
    need_root
    need_prog dnsmasq dnsmasq
    NS=obns$$n${BATS_TEST_NUMBER}
    ip netns add "$NS"
    ip -n "$NS" link set lo up
    printf '10.1.2.3 host1.obtest\nfd00::5 host1.obtest\n10.1.2.4 other.obtest\n' >hosts
    bg_start ip netns exec "$NS" dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv --no-hosts \
        --addn-hosts="$T/hosts" --listen-address=127.0.0.1,::1 --bind-interfaces --port=53 --user=root \
        --pid-file="$T/dnsmasq.pid" --log-queries --log-facility="$T/dnsmasq.log" \
        --local=/obtest/ --local=/other.test/ --mx-host=obtest,mail.obtest,10 --mx-host=obtest,mx2.obtest,20 \
        --txt-record=t.obtest,"hello world" --srv-host=_sip._tcp.obtest,sip.obtest,5060,1,2 \
        --cname=alias.obtest,host1.obtest
    wait_for dnsmasq.pid
}
teardown() {
    bg_stop_all
    [ -n "${NS:-}" ] && ip netns del "$NS" 2>/dev/null || true
}

# nslookup inside the namespace, with ./resolv.conf (when present) mounted
# over /etc/resolv.conf in a private mount namespace.
nsl() {
    local outf="$BATS_TEST_TMPDIR/.out" errf="$BATS_TEST_TMPDIR/.err"
    [ -f resolv.conf ] || : >resolv.conf
    status=0
    ip netns exec "$NS" unshare -m sh -c 'mount --bind resolv.conf /etc/resolv.conf && exec "$@"' nsl \
        "$OB_BIN/nslookup" "$@" >"$outf" 2>"$errf" </dev/null || status=$?
    out=$(cat "$outf"; printf x); out=${out%x}
    err=$(cat "$errf"; printf x); err=${err%x}
}

server_block=$'Server:\t\t127.0.0.1\nAddress:\t127.0.0.1:53\n\n'

@test "nslookup: A and AAAA of a name, PTR of IPv4 and IPv6 addresses" {
    nsl host1.obtest 127.0.0.1
    expect_run 0 "$server_block"$'Name:\thost1.obtest\nAddress: 10.1.2.3\n\nName:\thost1.obtest\nAddress: fd00::5\n\n' ""
    nsl 10.1.2.3 127.0.0.1
    expect_run 0 "$server_block"$'3.2.1.10.in-addr.arpa\tname = host1.obtest\n\n'
    nsl fd00::5 127.0.0.1
    expect_run 0 "$server_block"$'5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.d.f.ip6.arpa\tname = host1.obtest\n\n'
    nsl -debug -type=a host1.obtest 127.0.0.1
    expect_status 0
    [[ "$out" =~ ^"$server_block"'Query #0 completed in '[0-9]+$'ms:\nauthoritative answer:\nName:\thost1.obtest\nAddress: 10.1.2.3\n\n'$ ]]
    # a server given by its IPv6 address, and a server with a port
    nsl -type=a host1.obtest ::1
    expect_run 0 $'Server:\t\t::1\nAddress:\t[::1]:53\n\nName:\thost1.obtest\nAddress: 10.1.2.3\n\n'
    nsl -type=a host1.obtest '[::1]:53'
    expect_run 0 $'Server:\t\t[::1]:53\nAddress:\t[::1]:53\n\nName:\thost1.obtest\nAddress: 10.1.2.3\n\n'
    # A mapped IPv4 address asks for the IPv4 reverse name
    nsl ::ffff:10.1.2.4 127.0.0.1
    expect_run 0 "$server_block"$'4.2.1.10.in-addr.arpa\tname = other.obtest\n\n'
}

@test "nslookup: query types MX, TXT, SRV, CNAME; an unknown name is NXDOMAIN" {
    nsl -type=mx obtest 127.0.0.1
    expect_status 0
    [[ "$out" == *$'obtest\tmail exchanger = 10 mail.obtest\n'* ]]
    [[ "$out" == *$'obtest\tmail exchanger = 20 mx2.obtest\n'* ]]
    # settings may be abbreviated: -q is -querytype
    nsl -q=TXT t.obtest 127.0.0.1
    expect_run 0 "$server_block"$'t.obtest\ttext = "hello world"\n\n'
    nsl -ty=srv _sip._tcp.obtest 127.0.0.1
    expect_run 0 "$server_block"$'_sip._tcp.obtest\tservice = 1 2 5060 sip.obtest\n\n'
    nsl -type=cname -type=a alias.obtest 127.0.0.1
    expect_status 0
    [[ "$out" == "$server_block"*$'alias.obtest\tcanonical name = host1.obtest\n'* ]]
    [[ "$out" == *$'alias.obtest\tcanonical name = host1.obtest\nName:\thost1.obtest\nAddress: 10.1.2.3\n'* ]]
    nsl nosuch.obtest 127.0.0.1
    expect_run 1 "$server_block"$'** server can\'t find nosuch.obtest: NXDOMAIN\n\n** server can\'t find nosuch.obtest: NXDOMAIN\n\n'
    nsl -type=bogus x 127.0.0.1
    expect_run 1 "" $'nslookup: invalid query type "bogus"\n'
}

@test "nslookup: search domains and name servers from resolv.conf" {
    printf 'nameserver 127.0.0.1\nsearch obtest other.test\ndomain ignored.test\n' >resolv.conf
    nsl host1
    expect_status 1
    [[ "$out" == "$server_block"$'Name:\thost1.obtest\nAddress: 10.1.2.3\n\n'* ]]
    [[ "$out" == *$'** server can\'t find host1.other.test: NXDOMAIN\n'* ]]
    grep -q 'query\[A\] host1.obtest ' dnsmasq.log
    grep -q 'query\[AAAA\] host1.other.test ' dnsmasq.log
    ! grep -q 'query\[A*\] host1 ' dnsmasq.log
    # a name with a dot is asked as it is
    nsl other.obtest
    expect_run 0 "$server_block"$'Name:\tother.obtest\nAddress: 10.1.2.4\n\nNon-authoritative answer:\n\n'
    # "search ." means no search domain
    printf 'nameserver 127.0.0.1\nsearch .\n' >resolv.conf
    nsl -type=a host1
    grep -q 'query\[A\] host1 ' dnsmasq.log
}

@test "nslookup: a silent server, then the next one; no server at all" {
    bg_start ip netns exec "$NS" python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.3", 53))
open("silent.ready", "w").write("1")
time.sleep(60)'
    wait_for silent.ready
    printf 'nameserver 127.0.0.3\nnameserver 127.0.0.1\n' >resolv.conf
    start=$(date +%s)
    nsl -timeout=1 -retry=2 host1.obtest
    expect_status 0
    [ $(($(date +%s) - start)) -le 4 ]
    [[ "$out" == "$server_block"$'Name:\thost1.obtest\n'* ]]
    printf 'nameserver 127.0.0.3\n' >resolv.conf
    nsl -t=1 host1.obtest
    expect_run 1 $';; connection timed out; no servers could be reached\n\n' ""
    # Nobody on the port: the refusals are reported, the run still ends in time
    nsl -type=a -timeout=1 -retry=1 host1.obtest 127.0.0.9
    expect_run 1 $';; connection timed out; no servers could be reached\n\n' $'nslookup: read: Connection refused\n'
    # with two queries the refusal may already meet the second write
    nsl -timeout=1 host1.obtest 127.0.0.9
    expect_status 1
    [[ "$err" == *"nslookup: "*"Connection refused"* ]]
    nsl host1.obtest nosuch.invalid.
    expect_run 1 "" "nslookup: bad address 'nosuch.invalid.'"$'\n'
}

@test "nslookup: malformed replies give the parse error, SERVFAIL is asked again" {
    bg_start ip netns exec "$NS" python3 -c '
import socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.4", 53))
open("bad.ready", "w").write("1")
servfails = 0
while True:
    q, a = s.recvfrom(512)
    qid, qname = q[:2], q[12:q.index(b"\0", 12) + 5]
    name = q[13:q.index(b"\0", 12)].split(b"\x03")[0]
    head = lambda an, rc=0: qid + struct.pack(">HHHHH", 0x8180 | rc, 1, an, 0, 0) + qname
    if name.startswith(b"loop"):     # an answer whose name points at itself
        pos = len(head(1))
        r = head(1) + struct.pack(">H", 0xC000 | pos) + struct.pack(">HHIH", 1, 1, 60, 4) + b"\1\2\3\4"
    elif name.startswith(b"count"):  # more answers announced than sent
        r = head(9) + b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + b"\1\2\3\4"
    elif name.startswith(b"long"):   # a name of more than 255 bytes
        r = head(1) + (b"\x3f" + b"a" * 63) * 5 + b"\0" + struct.pack(">HHIH", 1, 1, 60, 4) + b"\1\2\3\4"
    elif name.startswith(b"short"):  # an A record with 3 bytes of data
        r = head(1) + b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 3) + b"\1\2\3"
    elif name.startswith(b"servfail"):
        servfails += 1
        open("servfails", "w").write(str(servfails))
        r = head(0, 2) if servfails < 3 else head(1) + b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + b"\1\2\3\4"
    else:
        r = b"\0"
    s.sendto(r, a)'
    wait_for bad.ready
    for n in loop long short; do
        nsl -type=a $n.x 127.0.0.4
        expect_run 1 $'Server:\t\t127.0.0.4\nAddress:\t127.0.0.4:53\n\nNon-authoritative answer:\n*** Can\'t find '$n$'.x: Parse error\n\n'
    done
    # the records before the fault are shown
    nsl -type=a count.x 127.0.0.4
    expect_run 1 $'Server:\t\t127.0.0.4\nAddress:\t127.0.0.4:53\n\nNon-authoritative answer:\nName:\tcount.x\nAddress: 1.2.3.4\n*** Can\'t find count.x: Parse error\n\n'
    nsl -type=a servfail.x 127.0.0.4
    expect_run 0 $'Server:\t\t127.0.0.4\nAddress:\t127.0.0.4:53\n\nNon-authoritative answer:\nName:\tservfail.x\nAddress: 1.2.3.4\n\n'
    [ "$(cat servfails)" = 3 ]
    # Replies of 1 byte match nothing: the query times out
    nsl -type=a -timeout=1 junk.x 127.0.0.4
    expect_run 1 $';; connection timed out; no servers could be reached\n\n'
}

@test "nslookup: usage errors" {
    nsl
    expect_status 1
    expect_err_has "Usage:"
    nsl a b c
    expect_status 1
    nsl -frob x
    expect_status 1
}
