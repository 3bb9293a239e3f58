// ip address: add, change, replace and delete of interface addresses, and
// the listing and flushing of links with their addresses.
#include "net/ip/filter.h"

#include <algorithm>
#include <fnmatch.h>
#include <net/if.h>
#include <linux/if_addr.h>
#include <arpa/inet.h>

// ---- stored dump answers ----

// The messages of one dump, copied into one growing buffer.
struct MessageStore {
    // The messages lie back to back here. Growth may move the buffer, so offsets are kept instead
    // of pointers, and a pointer from at() is valid only until the next message is stored.
    std::vector<char> bytes;
    std::vector<size_t> offsets;
    struct nlmsghdr* at(size_t i) { return reinterpret_cast<struct nlmsghdr*>(bytes.data() + offsets[i]); }
};

// Dump callback that copies a message so it outlives the callback. The space is rounded up to 4
// bytes, so a message of 74 bytes takes 76 and the next header starts aligned. Returning 0 lets
// the dump go on.
static int store_message(const struct sockaddr_nl*, struct nlmsghdr* n, void* arg)
{
    auto* st = static_cast<MessageStore*>(arg);
    size_t off = st->bytes.size();
    st->bytes.resize(off + NLMSG_ALIGN(n->nlmsg_len));
    memcpy(st->bytes.data() + off, n, n->nlmsg_len);
    st->offsets.push_back(off);
    return 0;
}

// ---- the address line ----

struct AddrView {
    // The pointers in this view reach into the message it was made from and own nothing, so that
    // message must outlive the view.
    struct ifaddrmsg* ifa;
    struct rtattr* tb[IFA_MAX + 1];
    const void* local;   // local address, else the peer
    const void* peer;
};

// The record and attributes of an address message; false when it is too short.
static bool view_address(struct nlmsghdr* n, AddrView* v)
{
    struct rtattr* first;
    int len = nl_payload_attrs(n, sizeof(struct ifaddrmsg), &first);
    if (len < 0)
        return false;
    v->ifa = static_cast<struct ifaddrmsg*>(NLMSG_DATA(n));
    nl_parse_attrs(v->tb, IFA_MAX, first, len);
    // IPv6 addresses take 16 bytes; every other family is read as 4.
    size_t need = v->ifa->ifa_family == AF_INET6 ? 16 : 4;
    v->peer = nl_attr_data(v->tb[IFA_ADDRESS], need);
    v->local = nl_attr_data(v->tb[IFA_LOCAL], need);
    // IPv6 messages often carry just IFA_ADDRESS, which then is the interface's own address. local
    // can still be null when neither attribute is present.
    if (!v->local)
        v->local = v->peer;
    return true;
}

// Applies the filters that were set, all of which must hold; an unset one lets everything through.
// Listing and flushing share it, so both select the same addresses.
static bool address_passes(AddrView* v, const AddrFilter* f)
{
    if (family_choice != AF_UNSPEC && v->ifa->ifa_family != family_choice)
        return false;
    if (f->ifindex && static_cast<int>(v->ifa->ifa_index) != f->ifindex)
        return false;
    // XOR leaves the differing bits and the mask says which of them count. Mask -1 asks for an
    // exact match: host 254 against link 253 leaves 3 and fails. Mask 0, from "scope all", passes
    // every scope.
    if ((f->scope ^ v->ifa->ifa_scope) & f->scopemask)
        return false;
    if (f->label) {
        char buf[IFNAMSIZ + 1];
        // An address without a label is matched by its interface name. The filter is a shell
        // pattern, so "eth0*" takes in both eth0 and eth0:1.
        const char* label = v->tb[IFA_LABEL] ? nl_attr_text(v->tb[IFA_LABEL], buf, sizeof buf)
                                             : link_index_to_name(static_cast<int>(v->ifa->ifa_index));
        if (fnmatch(f->label, label, 0) != 0)
            return false;
    }
    if (f->have_to && f->to.family) {
        if (!v->local || v->ifa->ifa_family != f->to.family)
            return false;
        uint32_t a[4] = {};
        memcpy(a, v->local, v->ifa->ifa_family == AF_INET6 ? 16 : 4);
        if (!prefix_matches(a, &f->to, f->to.bitlen))
            return false;
    }
    return true;
}

static void print_lifetime(const char* name, uint32_t v)
{
    // All bits set is the kernel's value for an unlimited lifetime, the same one addr_modify sends
    // for "forever".
    if (v == 0xffffffffu)
        printf("%s forever", name);
    else
        printf("%s %usec", name, v);
}

// Prints one address with its attributes. buf serves for every formatted text in turn, so each
// text has to be printed before the next one is formatted.
static void print_address_line(struct nlmsghdr* n, AddrView* v)
{
    char buf[128];
    struct ifaddrmsg* ifa = v->ifa;
    if (n->nlmsg_type == RTM_DELADDR)
        fputs("Deleted ", stdout);
    // In one-line mode the link line is left out, so the interface index and name have to stand on
    // each address line.
    if (ip_oneline)
        printf("%u: %s", ifa->ifa_index, link_index_to_name(static_cast<int>(ifa->ifa_index)));
    if (ifa->ifa_family == AF_INET)
        fputs("    inet ", stdout);
    else if (ifa->ifa_family == AF_INET6)
        fputs("    inet6 ", stdout);
    else
        printf("    family %d ", ifa->ifa_family);
    if (v->local) {
        fputs(format_ip_address(ifa->ifa_family, v->local, buf, sizeof buf), stdout);
        if (!v->peer || memcmp(v->peer, v->local, 4) == 0) {
            printf("/%d ", ifa->ifa_prefixlen);
        } else {
            printf(" peer %s/%d ", format_ip_address(ifa->ifa_family, v->peer, buf, sizeof buf), ifa->ifa_prefixlen);
        }
    }
    size_t need = ifa->ifa_family == AF_INET6 ? 16 : 4;
    if (const void* b = nl_attr_data(v->tb[IFA_BROADCAST], need))
        printf("brd %s ", format_ip_address(ifa->ifa_family, b, buf, sizeof buf));
    if (const void* a = nl_attr_data(v->tb[IFA_ANYCAST], need))
        printf("any %s ", format_ip_address(ifa->ifa_family, a, buf, sizeof buf));
    printf("scope %s ", rt_name(RT_SCOPES, ifa->ifa_scope, buf, sizeof buf));
    // The flags byte in the header has only 8 bits and cannot hold IFA_F_NOPREFIXROUTE (0x200), so
    // the 32-bit attribute is preferred and the byte is the fallback.
    uint32_t flags = nl_attr_u32(v->tb[IFA_FLAGS], ifa->ifa_flags);
    static const struct { uint32_t bit; const char* word; } flag_words[] = {
        {IFA_F_SECONDARY, "secondary "}, {IFA_F_TENTATIVE, "tentative "}, {IFA_F_DADFAILED, "dadfailed "},
        {IFA_F_DEPRECATED, "deprecated "},
    };
    for (const auto& fw : flag_words) {
        if (flags & fw.bit) {
            // Each flag shown as a word is removed, so the hexadecimal "flags" output further down
            // holds only bits without a name here.
            flags &= ~fw.bit;
            fputs(fw.word, stdout);
        }
    }
    // Here the absence of a bit is reported: an address without IFA_F_PERMANENT prints as
    // "dynamic". When the bit is set it is just removed, so ordinary addresses show no flags
    // value.
    if (!(flags & IFA_F_PERMANENT))
        fputs("dynamic ", stdout);
    else
        flags &= ~IFA_F_PERMANENT;
    if (flags & IFA_F_NOPREFIXROUTE) {
        flags &= ~IFA_F_NOPREFIXROUTE;
        fputs("noprefixroute ", stdout);
    }
    if (flags)
        printf("flags %02x ", flags);
    if (v->tb[IFA_LABEL])
        fputs(nl_attr_text(v->tb[IFA_LABEL], buf, sizeof buf), stdout);
    if (const void* ci = nl_attr_data(v->tb[IFA_CACHEINFO], sizeof(struct ifa_cacheinfo))) {
        struct ifa_cacheinfo c;
        memcpy(&c, ci, sizeof c);
        printf("%c       ", ip_cont_char);
        print_lifetime("valid_lft", c.ifa_valid);
        fputc(' ', stdout);
        print_lifetime("preferred_lft", c.ifa_prefered);
    }
    fputc('\n', stdout);
}

// ---- listing and flushing ----

static int flush_address_filter(const struct sockaddr_nl*, struct nlmsghdr* n, void* arg)
{
    // Messages of other types in the dump are ignored, not treated as errors; a malformed address
    // message returns -1.
    if (n->nlmsg_type != RTM_NEWADDR)
        return 0;
    AddrView v;
    if (!view_address(n, &v)) {
        warn_msg("wrong nlmsg len %d", static_cast<int>(n->nlmsg_len));
        return -1;
    }
    if (!address_passes(&v, static_cast<AddrFilter*>(arg)))
        return 0;
    return flush_collect(n, RTM_DELADDR);
}

// The position of each word is its case label in the switch below, so the order of the two must
// change together. The null ends the list.
static const char* const addr_list_words[] = {"to", "scope", "up", "label", "dev", nullptr};

// Parses the filters, loads all links, then either flushes the matching addresses or prints links
// and addresses together. The links come first because names and indexes are translated through
// the cache they fill.
int ipaddr_list_or_flush(char** argv, bool flush)
{
    AddrFilter filter;
    filter.listing = !flush;
    const char* dev = nullptr;
    if (flush) {
        // A flush without any filter is refused, so the bare word cannot remove every address.
        if (!*argv)
            fail_msg("%s requires an argument", "flush");
        if (family_choice == AF_PACKET)
            fail_msg("can't flush link addresses");
    }
    for (; *argv; argv++) {
        switch (keyword_lookup_exact(addr_list_words, *argv)) {
        case 0: {
            char* v = ip_next_arg(&argv);
            parse_ip_prefix(&filter.to, v, family_choice);
            filter.have_to = true;
            // The family of the prefix becomes the global choice when none was given, which
            // narrows the later dumps as well as address_passes.
            if (family_choice == AF_UNSPEC)
                family_choice = filter.to.family;
            break;
        }
        case 1: {
            char* v = ip_next_arg(&argv);
            uint32_t scope = 0;
            filter.scopemask = -1;
            if (rt_lookup(RT_SCOPES, v, &scope) < 0) {
                if (strcmp(v, "all") != 0)
                    ip_invalid_arg(v, "scope");
                // "all" is no scope name in the table; it is accepted only after the lookup fails
                // and clears the mask so that no scope is compared.
                scope = 255;
                filter.scopemask = 0;
            }
            filter.scope = static_cast<int>(scope);
            break;
        }
        case 2:
            filter.up = true;
            break;
        case 3:
            filter.label = ip_next_arg(&argv);
            break;
        case 4:
            // Steps to the word after "dev" and falls through, so "dev eth0" and a bare "eth0"
            // share the same code and the same check for a second device.
            ip_next_arg(&argv);
            [[fallthrough]];
        default:
            if (dev)
                ip_garbage("dev", *argv);
            dev = *argv;
            break;
        }
    }

    NetlinkChannel ch;
    nl_open_channel(&ch);
    MessageStore links;
    nl_request_dump(&ch, family_choice, RTM_GETLINK);
    // A dump has to be read to its end before the next request goes out on the same channel.
    nl_read_dump(&ch, store_message, &links);
    for (size_t i = 0; i < links.offsets.size(); i++)
        link_cache_remember(links.at(i));
    // Must follow the loop that fills the link cache.
    if (dev)
        filter.ifindex = link_name_to_index(dev);

    if (flush) {
        int status = nl_flush_passes(&ch, family_choice, RTM_GETADDR, flush_address_filter, &filter);
        nl_close_channel(&ch);
        return status;
    }

    // The addresses that pass the filters, grouped by interface.
    MessageStore addrs;
    // Pairs of interface index and position in addrs. Positions are kept rather than views, which
    // are rebuilt when printing.
    std::vector<std::pair<int, size_t>> order;
    if (family_choice != AF_PACKET) {
        nl_request_dump(&ch, family_choice, RTM_GETADDR);
        nl_read_dump(&ch, store_message, &addrs);
        for (size_t i = 0; i < addrs.offsets.size(); i++) {
            struct nlmsghdr* n = addrs.at(i);
            if (n->nlmsg_type != RTM_NEWADDR)
                continue;
            AddrView v;
            if (!view_address(n, &v)) {
                warn_msg("wrong nlmsg len %d", static_cast<int>(n->nlmsg_len));
                fail_msg("dump terminated");
            }
            if (address_passes(&v, &filter))
                order.emplace_back(static_cast<int>(v.ifa->ifa_index), i);
        }
        // Sorting by index makes the binary search below possible; the stable form keeps an
        // interface's addresses in the order the kernel sent them.
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    for (size_t i = 0; i < links.offsets.size(); i++) {
        struct nlmsghdr* n = links.at(i);
        // The length is checked before the ifinfomsg is read; anything too short is skipped.
        if (n->nlmsg_type != RTM_NEWLINK || n->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifinfomsg)))
            continue;
        int index = static_cast<struct ifinfomsg*>(NLMSG_DATA(n))->ifi_index;
        // Finds the run of entries for this link. With indexes 1, 2, 2, 5 and link 2, lo is at the
        // second entry and hi ends up at the fourth, so two addresses are printed. An interface
        // without addresses gives lo == hi.
        auto lo = std::lower_bound(order.begin(), order.end(), std::make_pair(index, size_t(0)),
                                   [](const auto& a, const auto& b) { return a.first < b.first; });
        auto hi = lo;
        while (hi != order.end() && hi->first == index)
            hi++;
        if (!link_passes(n, &filter))
            continue;
        // When IPv4 or IPv6 was asked for, a link with no passing address is left out. With no
        // family chosen it is still shown.
        if ((family_choice == AF_INET || family_choice == AF_INET6) && lo == hi)
            continue;
        if (!ip_oneline || family_choice == AF_PACKET)
            print_link_line(nullptr, n, &filter);
        if (family_choice == AF_PACKET)
            continue;
        for (auto it = lo; it != hi; ++it) {
            AddrView v;
            // The result need not be tested: only messages that passed the same check got into
            // order.
            view_address(addrs.at(it->second), &v);
            print_address_line(addrs.at(it->second), &v);
        }
    }
    nl_close_channel(&ch);
    return 0;
}

// ---- add, change, replace, delete ----

enum { ADDR_REQ_CAP = 280 };

// Appends a parsed address as an attribute. ADDR_REQ_CAP is the limit for the whole request,
// headers included, so h has to be the start of a buffer of that size.
static void put_prefix_attr(struct nlmsghdr* h, int type, const IpPrefix* p)
{
    nl_put_attr(h, ADDR_REQ_CAP, type, p->data, p->bytelen);
}

// Builds one request from the words and sends it. Attributes are appended as they are parsed,
// while values that depend on several words wait until the loop is done. Returns 0 on success, 1
// for impossible lifetimes and 2 when the transaction fails.
static int addr_modify(char** argv, int cmd, unsigned flags)
{
    struct {
        struct nlmsghdr h;
        struct ifaddrmsg a;
        // With a 16-byte message header and an 8-byte ifaddrmsg this leaves 256 bytes for
        // attributes.
        char buf[ADDR_REQ_CAP - sizeof(struct nlmsghdr) - sizeof(struct ifaddrmsg)];
    } req {};
    // put_prefix_attr relies on the constant while other calls use sizeof req; the two limits must
    // agree.
    static_assert(sizeof req == ADDR_REQ_CAP);
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(struct ifaddrmsg));
    req.h.nlmsg_type = static_cast<uint16_t>(cmd);
    req.h.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    // May still be AF_UNSPEC. The first address parsed then settles the family, and later ones are
    // parsed with it.
    req.a.ifa_family = static_cast<uint8_t>(family_choice);

    static const char* const words[] = {"peer", "remote", "broadcast", "brd", "anycast", "valid_lft",
                                        "preferred_lft", "scope", "dev", "label", "noprefixroute", "local", nullptr};
    const char* dev = nullptr;
    const char* label = nullptr;
    IpPrefix local {}, peer {};
    bool have_local = false, have_peer = false, have_brd = false, have_any = false, have_scope = false;
    int brd_sign = 0;  // +1 for "+", -1 for "-"
    const char* valid_text = nullptr;
    const char* preferred_text = nullptr;
    uint32_t valid = 0xffffffffu, preferred = 0xffffffffu;
    uint32_t addr_flags = 0;
    for (; *argv; argv++) {
        int k = keyword_lookup_exact(words, *argv);
        switch (k) {
        case 0:
        case 1: {
            char* v = ip_next_arg(&argv);
            if (have_peer)
                ip_duplicate("peer", v);
            parse_ip_prefix(&peer, v, req.a.ifa_family);
            if (!req.a.ifa_family)
                req.a.ifa_family = peer.family;
            put_prefix_attr(&req.h, IFA_ADDRESS, &peer);
            req.a.ifa_prefixlen = static_cast<uint8_t>(peer.bitlen);
            have_peer = true;
            break;
        }
        case 2:
        case 3: {
            char* v = ip_next_arg(&argv);
            if (have_brd)
                ip_duplicate("broadcast", v);
            have_brd = true;
            // The signs are only noted here, because the local address they are computed from may
            // come later on the command line.
            if (strcmp(v, "+") == 0) {
                brd_sign = 1;
            } else if (strcmp(v, "-") == 0) {
                brd_sign = -1;
            } else {
                IpPrefix b;
                parse_ip_address(&b, v, req.a.ifa_family);
                if (!req.a.ifa_family)
                    req.a.ifa_family = b.family;
                put_prefix_attr(&req.h, IFA_BROADCAST, &b);
            }
            break;
        }
        case 4: {
            char* v = ip_next_arg(&argv);
            if (have_any)
                ip_duplicate("anycast", v);
            have_any = true;
            IpPrefix a;
            parse_ip_address(&a, v, req.a.ifa_family);
            if (!req.a.ifa_family)
                req.a.ifa_family = a.family;
            put_prefix_attr(&req.h, IFA_ANYCAST, &a);
            break;
        }
        case 5:
        case 6: {
            char* v = ip_next_arg(&argv);
            // One block serves both lifetimes. The saved text, not the number, marks a repeat,
            // since the number starts out as a valid value.
            const char*& seen = k == 5 ? valid_text : preferred_text;
            if (seen)
                ip_duplicate(words[k], v);
            seen = v;
            uint32_t val = 0xffffffffu;
            if (strcmp(v, "forever") != 0 && !ip_parse_u32(v, &val))
                ip_invalid_arg(v, words[k]);
            (k == 5 ? valid : preferred) = val;
            break;
        }
        case 7: {
            char* v = ip_next_arg(&argv);
            uint32_t scope;
            // The header field has 8 bits, so a larger number is refused rather than cut.
            if (rt_lookup(RT_SCOPES, v, &scope) < 0 || scope > 255)
                ip_invalid_arg(v, "scope");
            req.a.ifa_scope = static_cast<uint8_t>(scope);
            have_scope = true;
            break;
        }
        case 8:
            dev = ip_next_arg(&argv);
            break;
        case 9:
            label = ip_next_arg(&argv);
            // The extra byte sends the terminator along with the label.
            nl_put_attr(&req.h, sizeof req, IFA_LABEL, label, strlen(label) + 1);
            break;
        case 10:
            addr_flags |= IFA_F_NOPREFIXROUTE;
            break;
        case 11:
            // "local ADDR" steps onto its value and then runs the same code as a bare address.
            argv++;
            if (!*argv)
                ip_incomplete();
            [[fallthrough]];
        default: {
            if (have_local)
                ip_garbage("local", *argv);
            parse_ip_prefix(&local, *argv, req.a.ifa_family);
            if (!req.a.ifa_family)
                req.a.ifa_family = local.family;
            put_prefix_attr(&req.h, IFA_LOCAL, &local);
            have_local = true;
            break;
        }
        }
    }
    if (!dev)
        fail_msg("need \"dev IFACE\"");
    // The label has to begin with the device name: "eth0:1" goes with eth0, "web" does not.
    if (label && strncmp(dev, label, strlen(dev)) != 0)
        fail_msg("\"dev\" (%s) must match \"label\" (%s)", dev, label);
    if (addr_flags)
        nl_put_attr32(&req.h, sizeof req, IFA_FLAGS, addr_flags);
    if (!have_peer && have_local) {
        // Without a peer the address is its own peer, so it is sent a second time as IFA_ADDRESS;
        // a delete request carries just IFA_LOCAL.
        if (cmd != RTM_DELADDR)
            put_prefix_attr(&req.h, IFA_ADDRESS, &local);
        req.a.ifa_prefixlen = static_cast<uint8_t>(local.bitlen < 0 ? 0 : local.bitlen);
    }
    if (brd_sign) {
        if (req.a.ifa_family != AF_INET)
            fail_msg("broadcast can be set only for IPv4 addresses");
        // A /31 or /32 has no host part for a broadcast address, so the sign is accepted and
        // nothing is sent.
        if (have_local && local.bitlen < 31) {
            uint32_t host = local.bitlen <= 0 ? 0xffffffffu : htonl(0xffffffffu >> local.bitlen);
            IpPrefix b = local;
            b.data[0] = brd_sign > 0 ? (local.data[0] | host) : (local.data[0] & ~host);
            put_prefix_attr(&req.h, IFA_BROADCAST, &b);
        }
    }
    if (valid_text || preferred_text) {
        if (valid == 0) {
            fputs("valid_lft is zero\n", stderr);
            return 1;
        }
        // Each lifetime defaults to forever, so a finite valid_lft given alone is refused here;
        // preferred_lft has to be given with it.
        if (valid < preferred) {
            fputs("preferred_lft is greater than valid_lft\n", stderr);
            return 1;
        }
        struct ifa_cacheinfo ci {};
        ci.ifa_prefered = preferred;
        ci.ifa_valid = valid;
        nl_put_attr(&req.h, sizeof req, IFA_CACHEINFO, &ci, sizeof ci);
    }
    if (!have_scope && cmd != RTM_DELADDR && req.a.ifa_family == AF_INET && have_local &&
        (reinterpret_cast<const uint8_t*>(local.data)[0] == 127))
        req.a.ifa_scope = RT_SCOPE_HOST;

    NetlinkChannel ch;
    nl_open_channel(&ch);
    // The cache has to be filled before the device name can be turned into the index the request
    // needs.
    link_cache_fill(&ch);
    req.a.ifa_index = static_cast<uint32_t>(link_name_to_index(dev));
    int rc = nl_transact(&ch, &req.h, nullptr, 0) < 0 ? 2 : 0;
    nl_close_channel(&ch);
    return rc;
}

int do_ipaddr(char** argv)
{
    // As with the other word lists, a word's position is its case label; the lookup here also
    // takes abbreviations.
    static const char* const verbs[] = {"add", "change", "chg", "replace", "delete", "list", "show", "lst", "flush", nullptr};
    if (!*argv)
        return ipaddr_list_or_flush(argv, false);
    switch (keyword_lookup_abbrev(verbs, *argv)) {
    case 0:
        // CREATE with EXCL fails if the address already exists, REPLACE alone asks to alter an
        // existing one, and CREATE with REPLACE accepts both situations.
        return addr_modify(argv + 1, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    case 1:
    case 2:
        return addr_modify(argv + 1, RTM_NEWADDR, NLM_F_REPLACE);
    case 3:
        return addr_modify(argv + 1, RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE);
    case 4:
        return addr_modify(argv + 1, RTM_DELADDR, 0);
    case 5:
    case 6:
    case 7:
        return ipaddr_list_or_flush(argv + 1, false);
    case 8:
        return ipaddr_list_or_flush(argv + 1, true);
    default:
        ip_invalid_arg(*argv, current_applet);
    }
}
