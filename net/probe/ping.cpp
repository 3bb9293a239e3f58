// ping and ping6: ICMP echo requests through a raw socket, one reply line
// per answer and a summary at the end. The main loop waits for replies and
// for the next send or the end, whichever comes first; SIGINT ends the run
// with the summary.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include "core/omnibin.h"
#include "net/probe/probe.h"

namespace {

// Sends ICMP echo requests at intervals and times, counts and prints the answers. ping_run parses
// the options into the state behind ps, opens a raw socket and loops around ppoll:
// send_echo_request sets the time of the next send or of the end, and receive_one passes a packet
// to the IPv4 or IPv6 handler, which hands echo replies to account_reply. A request carries its
// send time in its data, so no table of send times is kept. The loop has no normal exit;
// print_ping_statistics ends the process from wherever the run is found to be over.
constexpr char PING_OPTS[] = "^qvAc:+s:t:+w:+W:+I:np:i:46\0=1:q--v:v--q";

enum : unsigned {
    OPT_QUIET = opt_bit(PING_OPTS, 'q'),
    OPT_VERBOSE = opt_bit(PING_OPTS, 'v'),
    OPT_ADAPTIVE = opt_bit(PING_OPTS, 'A'),
    OPT_COUNT = opt_bit(PING_OPTS, 'c'),
    OPT_SIZE = opt_bit(PING_OPTS, 's'),
    OPT_TTL = opt_bit(PING_OPTS, 't'),
    OPT_DEADLINE = opt_bit(PING_OPTS, 'w'),
    OPT_TIMEOUT = opt_bit(PING_OPTS, 'W'),
    OPT_IFACE = opt_bit(PING_OPTS, 'I'),
    OPT_NUMERIC = opt_bit(PING_OPTS, 'n'),
    OPT_PATTERN = opt_bit(PING_OPTS, 'p'),
    OPT_INTERVAL = opt_bit(PING_OPTS, 'i'),
    OPT_IPV4 = opt_bit(PING_OPTS, '4'),
    OPT_IPV6 = opt_bit(PING_OPTS, '6'),
};

struct PingState {
    unsigned datalen;
    unsigned count;
    int ttl;
    uint64_t deadline_us;
    unsigned timeout_s;
    uint64_t interval_us;
    unsigned char pattern;
    unsigned opts;
    const char* host;
    HostAddress* dest;
    HostAddress* source;
    unsigned ifindex;
    uint16_t ident;  // network order
    unsigned long transmitted, received, duplicates;
    uint32_t tmin, tmax;
    uint64_t tsum;
    bool timed;
    uint64_t next_send_us;  // 0: no further send planned
    uint64_t finish_us;     // 0: no end planned
    // One bit per sequence number modulo 1024, to tell duplicates: 1030 uses the slot of 6, which
    // is byte 0, bit 6.
    unsigned char seen[1024 / 8];
    std::vector<unsigned char> out, in;
};
PingState* ps;
volatile sig_atomic_t interrupted;

// Just sets the flag, since printing from a handler is not async-signal-safe; the main loop prints
// the summary.
void on_sigint(int) { interrupted = 1; }

const char* icmp_type_name(int type) {
    static const char* const names[] = {
        "Echo Reply", nullptr, nullptr, "Destination Unreachable", "Source Quench", "Redirect (change route)",
        nullptr, nullptr, "Echo Request", nullptr, nullptr, "Time Exceeded", "Parameter Problem",
        "Timestamp Request", "Timestamp Reply", "Information Request", "Information Reply",
        "Address Mask Request", "Address Mask Reply",
    };
    if (type >= 0 && type < 19 && names[type]) return names[type];
    return "unknown ICMP type";
}

const char* icmp6_type_name(int type) {
    switch (type) {
    case ICMP6_DST_UNREACH: return "Destination Unreachable";
    case ICMP6_PACKET_TOO_BIG: return "Packet too big";
    case ICMP6_TIME_EXCEEDED: return "Time Exceeded";
    case ICMP6_PARAM_PROB: return "Parameter Problem";
    case 130: return "Listener Query";
    case 131: return "Listener Report";
    case 132: return "Listener Reduction";
    default: return "unknown ICMP type";
    }
}

bool is_v6() { return ps->dest->u.sa.sa_family == AF_INET6; }

// Prints the summary and exits, so callers need no return path. Loss is rounded down: 3 sent and 2
// received give 33%.
[[noreturn]] void print_ping_statistics() {
    printf("\n--- %s ping statistics ---\n%lu packets transmitted, %lu packets received, ", ps->host, ps->transmitted,
           ps->received);
    if (ps->duplicates) printf("%lu duplicates, ", ps->duplicates);
    unsigned long loss = ps->transmitted ? (ps->transmitted - ps->received) * 100 / ps->transmitted : 0;
    printf("%lu%% packet loss\n", loss);
    if (ps->timed) {
        // account_reply adds duplicates to tsum too, so the divisor counts them as well; timed is
        // set there along with one of the two counters, so it cannot be 0.
        uint32_t avg = static_cast<uint32_t>(ps->tsum / (ps->received + ps->duplicates));
        printf("round-trip min/avg/max = %u.%03u/%u.%03u/%u.%03u ms\n", ps->tmin / 1000, ps->tmin % 1000, avg / 1000,
               avg % 1000, ps->tmax / 1000, ps->tmax % 1000);
    }
    bool ok = ps->received != 0;
    // One reply is normally enough for status 0. With both a deadline and a count, the full count
    // must arrive: 4 of 5 gives status 1.
    if ((ps->opts & OPT_DEADLINE) && ps->count && ps->received < ps->count) ok = false;
    flush_stdout_and_exit(ok ? 0 : 1);
}

void send_echo_request() {
    uint64_t now = clock_mono_us();
    if (ps->deadline_us && now >= ps->deadline_us) print_ping_statistics();
    uint16_t seq = static_cast<uint16_t>(ps->transmitted);
    // The slot may still hold the mark of a request 1024 earlier; without clearing it the new
    // reply would be called a duplicate.
    ps->seen[(seq % 1024) / 8] &= static_cast<unsigned char>(~(1u << (seq % 8)));
    ps->transmitted++;

    unsigned char* p = ps->out.data();
    size_t len = ps->datalen + 8;
    memset(p + 8, ps->pattern, ps->datalen);
    p[0] = is_v6() ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    p[1] = 0;
    p[2] = p[3] = 0;
    memcpy(p + 4, &ps->ident, 2);
    uint16_t nseq = htons(seq);
    memcpy(p + 6, &nseq, 2);
    // The low 32 bits of the send time replace the first pattern bytes and come back in the reply
    // for account_reply. Host byte order will do, as the sender itself reads them; below 4 data
    // bytes there is no timing.
    if (ps->datalen >= 4) {
        uint32_t t = static_cast<uint32_t>(now);
        memcpy(p + 8, &t, 4);
    }
    // For ICMPv6 the kernel fills in the checksum, which also covers addresses from the IPv6
    // header.
    if (!is_v6()) {
        uint16_t sum = inet_checksum(p, len);
        memcpy(p + 2, &sum, 2);
    }
    ssize_t n = sendto(0, p, len, 0, &ps->dest->u.sa, ps->dest->len);
    if (n < 0) fail_errno_str("write error");
    if (static_cast<size_t>(n) != len) fail_msg("write error");

    if (ps->count && ps->transmitted >= ps->count) {
        // The last request: wait for its answer, about twice the slowest
        // round trip seen so far, or the reply timeout when nothing came.
        uint64_t wait_s = ps->received ? std::max<uint64_t>(1, ps->tmax / 524288) : ps->timeout_s;
        // Dividing microseconds by 524288, half of 2^20, gives about twice the seconds: a slowest
        // trip of 3000000 gives 5 s, and short ones are raised to 1 s.
        ps->finish_us = now + wait_s * 1000000;
        // Zero stops the sending for good; the adaptive step in receive_one checks it as well, so
        // a late reply cannot start another request.
        ps->next_send_us = 0;
    } else {
        ps->next_send_us = now + ps->interval_us;
    }
}

void account_reply(size_t icmp_len, const struct sockaddr* from, socklen_t from_len, uint16_t seq, int ttl,
                   const unsigned char* data, size_t data_len) {
    bool with_time = data_len >= 4;
    uint32_t rtt = 0;
    if (with_time) {
        uint32_t sent;
        memcpy(&sent, data, 4);
        // Unsigned subtraction stays right when the 32-bit clock wraps between send and reply:
        // 0x00000010 - 0xfffffff0 is 0x20, or 32 microseconds.
        rtt = static_cast<uint32_t>(clock_mono_us()) - sent;
        ps->tsum += rtt;
        if (rtt < ps->tmin) ps->tmin = rtt;
        if (rtt > ps->tmax) ps->tmax = rtt;
        ps->timed = true;
    }
    unsigned char& byte = ps->seen[(seq % 1024) / 8];
    unsigned char bit = static_cast<unsigned char>(1u << (seq % 8));
    bool dup = byte & bit;
    if (dup) ps->duplicates++;
    else ps->received++;
    byte |= bit;
    if (ps->opts & OPT_QUIET) return;
    char* addr = numeric_host_text(from, from_len);
    printf("%zu bytes from %s: seq=%u ttl=%d", icmp_len, addr ? addr : "?", seq, ttl);
    free(addr);
    if (with_time) printf(" time=%u.%03u ms", rtt / 1000, rtt % 1000);
    printf("%s\n", dup ? " (DUP!)" : "");
    fflush(stdout);
}

// An ICMP error is ours when the packet it quotes is one of our echo
// requests (same identifier).
bool quotes_our_request_v4(const unsigned char* icmp, size_t len) {
    if (len < 8 + 20) return false;
    const unsigned char* ip = icmp + 8;
    // The header length counts 4-byte words: 5 means 20 bytes, more means options. The 8 bytes
    // after it must be present too, since the echo type and identifier are read from there.
    size_t hl = (ip[0] & 15u) * 4;
    if (hl < 20 || len < 8 + hl + 8 || ip[9] != IPPROTO_ICMP) return false;
    const unsigned char* q = ip + hl;
    return q[0] == ICMP_ECHO && memcmp(q + 4, &ps->ident, 2) == 0;
}
// The IPv6 header is a fixed 40 bytes and its byte 6 names what follows, so a quoted request is
// recognised when ICMPv6 comes directly after it.
bool quotes_our_request_v6(const unsigned char* icmp, size_t len) {
    if (len < 8 + 40 + 8) return false;
    const unsigned char* ip6 = icmp + 8;
    const unsigned char* q = ip6 + 40;
    return ip6[6] == IPPROTO_ICMPV6 && q[0] == ICMP6_ECHO_REQUEST && memcmp(q + 4, &ps->ident, 2) == 0;
}
// The IPv4 types that quote the packet that caused them; their bytes 4 and 5 are no identifier, so
// handle_packet_v4 must sort them out before its identifier check.
bool is_v4_error(int type) { return type == 3 || type == 4 || type == 5 || type == 11 || type == 12; }

// One received packet; true for a valid echo reply.
bool handle_packet_v4(const unsigned char* pkt, size_t len, const struct sockaddr* from, socklen_t from_len) {
    if (len < ps->datalen + 8 || len < 20) return false;
    size_t hl = (pkt[0] & 15u) * 4;
    // A raw IPv4 socket delivers the IP header too, so its length has to be found and checked
    // before the ICMP part is read.
    if (hl < 20 || len < hl + 8) return false;
    const unsigned char* icmp = pkt + hl;
    size_t icmp_len = len - hl;
    int type = icmp[0];
    if (is_v4_error(type)) {
        if (quotes_our_request_v4(icmp, icmp_len)) warn_msg("warning: got ICMP %d (%s)", type, icmp_type_name(type));
        return false;
    }
    // The raw socket also gets ICMP meant for other processes, such as a second ping; the
    // identifier filters those out.
    if (memcmp(icmp + 4, &ps->ident, 2) != 0) return false;
    if (type == ICMP_ECHOREPLY) {
        uint16_t seq;
        memcpy(&seq, icmp + 6, 2);
        account_reply(icmp_len, from, from_len, ntohs(seq), pkt[8], icmp + 8, icmp_len - 8);
        return true;
    }
    // When pinging the local host our own requests arrive as well; they are ignored without a
    // warning.
    if (type != ICMP_ECHO) warn_msg("warning: got ICMP %d (%s)", type, icmp_type_name(type));
    return false;
}

// Unlike IPv4, the data starts at the ICMPv6 header, so the hop limit has to come in separately
// from receive_one.
bool handle_packet_v6(const unsigned char* icmp, size_t len, const struct sockaddr* from, socklen_t from_len, int hops) {
    if (len < 8) return false;
    int type = icmp[0];
    if (type < 128) {
        if (quotes_our_request_v6(icmp, len)) warn_msg("warning: got ICMP %d (%s)", type, icmp6_type_name(type));
        return false;
    }
    if (memcmp(icmp + 4, &ps->ident, 2) != 0) return false;
    if (type == ICMP6_ECHO_REPLY) {
        uint16_t seq;
        memcpy(&seq, icmp + 6, 2);
        account_reply(len, from, from_len, ntohs(seq), hops, icmp + 8, len - 8);
        return true;
    }
    if (type != ICMP6_ECHO_REQUEST) warn_msg("warning: got ICMP %d (%s)", type, icmp6_type_name(type));
    return false;
}

void receive_one() {
    struct sockaddr_storage from;
    struct iovec iov = {ps->in.data(), ps->in.size()};
    char control[CMSG_SPACE(sizeof(int)) * 4];
    struct msghdr mh {};
    mh.msg_name = &from;
    mh.msg_namelen = sizeof from;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    ssize_t n = recvmsg(0, &mh, MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EINTR && errno != EAGAIN) warn_errno_str("recvfrom");
        return;
    }
    bool valid;
    const auto* sa = reinterpret_cast<const struct sockaddr*>(&from);
    if (is_v6()) {
        int hops = -1;
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
            if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT && c->cmsg_len >= CMSG_LEN(sizeof(int)))
                memcpy(&hops, CMSG_DATA(c), sizeof hops);
        valid = handle_packet_v6(ps->in.data(), static_cast<size_t>(n), sa, mh.msg_namelen, hops);
    } else {
        valid = handle_packet_v4(ps->in.data(), static_cast<size_t>(n), sa, mh.msg_namelen);
    }
    // Ends the run at the last expected reply instead of waiting for finish_us; duplicates do not
    // count towards it.
    if (ps->count && ps->received >= ps->count) print_ping_statistics();
    // In adaptive mode a valid reply makes the next request due at once. A zero next_send_us is
    // left alone, since the last request has gone out.
    if (valid && (ps->opts & OPT_ADAPTIVE) && ps->next_send_us) ps->next_send_us = clock_mono_us();
}

// Opens the raw socket as descriptor 0, the number that sendto, recvmsg and ppoll use. The
// destination, source, interface, TTL and data size must be set before.
void open_socket() {
    int fam = ps->dest->u.sa.sa_family;
    int fd = socket(fam, SOCK_RAW, fam == AF_INET6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
    if (fd < 0) {
        if (errno == EPERM || errno == EACCES) fail_msg("permission denied (are you root?)");
        fail_errno_str("can't create raw socket");
    }
    if (fd != 0) move_fd(fd, 0);
    int on = 1;
    setsockopt(0, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    int rcvbuf = static_cast<int>(2 * (ps->datalen + 3584));
    setsockopt(0, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (ps->ifindex) {
        char name[IF_NAMESIZE];
        if_indextoname(ps->ifindex, name);
        if (setsockopt(0, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(strlen(name) + 1)) < 0)
            fail_errno("setsockopt(%s)", "SO_BINDTODEVICE");
    }
    if (fam == AF_INET) {
        if (ps->source) {
            bind_or_fail(0, &ps->source->u.sa, ps->source->len);
            const auto* sin = reinterpret_cast<const struct sockaddr_in*>(&ps->source->u.ss);
            if (setsockopt(0, IPPROTO_IP, IP_MULTICAST_IF, &sin->sin_addr, sizeof sin->sin_addr) < 0)
                fail_errno_str("can't set multicast source interface");
        }
        if (ps->opts & OPT_TTL) {
            setsockopt(0, IPPROTO_IP, IP_TTL, &ps->ttl, sizeof ps->ttl);
            setsockopt(0, IPPROTO_IP, IP_MULTICAST_TTL, &ps->ttl, sizeof ps->ttl);
        }
    } else {
        if (ps->source) bind_or_fail(0, &ps->source->u.sa, ps->source->len);
        struct icmp6_filter filter;
        // Without the verbose option the kernel passes echo replies alone, so the ICMPv6 warnings
        // in handle_packet_v6 can appear just with it.
        if (ps->opts & OPT_VERBOSE) {
            ICMP6_FILTER_SETPASSALL(&filter);
        } else {
            ICMP6_FILTER_SETBLOCKALL(&filter);
            ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
        }
        if (setsockopt(0, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) < 0)
            fail_errno("setsockopt(%s)", "ICMP6_FILTER");
        setsockopt(0, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
    }
}

int ping_run(char** argv, bool force_v6) {
    PingState state{};
    ps = &state;
    interrupted = 0;
    const char *size_text = nullptr, *iface = nullptr, *pattern = nullptr, *interval = nullptr;
    int count = 0, ttl = 0, deadline = 0, timeout = 10;
    ps->opts = opt_parse(argv, PING_OPTS, &count, &size_text, &ttl, &deadline,
                         &timeout, &iface, &pattern, &interval);
    ps->host = argv[optind];
    ps->datalen = size_text ? parse_dec_range(size_text, 0, 65535) : 56;
    ps->count = static_cast<unsigned>(count);
    ps->ttl = ttl;
    ps->timeout_s = static_cast<unsigned>(timeout);
    ps->interval_us = 1000000;
    if (interval) ps->interval_us = uint64_t{parse_u32(interval, 10, 0, 2147, time_suffixes)} * 1000000;
    if (pattern) ps->pattern = static_cast<unsigned char>(parse_u32(pattern, 16, 0, 255, nullptr));
    if (deadline > 2147) parse_dec_range(uint_text(static_cast<unsigned>(deadline)), 0, 2147);
    ps->tmin = UINT32_MAX;

    int family = force_v6 || (ps->opts & OPT_IPV6) ? AF_INET6 : (ps->opts & OPT_IPV4) ? AF_INET : AF_UNSPEC;
    ps->dest = resolve_host(ps->host, 0, family, RESOLVE_FATAL);
    int fam = ps->dest->u.sa.sa_family;
    if (fam != AF_INET && fam != AF_INET6) fail_msg("bad address '%s'", ps->host);
    if (iface) {
        // The argument may be an interface name or a source address: index 0 means no such
        // interface, and the text is then resolved as an address. For IPv6 the index becomes the
        // scope, which link-local destinations need.
        ps->ifindex = if_nametoindex(iface);
        if (ps->ifindex) {
            if (fam == AF_INET6) reinterpret_cast<struct sockaddr_in6*>(&ps->dest->u.ss)->sin6_scope_id = ps->ifindex;
        } else {
            ps->source = resolve_host(iface, 0, AF_UNSPEC, RESOLVE_FATAL);
            if (ps->source->u.sa.sa_family != fam) {
                free(ps->source);
                ps->source = nullptr;
            }
        }
    }
    char* addr = numeric_host_text(&ps->dest->u.sa, ps->dest->len);
    printf("PING %s (%s)", ps->host, addr ? addr : "?");
    free(addr);
    if (ps->source) {
        char* src = numeric_host_text(&ps->source->u.sa, ps->source->len);
        printf(" from %s", src ? src : "?");
        free(src);
    }
    printf(": %u data bytes\n", ps->datalen);
    fflush(stdout);

    open_socket();
    // Keeps the low 16 bits of the process id: 70000 becomes 4464. Stored in network order so that
    // it can be copied into and compared with packets as raw bytes.
    ps->ident = htons(static_cast<uint16_t>(getpid()));
    ps->out.resize(ps->datalen + 8);
    // Leaves 128 bytes beyond the data and ICMP header, enough for the longest IPv4 header of 60.
    ps->in.resize(ps->datalen + 136);

    // SIGINT is taken only while waiting, so it never lands mid-output.
    sigset_t block, wait_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    // SIGINT stays blocked outside ppoll, which swaps in wait_mask atomically. Otherwise a signal
    // between the test of interrupted and the wait would be noticed only after the wait.
    sigprocmask(SIG_BLOCK, &block, &wait_mask);
    sigdelset(&wait_mask, SIGINT);
    struct sigaction sa {};
    sa.sa_handler = on_sigint;
    sigaction(SIGINT, &sa, nullptr);

    uint64_t start = clock_mono_us();
    if (deadline) ps->deadline_us = start + uint64_t(deadline) * 1000000;
    send_echo_request();
    for (;;) {
        if (interrupted) print_ping_statistics();
        uint64_t now = clock_mono_us();
        if (ps->deadline_us && now >= ps->deadline_us) print_ping_statistics();
        if (ps->finish_us && now >= ps->finish_us) print_ping_statistics();
        if (ps->next_send_us && now >= ps->next_send_us) {
            send_echo_request();
            continue;
        }
        // Picks the earliest planned time, skipping zeros. The checks above have handled those
        // already due at now, so wake is later than now and the subtraction below cannot wrap.
        uint64_t wake = UINT64_MAX;
        for (uint64_t t : {ps->next_send_us, ps->finish_us, ps->deadline_us})
            if (t && t < wake) wake = t;
        struct timespec ts;
        uint64_t wait = wake - now;
        ts.tv_sec = static_cast<time_t>(wait / 1000000);
        ts.tv_nsec = static_cast<long>(wait % 1000000) * 1000;
        struct pollfd p = {0, POLLIN, 0};
        int r = ppoll(&p, 1, wake == UINT64_MAX ? nullptr : &ts, &wait_mask);
        // A timeout or a signal needs no handling here: the next pass checks the flag and the
        // clocks.
        if (r > 0) receive_one();
    }
}

}  // namespace

int ping_main(int, char** argv) { return ping_run(argv, false); }
int ping6_main(int, char** argv) { return ping_run(argv, true); }
