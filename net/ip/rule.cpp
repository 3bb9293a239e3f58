// ip rule: the policy routing rules: adding and deleting them and the
// rule listing.
#include "net/ip/ip.h"

#include <linux/fib_rules.h>

// Adds, deletes and lists policy routing rules over netlink. do_iprule picks the verb: for add and
// delete, rule_modify turns the words into one request, a header and rtmsg followed by attributes,
// and sends it; for a listing, the messages of the kernel's dump go to print_rule. The two sides
// mirror each other: what rule_modify packs into rtmsg fields, attributes or the two halves of a
// realm value, print_rule unpacks. Names for tables, realms and TOS values go through rt_lookup
// and rt_name.
static int print_rule(const struct sockaddr_nl*, struct nlmsghdr* n, void*)
{
    if (n->nlmsg_type != RTM_NEWRULE && n->nlmsg_type != RTM_DELRULE)
        return 0;
    struct rtattr* first;
    int len = nl_payload_attrs(n, sizeof(struct rtmsg), &first);
    if (len < 0) {
        warn_msg("wrong nlmsg len %d", static_cast<int>(n->nlmsg_len));
        return -1;
    }
    auto* r = static_cast<struct rtmsg*>(NLMSG_DATA(n));
    struct rtattr* tb[FRA_MAX + 1];
    nl_parse_attrs(tb, FRA_MAX, first, len);
    char buf[128];
    int family = r->rtm_family;
    // The prefix length of a single host, which is left out of the output, then the address size
    // in bytes; families other than AF_INET6 are read as IPv4.
    int full = family == AF_INET6 ? 128 : 32;
    size_t alen = family == AF_INET6 ? 16 : 4;

    if (n->nlmsg_type == RTM_DELRULE)
        fputs("Deleted ", stdout);
    printf("%u:\t", nl_attr_u32(tb[FRA_PRIORITY]));
    fputs("from ", stdout);
    if (const void* s = nl_attr_data(tb[FRA_SRC], alen)) {
        format_ip_address(family, s, buf, sizeof buf);
        if (r->rtm_src_len != full)
            printf("%s/%u", buf, r->rtm_src_len);
        else
            fputs(buf, stdout);
    } else if (r->rtm_src_len) {
        printf("0/%d", r->rtm_src_len);
    } else {
        fputs("all", stdout);
    }
    fputc(' ', stdout);
    if (const void* d = nl_attr_data(tb[FRA_DST], alen)) {
        format_ip_address(family, d, buf, sizeof buf);
        if (r->rtm_dst_len != full)
            printf("to %s/%u ", buf, r->rtm_dst_len);
        else
            printf("to %s ", buf);
    } else if (r->rtm_dst_len) {
        printf("to 0/%d ", r->rtm_dst_len);
    }
    if (r->rtm_tos)
        printf("tos %s ", rt_name(RT_DSFIELD, r->rtm_tos, buf, sizeof buf));
    if (tb[FRA_FWMARK] || tb[FRA_FWMASK]) {
        uint32_t mark = nl_attr_u32(tb[FRA_FWMARK]);
        // A missing mask counts as all ones, and is then not printed.
        uint32_t mask = nl_attr_u32(tb[FRA_FWMASK], 0xffffffffu);
        if (mask != 0xffffffffu)
            printf("fwmark %#x/%#x ", mark, mask);
        else
            printf("fwmark %#x ", mark);
    }
    if (nl_attr_len(tb[FRA_IIFNAME]))
        printf("iif %s ", nl_attr_text(tb[FRA_IIFNAME], buf, sizeof buf));
    // rtm_table has only 8 bits, so a larger table id comes in FRA_TABLE; without that attribute
    // the header field counts.
    uint32_t table = nl_attr_u32(tb[FRA_TABLE], r->rtm_table);
    if (table)
        printf("lookup %s ", rt_name(RT_TABLES, table, buf, sizeof buf));
    if (tb[FRA_SUPPRESS_PREFIXLEN]) {
        int v = static_cast<int>(nl_attr_u32(tb[FRA_SUPPRESS_PREFIXLEN]));
        // -1, all bits set in the attribute, means that no limit is set.
        if (v != -1)
            printf("%s %d ", "suppress_prefixlength", v);
    }
    if (tb[FRA_SUPPRESS_IFGROUP]) {
        int v = static_cast<int>(nl_attr_u32(tb[FRA_SUPPRESS_IFGROUP]));
        if (v != -1)
            printf("%s %d ", "suppress_ifgroup", v);
    }
    if (tb[FRA_FLOW]) {
        uint32_t to = nl_attr_u32(tb[FRA_FLOW]);
        // The source realm sits in the upper 16 bits and the destination realm in the lower:
        // 0x00050007 prints as 5/7 when neither has a name.
        uint32_t from = to >> 16;
        to &= 0xffff;
        fputs("realms ", stdout);
        if (from)
            printf("%s/", rt_name(RT_REALMS, from, buf, sizeof buf));
        printf("%s ", rt_name(RT_REALMS, to, buf, sizeof buf));
    }
    if (r->rtm_type == RTN_NAT) {
        // The NAT address uses the route attribute number RTA_GATEWAY, as rule_modify writes it,
        // not an FRA_ one.
        if (const void* g = nl_attr_data(tb[RTA_GATEWAY], alen))
            printf("map-to %s ", format_ip_address(family, g, buf, sizeof buf));
        else
            fputs("masquerade", stdout);
    } else if (r->rtm_type != RTN_UNICAST) {
        fputs(route_type_name(r->rtm_type, buf, sizeof buf), stdout);
    }
    fputc('\n', stdout);
    return 0;
}

// Size of the whole request: less 16 bytes of nlmsghdr and 12 of rtmsg, 1024 are left for
// attributes.
enum { RULE_REQ_CAP = 1052 };

static const char* const rule_words[] = {"from", "to", "preference", "order", "priority", "tos", "fwmark",
                                         "realms", "table", "lookup", "suppress_prefixlength", "suppress_ifgroup",
                                         "dev", "iif", "nat", "map-to", "type", "help", nullptr};
// Must keep the order of rule_words, as the index found there is used as the RU_ value. An added
// word can also make a shorthand ambiguous: "pref" is unique, but "pr" fits both preference and
// priority.
enum { RU_FROM, RU_TO, RU_PREF, RU_ORDER, RU_PRIO, RU_TOS, RU_FWMARK, RU_REALMS, RU_TABLE, RU_LOOKUP, RU_SUPPLEN,
       RU_SUPPGRP, RU_DEV, RU_IIF, RU_NAT, RU_MAPTO, RU_TYPE, RU_HELP };

// Counts on ip_invalid_arg not returning, since id has no value after a failed lookup. Results are
// below 1024, so they fit half of a realm value.
static uint32_t realm_or_invalid(const char* text)
{
    uint32_t id;
    if (rt_lookup(RT_REALMS, text, &id) < 0)
        ip_invalid_arg(text, "realms");
    return id;
}

static int rule_modify(char** argv, bool add)
{
    struct {
        struct nlmsghdr h;
        struct rtmsg r;
        char buf[RULE_REQ_CAP - sizeof(struct nlmsghdr) - sizeof(struct rtmsg)];
    } req {};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
    req.h.nlmsg_type = add ? RTM_NEWRULE : RTM_DELRULE;
    req.h.nlmsg_flags = add ? (NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL) : NLM_F_REQUEST;
    req.r.rtm_family = static_cast<uint8_t>(family_choice ? family_choice : AF_INET);
    req.r.rtm_protocol = RTPROT_BOOT;
    // A deletion leaves the type 0 unless one is given, so the type doesn't narrow the match.
    if (add)
        req.r.rtm_type = RTN_UNICAST;
    bool table_ok = false;
    for (; *argv; argv++) {
        int k = keyword_lookup_abbrev(rule_words, *argv);
        switch (k) {
        case RU_FROM:
        case RU_TO: {
            IpPrefix p;
            parse_ip_prefix(&p, ip_next_arg(&argv), req.r.rtm_family);
            // A prefix without address bytes sends only its length; print_rule then shows a source
            // as "all" or "0/n".
            if (p.bytelen)
                nl_put_attr(&req.h, sizeof req, k == RU_FROM ? FRA_SRC : FRA_DST, p.data, p.bytelen);
            (k == RU_FROM ? req.r.rtm_src_len : req.r.rtm_dst_len) = static_cast<uint8_t>(p.bitlen);
            break;
        }
        case RU_PREF:
        case RU_ORDER:
        case RU_PRIO: {
            char* v = ip_next_arg(&argv);
            nl_put_attr32(&req.h, sizeof req, FRA_PRIORITY, ip_u32_or_invalid(v, "preference"));
            break;
        }
        case RU_TOS: {
            char* v = ip_next_arg(&argv);
            uint32_t tos;
            // A number is read as hex, so "10" is 16. rt_lookup lets through values up to 1023,
            // hence the check against the 8-bit field.
            if (rt_lookup(RT_DSFIELD, v, &tos, 16) < 0 || tos > 255)
                ip_invalid_arg(v, "TOS");
            req.r.rtm_tos = static_cast<uint8_t>(tos);
            break;
        }
        case RU_FWMARK: {
            char* v = ip_next_arg(&argv);
            char* slash = strchr(v, '/');
            // Cut for the parser, then put back: "16/255" sends mark 16 and mask 255.
            if (slash)
                *slash = '\0';
            uint32_t mark;
            if (!ip_parse_u32(v, &mark))
                ip_invalid_arg(v, "fwmark");
            nl_put_attr32(&req.h, sizeof req, FRA_FWMARK, mark);
            if (slash) {
                uint32_t mask;
                if (!ip_parse_u32(slash + 1, &mask))
                    ip_invalid_arg(slash + 1, "fwmask");
                nl_put_attr32(&req.h, sizeof req, FRA_FWMASK, mask);
                *slash = '/';
            }
            break;
        }
        case RU_REALMS: {
            char* v = ip_next_arg(&argv);
            char* slash = strchr(v, '/');
            uint32_t realm;
            if (slash) {
                *slash = '\0';
                // "5/7" gives 5 << 16 | 7, or 327687; without a slash only the lower half, the
                // destination realm, is set.
                realm = realm_or_invalid(v) << 16;
                *slash = '/';
                realm |= realm_or_invalid(slash + 1);
            } else {
                realm = realm_or_invalid(v);
            }
            nl_put_attr32(&req.h, sizeof req, FRA_FLOW, realm);
            break;
        }
        case RU_TABLE:
        case RU_LOOKUP: {
            char* v = ip_next_arg(&argv);
            uint32_t table;
            // rt_lookup refuses numbers from 1024 up, so these get a second, plain parse: 5000 is
            // a valid table.
            if (rt_lookup(RT_TABLES, v, &table) < 0 && !ip_parse_u32(v, &table))
                ip_invalid_arg(v, "table ID");
            // 254 goes in the 8-bit header field; 1000 needs FRA_TABLE, with the header field left
            // unspecified.
            if (table < 256) {
                req.r.rtm_table = static_cast<uint8_t>(table);
            } else {
                req.r.rtm_table = RT_TABLE_UNSPEC;
                nl_put_attr32(&req.h, sizeof req, FRA_TABLE, table);
            }
            table_ok = true;
            break;
        }
        case RU_SUPPLEN:
        case RU_SUPPGRP: {
            char* v = ip_next_arg(&argv);
            const char* what = rule_words[k];
            nl_put_attr32(&req.h, sizeof req, k == RU_SUPPLEN ? FRA_SUPPRESS_PREFIXLEN : FRA_SUPPRESS_IFGROUP,
                          ip_u32_or_invalid(v, what));
            break;
        }
        case RU_DEV:
        case RU_IIF: {
            char* v = ip_next_arg(&argv);
            // The length takes in the closing zero byte.
            nl_put_attr(&req.h, sizeof req, FRA_IIFNAME, v, strlen(v) + 1);
            break;
        }
        case RU_NAT:
        case RU_MAPTO: {
            char* v = ip_next_arg(&argv);
            IpPrefix a;
            if (ip_address_try(&a, v, AF_INET) < 0)
                fail_msg("an %s %s is expected rather than \"%s\"", "IP", "address", v);
            nl_put_attr(&req.h, sizeof req, RTA_GATEWAY, a.data, 4);
            req.r.rtm_type = RTN_NAT;
            break;
        }
        case RU_TYPE: {
            char* v = ip_next_arg(&argv);
            uint32_t type;
            if (route_type_lookup(v, &type) < 0)
                ip_invalid_arg(v, "type");
            req.r.rtm_type = static_cast<uint8_t>(type);
            break;
        }
        case RU_HELP:
            print_usage_and_exit();
        default:
            ip_invalid_arg(*argv, "rule");
        }
    }
    // Only an added rule falls back to main; a deletion without a table leaves the field 0 and
    // matches rules of any table.
    if (add && !table_ok)
        req.r.rtm_table = RT_TABLE_MAIN;
    NetlinkChannel ch;
    nl_open_channel(&ch);
    int rc = nl_transact(&ch, &req.h, nullptr, 0) < 0 ? 2 : 0;
    nl_close_channel(&ch);
    return rc;
}

// No word at all means list. Returns 0, or 2 when a change request fails, or 255 when words follow
// list or show.
int do_iprule(char** argv)
{
    static const char* const verbs[] = {"add", "delete", "list", "show", nullptr};
    int k = *argv ? keyword_lookup_abbrev(verbs, *argv) : 2;
    if (k == 0 || k == 1)
        return rule_modify(argv + 1, k == 0);
    if (k < 0)
        ip_invalid_arg(*argv, current_applet);
    if (*argv && argv[1])
        return 255;
    NetlinkChannel ch;
    nl_open_channel(&ch);
    // Without a chosen family only IPv4 rules are asked for.
    nl_request_dump(&ch, family_choice ? family_choice : AF_INET, RTM_GETRULE);
    nl_read_dump(&ch, print_rule, nullptr);
    nl_close_channel(&ch);
    return 0;
}
