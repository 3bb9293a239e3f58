// netstat: the sockets of /proc/net (TCP, UDP and raw over IPv4 and IPv6,
// and UNIX sockets), optionally with their processes, or with -r the IPv4
// routing table.
#include "core/omnibin.h"
#include "net/nettools.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>

// Prints the kernel's socket lists from /proc/net as tables. netstat_main turns the options into
// the bits of sel, which choose both the kinds of socket and whether servers, connected sockets or
// both are shown, and publishes its state through st. With -p, scan_processes must run before any
// printing, as it fills the inode chains that inode_owner searches for each row. show_inet_file
// then parses, filters and prints line by line, while show_unix first gathers its records, since
// one path may span several lines. With -r the routing table is printed instead.
enum : unsigned {
    SEL_ESTABLISHED = 0x01,
    SEL_SERVERS = 0x02,
    SEL_NUMERIC = 0x04,
    SEL_TCP = 0x10,
    SEL_UDP = 0x20,
    SEL_RAW = 0x40,
    SEL_UNIX = 0x80,
    SEL_KINDS = SEL_TCP | SEL_UDP | SEL_RAW | SEL_UNIX,
};

// opt_parse and the OPT_ masks below must work from the same string, or the bits would stand for
// different letters.
constexpr char NETSTAT_OPTS[] = "laentuwxrWp";

enum : uint32_t {
    OPT_l = opt_bit(NETSTAT_OPTS, 'l'),
    OPT_a = opt_bit(NETSTAT_OPTS, 'a'),
    OPT_e = opt_bit(NETSTAT_OPTS, 'e'),
    OPT_n = opt_bit(NETSTAT_OPTS, 'n'),
    OPT_t = opt_bit(NETSTAT_OPTS, 't'),
    OPT_u = opt_bit(NETSTAT_OPTS, 'u'),
    OPT_w = opt_bit(NETSTAT_OPTS, 'w'),
    OPT_x = opt_bit(NETSTAT_OPTS, 'x'),
    OPT_r = opt_bit(NETSTAT_OPTS, 'r'),
    OPT_W = opt_bit(NETSTAT_OPTS, 'W'),
    OPT_p = opt_bit(NETSTAT_OPTS, 'p'),
};

struct NetstatState {
    unsigned sel;
    // Minimum width of both address columns, 23 or 51.
    int width;
    bool show_pid;
    // Socket inode -> "PID/program", in 211 chains.
    std::vector<std::pair<unsigned long, std::string>> inode_chains[211];
};

// Points at a local of netstat_main, so the helpers work only while that runs.
static NetstatState* st;

// ---- process table for -p ----

static void remember_inode(unsigned long inode, const std::string& owner)
{
    auto& chain = st->inode_chains[inode % 211];
    // The first owner found is kept: a socket shared by several processes, as after a fork, is
    // shown under just one of them.
    for (auto& e : chain)
        if (e.first == inode)
            return;
    chain.emplace_back(inode, owner);
}

// Gives "-" for a socket whose owner wasn't found. The text belongs to the chain, so it holds only
// until the chain grows or the state ends; here the chains are complete before the first call.
static const char* inode_owner(unsigned long inode)
{
    for (auto& e : st->inode_chains[inode % 211])
        if (e.first == inode)
            return e.second.c_str();
    return "-";
}

static void scan_processes()
{
    DIR* proc = opendir("/proc");
    if (!proc) {
        warn_msg("can't scan /proc - are you root?");
        return;
    }
    int failures = 0, successes = 0;
    while (struct dirent* d = readdir(proc)) {
        // Process directories are the ones named by number; the rest of /proc is passed over.
        if (!isdigit(static_cast<unsigned char>(d->d_name[0])))
            continue;
        char path[300];
        snprintf(path, sizeof path, "/proc/%s/cmdline", d->d_name);
        char cmd[512];
        ssize_t n = read_small_file(path, cmd, sizeof cmd - 1);
        // An unreadable command line counts as empty, which leaves an owner such as "812/".
        if (n < 0)
            n = 0;
        cmd[n] = '\0';
        // Zero bytes separate the arguments in cmdline, so as a C string cmd ends after the first
        // one. Process 812 started as /usr/sbin/sshd becomes "812/sshd".
        const char* base = strrchr(cmd, '/');
        base = base ? base + 1 : cmd;
        std::string owner = std::string(d->d_name) + "/" + base;
        // Fits the 20 characters of the last column.
        if (owner.size() > 20)
            owner.resize(20);
        snprintf(path, sizeof path, "/proc/%s/fd", d->d_name);
        DIR* fds = opendir(path);
        if (!fds) {
            // A process that ended meanwhile is no failure; a refusal is.
            if (errno == EACCES || errno == EPERM)
                failures++;
            continue;
        }
        successes++;
        while (struct dirent* fd = readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            char link[600], target[128];
            snprintf(link, sizeof link, "%s/%s", path, fd->d_name);
            // readlink adds no closing zero byte, so one byte is held back for it.
            ssize_t l = readlink(link, target, sizeof target - 1);
            if (l <= 0)
                continue;
            target[l] = '\0';
            unsigned long inode;
            char end;
            // The %c makes sure that the bracket closes right after the number: "socket:[12345]"
            // gives two conversions with end equal to ']'.
            if (sscanf(target, "socket:[%lu%c", &inode, &end) == 2 && end == ']')
                remember_inode(inode, owner);
            else if (sscanf(target, "[0000]:%lu", &inode) == 1)
                remember_inode(inode, owner);
        }
        closedir(fds);
    }
    closedir(proc);
    // Some successes beside the refusals suggest an ordinary user, who may read only their own
    // processes.
    if (failures)
        warn_msg(successes ? "showing only processes with your user ID" : "can't scan /proc - are you root?");
}

// ---- Internet sockets ----

static const char* const tcp_states[] = {"", "ESTABLISHED", "SYN_SENT", "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2",
                                         "TIME_WAIT", "CLOSE", "CLOSE_WAIT", "LAST_ACK", "LISTEN", "CLOSING"};

// A /proc address in hex: up to 8 digits IPv4, 32 digits IPv6 (four
// native-order words, as the kernel prints them).
static bool parse_proc_address(const char* hex, struct sockaddr_storage* ss)
{
    memset(ss, 0, sizeof *ss);
    size_t len = strlen(hex);
    // The kernel prints the network-order address as a native integer, so storing the parsed value
    // gives back the right bytes: on a little-endian machine 0100007F becomes 7F 00 00 01, or
    // 127.0.0.1.
    if (len <= 8) {
        auto* sin = reinterpret_cast<struct sockaddr_in*>(ss);
        sin->sin_family = AF_INET;
        sin->sin_addr.s_addr = static_cast<uint32_t>(strtoul(hex, nullptr, 16));
        return true;
    }
    if (len != 32)
        return false;
    auto* sin6 = reinterpret_cast<struct sockaddr_in6*>(ss);
    sin6->sin6_family = AF_INET6;
    for (int i = 0; i < 4; i++) {
        char word[9];
        // Each word is copied out first, as strtoul would otherwise run on into the digits of the
        // next one.
        memcpy(word, hex + 8 * i, 8);
        word[8] = '\0';
        uint32_t w = static_cast<uint32_t>(strtoul(word, nullptr, 16));
        memcpy(&sin6->sin6_addr.s6_addr[4 * i], &w, 4);
    }
    return true;
}

static bool address_is_zero(const struct sockaddr_storage* ss)
{
    if (ss->ss_family == AF_INET)
        return reinterpret_cast<const struct sockaddr_in*>(ss)->sin_addr.s_addr == 0;
    const auto* a = reinterpret_cast<const struct sockaddr_in6*>(ss)->sin6_addr.s6_addr;
    for (int i = 0; i < 16; i++)
        if (a[i])
            return false;
    return true;
}

static std::string endpoint_text(const struct sockaddr_storage* ss, unsigned port, const char* proto)
{
    char host[NI_MAXHOST];
    socklen_t len = ss->ss_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6);
    bool numeric = st->sel & SEL_NUMERIC;
    // NI_NAMEREQD makes the lookup fail when there is no name, and the second call then writes the
    // digits. With -n the first call is skipped, so no name server is asked.
    if (numeric || getnameinfo(reinterpret_cast<const struct sockaddr*>(ss), len, host, sizeof host, nullptr, 0,
                               NI_NAMEREQD) != 0)
        getnameinfo(reinterpret_cast<const struct sockaddr*>(ss), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    std::string text = host;
    text += ':';
    if (port == 0) {
        text += '*';
    } else {
        // getservbyport wants the port in network byte order.
        struct servent* se = numeric ? nullptr : getservbyport(htons(static_cast<uint16_t>(port)), proto);
        if (se)
            text += se->s_name;
        else
            text += uint_text(port);
    }
    return text;
}

// Picks how show_inet_file words the state column and how it tells servers from connected sockets.
enum InetKind { INET_TCP, INET_UDP, INET_RAW };

static void show_inet_file(const char* path, const char* proto, InetKind kind)
{
    FILE* f = fopen(path, "r");
    // A file that can't be opened is passed over silently, as with tcp6 on a kernel without IPv6.
    if (!f)
        return;
    char* line;
    int lineno = 0;
    while ((line = fetch_line(f)) != nullptr) {
        lineno++;
        if (lineno == 1) {
            free(line);
            continue;
        }
        char lhex[33], rhex[33];
        unsigned lport, rport, state;
        unsigned long txq, rxq, inode;
        int uid;
        // Nine values must be converted; the %* fields are not counted. The limit of 32 digits
        // leaves room for the closing zero in the 33-byte buffers. The file gives the send queue
        // before the receive queue, the reverse of the printed columns.
        int n = sscanf(line, "%*d: %32[0-9A-Fa-f]:%X %32[0-9A-Fa-f]:%X %X %lX:%lX %*X:%*X %*X %d %*d %lu ", lhex,
                       &lport, rhex, &rport, &state, &txq, &rxq, &uid, &inode);
        free(line);
        struct sockaddr_storage local, remote;
        if (n != 9 || !parse_proc_address(lhex, &local) || !parse_proc_address(rhex, &remote)) {
            warn_msg("%s: bogus data on line %d", path, lineno);
            continue;
        }
        // Declared out here because state_text may point to it until the row is printed.
        char state_num[16];
        const char* state_text;
        bool server;
        if (kind == INET_TCP) {
            // The kernel's number is the index, so 0A is LISTEN; numbers past the end, from 12 up,
            // must not reach the array.
            state_text = state < sizeof tcp_states / sizeof tcp_states[0] ? tcp_states[state] : "UNKNOWN";
            // A listening TCP socket has no peer, so its remote port is 0.
            server = rport == 0;
        } else {
            if (kind == INET_UDP) {
                state_text = state == 1 ? "ESTABLISHED" : state == 7 ? "" : "UNKNOWN";
            } else {
                snprintf(state_num, sizeof state_num, "%u", state);
                state_text = state_num;
            }
            // UDP and raw sockets have no listening state; one without a peer address counts as a
            // server.
            server = address_is_zero(&remote);
        }
        if (!(st->sel & (server ? SEL_SERVERS : SEL_ESTABLISHED)))
            continue;
        // Made only after the filter, so hidden sockets cost no name lookups.
        std::string l = endpoint_text(&local, lport, proto);
        std::string r = endpoint_text(&remote, rport, proto);
        printf("%s   %6lu %6lu %-*s %-*s %-12s", proto, rxq, txq, st->width, l.c_str(), st->width, r.c_str(), state_text);
        if (st->show_pid)
            printf("%.20s", inode_owner(inode));
        fputc('\n', stdout);
    }
    fclose(f);
}

// Words the heading from the same two bits that filter the rows. The last case means connected
// sockets only, since netstat_main leaves at least one of the bits set.
static const char* qualifier()
{
    unsigned both = SEL_ESTABLISHED | SEL_SERVERS;
    if ((st->sel & both) == both)
        return "(servers and established)";
    if (st->sel & SEL_SERVERS)
        return "(only servers)";
    return "(w/o servers)";
}

// ---- UNIX sockets ----

struct UnixRecord {
    unsigned long refcnt, proto, flags, inode;
    unsigned type, state;
    std::string path;
};

static void print_escaped_path(const std::string& path)
{
    // Control bytes are printed in caret form so that a path can't break the row: a newline, 10,
    // becomes ^J, as 10 + 64 is 'J'. The unsigned type keeps bytes of 128 and up from testing as
    // less than 32.
    for (unsigned char c : path) {
        if (c < 32)
            printf("^%c", c + 64);
        else if (c == 127)
            fputs("^?", stdout);
        else if (c == 155)
            fputs("^{", stdout);
        else
            fputc(c, stdout);
    }
}

static void show_unix()
{
    printf("Active UNIX domain sockets %s\nProto RefCnt Flags       Type       State         I-Node %sPath\n", qualifier(),
           st->show_pid ? "PID/Program name    " : "");
    FILE* f = fopen("/proc/net/unix", "r");
    if (!f)
        return;
    std::vector<UnixRecord> records;
    char* line;
    int lineno = 0;
    size_t len;
    while ((line = fetch_line(f, &len)) != nullptr) {
        lineno++;
        if (len && line[len - 1] == '\n')
            line[--len] = '\0';
        UnixRecord r {};
        int pathpos = -1;
        // %n stores the offset where the path begins but isn't counted, so six conversions make a
        // full record. The heading line is forced to 0.
        int n = lineno == 1 ? 0 : sscanf(line, "%*p: %lX %lX %lX %X %X %lu %n", &r.refcnt, &r.proto, &r.flags, &r.type,
                                         &r.state, &r.inode, &pathpos);
        if (n >= 6) {
            // pathpos stays -1 if the scan stops before %n; for a socket without a name it equals
            // len and the path is empty.
            if (pathpos >= 0 && static_cast<size_t>(pathpos) <= len)
                r.path = line + pathpos;
            records.push_back(std::move(r));
        } else if (lineno > 1 && !records.empty() && !records.back().path.empty()) {
            // A path holding a newline continues on the next line of the file.
            records.back().path += '\n';
            records.back().path += line;
        }
        free(line);
    }
    fclose(f);
    // The kernel prints the socket type number of its own platform
    // (SOCK_STREAM is 2 on MIPS but 1 on most others).
    static const struct { unsigned type; const char* name; } types[] = {
        {SOCK_DGRAM, "DGRAM"}, {SOCK_STREAM, "STREAM"}, {SOCK_RAW, "RAW"}, {SOCK_RDM, "RDM"}, {SOCK_SEQPACKET, "SEQPACKET"},
    };
    for (const auto& r : records) {
        // State 1 alone is just an unconnected socket; the 0x10000 flag, shown as ACC, makes it a
        // listening one.
        bool server = r.state == 1 && (r.flags & 0x10000);
        if (!(st->sel & (server ? SEL_SERVERS : SEL_ESTABLISHED)))
            continue;
        // The longest result, "[ ACC W N ]", takes 12 bytes with its closing zero.
        char flags[32] = "[ ";
        if (r.flags & 0x10000)
            strcat(flags, "ACC ");
        if (r.flags & 0x20000)
            strcat(flags, "W ");
        if (r.flags & 0x40000)
            strcat(flags, "N ");
        strcat(flags, "]");
        const char* type = "UNKNOWN";
        for (const auto& t : types)
            if (t.type == r.type)
                type = t.name;
        const char* state;
        switch (r.state) {
        case 0: state = "FREE"; break;
        case 1: state = (r.flags & 0x10000) ? "LISTENING" : ""; break;
        case 2: state = "CONNECTING"; break;
        case 3: state = "CONNECTED"; break;
        case 4: state = "DISCONNECTING"; break;
        default: state = "UNKNOWN"; break;
        }
        printf("%-5s %-6lu %-11s %-10s %-13s %6lu ", r.proto ? "??" : "unix", r.refcnt, flags, type, state, r.inode);
        if (st->show_pid)
            printf("%-20s", inode_owner(r.inode));
        print_escaped_path(r.path);
        fputc('\n', stdout);
    }
}

int netstat_main(int, char** argv)
{
    NetstatState state {};
    st = &state;
    uint32_t opts = opt_parse(argv, NETSTAT_OPTS);
    unsigned sel = SEL_ESTABLISHED | SEL_KINDS;
    if (opts & OPT_l)
        sel = (sel & ~SEL_ESTABLISHED) | SEL_SERVERS;
    // Comes after -l so that -a wins when both are given.
    if (opts & OPT_a)
        sel |= SEL_SERVERS | SEL_ESTABLISHED;
    if (opts & OPT_n)
        sel |= SEL_NUMERIC;
    // Naming any kind drops the default of all four: -lt ends with SEL_SERVERS | SEL_TCP, or 0x12.
    if (opts & (OPT_t | OPT_u | OPT_w | OPT_x)) {
        sel &= ~SEL_KINDS;
        if (opts & OPT_t) sel |= SEL_TCP;
        if (opts & OPT_u) sel |= SEL_UDP;
        if (opts & OPT_w) sel |= SEL_RAW;
        if (opts & OPT_x) sel |= SEL_UNIX;
    }
    state.sel = sel;
    // 51 has room for a full IPv6 address of 39 characters, a colon and a 5-digit port, 45 in all.
    // Longer text is not cut but pushes the later columns right.
    state.width = (opts & OPT_W) ? 51 : 23;
    state.show_pid = opts & OPT_p;
    // Returns before any socket work, so the socket choices and -p have no effect with -r.
    if (opts & OPT_r) {
        show_ipv4_routes(sel & SEL_NUMERIC, !(opts & OPT_e));
        return 0;
    }
    if (state.show_pid)
        scan_processes();
    if (sel & (SEL_TCP | SEL_UDP | SEL_RAW)) {
        printf("Active Internet connections %s\nProto Recv-Q Send-Q %-*s %-*s State       %s\n", qualifier(),
               state.width, "Local Address", state.width, "Foreign Address", state.show_pid ? "PID/Program name    " : "");
        // The IPv6 files are also passed "tcp", "udp" or "raw", which is both the printed name and
        // the protocol for the service lookup.
        if (sel & SEL_TCP) {
            show_inet_file("/proc/net/tcp", "tcp", INET_TCP);
            show_inet_file("/proc/net/tcp6", "tcp", INET_TCP);
        }
        if (sel & SEL_UDP) {
            show_inet_file("/proc/net/udp", "udp", INET_UDP);
            show_inet_file("/proc/net/udp6", "udp", INET_UDP);
        }
        if (sel & SEL_RAW) {
            show_inet_file("/proc/net/raw", "raw", INET_RAW);
            show_inet_file("/proc/net/raw6", "raw", INET_RAW);
        }
    }
    if (sel & SEL_UNIX)
        show_unix();
    return 0;
}
