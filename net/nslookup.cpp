// nslookup: ask DNS servers over UDP about a name or an address and print
// the answers. The exchange is our own: every query of a server goes out in
// rounds until it is answered or the time is up; replies are matched to
// queries by identifier.
#include <algorithm>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include "core/omnibin.h"
#include "net/dns.h"
#include "net/keyword.h"

namespace {

// Turns a name or address into DNS queries, sends them over UDP to one server after another and
// prints what comes back. nslookup_main fills the state behind st from the command line and
// /etc/resolv.conf, then builds the query list, which needs the search domains read first.
// query_one_server sends the open queries in rounds and hands datagrams to handle_reply, which
// closes a query by setting its qlen to 0. The first server that gives a matching reply ends the
// search; until then the queries stay open for the next server.
struct DnsQuery {
    std::string name;
    size_t qlen;  // 0 once answered
    unsigned char query[DNS_PACKET_MAX];
    uint64_t sent_us;
};

struct DnsServer {
    const char* text;
    HostAddress* address;
    unsigned replies;
};

struct QueryType {
    const char* name;
    uint16_t code;
};
// The index here is the bit number in NslookupState::types, and its order is the order in which
// requested types are asked.
const QueryType nslookup_query_types[] = {
    {"SOA", DNS_TYPE_SOA}, {"NS", DNS_TYPE_NS},   {"A", DNS_TYPE_A},     {"AAAA", DNS_TYPE_AAAA}, {"CNAME", DNS_TYPE_CNAME},
    {"MX", DNS_TYPE_MX},   {"TXT", DNS_TYPE_TXT}, {"SRV", DNS_TYPE_SRV}, {"PTR", DNS_TYPE_PTR},   {"ANY", DNS_TYPE_ANY},
};
constexpr int QUERY_TYPE_COUNT = sizeof nslookup_query_types / sizeof nslookup_query_types[0];

// Indexed by the four-bit reply code of the DNS header, so all 16 slots must be filled:
// handle_reply looks codes up without a range check.
const char* const reply_code_names[] = {
    "NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED", "YXDOMAIN", "YXRRSET",
    "NXRRSET", "NOTAUTH", "NOTZONE", "11", "12", "13", "14", "15",
};

// The enum below numbers these entries by position, so both must change together; nullptr ends the
// list.
const char* const setting_names[] = {"type", "querytype", "port", "retry", "debug", "t", "timeout", nullptr};
enum { SET_TYPE, SET_QUERYTYPE, SET_PORT, SET_RETRY, SET_DEBUG, SET_T, SET_TIMEOUT };

struct NslookupState {
    unsigned port;
    unsigned retries;
    unsigned timeout;
    bool debug;
    unsigned types;  // bit i: nslookup_query_types[i]
    std::string search;
    int status;
    std::vector<DnsQuery> queries;
    std::vector<DnsServer> servers;
};
NslookupState* st;

// Builds one query and appends it to st->queries. The first identifier is random; a later one
// takes a random high byte and the previous low byte plus one, so after 0x12ff comes a low byte of
// 0x00. That keeps up to 256 queries distinct, which handle_reply relies on to tell the replies
// apart.
void add_query(const std::string& name, uint16_t type) {
    DnsQuery q;
    q.name = name;
    q.sent_us = 0;
    uint16_t id;
    if (st->queries.empty()) {
        if (getrandom(&id, sizeof id, 0) != sizeof id) id = static_cast<uint16_t>(getpid() ^ clock_mono_us());
    } else {
        uint16_t prev = dns_get16(st->queries.back().query);
        uint16_t high;
        if (getrandom(&high, sizeof high, 0) != sizeof high) high = static_cast<uint16_t>(clock_mono_us());
        id = static_cast<uint16_t>((high & 0xff00) | ((prev + 1) & 0xff));
    }
    int n = dns_make_query(name.c_str(), type, id, q.query, sizeof q.query);
    if (n < 0) fail_msg("bad address '%s'", name.c_str());
    q.qlen = static_cast<size_t>(n);
    st->queries.push_back(std::move(q));
}

// The queries of one type for the host: a name without a dot goes out once
// per search domain (unless the type is PTR).
void add_queries_for(const char* host, uint16_t type) {
    if (type != DNS_TYPE_PTR && !strchr(host, '.') && !st->search.empty()) {
        const char* p = st->search.c_str();
        while (*p) {
            while (*p == ' ' || *p == '\t') p++;
            size_t n = strcspn(p, " \t");
            if (n) add_query(std::string(host) + "." + std::string(p, n), type);
            p += n;
        }
        return;
    }
    add_query(host, type);
}

std::string reverse_name(const char* host) {
    struct in_addr v4;
    struct in6_addr v6;
    char buf[80];
    const unsigned char* b = nullptr;
    if (inet_pton(AF_INET, host, &v4) == 1) {
        b = reinterpret_cast<const unsigned char*>(&v4);
    } else if (inet_pton(AF_INET6, host, &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            b = v6.s6_addr + 12;
        } else {
            std::string s;
            // ip6.arpa wants single hex digits from the least significant up, so each byte gives
            // its low half first: a final byte 0x1a becomes "a.1.".
            for (int i = 15; i >= 0; i--) {
                snprintf(buf, sizeof buf, "%x.%x.", v6.s6_addr[i] & 15, v6.s6_addr[i] >> 4);
                s += buf;
            }
            return s + "ip6.arpa";
        }
    } else {
        return std::string();
    }
    snprintf(buf, sizeof buf, "%u.%u.%u.%u.in-addr.arpa", b[3], b[2], b[1], b[0]);
    return buf;
}

FILE* open_quietly(const char* path) { return fopen(path, "r"); }

// Name servers (when want_servers) and search domains of /etc/resolv.conf.
void read_resolv_conf(bool want_servers) {
    ConfigReader* r = config_open("/etc/resolv.conf", open_quietly);
    bool have_search = false, have_domain = false;
    if (r) {
        char* tok[2];
        while (config_read_tokens(r, tok, tok_counts(2, 1) | TOK_SKIP_DELIM_RUNS | TOK_TRIM, "# \t")) {
            const char* value = tok[1] ? tok[1] : "";
            if (strcmp(tok[0], "nameserver") == 0) {
                if (want_servers && tok[1]) st->servers.push_back({strdup_or_fail(value), nullptr, 0});
            } else if (strcmp(tok[0], "search") == 0) {
                st->search = value;
                have_search = true;
            } else if (strcmp(tok[0], "domain") == 0 && !have_search) {
                st->search = value;
                have_domain = true;
            }
        }
        config_close(r);
    }
    // Without either keyword the domain comes from the host name: pc.example.org gives
    // example.org, while a name with no dot, or with nothing after it, leaves the list empty.
    if (!have_search && !have_domain) {
        char* h = host_name();
        const char* dot = strchr(h, '.');
        if (dot && dot[1]) st->search = dot + 1;
        free(h);
    }
    // The root domain alone means no suffix; clearing it makes add_queries_for send the name as
    // typed.
    if (st->search == ".") st->search.clear();
}

void print_server_block(const DnsServer& s) {
    char* addr = address_text(&s.address->u.sa, s.address->len, NI_NUMERICHOST);
    printf("Server:\t\t%s\nAddress:\t%s\n\n", s.text, addr ? addr : "?");
    free(addr);
}

// Handles one reply of server s; false when it matched no open query.
bool handle_reply(DnsServer& s, const unsigned char* buf, size_t n, int* servfail_resends, int fd) {
    if (n < 4) return false;
    uint16_t id = dns_get16(buf);
    DnsQuery* q = nullptr;
    size_t qi = 0;
    // Answered queries are passed over, so a second copy of a reply matches nothing and is not
    // printed twice.
    for (; qi < st->queries.size(); qi++)
        if (st->queries[qi].qlen && dns_get16(st->queries[qi].query) == id) {
            q = &st->queries[qi];
            break;
        }
    if (!q) return false;
    if (s.replies++ == 0) print_server_block(s);
    unsigned rcode = buf[3] & 0x0f;
    // SERVFAIL may be passing, so the query is sent again and stays open. The caller resets the
    // counter each round: with two queries, four resends are allowed, and a fifth SERVFAIL is
    // reported as the final answer.
    if (rcode == DNS_RCODE_SERVFAIL && *servfail_resends < 2 * static_cast<int>(st->queries.size())) {
        (*servfail_resends)++;
        if (write(fd, q->query, q->qlen) < 0) warn_errno("write to '%s'", s.text);
        return true;
    }
    q->qlen = 0;
    if (st->debug) printf("Query #%zu completed in %ums:\n", qi, static_cast<unsigned>((clock_mono_us() - q->sent_us) / 1000));
    if (rcode) {
        printf("** server can't find %s: %s\n", q->name.c_str(), reply_code_names[rcode]);
        st->status = 1;
    } else {
        std::string text;
        int rc = dns_format_answer(buf, n, st->debug, &text);
        fwrite(text.data(), 1, text.size(), stdout);
        if (rc < 0) {
            printf("*** Can't find %s: Parse error\n", q->name.c_str());
            st->status = 1;
        }
    }
    printf("\n");
    return true;
}

size_t open_queries() {
    size_t n = 0;
    for (const DnsQuery& q : st->queries) n += q.qlen != 0;
    return n;
}

// All queries to one server, in rounds of timeout / retries.
void query_one_server(DnsServer& s) {
    UniqueFd fd(socket(s.address->u.sa.sa_family, SOCK_DGRAM, 0));
    if (!fd) {
        warn_errno("socket");
        return;
    }
    struct sockaddr_storage any {};
    any.ss_family = s.address->u.sa.sa_family;
    socklen_t any_len = any.ss_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
    // connect fixes the peer, so write needs no address and the kernel drops datagrams from other
    // senders; it also lets errors such as a refused port show up on this socket.
    if (bind(fd.get(), reinterpret_cast<struct sockaddr*>(&any), any_len) < 0 ||
        connect(fd.get(), &s.address->u.sa, s.address->len) < 0) {
        warn_errno("write to '%s'", s.text);
        return;
    }
    // poll can report a datagram that recv then fails to get, for instance after a bad checksum; a
    // blocking recv would hang there.
    set_nonblock(fd.get());
    uint64_t total_ms = static_cast<uint64_t>(st->timeout) * 1000;
    // The default 5 seconds and 2 retries give rounds of 2500 ms. The option range starts at 1, so
    // the division never meets a zero.
    uint64_t round_ms = total_ms / st->retries;
    uint64_t start = clock_mono_ms();
    uint64_t end_all = start + total_ms;
    unsigned char buf[DNS_PACKET_MAX];
    while (open_queries() && clock_mono_ms() < end_all) {
        // Each round repeats just the queries still open; resetting sent_us makes the debug time
        // count from the latest round.
        for (DnsQuery& q : st->queries) {
            if (!q.qlen) continue;
            q.sent_us = clock_mono_us();
            if (write(fd.get(), q.query, q.qlen) < 0) {
                warn_errno("write to '%s'", s.text);
                return;
            }
        }
        uint64_t round_end = std::min(clock_mono_ms() + round_ms, end_all);
        int servfail_resends = 0;
        for (;;) {
            uint64_t now = clock_mono_ms();
            if (now >= round_end || !open_queries()) break;
            struct pollfd p = {fd.get(), POLLIN, 0};
            int r = poll(&p, 1, static_cast<int>(round_end - now));
            if (r < 0 && errno != EINTR) break;
            if (r <= 0) continue;
            ssize_t n = recv(fd.get(), buf, sizeof buf, 0);
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR) {
                    warn_errno_str("read");
                    // A refused port stays refused: wait out the round
                    // instead of spinning on the same error.
                    poll(nullptr, 0, static_cast<int>(round_end - clock_mono_ms()));
                }
                continue;
            }
            handle_reply(s, buf, static_cast<size_t>(n), &servfail_resends, fd.get());
        }
    }
}

}  // namespace

int nslookup_main(int, char** argv) {
    NslookupState state{};
    st = &state;
    st->port = 53;
    st->retries = 2;
    st->timeout = 5;
    const char* args[3] = {};
    int nargs = 0;
    for (argv++; *argv; argv++) {
        char* a = *argv;
        if (a[0] != '-') {
            if (nargs == 2) print_usage_and_exit();
            args[nargs++] = a;
            continue;
        }
        char* eq = strchr(a + 1, '=');
        std::string key(a + 1, eq ? static_cast<size_t>(eq - a - 1) : strlen(a + 1));
        const char* value = eq ? eq + 1 : nullptr;
        int k = keyword_lookup_abbrev(setting_names, key.c_str());
        if (k < 0 || (k != SET_DEBUG && !value)) print_usage_and_exit();
        switch (k) {
        case SET_TYPE:
        case SET_QUERYTYPE: {
            int t = 0;
            while (t < QUERY_TYPE_COUNT && strcasecmp(nslookup_query_types[t].name, value) != 0) t++;
            if (t == QUERY_TYPE_COUNT) fail_msg("invalid query type \"%s\"", value);
            // Bits add up, so several type options ask for several types, and a repeated one is
            // asked once.
            st->types |= 1u << t;
            break;
        }
        case SET_PORT: st->port = parse_dec_range(value, 1, 65535); break;
        case SET_RETRY: st->retries = parse_dec_range(value, 1, 2147483647); break;
        case SET_DEBUG: st->debug = true; break;
        // Both t and timeout land here. The upper limit keeps the milliseconds within an int for
        // poll: 2147483 * 1000 is below 2147483647.
        default: st->timeout = parse_dec_range(value, 1, 2147483); break;
        }
    }
    if (nargs == 0) print_usage_and_exit();
    const char* host = args[0];

    read_resolv_conf(!args[1]);
    if (args[1]) {
        st->servers.push_back({args[1], resolve_host(args[1], static_cast<int>(st->port), AF_UNSPEC, RESOLVE_FATAL), 0});
    } else {
        if (st->servers.empty()) st->servers.push_back({"127.0.0.1", nullptr, 0});
        for (DnsServer& s : st->servers)
            s.address = resolve_host(s.text, static_cast<int>(st->port), AF_UNSPEC, RESOLVE_FATAL);
    }

    if (st->types) {
        for (int t = 0; t < QUERY_TYPE_COUNT; t++)
            if (st->types & (1u << t)) add_queries_for(host, nslookup_query_types[t].code);
    } else {
        std::string reverse = reverse_name(host);
        if (!reverse.empty()) {
            add_query(reverse, DNS_TYPE_PTR);
        } else {
            add_queries_for(host, DNS_TYPE_A);
            add_queries_for(host, DNS_TYPE_AAAA);
        }
    }

    for (DnsServer& s : st->servers) {
        query_one_server(s);
        // With no matching reply the next server gets its turn. Otherwise this server is the final
        // one, and queries it left unanswered are listed below.
        if (!s.replies) continue;
        bool any = false;
        for (const DnsQuery& q : st->queries)
            if (q.qlen) {
                printf("*** Can't find %s: No answer\n", q.name.c_str());
                any = true;
            }
        if (any) printf("\n");
        return st->status;
    }
    printf(";; connection timed out; no servers could be reached\n\n");
    return 1;
}
