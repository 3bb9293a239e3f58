// ip route: adding, changing and deleting routes, listing and flushing
// them with the route filters, and asking the kernel for the route to an
// address.
#include "net/ip/ip.h"

#include <linux/if_addr.h>

// ---- route types ----

static const char* const route_type_words[] = {"local", "nat", "broadcast", "brd", "anycast", "multicast",
                                               "prohibit", "unreachable", "blackhole", "xresolve", "unicast",
                                               "throw", nullptr};
// Runs parallel to route_type_words: the index found there picks the value here, so a new word
// needs its value at the same position. "brd" is a second spelling of "broadcast" and therefore
// repeats RTN_BROADCAST.
static const uint8_t route_type_values[] = {RTN_LOCAL, RTN_NAT, RTN_BROADCAST, RTN_BROADCAST, RTN_ANYCAST,
                                            RTN_MULTICAST, RTN_PROHIBIT, RTN_UNREACHABLE, RTN_BLACKHOLE,
                                            RTN_XRESOLVE, RTN_UNICAST, RTN_THROW};
// Indexed directly by the RTN_ number, from RTN_UNSPEC (0, "none") to RTN_XRESOLVE (11), so the
// order must follow the kernel's numbering and not that of route_type_words.
static const char* const route_type_names[] = {"none", "unicast", "local", "broadcast", "anycast", "multicast",
                                               "blackhole", "unreachable", "prohibit", "throw", "nat", "xresolve"};

// Known types come back as static strings and leave buf untouched; buf is filled just for numbers
// past the table, so type 12 gives "12". Callers must use the returned pointer rather than buf.
const char* route_type_name(unsigned type, char* buf, size_t size)
{
    if (type < sizeof route_type_names / sizeof route_type_names[0])
        return route_type_names[type];
    snprintf(buf, size, "%u", type);
    return buf;
}

// Words are tried before numbers. On failure *type is left as it was, so the caller must check for
// -1 before reading it.
int route_type_lookup(const char* word, uint32_t* type)
{
    int k = keyword_lookup_abbrev(route_type_words, word);
    if (k >= 0) {
        *type = route_type_values[k];
        return 0;
    }
    uint32_t v;
    // rtm_type is a single byte in the message, so a number above 255 is refused here rather than
    // cut short by the caller's cast.
    if (ip_parse_u32(word, &v) && v <= 255) {
        *type = v;
        return 0;
    }
    return -1;
}

// ---- the route line and the list filters ----

struct RouteFilter {
    int tb = RT_TABLE_MAIN;   // 0: any table, -1: the route cache
    // The pair is compared as (scope ^ rtm_scope) & scopemask: mask 0 lets any scope through, mask
    // -1 demands an equal one.
    int scope = 0, scopemask = 0;
    int oif = 0;
    bool iif_given = false;
    bool hide_via = false;
    // rdst and rsrc hold the "root" prefixes, mdst and msrc the "match" prefixes. Each counts only
    // while its have_ flag is set, because an all-zero prefix is also a legitimate selector.
    IpPrefix rdst {}, mdst {}, rsrc {}, msrc {};
    bool have_rdst = false, have_mdst = false, have_rsrc = false, have_msrc = false;
    bool flushing = false;
};

// Shared between the command functions, which fill it, and print_route and route_passes, which
// read it while messages arrive. It must be reset and filled before the first message is handed to
// print_route.
static RouteFilter route_filter;

enum { TB_CACHE = -1 };

// out must have room for 16 bytes whatever the family. It is zeroed first, so a route without the
// attribute, such as a default route, compares as the zero address; route_passes relies on that
// and ignores the result.
static bool route_address(const struct rtattr* a, int family, uint32_t* out)
{
    memset(out, 0, 16);
    const void* d = nl_attr_data(a, family == AF_INET6 ? 16 : 4);
    if (!d)
        return false;
    memcpy(out, d, family == AF_INET6 ? 16 : 4);
    return true;
}

// root: the route lies inside the prefix; match: the route holds the
// prefix's address.
// A prefix of family 0 ("default", "all") fits routes of any family.
static bool prefix_selects(const IpPrefix* root, bool have_root, const IpPrefix* match, bool have_match, int family,
                           const uint32_t* addr, int len)
{
    if (have_root) {
        if ((root->family && root->family != family) || len < root->bitlen || !prefix_matches(addr, root, root->bitlen))
            return false;
    }
    if (have_match) {
        if ((match->family && match->family != family) || len > match->bitlen)
            return false;
        // prefix_matches takes its prefix as an IpPrefix, so the route is wrapped in one and the
        // roles are swapped: here the filter's address is tested against the route.
        IpPrefix route {};
        route.family = static_cast<uint8_t>(family);
        memcpy(route.data, addr, 16);
        if (!prefix_matches(match->data, &route, len))
            return false;
    }
    return true;
}

// Applies the filter to one parsed message; the first failing test rejects it. tb must come from
// nl_parse_attrs with RTA_MAX, since entries are read without checking that the message carried
// them.
static bool route_passes(struct rtmsg* r, struct rtattr** tb)
{
    const RouteFilter& f = route_filter;
    // rtm_table is one byte wide, so a table number such as 1000 arrives in RTA_TABLE. The
    // attribute wins when present and the header field is the fallback.
    uint32_t table = nl_attr_u32(tb[RTA_TABLE], r->rtm_table);
    bool cloned = r->rtm_flags & RTM_F_CLONED;
    // For IPv6 the choice of table is judged by the cloned flag and the route type instead of the
    // table number: local means RTN_LOCAL routes, main means the other uncloned ones, and the
    // cache means cloned ones.
    if (r->rtm_family == AF_INET6) {
        if (f.tb) {
            if (f.tb == TB_CACHE) {
                if (!cloned)
                    return false;
            } else {
                if (cloned)
                    return false;
                if (f.tb == RT_TABLE_LOCAL) {
                    if (r->rtm_type != RTN_LOCAL)
                        return false;
                } else if (f.tb == RT_TABLE_MAIN) {
                    if (r->rtm_type == RTN_LOCAL)
                        return false;
                } else {
                    return false;
                }
            }
        }
    } else if (f.tb > 0 && static_cast<uint32_t>(f.tb) != table) {
        return false;
    }
    // The XOR is zero only for equal scopes. With mask -1 and a wanted scope of 0, a link-scope
    // route (253) leaves 253 and is rejected; with mask 0 the result is 0 for any route.
    if ((f.scope ^ r->rtm_scope) & f.scopemask)
        return false;
    if (f.oif && static_cast<int>(nl_attr_u32(tb[RTA_OIF])) != f.oif)
        return false;
    // One buffer serves destination and source in turn, so the destination test has to finish
    // before route_address overwrites it.
    uint32_t addr[4];
    route_address(tb[RTA_DST], r->rtm_family, addr);
    if (!prefix_selects(&f.rdst, f.have_rdst, &f.mdst, f.have_mdst, r->rtm_family, addr, r->rtm_dst_len))
        return false;
    route_address(tb[RTA_SRC], r->rtm_family, addr);
    if (!prefix_selects(&f.rsrc, f.have_rsrc, &f.msrc, f.have_msrc, r->rtm_family, addr, r->rtm_src_len))
        return false;
    return true;
}

// Handles one route message: it prints the route, or queues its deletion while a flush is running.
// Messages it skips return 0, because nl_walk_dump gives up on the whole datagram when its
// callback returns a negative value.
static int print_route(const struct sockaddr_nl*, struct nlmsghdr* n, void*)
{
    if (n->nlmsg_type != RTM_NEWROUTE && n->nlmsg_type != RTM_DELROUTE) {
        fflush(stdout);
        fprintf(stderr, "Not a route: %08x %08x %08x\n", n->nlmsg_len, n->nlmsg_type, n->nlmsg_flags);
        return 0;
    }
    struct rtattr* first;
    int len = nl_payload_attrs(n, sizeof(struct rtmsg), &first);
    if (len < 0)
        fail_msg("wrong nlmsg len %d", static_cast<int>(n->nlmsg_len));
    auto* r = static_cast<struct rtmsg*>(NLMSG_DATA(n));
    struct rtattr* tb[RTA_MAX + 1];
    // Fills tb with pointers into the message itself, null for attributes that are absent. They
    // stay valid only as long as the message buffer does.
    nl_parse_attrs(tb, RTA_MAX, first, len);
    if (!route_passes(r, tb))
        return 0;
    const RouteFilter& f = route_filter;
    if (f.flushing) {
        // The unreachable IPv6 default route with the highest possible metric is passed over, so a
        // flush does not try to delete it.
        if (r->rtm_family == AF_INET6 && r->rtm_type == RTN_UNREACHABLE && r->rtm_dst_len == 0 &&
            nl_attr_u32(tb[RTA_PRIORITY]) == 0xffffffffu)
            return 0;
        return flush_collect(n, RTM_DELROUTE);
    }

    // Reused for each name and address below, so a formatted text has to be printed before the
    // next one is built.
    char buf[128];
    int family = r->rtm_family;
    int full = family == AF_INET6 ? 128 : 32;
    size_t alen = family == AF_INET6 ? 16 : 4;
    if (n->nlmsg_type == RTM_DELROUTE)
        fputs("Deleted ", stdout);
    if (r->rtm_type != RTN_UNICAST)
        printf("%s ", route_type_name(r->rtm_type, buf, sizeof buf));
    // nl_attr_data yields null both for a missing attribute and for one shorter than an address of
    // this family, so a short attribute is treated as absent and not read past its end.
    if (const void* d = nl_attr_data(tb[RTA_DST], alen)) {
        format_ip_address(family, d, buf, sizeof buf);
        // A full-length prefix is a single host and is shown without its length: 32 bits for IPv4
        // or 128 for IPv6 print the bare address, while 24 prints as "/24".
        if (r->rtm_dst_len == full)
            printf("%s ", buf);
        else
            printf("%s/%u ", buf, r->rtm_dst_len);
    } else if (r->rtm_dst_len) {
        printf("0/%d ", r->rtm_dst_len);
    } else {
        fputs("default ", stdout);
    }
    if (const void* s = nl_attr_data(tb[RTA_SRC], alen)) {
        format_ip_address(family, s, buf, sizeof buf);
        if (r->rtm_src_len == full)
            printf("from %s ", buf);
        else
            printf("from %s/%u ", buf, r->rtm_src_len);
    } else if (r->rtm_src_len) {
        printf("from 0/%u ", r->rtm_src_len);
    }
    if (const void* g = nl_attr_data(tb[RTA_GATEWAY], alen); g && !f.hide_via)
        printf("via %s ", format_ip_address(family, g, buf, sizeof buf));
    if (tb[RTA_OIF])
        printf("dev %s ", link_index_to_name(static_cast<int>(nl_attr_u32(tb[RTA_OIF]))));
    uint32_t table = nl_attr_u32(tb[RTA_TABLE], r->rtm_table);
    // The table is worth naming only when the listing spans tables (f.tb is 0); otherwise the
    // filter has already fixed it.
    if (table && table != RT_TABLE_MAIN && f.tb == 0)
        printf("table %s ", rt_name(RT_TABLES, table, buf, sizeof buf));
    bool cloned = r->rtm_flags & RTM_F_CLONED;
    // A scopemask of -1 means the user asked for one scope, so repeating it on each line would add
    // nothing.
    if (!cloned && r->rtm_scope && f.scopemask != -1)
        printf("scope %s ", rt_name(RT_SCOPES, r->rtm_scope, buf, sizeof buf));
    if (const void* p = nl_attr_data(tb[RTA_PREFSRC], alen))
        printf(" src %s ", format_ip_address(family, p, buf, sizeof buf));
    if (tb[RTA_PRIORITY])
        printf(" metric %d ", static_cast<int>(nl_attr_u32(tb[RTA_PRIORITY])));
    // rtm_flags mixes two sets of bits: the RTNH_F_ next-hop flags in the low byte and the RTM_F_
    // route flags above them, hence the tests against both families of constants.
    if (r->rtm_flags & RTNH_F_DEAD)
        fputs("dead ", stdout);
    if (r->rtm_flags & RTNH_F_ONLINK)
        fputs("onlink ", stdout);
    if (r->rtm_flags & RTNH_F_PERVASIVE)
        fputs("pervasive ", stdout);
    if (r->rtm_flags & RTM_F_NOTIFY)
        fputs("notify ", stdout);
    if (family == AF_INET6) {
        const void* ci = nl_attr_data(tb[RTA_CACHEINFO], sizeof(struct rta_cacheinfo));
        if (cloned)
            printf("%c    cache ", ip_cont_char);
        if (ci) {
            struct rta_cacheinfo c;
            memcpy(&c, ci, sizeof c);
            // The expiry is in kernel clock ticks. Casting the rate to int keeps the division
            // signed, so at 100 ticks a second -500 prints as -5sec instead of a huge number.
            if (c.rta_expires)
                printf(" expires %dsec", static_cast<int>(c.rta_expires / static_cast<int>(kernel_clock_hz())));
            if (c.rta_error)
                printf(" error %d", static_cast<int>(c.rta_error));
        }
    }
    if (tb[RTA_IIF] && !f.iif_given)
        printf(" iif %s", link_index_to_name(static_cast<int>(nl_attr_u32(tb[RTA_IIF]))));
    fputc('\n', stdout);
    return 0;
}

// ---- add, change, delete ----

enum { ROUTE_REQ_CAP = 1052 };

// A complete request in one block: header, route record, then room for attributes. With 16 and 12
// bytes for the first two, 1052 leaves 1024 for buf.
struct RouteRequest {
    struct nlmsghdr h;
    struct rtmsg r;
    char buf[ROUTE_REQ_CAP - sizeof(struct nlmsghdr) - sizeof(struct rtmsg)];
};
// The size is passed on as the limit for appended attributes, so the struct must have no padding
// that would make it differ from ROUTE_REQ_CAP.
static_assert(sizeof(RouteRequest) == ROUTE_REQ_CAP);

// Table numbers that fit a byte go into the record; larger ones go into RTA_TABLE with the
// record's field left unspecified. Table 100 sets rtm_table, table 1000 adds an attribute.
// route_passes reads the same convention back.
static void set_table(struct nlmsghdr* h, struct rtmsg* r, uint32_t table)
{
    if (table < 256) {
        r->rtm_table = static_cast<uint8_t>(table);
    } else {
        r->rtm_table = RT_TABLE_UNSPEC;
        nl_put_attr32(h, ROUTE_REQ_CAP, RTA_TABLE, table);
    }
}

static const char* const route_modify_words[] = {"src", "via", "mtu", "advmss", "scope", "protocol", "table",
                                                 "dev", "oif", "metric", "onlink", "to", nullptr};
// The values are positions in route_modify_words, so both lists have to change together.
enum { RM_SRC, RM_VIA, RM_MTU, RM_ADVMSS, RM_SCOPE, RM_PROTOCOL, RM_TABLE, RM_DEV, RM_OIF, RM_METRIC,
       RM_ONLINK, RM_TO };

// Builds and sends one add, change or delete request. Options are gathered first; metrics, the
// device and the default scope are settled after the loop, since they depend on the full set of
// words. Returns 0, or 2 when the exchange with the kernel fails.
static int route_modify(char** argv, int cmd, unsigned flags)
{
    RouteRequest req {};
    // The length covers just the header and record at first, and must be set before an attribute
    // is appended, as attributes extend the message from there.
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
    req.h.nlmsg_type = static_cast<uint16_t>(cmd);
    req.h.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    req.r.rtm_family = static_cast<uint8_t>(family_choice);
    req.r.rtm_table = RT_TABLE_MAIN;
    // A deletion leaves type and protocol at zero and uses scope "nowhere", which the kernel takes
    // as wildcards, so a route can be deleted without naming them.
    if (cmd == RTM_DELROUTE) {
        req.r.rtm_scope = RT_SCOPE_NOWHERE;
    } else {
        req.r.rtm_protocol = RTPROT_BOOT;
        req.r.rtm_scope = RT_SCOPE_UNIVERSE;
        req.r.rtm_type = RTN_UNICAST;
    }
    uint32_t metrics[RTAX_MAX + 1] = {};
    bool have_metric[RTAX_MAX + 1] = {};
    uint32_t locks = 0;
    bool scope_given = false, have_via = false, have_dst = false;
    const char* dev = nullptr;
    for (; *argv; argv++) {
        int k = keyword_lookup_abbrev(route_modify_words, *argv);
        switch (k) {
        case RM_SRC:
        case RM_VIA: {
            char* v = ip_next_arg(&argv);
            IpPrefix a;
            parse_ip_address(&a, v, req.r.rtm_family);
            // The first address to carry a family fixes it for the request, and later addresses
            // are parsed against it, so IPv4 and IPv6 cannot silently mix.
            if (!req.r.rtm_family)
                req.r.rtm_family = a.family;
            nl_put_attr(&req.h, sizeof req, k == RM_SRC ? RTA_PREFSRC : RTA_GATEWAY, a.data, a.bytelen);
            if (k == RM_VIA)
                have_via = true;
            break;
        }
        case RM_MTU:
        case RM_ADVMSS: {
            int slot = k == RM_MTU ? RTAX_MTU : RTAX_ADVMSS;
            char* v = ip_next_arg(&argv);
            if (strcmp(v, "lock") == 0) {
                // Locked metrics are collected as one bit per slot: RTAX_MTU is 2 and RTAX_ADVMSS
                // is 8, so locking both gives 4 | 256 = 260.
                locks |= 1u << slot;
                v = ip_next_arg(&argv);
            }
            metrics[slot] = ip_u32_or_invalid(v, k == RM_MTU ? "mtu" : "mss");
            have_metric[slot] = true;
            break;
        }
        case RM_SCOPE: {
            char* v = ip_next_arg(&argv);
            uint32_t scope;
            if (rt_lookup(RT_SCOPES, v, &scope) < 0 || scope > 255)
                ip_invalid_arg(v, "scope");
            req.r.rtm_scope = static_cast<uint8_t>(scope);
            scope_given = true;
            break;
        }
        case RM_PROTOCOL: {
            char* v = ip_next_arg(&argv);
            uint32_t proto;
            if (rt_lookup(RT_PROTOS, v, &proto) < 0 || proto > 255)
                ip_invalid_arg(v, "protocol");
            req.r.rtm_protocol = static_cast<uint8_t>(proto);
            break;
        }
        case RM_TABLE: {
            char* v = ip_next_arg(&argv);
            uint32_t table;
            if (rt_lookup(RT_TABLES, v, &table) < 0 && !ip_parse_u32(v, &table))
                ip_invalid_arg(v, "table");
            set_table(&req.h, &req.r, table);
            break;
        }
        case RM_DEV:
        case RM_OIF:
            // Only the name is kept here; turning it into an index needs the link cache, which is
            // filled once the channel is open.
            dev = ip_next_arg(&argv);
            break;
        case RM_METRIC: {
            char* v = ip_next_arg(&argv);
            nl_put_attr32(&req.h, sizeof req, RTA_PRIORITY, ip_u32_or_invalid(v, "metric"));
            break;
        }
        case RM_ONLINK:
            req.r.rtm_flags |= RTNH_F_ONLINK;
            break;
        case RM_TO:
            ip_next_arg(&argv);
            [[fallthrough]];
        default: {
            char* word = *argv;
            uint32_t type;
            // Words starting with a digit are never tried as a type. Otherwise a destination such
            // as "10" would be accepted by route_type_lookup as type number 10.
            if (!isdigit(static_cast<unsigned char>(word[0])) && route_type_lookup(word, &type) == 0) {
                req.r.rtm_type = static_cast<uint8_t>(type);
                word = ip_next_arg(&argv);
            }
            if (have_dst)
                ip_garbage("to", word);
            IpPrefix dst;
            parse_ip_prefix(&dst, word, req.r.rtm_family);
            if (!req.r.rtm_family)
                req.r.rtm_family = dst.family;
            req.r.rtm_dst_len = static_cast<uint8_t>(dst.bitlen);
            // A prefix without address bytes, as for "default", sends no RTA_DST; the zero length
            // in the record says enough.
            if (dst.bytelen)
                nl_put_attr(&req.h, sizeof req, RTA_DST, dst.data, dst.bytelen);
            have_dst = true;
            break;
        }
        }
    }
    // The lock mask travels as a metric of its own, so it has to be stored before the check for
    // whether there are metrics to send.
    if (locks) {
        metrics[RTAX_LOCK] = locks;
        have_metric[RTAX_LOCK] = true;
    }
    bool any_metric = false;
    for (bool b : have_metric)
        any_metric |= b;
    if (any_metric) {
        // The metrics share one nested attribute, whose inner attribute types are the RTAX_ slot
        // numbers. Gathering them first lets the nest be opened once, with nothing unrelated
        // appended inside it.
        struct rtattr* nest = nl_nest_begin(&req.h, sizeof req, RTA_METRICS);
        for (int i = 0; i <= RTAX_MAX; i++)
            if (have_metric[i])
                nl_put_attr32(&req.h, sizeof req, i, metrics[i]);
        nl_nest_end(&req.h, nest);
    }
    NetlinkChannel ch;
    nl_open_channel(&ch);
    if (dev) {
        link_cache_fill(&ch);
        nl_put_attr32(&req.h, sizeof req, RTA_OIF, static_cast<uint32_t>(link_name_to_index(dev)));
    }
    // Without an explicit scope, the type decides. A unicast route with a gateway gets universe
    // scope and one without gets link scope, as its destination is directly reachable. Types not
    // listed, such as blackhole, keep the scope set at the top.
    if (!scope_given) {
        switch (req.r.rtm_type) {
        case RTN_LOCAL:
        case RTN_NAT:
            req.r.rtm_scope = RT_SCOPE_HOST;
            break;
        case RTN_BROADCAST:
        case RTN_ANYCAST:
        case RTN_MULTICAST:
            req.r.rtm_scope = RT_SCOPE_LINK;
            break;
        case RTN_UNICAST:
        case RTN_UNSPEC:
            if (cmd == RTM_DELROUTE)
                req.r.rtm_scope = RT_SCOPE_NOWHERE;
            else if (!have_via)
                req.r.rtm_scope = RT_SCOPE_LINK;
            else
                req.r.rtm_scope = RT_SCOPE_UNIVERSE;
            break;
        default:
            break;
        }
    }
    if (!req.r.rtm_family)
        req.r.rtm_family = AF_INET;
    int rc = nl_transact(&ch, &req.h, nullptr, 0) < 0 ? 2 : 0;
    nl_close_channel(&ch);
    return rc;
}

// ---- list and flush ----

static const char* const route_list_words[] = {"protocol", "dev", "oif", "iif", "via", "table", "cache", "from",
                                               "to", "scope", "all", "root", "match", "exact", "main", nullptr};
enum { RL_PROTOCOL, RL_DEV, RL_OIF, RL_IIF, RL_VIA, RL_TABLE, RL_CACHE, RL_FROM, RL_TO, RL_SCOPE, RL_ALL,
       RL_ROOT, RL_MATCH, RL_EXACT, RL_MAIN };

// "[root|match|exact] PREFIX" after from/to (or the word itself at the top).
static void parse_selector(char*** argv, IpPrefix* root, bool* have_root, IpPrefix* match, bool* have_match,
                           int mode_word)
{
    // A negative mode_word means the mode may still stand in front of the prefix; otherwise the
    // caller has already consumed it. On return *argv rests on the prefix, and the caller's loop
    // steps past it.
    int mode = mode_word;
    if (mode < 0) {
        int k = keyword_lookup_abbrev(route_list_words, **argv);
        if (k == RL_ROOT || k == RL_MATCH || k == RL_EXACT) {
            mode = k;
            ip_next_arg(argv);
        }
    }
    IpPrefix p;
    parse_ip_prefix(&p, **argv, family_choice);
    if (mode != RL_MATCH) {
        *root = p;
        *have_root = true;
    }
    if (mode != RL_ROOT) {
        *match = p;
        *have_match = true;
    }
}

static int route_list_or_flush(char** argv, bool flush)
{
    // Starts from the defaults, main table and no selectors, so nothing carries over from earlier
    // use of the shared filter.
    route_filter = RouteFilter();
    RouteFilter& f = route_filter;
    if (flush && !*argv)
        fail_msg("%s requires an argument", "\"ip route flush\"");
    for (; *argv; argv++) {
        int k = keyword_lookup_abbrev(route_list_words, *argv);
        switch (k) {
        case RL_PROTOCOL: {
            char* v = ip_next_arg(&argv);
            uint32_t proto;
            if (strcmp(v, "all") != 0 && rt_lookup(RT_PROTOS, v, &proto) < 0)
                ip_invalid_arg(v, "protocol");
            break;
        }
        case RL_DEV:
        case RL_OIF:
            f.oif = link_name_to_index(ip_next_arg(&argv));
            break;
        case RL_IIF:
            link_name_to_index(ip_next_arg(&argv));
            f.iif_given = true;
            break;
        case RL_VIA: {
            IpPrefix via;
            parse_ip_prefix(&via, ip_next_arg(&argv), family_choice);
            if (via.bitlen == family_bits(via.family))
                f.hide_via = true;
            break;
        }
        case RL_TABLE: {
            char* v = ip_next_arg(&argv);
            int w = keyword_lookup_abbrev(route_list_words, v);
            uint32_t table;
            // The fixed words are tried before table names and numbers. "all" becomes 0, which
            // route_passes reads as no restriction.
            if (w == RL_ALL)
                f.tb = 0;
            else if (w == RL_CACHE)
                f.tb = TB_CACHE;
            else if (w == RL_MAIN)
                f.tb = RT_TABLE_MAIN;
            else if (rt_lookup(RT_TABLES, v, &table) == 0 || ip_parse_u32(v, &table))
                f.tb = static_cast<int>(table);
            else
                ip_invalid_arg(v, "table");
            break;
        }
        case RL_CACHE:
            f.tb = TB_CACHE;
            break;
        case RL_FROM:
            ip_next_arg(&argv);
            parse_selector(&argv, &f.rsrc, &f.have_rsrc, &f.msrc, &f.have_msrc, -1);
            break;
        case RL_SCOPE: {
            char* v = ip_next_arg(&argv);
            uint32_t scope;
            f.scopemask = -1;
            if (rt_lookup(RT_SCOPES, v, &scope) < 0) {
                // "all" is looked at only after the scope lookup fails. It clears the mask again,
                // so the scope value stored with it has no effect.
                if (strcmp(v, "all") != 0)
                    ip_invalid_arg(v, "scope");
                scope = RT_SCOPE_NOWHERE;
                f.scopemask = 0;
            }
            f.scope = static_cast<int>(scope);
            break;
        }
        case RL_ROOT:
        case RL_MATCH:
        case RL_EXACT:
            ip_next_arg(&argv);
            parse_selector(&argv, &f.rdst, &f.have_rdst, &f.mdst, &f.have_mdst, k);
            break;
        case RL_TO:
            ip_next_arg(&argv);
            [[fallthrough]];
        default:
            parse_selector(&argv, &f.rdst, &f.have_rdst, &f.mdst, &f.have_mdst, -1);
            break;
        }
    }
    int family = family_choice;
    // With no family chosen on the command line, the selectors supply one. If they have none
    // either, a listing of all tables stays open to any family, and other listings settle on IPv4.
    if (family == AF_UNSPEC)
        family = f.rdst.family ? f.rdst.family : f.rsrc.family ? f.rsrc.family : f.mdst.family;
    if (family == AF_UNSPEC && f.tb != 0)
        family = AF_INET;

    NetlinkChannel ch;
    nl_open_channel(&ch);
    link_cache_fill(&ch);

    if (flush) {
        // The IPv4 cache is emptied by writing to the proc file; IPv6 cache entries go through the
        // deletion passes below instead.
        if (f.tb == TB_CACHE && family != AF_INET6) {
            int fd = open("/proc/sys/net/ipv4/route/flush", O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                if (write(fd, "-1", 2) != 2)
                    warn_errno("can't flush routing cache");
                close(fd);
            }
            if (family == AF_INET)
                return 0;
        }
        // Switches print_route from printing to collecting deletions, so it must be set before the
        // passes begin.
        f.flushing = true;
        int status = nl_flush_passes(&ch, family, RTM_GETROUTE, print_route, nullptr);
        nl_close_channel(&ch);
        return status;
    }

    // A cache dump has to carry RTM_F_CLONED in the route record. nl_request_dump is given only a
    // family and a message type, so this request is built by hand: 16 bytes of header plus 12 of
    // record make 28.
    if (f.tb == TB_CACHE) {
        struct {
            struct nlmsghdr h;
            struct rtmsg r;
        } req {};
        static_assert(sizeof req == 28);
        req.h.nlmsg_len = sizeof req;
        req.h.nlmsg_type = RTM_GETROUTE;
        req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ROOT | NLM_F_MATCH;
        req.r.rtm_family = static_cast<uint8_t>(family);
        req.r.rtm_flags = RTM_F_CLONED;
        if (nl_send_dump_raw(&ch, &req.h) < 0)
            fail_errno_str("can't send dump request");
    } else {
        nl_request_dump(&ch, family, RTM_GETROUTE);
    }
    nl_read_dump(&ch, print_route, nullptr);
    nl_close_channel(&ch);
    return 0;
}

// ---- get ----

static int route_get(char** argv)
{
    RouteRequest req {};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
    req.h.nlmsg_type = RTM_GETROUTE;
    req.h.nlmsg_flags = NLM_F_REQUEST;
    req.r.rtm_family = static_cast<uint8_t>(family_choice);
    static const char* const words[] = {"from", "iif", "oif", "dev", "notify", "connected", "to", nullptr};
    const char* iif = nullptr;
    const char* oif = nullptr;
    bool connected = false, have_from = false;
    for (; *argv; argv++) {
        // An unknown word gives a negative index and falls to the last branch, where it is taken
        // as the destination, as if "to" stood before it.
        int k = keyword_lookup_exact(words, *argv);
        if (k == 0) {
            IpPrefix p;
            parse_ip_prefix(&p, ip_next_arg(&argv), req.r.rtm_family);
            if (!req.r.rtm_family)
                req.r.rtm_family = p.family;
            if (p.bytelen)
                nl_put_attr(&req.h, sizeof req, RTA_SRC, p.data, p.bytelen);
            req.r.rtm_src_len = static_cast<uint8_t>(p.bitlen);
            have_from = true;
        } else if (k == 1) {
            iif = ip_next_arg(&argv);
        } else if (k == 2 || k == 3) {
            oif = ip_next_arg(&argv);
        } else if (k == 4) {
            req.r.rtm_flags |= RTM_F_NOTIFY;
        } else if (k == 5) {
            connected = true;
        } else {
            if (k == 6)
                ip_next_arg(&argv);
            IpPrefix p;
            parse_ip_prefix(&p, *argv, req.r.rtm_family);
            if (!req.r.rtm_family)
                req.r.rtm_family = p.family;
            if (p.bytelen)
                nl_put_attr(&req.h, sizeof req, RTA_DST, p.data, p.bytelen);
            req.r.rtm_dst_len = static_cast<uint8_t>(p.bitlen);
        }
    }
    // Catches both a missing destination and one of zero length, such as a prefix ending in /0.
    if (req.r.rtm_dst_len == 0)
        fail_msg("need at least destination address");
    if (!req.r.rtm_family)
        req.r.rtm_family = AF_INET;

    NetlinkChannel ch;
    nl_open_channel(&ch);
    link_cache_fill(&ch);
    if (iif)
        nl_put_attr32(&req.h, sizeof req, RTA_IIF, static_cast<uint32_t>(link_name_to_index(iif)));
    if (oif)
        nl_put_attr32(&req.h, sizeof req, RTA_OIF, static_cast<uint32_t>(link_name_to_index(oif)));
    route_filter = RouteFilter();
    // The default filter admits the main table alone. The answer may come from another one, as for
    // a local address in the local table, so the table restriction is lifted before printing.
    route_filter.tb = 0;

    RouteRequest answer {};
    if (nl_transact(&ch, &req.h, &answer.h, sizeof answer) < 0)
        return 2;
    // "connected" asks twice: the first answer is printed, then turned into a second request using
    // the source address the kernel chose. A source given with "from" makes that unnecessary.
    if (connected && !have_from) {
        print_route(nullptr, &answer.h, nullptr);
        if (answer.h.nlmsg_type != RTM_NEWROUTE)
            fail_msg("not a route?");
        struct rtattr* first;
        int len = nl_payload_attrs(&answer.h, sizeof(struct rtmsg), &first);
        if (len < 0)
            fail_msg("wrong len %d", static_cast<int>(answer.h.nlmsg_len));
        struct rtattr* tb[RTA_MAX + 1];
        nl_parse_attrs(tb, RTA_MAX, first, len);
        if (tb[RTA_PREFSRC]) {
            // tb points into answer, so changing the type edits the message in place: the
            // preferred source becomes the request's source. The prefix length follows from the
            // payload, 4 bytes giving 32 bits and 16 giving 128.
            tb[RTA_PREFSRC]->rta_type = RTA_SRC;
            answer.r.rtm_src_len = static_cast<uint8_t>(8 * RTA_PAYLOAD(tb[RTA_PREFSRC]));
        } else if (!tb[RTA_SRC]) {
            fail_msg("can't connect the route");
        }
        // Type 0 is RTA_UNSPEC, which blanks an attribute without moving the ones after it. The
        // interfaces stay only if the user named them; the gateway is an outcome of the lookup and
        // not an input to it.
        if (!oif && tb[RTA_OIF])
            tb[RTA_OIF]->rta_type = 0;
        if (tb[RTA_GATEWAY])
            tb[RTA_GATEWAY]->rta_type = 0;
        if (!iif && tb[RTA_IIF])
            tb[RTA_IIF]->rta_type = 0;
        answer.h.nlmsg_type = RTM_GETROUTE;
        answer.h.nlmsg_flags = NLM_F_REQUEST;
        if (nl_transact(&ch, &answer.h, &answer.h, sizeof answer) < 0)
            return 2;
    }
    print_route(nullptr, &answer.h, nullptr);
    nl_close_channel(&ch);
    return 0;
}

// The case numbers are positions in verbs, so inserting a verb shifts the ones after it. With no
// verb at all the routes are listed.
int do_iproute(char** argv)
{
    static const char* const verbs[] = {"a", "add", "append", "change", "chg", "prepend", "replace", "test",
                                        "delete", "get", "list", "show", "flush", nullptr};
    if (!*argv)
        return route_list_or_flush(argv, false);
    switch (keyword_lookup_abbrev(verbs, *argv)) {
    case 0:
    case 1:
        // The flags make the verbs differ: CREATE with EXCL fails if the route exists, REPLACE
        // without CREATE needs an existing one, and both together accept either case.
        return route_modify(argv + 1, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
    case 2:
        return route_modify(argv + 1, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_APPEND);
    case 3:
    case 4:
        return route_modify(argv + 1, RTM_NEWROUTE, NLM_F_REPLACE);
    case 5:
        return route_modify(argv + 1, RTM_NEWROUTE, NLM_F_CREATE);
    case 6:
        return route_modify(argv + 1, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_REPLACE);
    case 7:
        return route_modify(argv + 1, RTM_NEWROUTE, NLM_F_EXCL);
    case 8:
        return route_modify(argv + 1, RTM_DELROUTE, 0);
    case 9:
        return route_get(argv + 1);
    case 10:
    case 11:
        return route_list_or_flush(argv + 1, false);
    case 12:
        return route_list_or_flush(argv + 1, true);
    default:
        ip_invalid_arg(*argv, current_applet);
    }
}
