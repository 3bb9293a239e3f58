// ip link: the link line printer, and link set/add/delete (listing is the
// address listing in the link family).
#include "net/ip/filter.h"

#include <fnmatch.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <linux/if_link.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <arpa/inet.h>

// Prints link messages as text and carries out link set, add and delete. For a listing,
// print_link_line asks link_passes whether a message is wanted, then prints its fixed record and
// attributes in a set order. do_link_set collects its whole command line first and then applies
// the changes through ioctls and netlink requests, while do_link_add_delete builds a single
// netlink request. do_iplink chooses between them and passes listings on to the address code with
// family_choice set to AF_PACKET, which also makes print_link_line show the hardware address part.
struct HwTypeName {
    unsigned short type;
    const char* name;
};
static const HwTypeName hw_type_names[] = {
    {0, "generic"}, {772, "loopback"}, {1, "ether"}, {32, "infiniband"}, {6, "ieee802"}, {800, "tr"},
    {801, "ieee802.11"}, {24, "ieee1394"}, {783, "irda"}, {256, "slip"}, {257, "cslip"}, {258, "slip6"},
    {259, "cslip6"}, {512, "ppp"}, {768, "ipip"}, {769, "tunnel6"}, {776, "sit"}, {778, "gre"}, {65535, "void"},
};

const char* link_type_name(unsigned type, char* buf, size_t size)
{
    for (const auto& t : hw_type_names)
        if (t.type == type)
            return t.name;
    // An unlisted number is written into the caller's buffer, so the result may point either there
    // or at a constant and must not outlive buf.
    snprintf(buf, size, "[%u]", type);
    return buf;
}

// IFF_LOWER_UP of <linux/if.h>, which cannot be included beside <net/if.h>.
constexpr unsigned LINK_LOWER_UP = 0x10000;

struct FlagName {
    unsigned bit;
    const char* name;
};
// Names are printed in table order, not bit order, so moving an entry changes the listing.
static const FlagName link_flag_names[] = {
    {IFF_LOOPBACK, "LOOPBACK"}, {IFF_BROADCAST, "BROADCAST"}, {IFF_POINTOPOINT, "POINTOPOINT"},
    {IFF_MULTICAST, "MULTICAST"}, {IFF_NOARP, "NOARP"}, {IFF_UP, "UP"}, {LINK_LOWER_UP, "LOWER_UP"},
};
// The index is the state number from IFLA_OPERSTATE, so the order is fixed.
static const char* const oper_states[] = {"UNKNOWN", "NOTPRESENT", "DOWN", "LOWERLAYERDOWN", "TESTING", "DORMANT", "UP"};

static void print_link_flags(unsigned flags, bool mdown)
{
    fputc('<', stdout);
    // A link that is up but not running has no carrier. IFF_RUNNING itself is then dropped, since
    // its absence is what gets reported.
    if ((flags & IFF_UP) && !(flags & IFF_RUNNING))
        fputs(flags ? "NO-CARRIER," : "NO-CARRIER", stdout);
    flags &= ~IFF_RUNNING;
    for (const auto& f : link_flag_names) {
        if (flags & f.bit) {
            // Clearing the bit as its name is printed tells whether a comma must follow and leaves
            // the bits without a name for the hex output. Flags 0x11043 print as
            // BROADCAST,MULTICAST,UP,LOWER_UP.
            flags &= ~f.bit;
            fputs(f.name, stdout);
            if (flags)
                fputc(',', stdout);
        }
    }
    if (flags)
        printf("%x", flags);
    if (mdown)
        fputs(",M-DOWN", stdout);
    fputs("> ", stdout);
}

static int txqueue_len(const char* name)
{
    // Kept open between calls, because a listing asks once for each link it prints.
    static int fd = -1;
    if (fd < 0)
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq ifr {};
    strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    // Failure is reported but does not stop the listing: the 0 returned makes print_link_line
    // leave out the qlen field.
    if (fd < 0 || ioctl(fd, SIOCGIFTXQLEN, &ifr) < 0) {
        warn_errno("SIOCGIFTXQLEN");
        return 0;
    }
    return ifr.ifr_qlen;
}

bool link_passes(struct nlmsghdr* n, const AddrFilter* f)
{
    struct rtattr* first;
    int len = nl_payload_attrs(n, sizeof(struct ifinfomsg), &first);
    // A message too short for its record is rejected quietly here; print_link_line checks the
    // length itself first and warns.
    if (len < 0)
        return false;
    auto* ifi = static_cast<struct ifinfomsg*>(NLMSG_DATA(n));
    if (f->ifindex && ifi->ifi_index != f->ifindex)
        return false;
    if (f->up && !(ifi->ifi_flags & IFF_UP))
        return false;
    // The label is a shell pattern such as "eth*" matched against the link name. In other families
    // it is ignored here. A link without a name cannot match.
    if (f->label && (family_choice == AF_UNSPEC || family_choice == AF_PACKET)) {
        struct rtattr* tb[IFLA_MAX + 1];
        nl_parse_attrs(tb, IFLA_MAX, first, len);
        char name[IFNAMSIZ + 1];
        if (!nl_attr_len(tb[IFLA_IFNAME]) || fnmatch(f->label, nl_attr_text(tb[IFLA_IFNAME], name, sizeof name), 0) != 0)
            return false;
    }
    return true;
}

int print_link_line(const struct sockaddr_nl*, struct nlmsghdr* n, void* arg)
{
    auto* f = static_cast<AddrFilter*>(arg);
    // Returning 0 for other message types skips them without stopping the dump; -1 further down
    // ends it as failed.
    if (n->nlmsg_type != RTM_NEWLINK && n->nlmsg_type != RTM_DELLINK)
        return 0;
    struct rtattr* first;
    int len = nl_payload_attrs(n, sizeof(struct ifinfomsg), &first);
    if (len < 0) {
        warn_msg("wrong nlmsg len %d", static_cast<int>(n->nlmsg_len));
        return -1;
    }
    auto* ifi = static_cast<struct ifinfomsg*>(NLMSG_DATA(n));
    // arg may be null, in which case no selection is applied and the queue length is not shown.
    if (f && !link_passes(n, f))
        return 0;
    struct rtattr* tb[IFLA_MAX + 1];
    nl_parse_attrs(tb, IFLA_MAX, first, len);
    if (!nl_attr_len(tb[IFLA_IFNAME])) {
        warn_msg("nil ifname");
        return 0;
    }
    char name[IFNAMSIZ + 1];
    nl_attr_text(tb[IFLA_IFNAME], name, sizeof name);

    if (n->nlmsg_type == RTM_DELLINK)
        fputs("Deleted ", stdout);
    printf("%d: %s", ifi->ifi_index, name);
    bool mdown = false;
    if (tb[IFLA_LINK]) {
        // Index 0 means the link has a parent attribute but no parent to name; otherwise the
        // parent follows the name, as in "eth0.5@eth0: ".
        int iflink = static_cast<int>(nl_attr_u32(tb[IFLA_LINK]));
        if (iflink == 0) {
            fputs("@NONE: ", stdout);
        } else {
            printf("@%s: ", link_index_to_name(iflink));
            // Only a parent in the cache is known to be down.
            mdown = link_index_known(iflink) && !(link_index_to_flags(iflink) & IFF_UP);
        }
    } else {
        fputs(": ", stdout);
    }
    print_link_flags(ifi->ifi_flags, mdown);
    char buf[128];
    if (tb[IFLA_MTU])
        printf("mtu %u ", nl_attr_u32(tb[IFLA_MTU]));
    if (tb[IFLA_QDISC])
        printf("qdisc %s ", nl_attr_text(tb[IFLA_QDISC], buf, sizeof buf));
    if (tb[IFLA_MASTER])
        printf("master %s ", link_index_to_name(static_cast<int>(nl_attr_u32(tb[IFLA_MASTER]))));
    // Asking for at least one byte guards the read below. State 6 prints "UP", while 7 lies beyond
    // the table and prints as 0x7.
    if (const void* st = nl_attr_data(tb[IFLA_OPERSTATE], 1)) {
        unsigned s = *static_cast<const uint8_t*>(st);
        if (s < sizeof oper_states / sizeof oper_states[0])
            printf("state %s ", oper_states[s]);
        else
            printf("state %#x ", s);
    }
    if (f && f->listing) {
        int qlen = txqueue_len(name);
        if (qlen)
            printf("qlen %d", qlen);
    }
    if (family_choice == AF_UNSPEC || family_choice == AF_PACKET) {
        // ip_cont_char is a newline, or a backslash in oneline mode, which keeps the link on one
        // output line. buf is printed before the address calls below reuse it.
        printf("%c    link/%s ", ip_cont_char, link_type_name(ifi->ifi_type, buf, sizeof buf));
        if (size_t alen = nl_attr_len(tb[IFLA_ADDRESS]))
            fputs(format_link_address(static_cast<const uint8_t*>(RTA_DATA(tb[IFLA_ADDRESS])), static_cast<int>(alen),
                                      ifi->ifi_type, buf, sizeof buf), stdout);
        if (size_t blen = nl_attr_len(tb[IFLA_BROADCAST])) {
            // On a point-to-point link this attribute holds the address of the other end, hence
            // "peer".
            fputs((ifi->ifi_flags & IFF_POINTOPOINT) ? " peer " : " brd ", stdout);
            fputs(format_link_address(static_cast<const uint8_t*>(RTA_DATA(tb[IFLA_BROADCAST])), static_cast<int>(blen),
                                      ifi->ifi_type, buf, sizeof buf), stdout);
        }
    }
    fputc('\n', stdout);
    return 0;
}

// ---- link set ----

static void copy_ifname(struct ifreq* ifr, const char* name)
{
    // Clearing the record also terminates the name, as strncpy copies at most IFNAMSIZ - 1 bytes
    // and writes no terminator when it stops there.
    memset(ifr, 0, sizeof *ifr);
    strncpy(ifr->ifr_name, name, IFNAMSIZ - 1);
}

static void set_hw_address(const char* dev, const char* text)
{
    // A packet socket bound to the device is used to learn its hardware type and address length:
    // getsockname fills both into me.
    UniqueFd s(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s)
        fail_errno_str("socket");
    struct ifreq ifr;
    copy_ifname(&ifr, dev);
    ioctl_named_or_fail(s.get(), SIOCGIFINDEX, &ifr, "SIOCGIFINDEX");
    struct sockaddr_ll me {};
    me.sll_family = AF_PACKET;
    me.sll_ifindex = ifr.ifr_ifindex;
    me.sll_protocol = htons(0x0060);
    if (bind(s.get(), reinterpret_cast<struct sockaddr*>(&me), sizeof me) < 0)
        fail_errno_str("bind");
    socklen_t alen = sizeof me;
    if (getsockname(s.get(), reinterpret_cast<struct sockaddr*>(&me), &alen) < 0)
        fail_errno_str("getsockname");
    uint8_t addr[20];
    // Both limits fit addr, which has 20 bytes. The exact length is checked against the device
    // afterwards.
    int n = parse_link_address(text, addr, me.sll_hatype == ARPHRD_ETHER ? 14 : 19);
    if (n < 0) {
        // parse_link_address has already printed the reason, so only the exit code is set here.
        fatal_exit_code = 1;
        common_exit();
    }
    if (n != me.sll_halen)
        fail_msg("wrong address (%s) length: expected %d bytes", text, me.sll_halen);
    // The request is a union, and SIOCGIFINDEX left the index in the space the hardware address
    // needs, so it is set up afresh.
    copy_ifname(&ifr, dev);
    ifr.ifr_hwaddr.sa_family = me.sll_hatype;
    // sa_data holds 14 bytes. A longer address is reported as if the ioctl had refused it, instead
    // of being copied past the end.
    if (static_cast<size_t>(n) > sizeof ifr.ifr_hwaddr.sa_data) {
        errno = EINVAL;
        fail_errno_str("SIOCSIFHWADDR");
    }
    memcpy(ifr.ifr_hwaddr.sa_data, addr, static_cast<size_t>(n));
    ioctl_named_or_fail(s.get(), SIOCSIFHWADDR, &ifr, "SIOCSIFHWADDR");
}

// Changes one 32-bit attribute of an existing link. RTM_NEWLINK without NLM_F_CREATE does not
// create a missing one. The device is looked up by name, so after a rename the caller has to pass
// the new name.
static int link_set_attr32(NetlinkChannel* ch, const char* dev, int type, uint32_t value)
{
    struct {
        struct nlmsghdr h;
        struct ifinfomsg i;
        char buf[64];
    } req {};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifinfomsg));
    req.h.nlmsg_type = RTM_NEWLINK;
    req.h.nlmsg_flags = NLM_F_REQUEST;
    req.i.ifi_family = static_cast<unsigned char>(family_choice);
    req.i.ifi_index = link_name_to_index(dev);
    nl_put_attr32(&req.h, sizeof req, type, value);
    return nl_transact(ch, &req.h, nullptr, 0);
}

// The order must match the LS_ enum below. LS_MULTICAST, LS_ARP and LS_PROMISC must also stay
// neighbours, as do_link_set indexes its names by their distance from LS_MULTICAST.
static const char* const link_set_words[] = {"up", "down", "name", "mtu", "qlen", "multicast", "arp",
                                             "promisc", "address", "netns", "master", "nomaster", "dev", nullptr};
enum { LS_UP, LS_DOWN, LS_NAME, LS_MTU, LS_QLEN, LS_MULTICAST, LS_ARP, LS_PROMISC, LS_ADDRESS, LS_NETNS,
       LS_MASTER, LS_NOMASTER, LS_DEV };

static int do_link_set(char** argv)
{
    const char* dev = nullptr;
    const char* newname = nullptr;
    const char* hwaddr = nullptr;
    const char* master = nullptr;
    bool nomaster = false;
    bool have_mtu = false, have_qlen = false, have_netns = false;
    uint32_t mtu = 0, qlen = 0, netns = 0;
    // mask marks the flags the user mentioned and flags holds their wanted values; a flag outside
    // mask keeps its current state. When a flag is given twice, the later word wins.
    unsigned mask = 0, flags = 0;
    for (; *argv; argv++) {
        int k = keyword_lookup_abbrev(link_set_words, *argv);
        const char* key = *argv;
        switch (k) {
        case LS_UP:
            mask |= IFF_UP, flags |= IFF_UP;
            break;
        case LS_DOWN:
            mask |= IFF_UP, flags &= ~IFF_UP;
            break;
        case LS_NAME:
            newname = ip_next_arg(&argv);
            if (strlen(newname) >= IFNAMSIZ)
                ip_invalid_arg(newname, "name");
            break;
        case LS_MTU:
        case LS_QLEN: {
            char* v = ip_next_arg(&argv);
            bool& have = k == LS_MTU ? have_mtu : have_qlen;
            if (have)
                ip_duplicate(k == LS_MTU ? "mtu" : "qlen", v);
            have = true;
            (k == LS_MTU ? mtu : qlen) = ip_u32_or_invalid(v, k == LS_MTU ? "mtu" : "qlen");
            break;
        }
        case LS_MULTICAST:
        case LS_ARP:
        case LS_PROMISC: {
            static const char* const names[] = {"multicast", "arp", "promisc"};
            const char* word = names[k - LS_MULTICAST];
            bool on = ip_on_off(word, ip_next_arg(&argv));
            unsigned bit = k == LS_MULTICAST ? IFF_MULTICAST : k == LS_ARP ? IFF_NOARP : IFF_PROMISC;
            // The kernel's bit is IFF_NOARP, so the sense is turned round: "arp off" sets the bit.
            if (k == LS_ARP)
                on = !on;
            mask |= bit;
            flags = on ? (flags | bit) : (flags & ~bit);
            break;
        }
        case LS_ADDRESS:
            hwaddr = ip_next_arg(&argv);
            break;
        case LS_NETNS: {
            char* v = ip_next_arg(&argv);
            netns = ip_u32_or_invalid(v, "netns");
            have_netns = true;
            break;
        }
        case LS_MASTER:
            master = ip_next_arg(&argv);
            // master and nomaster cancel each other, so the last one given counts.
            nomaster = false;
            break;
        case LS_NOMASTER:
            nomaster = true;
            master = nullptr;
            break;
        case LS_DEV:
            // After "dev" the next word is the device; any word outside the keywords falls in here
            // as the device itself. A second device is refused.
            key = ip_next_arg(&argv);
            [[fallthrough]];
        default:
            if (dev)
                ip_garbage("dev", key);
            dev = key;
            break;
        }
    }
    if (!dev)
        fail_msg("%s requires an argument", "\"dev\"");

    // Done before the rename, while dev still names the device.
    if (hwaddr)
        set_hw_address(dev, hwaddr);
    UniqueFd s(socket_or_fail(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    struct ifreq ifr;
    if (newname && strcmp(newname, dev) != 0) {
        copy_ifname(&ifr, dev);
        strncpy(ifr.ifr_newname, newname, IFNAMSIZ - 1);
        ioctl_named_or_fail(s.get(), SIOCSIFNAME, &ifr, "SIOCSIFNAME");
        // The later steps find the device by name, so they must use the new one.
        dev = newname;
    }
    if (have_qlen) {
        copy_ifname(&ifr, dev);
        ifr.ifr_qlen = static_cast<int>(qlen);
        ioctl_named_or_fail(s.get(), SIOCSIFTXQLEN, &ifr, "SIOCSIFTXQLEN");
    }
    if (have_mtu) {
        copy_ifname(&ifr, dev);
        ifr.ifr_mtu = static_cast<int>(mtu);
        ioctl_named_or_fail(s.get(), SIOCSIFMTU, &ifr, "SIOCSIFMTU");
    }
    if (master || nomaster || have_netns) {
        NetlinkChannel ch;
        nl_open_channel(&ch);
        if (master || nomaster) {
            // Index 0 as the master detaches the link from its present one.
            uint32_t idx = master ? static_cast<uint32_t>(link_name_to_index(master)) : 0;
            if (link_set_attr32(&ch, dev, IFLA_MASTER, idx) < 0)
                return 2;
        }
        if (have_netns && link_set_attr32(&ch, dev, IFLA_NET_NS_PID, netns) < 0)
            return 2;
        nl_close_channel(&ch);
    }
    if (mask) {
        copy_ifname(&ifr, dev);
        ioctl_named_or_fail(s.get(), SIOCGIFFLAGS, &ifr, "SIOCGIFFLAGS");
        // ifr_flags is a signed short; going through unsigned short keeps a set top bit from
        // spreading into the upper half of cur.
        unsigned cur = static_cast<unsigned short>(ifr.ifr_flags);
        // Writes the flags back only when a mentioned one differs. With current flags 0x1002 and
        // "up", mask and flags are both 1, the test gives 1 and 0x1003 is written.
        if ((cur ^ flags) & mask) {
            cur = (cur & ~mask) | (flags & mask);
            ifr.ifr_flags = static_cast<short>(cur);
            ioctl_named_or_fail(s.get(), SIOCSIFFLAGS, &ifr, "SIOCSIFFLAGS");
        }
    }
    return 0;
}

// ---- link add / delete ----

enum { LINK_REQ_CAP = 1056 };

static void put_vlan_data(struct nlmsghdr* h, char** argv)
{
    static const char* const words[] = {"id", "protocol", "reorder_hdr", "gvrp", "mvrp", "loose_binding", nullptr};
    // Indexed by k - 2, in the order of the words from reorder_hdr on, so loose_binding, word 5,
    // takes 0x4. Words and bits must be changed together.
    static const unsigned flag_bits[] = {0x1, 0x2, 0x8, 0x4};
    struct ifla_vlan_flags vf {};
    for (; *argv; argv++) {
        int k = keyword_lookup_exact(words, *argv);
        if (k < 0)
            ip_invalid_arg(*argv, "type vlan");
        char* v = ip_next_arg(&argv);
        if (k == 0) {
            uint32_t id;
            if (!ip_parse_u32(v, &id) || id >= 65536)
                ip_invalid_arg(v, "id");
            // The id is sent as a 16-bit value in host order, whereas the protocol below goes out
            // in network order.
            uint16_t id16 = static_cast<uint16_t>(id);
            nl_put_attr(h, LINK_REQ_CAP, IFLA_VLAN_ID, &id16, 2);
        } else if (k == 1) {
            uint16_t proto;
            if (strcasecmp(v, "802.1q") == 0)
                proto = htons(0x8100);
            else if (strcasecmp(v, "802.1ad") == 0)
                proto = htons(0x88a8);
            else
                fail_msg("unknown VLAN encapsulation protocol '%s'", v);
            nl_put_attr(h, LINK_REQ_CAP, IFLA_VLAN_PROTOCOL, &proto, 2);
        } else {
            unsigned bit = flag_bits[k - 2];
            // The mask tells the kernel which flags to change, so "off" is sent as well: "mvrp on
            // loose_binding off" gives mask 0xc and flags 0x8.
            vf.mask |= bit;
            if (ip_on_off(words[k], v))
                vf.flags |= bit;
            else
                vf.flags &= ~bit;
        }
    }
    if (vf.mask)
        nl_put_attr(h, LINK_REQ_CAP, IFLA_VLAN_FLAGS, &vf, sizeof vf);
}

static void put_vrf_data(struct nlmsghdr* h, char** argv)
{
    for (; *argv; argv++) {
        if (strcmp(*argv, "table") != 0)
            ip_invalid_arg(*argv, "type vrf");
        char* v = ip_next_arg(&argv);
        nl_put_attr32(h, LINK_REQ_CAP, 1, ip_u32_or_invalid(v, "table"));
    }
}

static int do_link_add_delete(char** argv, bool add)
{
    struct {
        struct nlmsghdr h;
        struct ifinfomsg i;
        char buf[LINK_REQ_CAP - sizeof(struct nlmsghdr) - sizeof(struct ifinfomsg)];
    } req {};
    // put_vlan_data and put_vrf_data see just the header and use LINK_REQ_CAP as the room
    // available, so the request must have exactly that size.
    static_assert(sizeof req == LINK_REQ_CAP);
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifinfomsg));
    req.h.nlmsg_type = add ? RTM_NEWLINK : RTM_DELLINK;
    // With NLM_F_EXCL an add fails when the link already exists, instead of changing it.
    req.h.nlmsg_flags = add ? (NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL) : NLM_F_REQUEST;
    req.i.ifi_family = static_cast<unsigned char>(family_choice);

    static const char* const words[] = {"link", "name", "type", "dev", "address", nullptr};
    const char* dev = nullptr;
    const char* name = nullptr;
    const char* type = nullptr;
    const char* parent = nullptr;
    char** type_args = nullptr;
    uint8_t hw[32];
    int hwlen = -1;
    for (; *argv; argv++) {
        int k = keyword_lookup_abbrev(words, *argv);
        if (k == 0) {
            parent = ip_next_arg(&argv);
        } else if (k == 1) {
            name = ip_next_arg(&argv);
        } else if (k == 2) {
            type = ip_next_arg(&argv);
            // Everything after the type belongs to that type, so the general options must come
            // before it.
            type_args = argv + 1;
            break;
        } else if (k == 4) {
            char* v = ip_next_arg(&argv);
            hwlen = parse_link_address(v, hw, sizeof hw);
            if (hwlen < 0)
                return -1;
        } else {
            const char* word = *argv;
            if (k == 3) {
                word = ip_next_arg(&argv);
                if (dev)
                    ip_duplicate("dev", word);
            }
            // A word that is no keyword is the device name, as in "ip link delete eth0.5".
            dev = word;
        }
    }
    if (add) {
        // For add, a bare word or "dev" serves as the new name when "name" is missing; for delete,
        // "name" stands in for a missing device.
        if (!name)
            name = dev;
        if (parent)
            nl_put_attr32(&req.h, sizeof req, IFLA_LINK, static_cast<uint32_t>(link_name_to_index(parent)));
        if (hwlen >= 0)
            nl_put_attr(&req.h, sizeof req, IFLA_ADDRESS, hw, static_cast<size_t>(hwlen));
    } else {
        if (!dev)
            dev = name;
        if (!dev)
            return 1;
        req.i.ifi_index = link_name_to_index(dev);
        // The link is already identified by its index, so no name attribute is sent on delete.
        name = nullptr;
    }
    if (name) {
        size_t len = strlen(name);
        // 15 characters plus the terminator fill the kernel's 16-byte name field; the terminator
        // is sent along.
        if (len < 1 || len > 15)
            ip_invalid_arg(name, "name");
        nl_put_attr(&req.h, sizeof req, IFLA_IFNAME, name, len + 1);
    }
    if (type && add) {
        struct rtattr* info = nl_nest_begin(&req.h, sizeof req, IFLA_LINKINFO);
        nl_put_attr(&req.h, sizeof req, IFLA_INFO_KIND, type, strlen(type));
        if (*type_args) {
            // This nest lies inside info and must be ended first, so that the length fixed for
            // info covers it.
            struct rtattr* data = nl_nest_begin(&req.h, sizeof req, IFLA_INFO_DATA);
            if (strcmp(type, "vlan") == 0)
                put_vlan_data(&req.h, type_args);
            else if (strcmp(type, "vrf") == 0)
                put_vrf_data(&req.h, type_args);
            nl_nest_end(&req.h, data);
        }
        nl_nest_end(&req.h, info);
    }
    NetlinkChannel ch;
    nl_open_channel(&ch);
    // nl_transact has already reported the reason for a failure, so it just becomes exit status 2.
    int rc = nl_transact(&ch, &req.h, nullptr, 0) < 0 ? 2 : 0;
    nl_close_channel(&ch);
    return rc;
}

// Declared here because listing links shares the code that lists addresses.
int ipaddr_list_or_flush(char** argv, bool flush);

int do_iplink(char** argv)
{
    static const char* const verbs[] = {"add", "delete", "set", "show", "lst", "list", nullptr};
    // With no verb, the links are listed. argv then points at the terminating null and serves as
    // an empty argument list.
    if (!*argv) {
        family_choice = AF_PACKET;
        return ipaddr_list_or_flush(argv, false);
    }
    switch (keyword_lookup_abbrev(verbs, *argv)) {
    case 0:
        return do_link_add_delete(argv + 1, true);
    case 1:
        return do_link_add_delete(argv + 1, false);
    case 2:
        return do_link_set(argv + 1);
    case 3:
    case 4:
    case 5:
        family_choice = AF_PACKET;
        return ipaddr_list_or_flush(argv + 1, false);
    default:
        ip_invalid_arg(*argv, current_applet);
    }
}
