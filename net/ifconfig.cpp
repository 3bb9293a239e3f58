// ifconfig: shows the interfaces (from /proc/net/dev and the interface
// ioctls) or changes one, keyword by keyword, through ioctls.
#include "core/omnibin.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

// ---- display ----

struct InterfaceInfo {
    // Holds up to IFNAMSIZ - 1 characters and a terminator. The readers below reject or cut longer
    // names, so strcmp on it stays within the array.
    char name[IFNAMSIZ];
    // Stays false for a name that came from SIOCGIFCONF or straight from the command line;
    // display_interface then leaves out the counter lines instead of printing zeros.
    bool have_counters;
    unsigned long long rx_packets, rx_bytes, tx_packets, tx_bytes;
    unsigned long rx_errors, rx_dropped, rx_fifo, rx_frame, rx_compressed, rx_multicast;
    unsigned long tx_errors, tx_dropped, tx_fifo, tx_colls, tx_carrier, tx_compressed;
};

// Points at the vector local to display_interfaces, which sets it before the readers run. It is
// valid only until that call returns.
static std::vector<InterfaceInfo>* interface_list;

// Finds the record for a name or inserts a zeroed one, keeping the vector in strcmp order, so
// "eth0" lands before "lo" whatever order the kernel reports. The returned pointer lasts only
// until the next insertion, which may move the elements; use it at once, as read_proc_net_dev
// does.
static InterfaceInfo* add_interface(const char* name)
{
    for (auto& i : *interface_list)
        if (strcmp(i.name, name) == 0)
            return &i;
    InterfaceInfo info {};
    snprintf(info.name, sizeof info.name, "%s", name);
    auto pos = interface_list->begin();
    while (pos != interface_list->end() && strcmp(pos->name, name) < 0)
        ++pos;
    return &*interface_list->insert(pos, info);
}

// Counters of one /proc/net/dev line in the layout its header announced.
static void parse_counters(InterfaceInfo* i, const char* text, int layout)
{
    // Columns sscanf could not convert stay 0, while n tells how many were really there. Each
    // layout below demands its full count, so a short line leaves the record without counters.
    unsigned long long v[16] = {};
    int n = sscanf(text, "%llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0],
                   &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13],
                   &v[14], &v[15]);
    if (layout == 3 && n >= 16) {
        i->rx_bytes = v[0], i->rx_packets = v[1], i->rx_errors = v[2], i->rx_dropped = v[3], i->rx_fifo = v[4];
        i->rx_frame = v[5], i->rx_compressed = v[6], i->rx_multicast = v[7];
        i->tx_bytes = v[8], i->tx_packets = v[9], i->tx_errors = v[10], i->tx_dropped = v[11], i->tx_fifo = v[12];
        i->tx_colls = v[13], i->tx_carrier = v[14], i->tx_compressed = v[15];
    } else if (layout == 2 && n >= 13) {
        // This layout has no compressed or multicast receive columns, so the transmit half starts
        // at v[6] rather than at v[8].
        i->rx_bytes = v[0], i->rx_packets = v[1], i->rx_errors = v[2], i->rx_dropped = v[3], i->rx_fifo = v[4];
        i->rx_frame = v[5];
        i->tx_bytes = v[6], i->tx_packets = v[7], i->tx_errors = v[8], i->tx_dropped = v[9], i->tx_fifo = v[10];
        i->tx_colls = v[11], i->tx_carrier = v[12];
    } else if (layout == 1 && n >= 11) {
        // Without byte columns the packets come first, and rx_bytes and tx_bytes keep the 0 of a
        // new record.
        i->rx_packets = v[0], i->rx_errors = v[1], i->rx_dropped = v[2], i->rx_fifo = v[3], i->rx_frame = v[4];
        i->tx_packets = v[5], i->tx_errors = v[6], i->tx_dropped = v[7], i->tx_fifo = v[8];
        i->tx_colls = v[9], i->tx_carrier = v[10];
    } else {
        return;
    }
    i->have_counters = true;
}

// Adds an interface with its counters for each data line of /proc/net/dev. When the file cannot be
// opened the list stays empty and display_interfaces falls back on the ioctls for a named
// interface.
static void read_proc_net_dev()
{
    FILE* f = fopen("/proc/net/dev", "r");
    if (!f)
        return;
    char* line;
    int lineno = 0, layout = 1;
    while ((line = fetch_line_chomp(f)) != nullptr) {
        lineno++;
        // The second header line names the columns. "compressed" is tested before "bytes" because
        // a header with both words has to select the widest layout.
        if (lineno == 2)
            layout = strstr(line, "compressed") ? 3 : strstr(line, "bytes") ? 2 : 1;
        if (lineno <= 2) {
            free(line);
            continue;
        }
        char* p = line;
        while (*p == ' ')
            p++;
        // The name ends at the first colon and the counters may follow it without a space, so the
        // line is split here rather than at white space.
        char* colon = strchr(p, ':');
        // The bound leaves room for the terminator in InterfaceInfo::name; a line without a colon
        // or with a longer name is skipped.
        if (colon && colon - p < IFNAMSIZ) {
            *colon = '\0';
            parse_counters(add_interface(p), colon + 1, layout);
        }
        free(line);
    }
    fclose(f);
}

// Adds the names SIOCGIFCONF reports, which can include address labels such as eth0:1 that
// /proc/net/dev does not list. Records made here have no counters. On an ioctl failure the list is
// left as it was.
static void read_ifconf(int fd)
{
    // With a 40-byte struct ifreq this holds 24 records, and each growth step of 320 adds 8. Both
    // are whole multiples of the record size, so a full buffer comes back with exactly this
    // length.
    size_t size = 960;
    std::vector<char> buf;
    struct ifconf ifc {};
    for (;;) {
        buf.assign(size, 0);
        ifc.ifc_len = static_cast<int>(size);
        ifc.ifc_buf = buf.data();
        if (ioctl(fd, SIOCGIFCONF, &ifc) < 0)
            return;
        // The kernel returns only what fits and reports no truncation. A result equal to the
        // buffer size may therefore be cut short, and the request is repeated with more room; only
        // a shorter one is known to be complete.
        if (static_cast<size_t>(ifc.ifc_len) < size)
            break;
        size += 320;
    }
    auto* req = reinterpret_cast<struct ifreq*>(buf.data());
    for (size_t n = 0; n < ifc.ifc_len / sizeof(struct ifreq); n++) {
        // One byte more than the kernel's field, so the copy is terminated even if all IFNAMSIZ
        // bytes are in use.
        char name[IFNAMSIZ + 1] = {};
        memcpy(name, req[n].ifr_name, IFNAMSIZ);
        add_interface(name);
    }
}

// Prepares a request for one interface. The results of the interface ioctls share a union inside
// struct ifreq, so the structure is cleared and named again before each query, or an earlier
// answer would be left in it.
static void set_name(struct ifreq* ifr, const char* name)
{
    memset(ifr, 0, sizeof *ifr);
    // Copies at most 15 of the 16 bytes; the memset has already supplied the terminator.
    strncpy(ifr->ifr_name, name, IFNAMSIZ - 1);
}

// Returns buf itself, which must hold INET_ADDRSTRLEN bytes. A second call with the same buffer
// overwrites the first text, so callers print one address per printf.
static const char* ipv4_text(const struct sockaddr* sa, char* buf)
{
    const auto* sin = reinterpret_cast<const struct sockaddr_in*>(sa);
    inet_ntop(AF_INET, &sin->sin_addr, buf, INET_ADDRSTRLEN);
    return buf;
}

// Prints the exact count and a binary-unit form with one truncated decimal. For 1536 the loop runs
// once, leaving v = 1 and rem = 512, and 512 * 10 / 1024 = 5 gives "X bytes:1536 (1.5 KiB)". The
// caller prints the R or T that goes before the X.
static void print_byte_count(unsigned long long value, const char* tail)
{
    static const char* const units[] = {"", "Ki", "Mi", "Gi", "Ti"};
    unsigned long long v = value;
    unsigned rem = 0;
    int u = 0;
    // The limit of 4 is the last index of units, so very large counts stay in TiB with a growing
    // whole part.
    while (v >= 1024 && u < 4) {
        rem = static_cast<unsigned>(v % 1024);
        v /= 1024;
        u++;
    }
    printf("X bytes:%llu (%llu.%u %sB)%s", value, v, rem * 10 / 1024, units[u], tail);
}

// The order of the entries is the order in which the names appear in the output.
static const struct { unsigned bit; const char* name; } display_flags[] = {
    {IFF_UP, "UP"}, {IFF_BROADCAST, "BROADCAST"}, {IFF_DEBUG, "DEBUG"}, {IFF_LOOPBACK, "LOOPBACK"},
    {IFF_POINTOPOINT, "POINTOPOINT"}, {IFF_NOTRAILERS, "NOTRAILERS"}, {IFF_RUNNING, "RUNNING"},
    {IFF_NOARP, "NOARP"}, {IFF_PROMISC, "PROMISC"}, {IFF_ALLMULTI, "ALLMULTI"}, {IFF_SLAVE, "SLAVE"},
    {IFF_MASTER, "MASTER"}, {IFF_MULTICAST, "MULTICAST"},
};

// Scans the whole IPv6 address table and prints a line for each entry whose device name matches,
// so one interface may get several lines. A missing table, as on a kernel without IPv6, prints
// nothing.
static void print_inet6(const char* name)
{
    FILE* f = fopen("/proc/net/if_inet6", "r");
    if (!f)
        return;
    // The sizes are the scanf widths 32 and 20 plus the terminator; change them together.
    char hex[33], dev[21];
    unsigned index, plen, scope, flags;
    while (fscanf(f, "%32s %x %x %x %x %20s", hex, &index, &plen, &scope, &flags, dev) == 6) {
        if (strcmp(dev, name) != 0)
            continue;
        uint8_t a[16];
        for (int i = 0; i < 16; i++) {
            unsigned b = 0;
            // Takes two digits at a time from the unbroken 32-digit text: for i = 1 it reads
            // characters 2 and 3, so "fe80..." yields 0xfe and then 0x80.
            sscanf(hex + 2 * i, "%2x", &b);
            a[i] = static_cast<uint8_t>(b);
        }
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, a, text, sizeof text);
        printf("          inet6 addr: %s/%d", text, static_cast<int>(plen));
        fputs(" Scope:", stdout);
        // Only the upper four bits of the low byte select the word; 0x20, for example, prints
        // "Link".
        switch (scope & 0xf0) {
        case 0x00: fputs("Global", stdout); break;
        case 0x10: fputs("Host", stdout); break;
        case 0x20: fputs("Link", stdout); break;
        case 0x40: fputs("Site", stdout); break;
        case 0x80: fputs("Compat", stdout); break;
        default: fputs("Unknown", stdout); break;
        }
        fputc('\n', stdout);
    }
    fclose(f);
}

// Prints one interface; false when its flags cannot be read.
static bool display_interface(int fd, const InterfaceInfo* info)
{
    struct ifreq ifr;
    set_name(&ifr, info->name);
    if (ioctl(fd, SIOCGIFFLAGS, &ifr) < 0) {
        warn_msg("%s: error fetching interface information: %s", info->name,
                 errno == ENODEV ? "Device not found" : strerror(errno));
        return false;
    }
    // ifr_flags is a signed short. Going through unsigned short keeps a set bit 15 from spreading
    // into the upper bits of the wider value.
    unsigned flags = static_cast<unsigned short>(ifr.ifr_flags);
    set_name(&ifr, info->name);
    // If the hardware query fails, -1 falls into the UNSPEC case below, and the zeroed hw array
    // suppresses the address.
    int hwtype = -1;
    uint8_t hw[16] = {};
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) >= 0) {
        hwtype = ifr.ifr_hwaddr.sa_family;
        // The union behind the address holds 16 bytes past the family.
        memcpy(hw, reinterpret_cast<const char*>(&ifr.ifr_ifru) + 2, sizeof hw);
    }
    set_name(&ifr, info->name);
    int metric = ioctl(fd, SIOCGIFMETRIC, &ifr) >= 0 ? ifr.ifr_metric : 0;
    set_name(&ifr, info->name);
    int mtu = ioctl(fd, SIOCGIFMTU, &ifr) >= 0 ? ifr.ifr_mtu : 0;
    set_name(&ifr, info->name);
    // Left zeroed when the query fails, which also suppresses the resource line at the end.
    struct ifmap map {};
    if (ioctl(fd, SIOCGIFMAP, &ifr) >= 0)
        map = ifr.ifr_map;
    set_name(&ifr, info->name);
    // -1 marks an unknown queue length, since 0 is a real value that has to be printed.
    int txqlen = ioctl(fd, SIOCGIFTXQLEN, &ifr) >= 0 ? ifr.ifr_qlen : -1;
    bool have_ip = false;
    struct sockaddr addr {}, dst {}, brd {}, mask {};
    set_name(&ifr, info->name);
    ifr.ifr_addr.sa_family = AF_INET;
    // The other IPv4 queries depend on this one: an interface without an IPv4 address gets no inet
    // line at all. If one of the later queries fails, its address stays zero and prints as
    // 0.0.0.0.
    if (ioctl(fd, SIOCGIFADDR, &ifr) >= 0) {
        have_ip = true;
        addr = ifr.ifr_addr;
        set_name(&ifr, info->name);
        if (ioctl(fd, SIOCGIFDSTADDR, &ifr) >= 0)
            dst = ifr.ifr_dstaddr;
        set_name(&ifr, info->name);
        if (ioctl(fd, SIOCGIFBRDADDR, &ifr) >= 0)
            brd = ifr.ifr_broadaddr;
        set_name(&ifr, info->name);
        if (ioctl(fd, SIOCGIFNETMASK, &ifr) >= 0)
            mask = ifr.ifr_netmask;
    }

    const char* title;
    int shown_len = 0;  // bytes of the hardware address shown, 0 for none
    bool hex_dash = false;
    switch (hwtype) {
    case ARPHRD_LOOPBACK: title = "Local Loopback"; break;
    case ARPHRD_ETHER: title = "Ethernet"; shown_len = 6; break;
    case ARPHRD_PPP: title = "Point-to-Point Protocol"; break;
    case ARPHRD_SIT: title = "IPv6-in-IPv4"; break;
    default: title = "UNSPEC"; shown_len = 16; hex_dash = true; break;
    }
    printf("%-9s Link encap:%s  ", info->name, title);
    bool nonzero = false;
    // An all-zero hardware address is not shown. Loopback, PPP and SIT have shown_len 0, so the
    // loop does not run and nonzero stays false for them.
    for (int i = 0; i < shown_len; i++)
        nonzero |= hw[i] != 0;
    if (shown_len && nonzero) {
        fputs("HWaddr ", stdout);
        if (hex_dash) {
            for (int i = 0; i < shown_len; i++)
                printf(i + 1 < shown_len ? "%02X-" : "%02X", hw[i]);
        } else {
            printf("%02X:%02X:%02X:%02X:%02X:%02X", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
        }
        fputs("  ", stdout);
    }
    fputc('\n', stdout);
    char buf[INET_ADDRSTRLEN];
    if (have_ip) {
        printf("          %s addr:%s ", "inet", ipv4_text(&addr, buf));
        if (flags & IFF_POINTOPOINT)
            printf(" P-t-P:%s ", ipv4_text(&dst, buf));
        if (flags & IFF_BROADCAST)
            printf(" Bcast:%s ", ipv4_text(&brd, buf));
        printf(" Mask:%s\n", ipv4_text(&mask, buf));
    }
    print_inet6(info->name);
    fputs("          ", stdout);
    bool any = false;
    for (const auto& f : display_flags) {
        if (flags & f.bit) {
            printf("%s ", f.name);
            any = true;
        }
    }
    if (!any)
        fputs("[NO FLAGS] ", stdout);
    // A metric of 0, which is also what a failed query leaves, is displayed as 1.
    printf(" MTU:%d  Metric:%d\n", mtu, metric ? metric : 1);
    if (info->have_counters) {
        bool slip = hwtype == ARPHRD_CSLIP || hwtype == ARPHRD_CSLIP6;
        printf("          RX packets:%llu errors:%lu dropped:%lu overruns:%lu frame:%lu\n", info->rx_packets,
               info->rx_errors, info->rx_dropped, info->rx_fifo, info->rx_frame);
        if (slip)
            printf("             compressed:%lu\n", info->rx_compressed);
        printf("          TX packets:%llu errors:%lu dropped:%lu overruns:%lu carrier:%lu\n", info->tx_packets,
               info->tx_errors, info->tx_dropped, info->tx_fifo, info->tx_carrier);
        printf("          collisions:%lu ", info->tx_colls);
        if (slip)
            printf("compressed:%lu ", info->tx_compressed);
        if (txqlen != -1)
            printf("txqueuelen:%d ", txqlen);
        // Ends the queue line and supplies the "R" of "RX bytes"; the tail of the first
        // print_byte_count call supplies the "T" of "TX bytes", so both totals share a line.
        fputs("\n          R", stdout);
        print_byte_count(info->rx_bytes, "  T");
        print_byte_count(info->tx_bytes, "\n");
    }
    // Base addresses below 0x100 do not count as a resource. A DMA channel alone does not open
    // this line; it is printed only when one of these three values does.
    if (map.irq || map.mem_start || map.base_addr >= 0x100) {
        fputs("          ", stdout);
        if (map.irq)
            printf("Interrupt:%d ", map.irq);
        if (map.base_addr >= 0x100)
            printf("Base address:0x%lx ", static_cast<unsigned long>(map.base_addr));
        if (map.mem_start)
            printf("Memory:%lx-%lx ", static_cast<unsigned long>(map.mem_start), static_cast<unsigned long>(map.mem_end));
        if (map.dma)
            printf("DMA chan:%x ", map.dma);
        fputc('\n', stdout);
    }
    fputc('\n', stdout);
    return true;
}

// Shows one named interface, or the list when wanted is null. For a name, the exit status is 1
// when its flags cannot be read; for the list it is 0 even if single interfaces failed.
static int display_interfaces(const char* wanted, bool all)
{
    std::vector<InterfaceInfo> list;
    interface_list = &list;
    UniqueFd fd(socket_or_fail(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    read_proc_net_dev();
    if (wanted) {
        bool listed = false;
        for (auto& i : list)
            listed |= strcmp(i.name, wanted) == 0;
        // The extra ioctl scan is needed only when the name is missing from /proc/net/dev, as an
        // alias label may be.
        if (!listed)
            read_ifconf(fd.get());
        // Looked up only after read_ifconf, because an insertion there can move the records.
        InterfaceInfo* info = nullptr;
        for (auto& i : list)
            if (strcmp(i.name, wanted) == 0)
                info = &i;
        // A name found in neither source is still tried with an empty record, so the kernel
        // decides whether it exists and display_interface reports its error.
        InterfaceInfo bare {};
        if (!info) {
            snprintf(bare.name, sizeof bare.name, "%s", wanted);
            info = &bare;
        }
        return display_interface(fd.get(), info) ? 0 : 1;
    }
    for (auto& i : list) {
        struct ifreq ifr;
        set_name(&ifr, i.name);
        // Without -a, interfaces that are down or whose flags cannot be read are passed over
        // silently. With -a the test is skipped, and display_interface gives the warning itself.
        if (!all && (ioctl(fd.get(), SIOCGIFFLAGS, &ifr) < 0 || !(ifr.ifr_flags & IFF_UP)))
            continue;
        display_interface(fd.get(), &i);
    }
    return 0;
}

// ---- settings ----

enum : unsigned {
    K_ARG = 1,         // takes an argument
    K_DASH_OK = 2,     // the form with a leading '-' is allowed
    K_PLAIN_OK = 4,    // the plain form is allowed
    K_FLAG = 8,        // changes interface flags
    K_ADDR = 16,       // the argument is an address
};

// One row of the keyword table. The flag masks go straight to change_flags; for an ioctl keyword
// they apply only after its request has succeeded.
struct IfconfigKeyword {
    const char* word;
    unsigned kind;
    unsigned long ioctl_request;   // 0 for flag keywords
    const char* ioctl_name;
    unsigned plain_set, plain_clear;   // flag bits set/cleared by the plain form (afterwards for ioctls)
    unsigned dash_set, dash_clear;     // by the '-' form
};

// "arp" and "trailers" are inverted because the kernel flags are negative: the plain word clears
// IFF_NOARP and "-arp" sets it. "hw" carries no K_ADDR because it takes a type word and a hardware
// address, handled apart from the IP addresses.
static const IfconfigKeyword ifconfig_keywords[] = {
    {"metric", K_ARG | K_PLAIN_OK, SIOCSIFMETRIC, "SIOCSIFMETRIC", 0, 0, 0, 0},
    {"mtu", K_ARG | K_PLAIN_OK, SIOCSIFMTU, "SIOCSIFMTU", 0, 0, 0, 0},
    {"txqueuelen", K_ARG | K_PLAIN_OK, SIOCSIFTXQLEN, "SIOCSIFTXQLEN", 0, 0, 0, 0},
    {"dstaddr", K_ARG | K_ADDR | K_PLAIN_OK, SIOCSIFDSTADDR, "SIOCSIFDSTADDR", 0, 0, 0, 0},
    {"netmask", K_ARG | K_ADDR | K_PLAIN_OK, SIOCSIFNETMASK, "SIOCSIFNETMASK", 0, 0, 0, 0},
    {"broadcast", K_ARG | K_ADDR | K_PLAIN_OK | K_DASH_OK, SIOCSIFBRDADDR, "SIOCSIFBRDADDR", IFF_BROADCAST, 0, 0, IFF_BROADCAST},
    {"hw", K_ARG | K_PLAIN_OK, SIOCSIFHWADDR, "SIOCSIFHWADDR", 0, 0, 0, 0},
    {"pointopoint", K_ARG | K_ADDR | K_PLAIN_OK | K_DASH_OK, SIOCSIFDSTADDR, "SIOCSIFDSTADDR", IFF_POINTOPOINT, 0, 0, IFF_POINTOPOINT},
    {"add", K_ARG | K_ADDR | K_PLAIN_OK, SIOCSIFADDR, "SIOCSIFADDR", 0, 0, 0, 0},
    {"del", K_ARG | K_ADDR | K_PLAIN_OK, SIOCDIFADDR, "SIOCDIFADDR", 0, 0, 0, 0},
    {"arp", K_FLAG | K_PLAIN_OK | K_DASH_OK, 0, nullptr, 0, IFF_NOARP, IFF_NOARP, 0},
    {"trailers", K_FLAG | K_PLAIN_OK | K_DASH_OK, 0, nullptr, 0, IFF_NOTRAILERS, IFF_NOTRAILERS, 0},
    {"promisc", K_FLAG | K_PLAIN_OK | K_DASH_OK, 0, nullptr, IFF_PROMISC, 0, 0, IFF_PROMISC},
    {"multicast", K_FLAG | K_PLAIN_OK | K_DASH_OK, 0, nullptr, IFF_MULTICAST, 0, 0, IFF_MULTICAST},
    {"allmulti", K_FLAG | K_PLAIN_OK | K_DASH_OK, 0, nullptr, IFF_ALLMULTI, 0, 0, IFF_ALLMULTI},
    {"dynamic", K_FLAG | K_PLAIN_OK | K_DASH_OK, 0, nullptr, IFF_DYNAMIC, 0, 0, IFF_DYNAMIC},
    {"up", K_FLAG | K_PLAIN_OK, 0, nullptr, IFF_UP | IFF_RUNNING, 0, 0, 0},
    {"down", K_FLAG | K_PLAIN_OK, 0, nullptr, 0, IFF_UP, 0, 0},
};

// What one command line carries from keyword to keyword. iface is borrowed from argv, fd belongs
// to a UniqueFd in configure_interface, and fd6 is -1 until an IPv6 address is met.
struct IfconfigState {
    int fd;
    int fd6;
    const char* iface;
    bool have_addr, have_mask;
    // Filled by apply_ioctl_keyword after the kernel has accepted a value, so "broadcast +" works
    // only when the address and the netmask stand before it on the command line.
    uint32_t addr, mask;   // network order, for "broadcast +"
};

// Reads the current flags, changes the given bits and writes them back, so the other flags
// survive. With 0x1002 set, "up" adds 0x41 and writes 0x1043; "down" then clears bit 0 and writes
// 0x1042. A bit in both masks ends up cleared.
static void change_flags(IfconfigState* st, unsigned set, unsigned clear)
{
    struct ifreq ifr;
    set_name(&ifr, st->iface);
    ioctl_named_or_fail(st->fd, SIOCGIFFLAGS, &ifr, "SIOCGIFFLAGS");
    unsigned flags = static_cast<unsigned short>(ifr.ifr_flags);
    flags = (flags | set) & ~clear;
    ifr.ifr_flags = static_cast<short>(flags);
    ioctl_named_or_fail(st->fd, SIOCSIFFLAGS, &ifr, "SIOCSIFFLAGS");
}

// Base 0 accepts decimal, 0x hexadecimal and leading-0 octal: "1500" and "0x5dc" are equal, while
// "010" is 8.
static uint32_t number_arg(const char* text)
{
    errno = 0;
    char* end;
    unsigned long v = strtoul(text, &end, 0);
    // Refuses overflow, empty text and trailing characters. The '-' needs its own test because
    // strtoul accepts a sign and wraps the value around.
    if (errno || end == text || *end || *text == '-' || v > UINT32_MAX)
        fail_msg("invalid number '%s'", text);
    return static_cast<uint32_t>(v);
}

// An address argument: IPv4 in *v4 (returns 4) or IPv6 in *v6 with its
// prefix length (returns 6).
static int address_arg(const char* text, uint32_t* v4, struct in6_addr* v6, int* prefix)
{
    *prefix = -1;
    if (strcmp(text, "default") == 0) {
        *v4 = 0;
        return 4;
    }
    std::string host(text);
    size_t slash = host.find('/');
    if (slash != std::string::npos) {
        const char* p = text + slash + 1;
        char* end;
        errno = 0;
        long n = strtol(p, &end, 10);
        // The !*p test catches "addr/" with nothing after the slash, which strtol alone would turn
        // into 0.
        if (!*p || *end || errno || n < 0 || n > 128)
            fail_msg("bad address '%s'", text);
        *prefix = static_cast<int>(n);
        host.resize(slash);
    }
    struct in_addr a4;
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
        // A prefix length is accepted only with IPv6; an IPv4 mask has to come through the netmask
        // keyword.
        if (*prefix >= 0)
            fail_msg("bad address '%s'", text);
        *v4 = a4.s_addr;
        return 4;
    }
    // Both literal forms are tried before the resolver, so a numeric address causes no lookup.
    if (inet_pton(AF_INET6, host.c_str(), v6) == 1)
        return 6;
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* res = nullptr;
    // For a host name the first result decides both the address and the family. The socket type in
    // the hints keeps each address from being listed once per type.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        fail_msg("bad address '%s'", text);
    int kind;
    if (res->ai_family == AF_INET) {
        if (*prefix >= 0) {
            freeaddrinfo(res);
            fail_msg("bad address '%s'", text);
        }
        *v4 = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
        kind = 4;
    } else {
        *v6 = reinterpret_cast<struct sockaddr_in6*>(res->ai_addr)->sin6_addr;
        kind = 6;
    }
    freeaddrinfo(res);
    return kind;
}

// The kernel's IPv6 form of SIOCSIFADDR/SIOCDIFADDR (struct in6_ifreq).
struct Ipv6IfReq {
    // The structure goes to the kernel as it stands, so the order and widths of the fields (16 + 4
    // + 4 bytes) are fixed.
    struct in6_addr addr;
    uint32_t prefixlen;
    int ifindex;
};

// Adds or deletes an IPv6 address. The request names the interface by index, not by name, so the
// index is fetched first.
static void set_ipv6(IfconfigState* st, const IfconfigKeyword* k, const struct in6_addr* a, int prefix)
{
    // Opened at the first IPv6 address and kept for later ones, so IPv4-only commands also work
    // without IPv6 support. configure_interface closes it.
    if (st->fd6 < 0)
        st->fd6 = socket_or_fail(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq ifr;
    set_name(&ifr, st->iface);
    ioctl_named_or_fail(st->fd6, SIOCGIFINDEX, &ifr, "SIOCGIFINDEX");
    Ipv6IfReq r {};
    r.addr = *a;
    // An address without a prefix length is taken as a single host, /128.
    r.prefixlen = static_cast<uint32_t>(prefix < 0 ? 128 : prefix);
    r.ifindex = ifr.ifr_ifindex;
    unsigned long req = k->ioctl_request == SIOCDIFADDR ? SIOCDIFADDR : SIOCSIFADDR;
    ioctl_named_or_fail(st->fd6, req, &r, k->ioctl_request == SIOCDIFADDR ? "SIOCDIFADDR" : "SIOCSIFADDR");
}

// Reads six colon-separated groups of one or two hex digits: "0:1a:2B:3:4:5" gives 00 1a 2b 03 04
// 05. On failure mac may be partly written, so its contents count only when the result is true.
static bool parse_mac(const char* text, uint8_t* mac)
{
    const char* p = text;
    for (int i = 0; i < 6; i++) {
        int digits = 0;
        unsigned v = 0;
        while (digits < 2 && isxdigit(static_cast<unsigned char>(*p))) {
            v = v * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : tolower(*p) - 'a' + 10);
            p++;
            digits++;
        }
        if (!digits)
            return false;
        mac[i] = static_cast<uint8_t>(v);
        // A third digit in a group also fails here, because the digit loop stops after two and a
        // colon has to follow.
        if (i < 5 && *p++ != ':')
            return false;
    }
    return *p == '\0';
}

// Carries out one keyword with an argument. argv is the caller's own cursor and enters on the
// argument; extra words such as "ether" or "inet" move it on, and it is left on the last word used
// because the caller's loop steps past that one.
static void apply_ioctl_keyword(IfconfigState* st, const IfconfigKeyword* k, char*** argv, bool bare_address)
{
    struct ifreq ifr;
    set_name(&ifr, st->iface);
    char* arg = **argv;
    if (k->ioctl_request == SIOCSIFHWADDR) {
        if (strcmp(arg, "ether") != 0)
            fail_msg("invalid hw-addr %s", arg);
        (*argv)++;
        if (!**argv)
            print_usage_and_exit();
        uint8_t mac[6];
        if (!parse_mac(**argv, mac))
            fail_msg("invalid hw-addr %s", **argv);
        ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
        memcpy(ifr.ifr_hwaddr.sa_data, mac, 6);
        ioctl_named_or_fail(st->fd, SIOCSIFHWADDR, &ifr, "SIOCSIFHWADDR");
        return;
    }
    if (!(k->kind & K_ADDR)) {
        uint32_t v = number_arg(arg);
        // Of the keywords without K_ADDR, "hw" has already returned, which leaves metric, mtu and,
        // in the last branch, txqueuelen.
        if (k->ioctl_request == SIOCSIFMETRIC)
            ifr.ifr_metric = static_cast<int>(v);
        else if (k->ioctl_request == SIOCSIFMTU)
            ifr.ifr_mtu = static_cast<int>(v);
        else
            ifr.ifr_qlen = static_cast<int>(v);
        ioctl_named_or_fail(st->fd, k->ioctl_request, &ifr, k->ioctl_name);
        return;
    }
    // An optional "inet" may stand before the address; it is skipped and the next word is
    // required.
    if (strcmp(arg, "inet") == 0) {
        (*argv)++;
        if (!**argv)
            print_usage_and_exit();
        arg = **argv;
    }
    uint32_t v4 = 0;
    if (k->ioctl_request == SIOCSIFBRDADDR && strcmp(arg, "+") == 0) {
        if (!st->have_addr || !st->have_mask)
            fail_msg("bad address '%s'", arg);
        v4 = st->addr | ~st->mask;
    } else {
        struct in6_addr v6;
        int prefix;
        if (address_arg(arg, &v4, &v6, &prefix) == 6) {
            // IPv6 is accepted only for adding or deleting an address, which includes the bare
            // address form. The return below also passes over the remembered address and the flag
            // change.
            if (k->ioctl_request != SIOCSIFADDR && k->ioctl_request != SIOCDIFADDR)
                fail_msg("bad address '%s'", arg);
            set_ipv6(st, k, &v6, prefix);
            return;
        }
    }
    // The address, peer, broadcast and netmask members of struct ifreq overlay one another, so
    // filling ifr_addr serves all of these requests.
    auto* sin = reinterpret_cast<struct sockaddr_in*>(&ifr.ifr_addr);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = v4;
    ioctl_named_or_fail(st->fd, k->ioctl_request, &ifr, k->ioctl_name);
    if (k->ioctl_request == SIOCSIFADDR) {
        st->have_addr = true;
        st->addr = v4;
    } else if (k->ioctl_request == SIOCSIFNETMASK) {
        st->have_mask = true;
        st->mask = v4;
    }
    if (bare_address) {
        size_t len = strlen(st->iface);
        // A bare IPv4 address also brings the interface up, unless the name is an alias ending in
        // '-', such as "eth0:1-".
        if (!(strchr(st->iface, ':') && len && st->iface[len - 1] == '-'))
            change_flags(st, IFF_UP | IFF_RUNNING, 0);
    }
}

// Works through the words from left to right and applies each at once, so a failure later in the
// line does not undo what has already been set.
static int configure_interface(char** argv)
{
    IfconfigState st {};
    st.fd6 = -1;
    st.iface = *argv++;
    UniqueFd fd(socket_or_fail(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    st.fd = fd.get();
    bool netmask_seen = false;
    // Used for a word that is no keyword. It sends the same request as "add", but the caller
    // passes bare_address as true, which also brings the interface up.
    static const IfconfigKeyword bare_address_keyword = {"", K_ARG | K_ADDR | K_PLAIN_OK, SIOCSIFADDR, "SIOCSIFADDR", 0, 0, 0, 0};
    for (; *argv; argv++) {
        const char* word = *argv;
        bool dash = word[0] == '-';
        const char* name = dash ? word + 1 : word;
        const IfconfigKeyword* k = nullptr;
        for (const auto& e : ifconfig_keywords)
            if (strcmp(e.word, name) == 0)
                k = &e;
        // A word with a leading '-' must be a keyword that allows it, so "-mtu" or an unknown "-x"
        // is refused and not tried as an address.
        if (dash && (!k || !(k->kind & K_DASH_OK)))
            fail_msg("bad: '%s'", word);
        if (!k) {
            apply_ioctl_keyword(&st, &bare_address_keyword, &argv, true);
            continue;
        }
        // The '-' form takes no argument and sends no address: "-broadcast" just clears
        // IFF_BROADCAST.
        if (dash) {
            change_flags(&st, k->dash_set, k->dash_clear);
            continue;
        }
        if (k->kind & K_FLAG) {
            change_flags(&st, k->plain_set, k->plain_clear);
            continue;
        }
        if (k->ioctl_request == SIOCSIFNETMASK) {
            if (netmask_seen)
                print_usage_and_exit();
            netmask_seen = true;
        }
        argv++;
        if (!*argv)
            print_usage_and_exit();
        apply_ioctl_keyword(&st, k, &argv, false);
        // Only "broadcast" and "pointopoint" reach this with flag bits; the flag follows once the
        // kernel holds the address.
        if (k->plain_set || k->plain_clear)
            change_flags(&st, k->plain_set, k->plain_clear);
    }
    if (st.fd6 >= 0)
        close(st.fd6);
    return 0;
}

int ifconfig_main(int, char** argv)
{
    bool all = false;
    argv++;
    if (*argv && strcmp(*argv, "-a") == 0) {
        all = true;
        argv++;
    }
    // Nothing or a single name means display; a name with at least one more word means
    // configuration. The first test protects argv[1] when the list is already at its end.
    if (!*argv || !argv[1])
        return display_interfaces(*argv, all);
    return configure_interface(argv);
}
