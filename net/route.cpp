// route: shows the IPv4 or IPv6 routing table from /proc, or adds and
// deletes a route with SIOCADDRT/SIOCDELRT. The IPv4 display is shared
// with netstat -r.
#include "core/omnibin.h"
#include "net/keyword.h"
#include "net/nettools.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

// ---- display ----

static const char route_flag_letters[] = "UGHRDM";

// One remembered lookup. name is heap text that show_ipv4_routes frees at the end. Growing the
// vector moves the entries but not the text, so a destination name stays valid while the gateway
// lookup adds another entry.
struct NameCacheEntry {
    uint32_t addr;
    char* name;
};

// A reverse lookup, remembered per address; the numeric form when it fails.
static const char* host_name_of(uint32_t addr, std::vector<NameCacheEntry>* cache)
{
    for (auto& e : *cache)
        if (e.addr == addr)
            return e.name;
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = addr;
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<struct sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        inet_ntop(AF_INET, &sin.sin_addr, host, sizeof host);
    cache->push_back({addr, strdup_or_fail(host)});
    return cache->back().name;
}

void show_ipv4_routes(bool numeric, bool mss_columns)
{
    FILE* f = fopen_or_fail("/proc/net/route", "r");
    printf("Kernel IP routing table\nDestination     Gateway         Genmask         Flags %s Iface\n",
           mss_columns ? "  MSS Window  irtt" : "Metric Ref    Use");
    std::vector<NameCacheEntry> cache;
    // The first line holds the column headings and is thrown away.
    char* line = fetch_line(f);
    free(line);
    while ((line = fetch_line(f)) != nullptr) {
        char dev[64];
        unsigned long dst, gw, mask;
        unsigned flags;
        int ref, use, metric, mss, window, irtt;
        // The addresses are printed by the kernel as hex numbers in host order of values stored in
        // network order, so they go into s_addr without swapping. On a little-endian machine
        // 0101A8C0 is 192.168.1.1.
        int n = sscanf(line, "%63s%lx%lx%X%d%d%d%lx%d%d%d\n", dev, &dst, &gw, &flags, &ref, &use, &metric, &mask,
                       &mss, &window, &irtt);
        free(line);
        if (n != 11)
            fail_msg("read error");
        if (!(flags & RTF_UP))
            continue;
        char fl[8];
        int k = 0;
        // Letter b belongs to flag bit b, so flags 0x3 print as UG. Six letters and the terminator
        // fit in fl.
        for (int b = 0; b < 6; b++)
            if (flags & (1u << b))
                fl[k++] = route_flag_letters[b];
        fl[k] = '\0';
        // Routes that are not up were skipped above, so fl[0] is the U at this point and "!" takes
        // its place.
        if (flags & RTF_REJECT)
            fl[0] = '!';
        char dtext[INET_ADDRSTRLEN], gtext[INET_ADDRSTRLEN], mtext[INET_ADDRSTRLEN];
        struct in_addr a;
        a.s_addr = static_cast<uint32_t>(mask);
        inet_ntop(AF_INET, &a, mtext, sizeof mtext);
        const char* dshow;
        const char* gshow;
        a.s_addr = static_cast<uint32_t>(dst);
        inet_ntop(AF_INET, &a, dtext, sizeof dtext);
        a.s_addr = static_cast<uint32_t>(gw);
        inet_ntop(AF_INET, &a, gtext, sizeof gtext);
        if (numeric) {
            dshow = dtext;
            gshow = gtext;
        } else {
            if (dst == 0)
                dshow = "default";
            else if (dst & ~mask)
                dshow = host_name_of(static_cast<uint32_t>(dst), &cache);
            else
                dshow = dtext;
            gshow = gw == 0 ? "*" : host_name_of(static_cast<uint32_t>(gw), &cache);
        }
        printf("%-15.15s %-15.15s %-16s%-6s", dshow, gshow, mtext, fl);
        if (mss_columns)
            printf("%5d %-5d %6d %s\n", mss, window, irtt, dev);
        else
            printf("%-6d %-2d %7d %s\n", metric, ref, use, dev);
    }
    for (auto& e : cache)
        free(e.name);
    fclose(f);
}

static const char ipv6_flag_letters[] = "UGHRDMDAC!n";
// Runs parallel to ipv6_flag_letters: the bit at each index is shown by the letter at the same
// index, so both must be changed together. The bits are not in rising order, and D stands for two
// of them.
static const unsigned ipv6_flag_bits[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x10000, 0x40000, 0x1000000, 0x200, 0x200000};

static bool hex_to_in6(const char* hex, struct in6_addr* a)
{
    // The length check comes first because the loop reads digit pairs up to offset 30. Each pair
    // gives one byte in network order: "fe80..." sets the first two bytes to 0xfe and 0x80.
    if (strlen(hex) != 32)
        return false;
    for (int i = 0; i < 16; i++) {
        unsigned b;
        if (sscanf(hex + 2 * i, "%2x", &b) != 1)
            return false;
        a->s6_addr[i] = static_cast<uint8_t>(b);
    }
    return true;
}

static void show_ipv6_routes()
{
    FILE* f = fopen_or_fail("/proc/net/ipv6_route", "r");
    printf("Kernel IPv6 routing table\n%-44s%-40sFlags Metric Ref    Use Iface\n", "Destination", "Next Hop");
    char* line;
    while ((line = fetch_line(f)) != nullptr) {
        char dhex[33], nhex[33], dev[64];
        unsigned plen, slen, metric, ref, use, flags;
        // The source address is skipped with %*s, which does not count in the result, so a full
        // line gives 9 and not 10. The widths leave room for the terminators in dhex, nhex and
        // dev.
        int n = sscanf(line, "%32s%x%*s%x%32s%x%x%x%x%63s\n", dhex, &plen, &slen, nhex, &metric, &ref, &use, &flags, dev);
        free(line);
        struct in6_addr d, nh;
        if (n != 9 || !hex_to_in6(dhex, &d) || !hex_to_in6(nhex, &nh))
            fail_msg("read error");
        char dtext[INET6_ADDRSTRLEN + 8], ntext[INET6_ADDRSTRLEN], addr[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &d, addr, sizeof addr);
        snprintf(dtext, sizeof dtext, "%s/%d", addr, static_cast<int>(plen));
        inet_ntop(AF_INET6, &nh, ntext, sizeof ntext);
        char fl[16];
        int k = 0;
        // Keeps only the flags to be shown. Bits 0x8, 0x10 and 0x20 are dropped, so the R and M
        // entries and the first D entry of the table do not print here.
        flags &= 0x1250207;
        for (size_t b = 0; b < sizeof ipv6_flag_bits / sizeof ipv6_flag_bits[0]; b++)
            if (flags & ipv6_flag_bits[b])
                fl[k++] = ipv6_flag_letters[b];
        fl[k] = '\0';
        printf("%-43s %-39s %-5s %-6d %-2d %7d %-8s\n", dtext, ntext, fl, static_cast<int>(metric),
               static_cast<int>(ref), static_cast<int>(use), dev);
    }
    fclose(f);
}

// ---- add and delete ----

enum { ROUTE_NET = 1, ROUTE_HOST = 2 };

static const char* const route_keywords[] = {"metric", "netmask", "gw", "gateway", "mss", "window", "irtt",
                                             "reject", "mod", "dyn", "reinstate", "dev", "device", nullptr};
// Indexes into route_keywords, in the same order; a keyword added to one must be added at the same
// place in the other.
enum { RK_METRIC, RK_NETMASK, RK_GW, RK_GATEWAY, RK_MSS, RK_WINDOW, RK_IRTT, RK_REJECT, RK_MOD, RK_DYN,
       RK_REINSTATE, RK_DEV, RK_DEVICE };

// The keywords that only set a route flag, the same for both families.
static unsigned route_flag_of(int keyword)
{
    // Returns 0 for keywords that do more than set a flag. Both parsers take 0 as the sign to go
    // on to their own switch.
    switch (keyword) {
    case RK_REJECT: return RTF_REJECT;
    case RK_MOD: return RTF_MODIFIED;
    case RK_DYN: return RTF_DYNAMIC;
    case RK_REINSTATE: return RTF_REINSTATE;
    default: return 0;
    }
}

// An IPv4 address or host name; "default" is the network 0.0.0.0.
static bool resolve_ipv4(const char* text, uint32_t* out, bool* is_network)
{
    *is_network = false;
    if (strcmp(text, "default") == 0) {
        *out = 0;
        *is_network = true;
        return true;
    }
    struct in_addr a;
    // Dotted numbers are tried before the resolver, so a numeric address needs no name lookup.
    if (inet_aton(text, &a)) {
        *out = a.s_addr;
        return true;
    }
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &res) != 0 || !res)
        return false;
    *out = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return true;
}

// Clears the whole address first, port included, then sets family and address. addr is already in
// network order.
static void set_sin(struct sockaddr* sa, uint32_t addr)
{
    auto* sin = reinterpret_cast<struct sockaddr_in*>(sa);
    memset(sin, 0, sizeof *sin);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = addr;
}

// Steps the caller's own argv to the value, so the argv++ of its loop then passes on to the next
// keyword. A missing value ends in the usage message.
static char* next_or_usage(char*** argv)
{
    (*argv)++;
    if (!**argv)
        print_usage_and_exit();
    return **argv;
}

static int route_ipv4(char** argv, bool add, int net_host)
{
    struct rtentry rt {};
    char* target = *argv++;
    if (!target)
        print_usage_and_exit();
    int prefix = -1;
    std::string host(target);
    size_t slash = host.find('/');
    if (slash != std::string::npos) {
        prefix = static_cast<int>(parse_dec_range(target + slash + 1, 0, 32));
        host.resize(slash);
    }
    uint32_t dst;
    bool target_is_net;
    if (!resolve_ipv4(host.c_str(), &dst, &target_is_net))
        fail_msg("resolving %s", host.c_str());
    // Without -net or -host, only "default" counts as a network; any other target gets RTF_HOST.
    bool is_host = net_host == ROUTE_HOST || (net_host == 0 && !target_is_net);
    set_sin(&rt.rt_dst, dst);
    rt.rt_flags = RTF_UP | (is_host ? RTF_HOST : 0);
    bool have_mask = prefix >= 0, have_gw = false;
    // Text for the "bogus netmask" message: the target itself until a netmask keyword replaces it.
    const char* mask_text = target;
    // A prefix of 24 gives 0xffffffff << 8 = 0xffffff00, then network order. Prefix 0 is handled
    // apart because shifting a 32-bit value by 32 is undefined. have_mask tells a real zero mask
    // from none given.
    uint32_t mask = prefix > 0 ? htonl(0xffffffffu << (32 - prefix)) : 0;
    char* dev = nullptr;
    for (; *argv; argv++) {
        int k = keyword_lookup_exact(route_keywords, *argv);
        if (k < 0) {
            if (argv[1])
                print_usage_and_exit();
            dev = *argv;
            break;
        }
        if (unsigned flag = route_flag_of(k)) {
            rt.rt_flags |= flag;
            continue;
        }
        switch (k) {
        case RK_METRIC:
            // The kernel takes rt_metric as one more than the real metric, with 0 meaning not
            // given. The limit 0x7ffe leaves room for the added 1 in a signed short.
            rt.rt_metric = static_cast<short>(parse_dec_range(next_or_usage(&argv), 0, 0x7ffe) + 1);
            break;
        case RK_NETMASK: {
            char* v = next_or_usage(&argv);
            // Refuses a second mask, whether the first came from an earlier netmask or from a
            // /prefix on the target.
            if (have_mask)
                print_usage_and_exit();
            bool net;
            if (!resolve_ipv4(v, &mask, &net))
                fail_msg("resolving %s", v);
            have_mask = true;
            mask_text = v;
            break;
        }
        case RK_GW:
        case RK_GATEWAY: {
            char* v = next_or_usage(&argv);
            if (have_gw)
                print_usage_and_exit();
            uint32_t gw;
            bool net;
            if (!resolve_ipv4(v, &gw, &net))
                fail_msg("resolving %s", v);
            // resolve_ipv4 reports a network only for "default", which can't be a gateway.
            if (net)
                fail_msg("gateway %s is a NETWORK", v);
            set_sin(&rt.rt_gateway, gw);
            rt.rt_flags |= RTF_GATEWAY;
            have_gw = true;
            break;
        }
        case RK_MSS:
            rt.rt_mtu = parse_dec_range(next_or_usage(&argv), 64, 32768);
            rt.rt_flags |= RTF_MSS;
            break;
        case RK_WINDOW:
            rt.rt_window = parse_dec_range(next_or_usage(&argv), 128, 2147483647);
            rt.rt_flags |= RTF_WINDOW;
            break;
        case RK_IRTT: {
            long hz = sysconf(_SC_CLK_TCK);
            uint32_t v = parse_dec_range(next_or_usage(&argv), 0, 65535);
            // Scales the value by the clock ticks per second over 100: at 100 ticks it stays as
            // typed. 100 also stands in when sysconf gives no usable figure.
            rt.rt_irtt = static_cast<unsigned short>(v * static_cast<uint32_t>(hz > 0 ? hz : 100) / 100);
            rt.rt_flags |= RTF_IRTT;
            break;
        }
        case RK_DEV:
        case RK_DEVICE:
            dev = next_or_usage(&argv);
            break;
        }
    }
    // A reject route sends nothing out, so the loopback device is filled in when none was named.
    if ((rt.rt_flags & RTF_REJECT) && !dev)
        dev = const_cast<char*>("lo");
    if (have_mask) {
        uint32_t inv = ~ntohl(mask);
        if ((rt.rt_flags & RTF_HOST) && inv != 0xffffffffu)
            fail_msg("netmask %.8x and host route conflict", inv);
        if (inv & (inv + 1))
            fail_msg("bogus netmask %s", mask_text);
        if (dst & ~mask)
            fail_msg("netmask and route address conflict");
        set_sin(&rt.rt_genmask, mask);
    }
    if (add && (rt.rt_flags & RTF_HOST))
        set_sin(&rt.rt_genmask, 0xffffffffu);
    rt.rt_dev = dev;
    UniqueFd fd(socket_or_fail(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ioctl_named_or_fail(fd.get(), add ? SIOCADDRT : SIOCDELRT, &rt, add ? "SIOCADDRT" : "SIOCDELRT");
    return 0;
}

static void resolve_ipv6(const char* text, struct in6_addr* out)
{
    struct addrinfo hints {};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* res = nullptr;
    int rc = getaddrinfo(text, nullptr, &hints, &res);
    // Does not return on failure, unlike resolve_ipv4; route_ipv6 therefore uses the address
    // without a check.
    if (rc != 0 || !res) {
        warn_msg("getaddrinfo: %s: %d", text, rc);
        fail_msg("resolving %s", text);
    }
    *out = reinterpret_cast<struct sockaddr_in6*>(res->ai_addr)->sin6_addr;
    freeaddrinfo(res);
}

static int route_ipv6(char** argv, bool add)
{
    struct in6_rtmsg rt {};
    char* target = *argv++;
    if (!target)
        print_usage_and_exit();
    int prefix = 0;
    // "default" skips the lookup and keeps the zeroed address with prefix 0, which is ::/0. Any
    // other target without a slash is a single host with prefix 128.
    if (strcmp(target, "default") != 0) {
        std::string host(target);
        prefix = 128;
        size_t slash = host.find('/');
        if (slash != std::string::npos) {
            prefix = static_cast<int>(parse_dec_range(target + slash + 1, 0, 128));
            host.resize(slash);
        }
        resolve_ipv6(host.c_str(), &rt.rtmsg_dst);
    }
    rt.rtmsg_dst_len = static_cast<unsigned short>(prefix);
    // Here the prefix alone decides whether it is a host route; -net and -host are not passed to
    // this function.
    rt.rtmsg_flags = RTF_UP | (prefix == 128 ? RTF_HOST : 0);
    rt.rtmsg_metric = 1;
    bool have_gw = false;
    const char* dev = nullptr;
    for (; *argv; argv++) {
        int k = keyword_lookup_exact(route_keywords, *argv);
        // The request for IPv6 has no use for these IPv4 keywords, so they are usage errors even
        // in last place, where an unknown word would be taken as the device.
        if (k < 0 || k == RK_NETMASK || k == RK_MSS || k == RK_WINDOW || k == RK_IRTT) {
            if (k >= 0 || argv[1])
                print_usage_and_exit();
            dev = *argv;
            break;
        }
        if (unsigned flag = route_flag_of(k)) {
            rt.rtmsg_flags |= flag;
            continue;
        }
        switch (k) {
        case RK_METRIC:
            rt.rtmsg_metric = parse_dec_range(next_or_usage(&argv), 0, 0x7fffffff);
            break;
        case RK_GW:
        case RK_GATEWAY: {
            char* v = next_or_usage(&argv);
            if (have_gw)
                print_usage_and_exit();
            resolve_ipv6(v, &rt.rtmsg_gateway);
            rt.rtmsg_flags |= RTF_GATEWAY;
            have_gw = true;
            break;
        }
        // Only dev and device get this far: the other keywords were refused, handled as flags or
        // matched above.
        default:
            dev = next_or_usage(&argv);
            break;
        }
    }
    UniqueFd fd(socket_or_fail(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // IPv6 routes name the interface by index, so the name is looked up first. Without a device
    // the index stays 0, which names no interface. ifr is zeroed and one byte less than its size
    // is copied, so the name stays terminated.
    if (dev) {
        struct ifreq ifr {};
        strncpy(ifr.ifr_name, dev, IFNAMSIZ - 1);
        ioctl_named_or_fail(fd.get(), SIOCGIFINDEX, &ifr, "SIOCGIFINDEX");
        rt.rtmsg_ifindex = ifr.ifr_ifindex;
    }
    ioctl_named_or_fail(fd.get(), add ? SIOCADDRT : SIOCDELRT, &rt, add ? "SIOCADDRT" : "SIOCDELRT");
    return 0;
}

constexpr char ROUTE_OPTS[] = "A:ne";

int route_main(int, char** argv)
{
    // -net and -host may stand anywhere; take them out before the options.
    int net_host = 0;
    int out = 1;
    // Has to run before opt_parse, where -net would look like the options n and e followed by more
    // letters. The words kept are moved down in place; out never passes i, so no unread word is
    // overwritten. If both are given, the last one counts.
    for (int i = 1; argv[i]; i++) {
        if (strcmp(argv[i], "-net") == 0)
            net_host = ROUTE_NET;
        else if (strcmp(argv[i], "-host") == 0)
            net_host = ROUTE_HOST;
        else
            argv[out++] = argv[i];
    }
    argv[out] = nullptr;
    const char* family = nullptr;
    uint32_t opts = opt_parse(argv, ROUTE_OPTS, &family);
    bool ipv6 = false;
    if (family) {
        if (strcmp(family, "inet6") == 0)
            ipv6 = true;
        else if (strcmp(family, "inet") != 0)
            print_usage_and_exit();
    }
    argv += optind;
    // With no command left the table is shown; -n and -e affect only the IPv4 display.
    if (!*argv) {
        if (ipv6)
            show_ipv6_routes();
        else
            show_ipv4_routes(opts & opt_bit(ROUTE_OPTS, 'n'), opts & opt_bit(ROUTE_OPTS, 'e'));
        return 0;
    }
    bool add;
    if (strcmp(*argv, "add") == 0)
        add = true;
    else if (strcmp(*argv, "del") == 0 || strcmp(*argv, "delete") == 0)
        add = false;
    else
        print_usage_and_exit();
    argv++;
    return ipv6 ? route_ipv6(argv, add) : route_ipv4(argv, add, net_host);
}
