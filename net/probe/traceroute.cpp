// traceroute and traceroute6: UDP probes with rising hop limits; the
// routers on the way answer with ICMP time exceeded, the destination with
// port unreachable. Answers are read from a raw ICMP socket and matched to
// the probe by the packet they quote.
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>

#include "core/omnibin.h"

#ifndef SOL_RAW
// Socket level that open_sockets uses for IPV6_CHECKSUM, supplied here for system headers that do
// not define it.
#define SOL_RAW 255
#endif

namespace {

constexpr char TRACEROUTE_OPTS[] = "^FIlnrdvt:i:m:p:q:s:w:z:f:46\0-1";

// Each mask is worked out from its letter in TRACEROUTE_OPTS, so a changed option string moves the
// bits by itself; no bit number is written by hand.
enum : unsigned {
    OPT_F = opt_bit(TRACEROUTE_OPTS, 'F'),
    OPT_I = opt_bit(TRACEROUTE_OPTS, 'I'),
    OPT_L = opt_bit(TRACEROUTE_OPTS, 'l'),
    OPT_NUMERIC = opt_bit(TRACEROUTE_OPTS, 'n'),
    OPT_DONTROUTE = opt_bit(TRACEROUTE_OPTS, 'r'),
    OPT_D = opt_bit(TRACEROUTE_OPTS, 'd'),
    OPT_VERBOSE = opt_bit(TRACEROUTE_OPTS, 'v'),
    OPT_TOS = opt_bit(TRACEROUTE_OPTS, 't'),
    OPT_IFACE = opt_bit(TRACEROUTE_OPTS, 'i'),
    OPT_MAXHOPS = opt_bit(TRACEROUTE_OPTS, 'm'),
    OPT_PORT = opt_bit(TRACEROUTE_OPTS, 'p'),
    OPT_PROBES = opt_bit(TRACEROUTE_OPTS, 'q'),
    OPT_SOURCE = opt_bit(TRACEROUTE_OPTS, 's'),
    OPT_WAIT = opt_bit(TRACEROUTE_OPTS, 'w'),
    OPT_PAUSE = opt_bit(TRACEROUTE_OPTS, 'z'),
    OPT_FIRST = opt_bit(TRACEROUTE_OPTS, 'f'),
    OPT_IPV4 = opt_bit(TRACEROUTE_OPTS, '4'), OPT_IPV6 = opt_bit(TRACEROUTE_OPTS, '6'),
};

// Fixed descriptor numbers. open_sockets moves the raw ICMP socket to 3 and the UDP socket to 4,
// and the sending and receiving code uses these names instead of fields in TraceState.
enum { RCV_FD = 3, SND_FD = 4 };

// Settings and progress of one run. traceroute_run fills in the settings, open_sockets needs them
// and adds our_port, and the probe loop then changes seq, buf, last_from and last_mtu as it goes.
struct TraceState {
    HostAddress* dest;
    char* dest_text;
    unsigned port;
    unsigned first_hop, max_hops, probes;
    unsigned wait_s, pause_ms;
    unsigned packlen;
    unsigned opts;
    // The process id, carried in the payload of IPv6 probes. IPv4 probes are recognised by their
    // two UDP ports alone.
    uint32_t ident;
    // Number of the latest probe. It starts at 1 and is not reset between hops, so a late answer
    // to an earlier probe carries another number and classify_reply turns it down.
    uint32_t seq;
    uint16_t our_port;  // source port of the probes, network order
    // Holds one received packet; recvmsg cuts off what is longer. Two IPv4 headers of at most 60
    // bytes plus the ICMP and UDP headers come to 136 bytes, so what classify_reply reads fits
    // well inside.
    unsigned char buf[512];
    struct sockaddr_storage last_from;
    bool have_last;
    // Next-hop MTU from the latest matching "fragmentation needed" answer. classify_reply stores
    // it and print_verdict shows it after !F-.
    int last_mtu;
    bool v6;
};
// Points at the local state of traceroute_run, so the helpers below may be called only while that
// function is running.
TraceState* ts;

const char* icmp_name_v4(unsigned type) {
    static const char* const names[] = {
        "Echo Reply", "ICMP 1", "ICMP 2", "Dest Unreachable", "Source Quench", "Redirect", "ICMP 6",
        "ICMP 7", "Echo", "Router Advert", "Router Solicit", "Time Exceeded", "Param Problem", "Timestamp",
        "Timestamp Reply", "Info Request", "Info Reply", "Mask Request", "Mask Reply",
    };
    // The table covers types 0 to 18; the test keeps a type taken from the network from indexing
    // past its end.
    return type < 19 ? names[type] : "OUT-OF-RANGE";
}
const char* icmp_name_v6(unsigned type) {
    static const char* const low[] = {"Error", "Dest Unreachable", "Packet Too Big", "Time Exceeded", "Param Problem"};
    static const char* const high[] = {"Echo Request", "Echo Reply", "Membership Query", "Membership Report",
                                       "Membership Reduction", "Router Solicit", "Router Advert",
                                       "Neighbor Solicit", "Neighbor Advert", "Redirect"};
    // ICMPv6 numbers its errors from 0 and its informational messages from 128, hence two tables.
    // Type 135, for example, gives high[7], "Neighbor Solicit".
    if (type < 5) return low[type];
    if (type >= 128 && type <= 137) return high[type - 128];
    return "OUT-OF-RANGE";
}

// Returns heap text that the caller must free. The "?" fallback is duplicated as well, so callers
// can free the result without asking which case they got.
char* addr_text(const struct sockaddr* sa) {
    socklen_t len = sa->sa_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
    char* t = numeric_host_text(sa, len);
    return t ? t : strdup_or_fail("?");
}

// Verbose output for packets that classify_reply did not match. For IPv4 it gets the packet from
// the ICMP header on, without the IP header, so offset 0 of the dump is the ICMP type in both
// families.
void dump_unexpected_packet(const unsigned char* pkt, size_t len, const struct sockaddr* from,
                            const struct sockaddr* to, unsigned type, unsigned code) {
    char* f = addr_text(from);
    char* t = addr_text(to);
    printf("\n%zu bytes from %s to %s: icmp type %u (%s) code %u\n", len, f, t, type,
           ts->v6 ? icmp_name_v6(type) : icmp_name_v4(type), code);
    free(f);
    free(t);
    for (size_t i = 0; i < len; i++) {
        // Starts a row every 16 bytes with its offset. Only rows after the first need a newline in
        // front, which is why i chooses the format.
        if (i % 16 == 0) printf(i ? "\n%04zx:" : "%04zx:", i);
        printf(" %02x", pkt[i]);
    }
    printf("\n");
}

// What an answer says about the current probe: -2 not ours, -1 the hop
// answered (time exceeded), else the unreachable code.
int classify_reply(const unsigned char* pkt, size_t len, const struct sockaddr* from, const struct sockaddr* to) {
    // A raw IPv4 socket delivers the IP header in front of the ICMP message, while a raw ICMPv6
    // socket starts at the ICMP message itself. The two halves of this function therefore begin at
    // different offsets.
    if (!ts->v6) {
        if (len < 20) return -2;
        // The low four bits of the first byte give the header length in 32-bit words: 0x45 means 5
        // * 4 = 20 bytes, more when IP options are present.
        size_t hl = (pkt[0] & 15u) * 4;
        if (len < hl + 8) {
            if (ts->opts & OPT_VERBOSE) {
                char* f = addr_text(from);
                printf("packet too short (%zu bytes) from %s\n", len, f);
                free(f);
            }
            return -2;
        }
        const unsigned char* icmp = pkt + hl;
        size_t ilen = len - hl;
        unsigned type = icmp[0], code = icmp[1];
        if ((type == ICMP_TIME_EXCEEDED && code == ICMP_EXC_TTL) || type == ICMP_DEST_UNREACH) {
            const unsigned char* q = icmp + 8;
            // The quoted IP header follows the 8 ICMP bytes and may have options too, so its own
            // length is read. It stays 0 when nothing is quoted, which fails the test below before
            // any quoted byte is used.
            size_t qhl = ilen > 8 ? (q[0] & 15u) * 4 : 0;
            // Asks for a full quoted IP header and the first 4 bytes of UDP behind it, enough for
            // both ports. Byte 9 of the IP header is the protocol.
            if (ilen >= 8 + 20 && qhl >= 20 && ilen >= 8 + qhl + 4 && q[9] == IPPROTO_UDP) {
                const unsigned char* udp = q + qhl;
                uint16_t sport, dport;
                memcpy(&sport, udp, 2);
                memcpy(&dport, udp + 2, 2);
                // The destination port carries the probe number: with base port 33434 the first
                // probe goes to 33435. The cast cuts the sum to 16 bits just as send_probe does,
                // so both sides still agree when it passes 65535. The source port ties the answer
                // to this process's socket and is compared in network order on both sides.
                if (ntohs(dport) == static_cast<uint16_t>(ts->port + ts->seq) && sport == ts->our_port) {
                    if (type == ICMP_TIME_EXCEEDED) return -1;
                    // Bytes 6 and 7 hold the next-hop MTU, high byte first: 0x05 0xdc is 1500.
                    if (code == ICMP_FRAG_NEEDED) ts->last_mtu = icmp[6] << 8 | icmp[7];
                    return code;
                }
            }
        }
        if (ts->opts & OPT_VERBOSE) dump_unexpected_packet(icmp, ilen, from, to, type, code);
        return -2;
    }
    if (len < 8) return -2;
    unsigned type = pkt[0], code = pkt[1];
    if ((type == ICMP6_TIME_EXCEEDED && code == ICMP6_TIME_EXCEED_TRANSIT) || type == ICMP6_DST_UNREACH) {
        const unsigned char* ip6 = pkt + 8;
        // The quoted packet starts after 8 ICMPv6 bytes and its fixed IPv6 header takes 40, so UDP
        // is expected at offset 48, or at 56 behind a fragment header.
        size_t off = 8 + 40;
        if (len >= off) {
            unsigned nh = ip6[6];
            if (nh == 44 && len >= off + 8) {  // one fragment header
                nh = pkt[off];
                off += 8;
            }
            // Needs the 8-byte UDP header and the 8 payload bytes in which send_probe put ident
            // and seq. The match rests on these and the source port; the destination port is not
            // looked at.
            if (nh == IPPROTO_UDP && len >= off + 8 + 8) {
                const unsigned char* udp = pkt + off;
                uint16_t sport;
                memcpy(&sport, udp, 2);
                uint32_t id, sq;
                memcpy(&id, udp + 8, 4);
                memcpy(&sq, udp + 12, 4);
                if (ntohl(id) == ts->ident && ntohl(sq) == ts->seq && sport == ts->our_port)
                    return type == ICMP6_TIME_EXCEEDED ? -1 : static_cast<int>(code);
            }
        }
    }
    if (ts->opts & OPT_VERBOSE) dump_unexpected_packet(pkt, len, from, to, type, code);
    return -2;
}

void print_responder(const struct sockaddr* from, size_t icmp_len, const struct sockaddr* to) {
    char* a = addr_text(from);
    if (ts->opts & OPT_NUMERIC) {
        printf("  %s", a);
    } else {
        char name[NI_MAXHOST];
        socklen_t len = from->sa_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
        // NI_NAMEREQD makes a missing name an error instead of returning the number as if it were
        // a name; the numeric text then stands in both places.
        bool named = getnameinfo(from, len, name, sizeof name, nullptr, 0, NI_NAMEREQD) == 0;
        printf("  %s (%s)", named ? name : a, a);
    }
    free(a);
    if (ts->opts & OPT_VERBOSE) {
        char* t = addr_text(to);
        printf(" %zu bytes to %s", icmp_len, t);
        free(t);
    }
}

// Compares family and address only. Whole structures can't be compared, since ports and other
// fields may differ for the same router.
bool same_address(const struct sockaddr_storage& a, const struct sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const struct sockaddr_in&>(a).sin_addr.s_addr ==
               reinterpret_cast<const struct sockaddr_in&>(b).sin_addr.s_addr;
    return memcmp(&reinterpret_cast<const struct sockaddr_in6&>(a).sin6_addr,
                  &reinterpret_cast<const struct sockaddr_in6&>(b).sin6_addr, 16) == 0;
}

// Raises seq before anything else, so that the payload, the destination port and the later check
// in classify_reply all use the same number. Must be followed by wait_for_reply before the next
// probe, or the earlier answer no longer matches.
void send_probe(unsigned hop) {
    ts->seq++;
    // packlen counts the whole IP packet, so the headers come off: 40 + 8 for IPv6, 20 + 8 for
    // IPv4. The default sizes of 72 and 46 leave 24 and 18 payload bytes.
    unsigned hdr = ts->v6 ? 48 : 28;
    size_t plen = ts->packlen > hdr ? ts->packlen - hdr : 0;
    // At least 8 bytes are allocated so that the writes below stay in bounds whatever plen is;
    // sendto still sends only plen bytes.
    std::vector<unsigned char> payload(std::max<size_t>(plen, 8));
    if (ts->v6) {
        uint32_t id = htonl(ts->ident), sq = htonl(ts->seq);
        memcpy(payload.data(), &id, 4);
        memcpy(payload.data() + 4, &sq, 4);
    } else {
        payload[0] = static_cast<unsigned char>(ts->seq);
        payload[1] = static_cast<unsigned char>(hop);
    }
    int h = static_cast<int>(hop);
    if (ts->v6) {
        if (setsockopt(SND_FD, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &h, sizeof h) < 0)
            fail_errno("setsockopt(%s) %d", "UNICAST_HOPS", h);
    } else if (setsockopt(SND_FD, IPPROTO_IP, IP_TTL, &h, sizeof h) < 0) {
        fail_errno("setsockopt(%s) %d", "TTL", h);
    }
    // Works on a copy, so the port of each probe does not alter the stored destination.
    struct sockaddr_storage to;
    memcpy(&to, &ts->dest->u.ss, sizeof to);
    uint16_t port = htons(static_cast<uint16_t>(ts->port + ts->seq));
    if (ts->v6) reinterpret_cast<struct sockaddr_in6*>(&to)->sin6_port = port;
    else reinterpret_cast<struct sockaddr_in*>(&to)->sin_port = port;
    ssize_t n = sendto(SND_FD, payload.data(), plen, 0, reinterpret_cast<struct sockaddr*>(&to), ts->dest->len);
    // A failed or short send is only reported. The caller goes on to wait as usual, and the probe
    // shows as "*" if no answer comes.
    if (n != static_cast<ssize_t>(plen)) warn_msg("sent %zu octets, ret=%zd", plen, n);
}

// Waits for the answer to the probe just sent. Returns -3 on time-out,
// else what classify_reply said; from/to/icmp_len/ttl describe it.
int wait_for_reply(uint64_t sent_us, uint64_t* got_us, struct sockaddr_storage* from, struct sockaddr_storage* to,
                   size_t* icmp_len, int* ttl) {
    // The deadline is fixed when the probe is sent. Unrelated ICMP traffic sends the loop round
    // again but does not lengthen the wait.
    uint64_t end = sent_us + uint64_t{ts->wait_s} * 1000000;
    for (;;) {
        uint64_t now = clock_mono_us();
        if (now >= end) return -3;
        struct pollfd p = {RCV_FD, POLLIN, 0};
        // Rounds up to whole milliseconds. With 1 microsecond left, rounding down would give a
        // timeout of 0 and make the loop spin until the deadline.
        int r = poll(&p, 1, static_cast<int>((end - now + 999) / 1000));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        struct iovec iov = {ts->buf, sizeof ts->buf};
        char control[256];
        struct msghdr mh {};
        mh.msg_name = from;
        mh.msg_namelen = sizeof *from;
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
        ssize_t n = recvmsg(RCV_FD, &mh, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_errno_str("recv");
        }
        *got_us = clock_mono_us();
        // Cleared for each packet, because the address is filled in only if a packet-info control
        // message arrives. It is the local address the answer was sent to, which a plain receive
        // does not tell.
        memset(to, 0, sizeof *to);
        to->ss_family = from->ss_family;
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                struct in_pktinfo pi;
                memcpy(&pi, CMSG_DATA(c), sizeof pi);
                reinterpret_cast<struct sockaddr_in*>(to)->sin_addr = pi.ipi_addr;
            } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                struct in6_pktinfo pi;
                memcpy(&pi, CMSG_DATA(c), sizeof pi);
                reinterpret_cast<struct sockaddr_in6*>(to)->sin6_addr = pi.ipi6_addr;
            }
        }
        size_t len = static_cast<size_t>(n);
        int verdict = classify_reply(ts->buf, len, reinterpret_cast<struct sockaddr*>(from),
                                     reinterpret_cast<struct sockaddr*>(to));
        if (verdict == -2) continue;
        // For IPv4 the length leaves out the IP header, and byte 8 of that header is the TTL the
        // answer arrived with. An IPv6 raw socket hands over no such header, so 255 is filled in,
        // and print_verdict does not use it for IPv6.
        if (ts->v6) {
            *icmp_len = len;
            *ttl = 255;
        } else {
            *icmp_len = len - (ts->buf[0] & 15u) * 4;
            *ttl = ts->buf[8];
        }
        return verdict;
    }
}

// Prints the mark of an unreachable answer; true when it means the
// destination was reached, with *unreachable counting the others.
bool print_verdict(int code, int ttl, unsigned* unreachable) {
    // Time exceeded (-1) comes from a router on the way: no mark is printed and the trace goes on.
    if (code < 0) return false;
    if (ts->v6) {
        switch (code) {
        case ICMP6_DST_UNREACH_NOPORT: return true;
        case ICMP6_DST_UNREACH_NOROUTE: printf(" !N"); break;
        case ICMP6_DST_UNREACH_ADMIN: printf(" !S"); break;
        case ICMP6_DST_UNREACH_ADDR: printf(" !H"); break;
        default: printf(" !<%d>", code * 256); break;
        }
        (*unreachable)++;
        return false;
    }
    switch (code) {
    case ICMP_PORT_UNREACH:
        // The answer arrived with its TTL used up or nearly so, which happens when a host answers
        // with the TTL left over from the probe. The destination still counts as reached.
        if (ttl <= 1) printf(" !");
        return true;
    // Only the destination itself can say that it does not speak the protocol, so this ends the
    // trace like a closed port, but with a mark.
    case ICMP_PROT_UNREACH: printf(" !P"); return true;
    case ICMP_NET_UNREACH: printf(" !N"); break;
    case ICMP_HOST_UNREACH: printf(" !H"); break;
    case ICMP_FRAG_NEEDED: printf(" !F-%d", ts->last_mtu); break;
    case ICMP_SR_FAILED: printf(" !S"); break;
    case ICMP_NET_UNKNOWN:
    case ICMP_HOST_UNKNOWN: printf(" !U"); break;
    case ICMP_HOST_ISOLATED: printf(" !I"); break;
    case ICMP_NET_ANO:
    case ICMP_PKT_FILTERED: printf(" !A"); break;
    case ICMP_HOST_ANO:
    case ICMP_PREC_CUTOFF: printf(" !C"); break;
    case ICMP_NET_UNR_TOS:
    case ICMP_HOST_UNR_TOS: printf(" !T"); break;
    case ICMP_PREC_VIOLATION: printf(" !V"); break;
    default: printf(" !<%d>", code); break;
    }
    (*unreachable)++;
    return false;
}

void open_sockets(const char* iface, const char* source, int tos) {
    // Descriptors 0 to 2 must exist before the sockets take 3 and 4.
    for (;;) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0) break;
        if (fd > 2) {
            close(fd);
            break;
        }
    }
    int fam = ts->v6 ? AF_INET6 : AF_INET;
    int on = 1;
    int rcv = socket_or_fail(fam, SOCK_RAW, ts->v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
    move_fd(rcv, RCV_FD);
    if (ts->v6) {
        setsockopt(RCV_FD, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
        // Byte offset of the checksum field within the ICMPv6 header, where the kernel is to look
        // for it.
        int offset = 2;
        if (setsockopt(RCV_FD, SOL_RAW, IPV6_CHECKSUM, &offset, sizeof offset) < 0)
            fail_errno("setsockopt(%s)", "IPV6_CHECKSUM");
    } else {
        setsockopt(RCV_FD, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    }
    int snd = socket_or_fail(fam, SOCK_DGRAM, 0);
    move_fd(snd, SND_FD);
    int sndbuf = static_cast<int>(ts->packlen);
    if (setsockopt(SND_FD, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) < 0)
        fail_errno("setsockopt(%s)", "SO_SNDBUF");
    if (ts->opts & OPT_TOS) {
        int r = ts->v6 ? setsockopt(SND_FD, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos)
                       : setsockopt(SND_FD, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
        if (r < 0) fail_errno("setsockopt(%s,%d)", "TOS", tos);
    }
    if (ts->opts & OPT_DONTROUTE) setsockopt(SND_FD, SOL_SOCKET, SO_DONTROUTE, &on, sizeof on);
    if (iface && setsockopt(SND_FD, SOL_SOCKET, SO_BINDTODEVICE, iface, static_cast<socklen_t>(strlen(iface) + 1)) < 0)
        fail_errno("setsockopt(%s)", "SO_BINDTODEVICE");

    struct sockaddr_storage local {};
    socklen_t local_len = sizeof local;
    if (source) {
        if (getuid() != 0) fail_msg("you must be root");
        HostAddress* src = resolve_host(source, 0, fam, RESOLVE_FATAL);
        if (!ts->v6) {
            const auto* sin = reinterpret_cast<const struct sockaddr_in*>(&src->u.ss);
            // Binding alone does not choose the outgoing interface for a multicast destination, so
            // the source address is set for that case as well.
            if (setsockopt(SND_FD, IPPROTO_IP, IP_MULTICAST_IF, &sin->sin_addr, sizeof sin->sin_addr) < 0)
                fail_errno_str("can't set multicast source interface");
        }
        bind_or_fail(SND_FD, &src->u.sa, src->len);
        free(src);
    } else {
        // The local address the route to the destination gives; answers
        // must come to it.
        connect_or_fail(SND_FD, &ts->dest->u.sa, ts->dest->len);
        if (getsockname(SND_FD, reinterpret_cast<struct sockaddr*>(&local), &local_len) < 0)
            fail_errno_str("getsockname");
        struct sockaddr_storage bound = local;
        if (ts->v6) reinterpret_cast<struct sockaddr_in6*>(&bound)->sin6_port = 0;
        else reinterpret_cast<struct sockaddr_in*>(&bound)->sin_port = 0;
        bind_or_fail(RCV_FD, reinterpret_cast<struct sockaddr*>(&bound), local_len);
    }
    // getsockname overwrites the length, so it is set afresh. This second call serves both
    // branches: by now either the bind or the connect has given the sending socket its port.
    local_len = sizeof local;
    if (getsockname(SND_FD, reinterpret_cast<struct sockaddr*>(&local), &local_len) < 0) fail_errno_str("getsockname");
    ts->our_port = ts->v6 ? reinterpret_cast<struct sockaddr_in6*>(&local)->sin6_port
                          : reinterpret_cast<struct sockaddr_in*>(&local)->sin_port;

    // The raw sockets are open: nothing below needs more than the user's
    // own rights.
    if (setgid(getgid()) < 0 || setuid(getuid()) < 0) fail_errno_str("can't drop privileges");
}

int traceroute_run(char** argv, bool force_v6) {
    TraceState state{};
    ts = &state;
    const char *tos_t = nullptr, *iface = nullptr, *max_t = nullptr, *port_t = nullptr, *probes_t = nullptr,
               *source = nullptr, *wait_t = nullptr, *pause_t = nullptr, *first_t = nullptr;
    // The text pointers stand in the order in which their letters appear with a colon in
    // TRACEROUTE_OPTS: t, i, m, p, q, s, w, z, f. A new option with a value needs its pointer at
    // the same place in the list.
    ts->opts = opt_parse(argv, TRACEROUTE_OPTS, &tos_t, &iface, &max_t, &port_t, &probes_t, &source,
                         &wait_t, &pause_t, &first_t);
    argv += optind;
    if (argv[1] && argv[2]) print_usage_and_exit();
    ts->v6 = force_v6 || (ts->opts & OPT_IPV6);
    ts->max_hops = max_t ? parse_dec_range(max_t, 1, 255) : 30;
    // max_hops has to be known first, since it is the upper limit for the first hop. With -m 10,
    // only 1 to 10 is in range for -f.
    ts->first_hop = first_t ? parse_dec_range(first_t, 1, ts->max_hops) : 1;
    ts->probes = probes_t ? parse_dec_range(probes_t, 1, 2147483647) : 3;
    ts->port = port_t ? parse_dec_range(port_t, 0, 65535) : 33434;
    int tos = tos_t ? static_cast<int>(parse_dec_range(tos_t, 0, 255)) : 0;
    ts->wait_s = wait_t ? parse_dec_range(wait_t, 1, 86400) : 5;
    ts->pause_ms = pause_t ? parse_dec_range(pause_t, 0, 3600000) : 0;

    int family = ts->v6 ? AF_INET6 : (ts->opts & OPT_IPV4) ? AF_INET : AF_UNSPEC;
    ts->dest = resolve_host(argv[0], static_cast<int>(ts->port), family, RESOLVE_FATAL);
    // Without a family option the resolver decides. An IPv6 result must set v6 here, before the
    // packet size is checked and the sockets are opened, since both depend on it.
    if (ts->dest->u.sa.sa_family == AF_INET6) ts->v6 = true;
    else if (ts->dest->u.sa.sa_family != AF_INET) fail_msg("bad address '%s'", argv[0]);
    unsigned min_len = ts->v6 ? 72 : 46;
    ts->packlen = argv[1] ? parse_dec_range(argv[1], min_len, 32768) : min_len;
    ts->ident = static_cast<uint32_t>(getpid());
    ts->dest_text = numeric_host_text(&ts->dest->u.sa, ts->dest->len);

    open_sockets(iface, source, tos);

    printf("traceroute to %s (%s)", argv[0], ts->dest_text);
    if (source) printf(" from %s", source);
    printf(", %u hops max, %u byte packets\n", ts->max_hops, ts->packlen);
    fflush(stdout);

    for (unsigned hop = ts->first_hop; hop <= ts->max_hops; hop++) {
        printf("%2u", hop);
        bool reached = false;
        unsigned unreachable = 0;
        for (unsigned probe = 0; probe < ts->probes; probe++) {
            // poll without descriptors serves as a sleep in milliseconds. The first probe of each
            // hop goes out without this pause.
            if (probe && ts->pause_ms) poll(nullptr, 0, static_cast<int>(ts->pause_ms));
            // Taken before the probe is built and sent, so the time printed includes that work and
            // the wait is counted from the same moment.
            uint64_t sent = clock_mono_us();
            send_probe(hop);
            struct sockaddr_storage from {}, to {};
            uint64_t got = 0;
            size_t icmp_len = 0;
            int ttl = 0;
            int verdict = wait_for_reply(sent, &got, &from, &to, &icmp_len, &ttl);
            if (verdict == -3) {
                printf("  *");
                fflush(stdout);
                continue;
            }
            if (probe == 0 || !ts->have_last || !same_address(from, ts->last_from)) {
                print_responder(reinterpret_cast<struct sockaddr*>(&from), icmp_len,
                                reinterpret_cast<struct sockaddr*>(&to));
                ts->last_from = from;
                ts->have_last = true;
            }
            uint32_t us = static_cast<uint32_t>(got - sent);
            // Prints microseconds as milliseconds with three padded decimals: 12045 becomes 12.045
            // ms.
            printf("  %u.%03u ms", us / 1000, us % 1000);
            if (print_verdict(verdict, ttl, &unreachable)) reached = true;
            fflush(stdout);
        }
        printf("\n");
        fflush(stdout);
        // Stops after the whole hop has been probed, not at the first final answer. With 3 probes,
        // 2 unreachable answers are enough, so one lost answer does not prolong the trace; with a
        // single probe, the first test still asks for 1.
        if (reached || (unreachable && unreachable >= ts->probes - 1)) break;
    }
    return 0;
}

}  // namespace

int traceroute_main(int, char** argv) { return traceroute_run(argv, false); }
int traceroute6_main(int, char** argv) { return traceroute_run(argv, true); }
