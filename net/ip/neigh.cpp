// ip neigh: the neighbour (ARP and NDP) table: listing and flushing with
// the state, device and prefix filters.
#include "net/ip/ip.h"

#include <linux/neighbour.h>

// Lists neighbour entries or deletes the ones that match, using one filter and one print callback
// for both. neigh_show_or_flush turns the arguments into the static neigh_filter, fills the link
// cache for device names, then requests a dump whose messages go to print_neigh. When flushing,
// print_neigh also queues each printed entry as a delete through flush_collect, and the dump is
// repeated until a round matches nothing. The filter and the flush globals therefore have to be
// set before the dump is read.
struct NeighFilter {
    int family = AF_UNSPEC;
    int ifindex = 0;
    unsigned state = ~0u;
    IpPrefix to {};
    bool flushing = false;
};

static NeighFilter neigh_filter;

static const struct { unsigned bit; const char* name; } neigh_states[] = {
    {NUD_INCOMPLETE, "INCOMPLETE"}, {NUD_REACHABLE, "REACHABLE"}, {NUD_STALE, "STALE"}, {NUD_DELAY, "DELAY"},
    {NUD_PROBE, "PROBE"}, {NUD_FAILED, "FAILED"}, {NUD_NOARP, "NOARP"}, {NUD_PERMANENT, "PERMANENT"},
};

static int print_neigh(const struct sockaddr_nl*, struct nlmsghdr* n, void*)
{
    if (n->nlmsg_type != RTM_NEWNEIGH && n->nlmsg_type != RTM_DELNEIGH)
        fail_msg("not RTM_NEWNEIGH: %08x %08x %08x", n->nlmsg_len, n->nlmsg_type, n->nlmsg_flags);
    struct rtattr* first;
    int len = nl_payload_attrs(n, sizeof(struct ndmsg), &first);
    if (len < 0)
        fail_msg("BUG: wrong nlmsg len %d", static_cast<int>(n->nlmsg_len));
    auto* r = static_cast<struct ndmsg*>(NLMSG_DATA(n));
    const NeighFilter& f = neigh_filter;
    if (f.family && r->ndm_family != f.family)
        return 0;
    if (f.ifindex && r->ndm_ifindex != f.ifindex)
        return 0;
    // A row is dropped only if all four tests fail it: no state bit in common with the filter, not
    // a proxy entry, not a stateless row admitted by 0x100, and not family 12. The 0x100 bit is
    // needed because a row with state 0 can never match through the mask.
    if (!(f.state & r->ndm_state) && !(r->ndm_flags & NTF_PROXY) && (r->ndm_state || !(f.state & 0x100)) &&
        r->ndm_family != 12)
        return 0;
    struct rtattr* tb[NDA_MAX + 1];
    nl_parse_attrs(tb, NDA_MAX, first, len);
    size_t alen = r->ndm_family == AF_INET6 ? 16 : 4;
    const void* dst = nl_attr_data(tb[NDA_DST], alen);
    if (f.to.family) {
        if (!dst || f.to.family != r->ndm_family)
            return 0;
        // Zero-filled because an address of 4 bytes sets just the first word of the four.
        uint32_t a[4] = {};
        memcpy(a, dst, alen);
        if (!prefix_matches(a, &f.to, f.to.bitlen))
            return 0;
    }
    char buf[128];
    if (n->nlmsg_type == RTM_DELNEIGH)
        fputs("Deleted ", stdout);
    if (dst)
        printf("%s ", format_ip_address(r->ndm_family, dst, buf, sizeof buf));
    // With a device filter every row has the same device, so the column is left out.
    if (!f.ifindex)
        printf("dev %s ", link_index_to_name(r->ndm_ifindex));
    if (size_t l = nl_attr_len(tb[NDA_LLADDR]))
        printf("lladdr %s", format_link_address(static_cast<const uint8_t*>(RTA_DATA(tb[NDA_LLADDR])),
                                                static_cast<int>(l < 32 ? l : 32), 0, buf, sizeof buf));
    if (r->ndm_flags & NTF_ROUTER)
        fputs(" router", stdout);
    if (r->ndm_flags & NTF_PROXY)
        fputs(" proxy", stdout);
    if (const void* ci = nl_attr_data(tb[NDA_CACHEINFO], sizeof(struct nda_cacheinfo))) {
        struct nda_cacheinfo c;
        memcpy(&c, ci, sizeof c);
        unsigned hz = kernel_clock_hz();
        if (c.ndm_refcnt)
            printf(" ref %d", static_cast<int>(c.ndm_refcnt));
        // The ages arrive in clock ticks; 500 ticks at 100 per second print as 5.
        printf(" used %d/%d/%d", static_cast<int>(c.ndm_used / hz), static_cast<int>(c.ndm_confirmed / hz),
               static_cast<int>(c.ndm_updated / hz));
    }
    if (tb[NDA_PROBES])
        printf(" probes %u", nl_attr_u32(tb[NDA_PROBES]));
    // The first name follows a space and later ones a comma, so STALE and PROBE together give "
    // STALE,PROBE"; state 0 prints no name.
    char sep = ' ';
    for (const auto& s : neigh_states) {
        if (r->ndm_state & s.bit) {
            printf("%c%s", sep, s.name);
            sep = ',';
        }
    }
    fputc('\n', stdout);
    // Queued after printing, so the user sees each entry chosen for deletion. A negative result
    // from flush_collect is passed back to the dump reader.
    if (f.flushing)
        return flush_collect(n, RTM_DELNEIGH);
    return 0;
}

static const char* const neigh_words[] = {"to", "dev", "nud", nullptr};
static const char* const nud_words[] = {"permanent", "reachable", "noarp", "none", "stale", "incomplete",
                                        "delay", "probe", "failed", "all", nullptr};
// Parallel to nud_words, so the order of both must change together. "all" is index 9, has no
// element here and must be handled before indexing.
static const unsigned nud_bits[] = {NUD_PERMANENT, NUD_REACHABLE, NUD_NOARP, 0x100, NUD_STALE, NUD_INCOMPLETE,
                                    NUD_DELAY, NUD_PROBE, NUD_FAILED};

static int neigh_show_or_flush(char** argv, bool flush)
{
    // The filter is static, so it is reset to drop anything left by an earlier call.
    neigh_filter = NeighFilter();
    NeighFilter& f = neigh_filter;
    f.family = family_choice;
    // The default leaves NOARP entries out, and a flush also spares permanent ones. Every other
    // bit is set, including 0x100, so stateless rows pass.
    f.state = flush ? ~static_cast<unsigned>(NUD_PERMANENT | NUD_NOARP) : ~static_cast<unsigned>(NUD_NOARP);
    if (flush && !*argv)
        fail_msg("%s requires an argument", "\"ip neigh flush\"");
    const char* dev = nullptr;
    bool nud_seen = false;
    for (; *argv; argv++) {
        int k = keyword_lookup_abbrev(neigh_words, *argv);
        if (k == 1) {
            dev = ip_next_arg(&argv);
        } else if (k == 2) {
            char* v = ip_next_arg(&argv);
            // The first nud word replaces the default mask and later ones add to it: "nud stale
            // nud delay" gives 0x04 | 0x08 = 0x0c.
            if (!nud_seen)
                f.state = 0;
            nud_seen = true;
            int s = keyword_lookup_abbrev(nud_words, v);
            if (s < 0)
                ip_invalid_arg(v, "nud state");
            if (s == 9)
                f.state = flush ? ~static_cast<unsigned>(NUD_NOARP) : ~0u;
            else
                f.state |= nud_bits[s];
        } else {
            // The word "to" is optional: an argument matching no keyword is itself taken as the
            // prefix.
            if (k == 0)
                ip_next_arg(&argv);
            parse_ip_prefix(&f.to, *argv, f.family);
            // A prefix also fixes the family when none was chosen, which narrows the dump request
            // as well.
            if (f.family == AF_UNSPEC)
                f.family = f.to.family;
        }
    }
    NetlinkChannel ch;
    nl_open_channel(&ch);
    link_cache_fill(&ch);
    if (dev)
        f.ifindex = link_name_to_index(dev);

    if (!flush) {
        struct {
            struct nlmsghdr h;
            struct ndmsg m;
        } req {};
        // 16 bytes of netlink header plus 12 of ndmsg, with no padding between them.
        static_assert(sizeof req == 28);
        req.h.nlmsg_len = sizeof req;
        req.h.nlmsg_type = RTM_GETNEIGH;
        req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_ROOT | NLM_F_MATCH;
        req.m.ndm_family = static_cast<uint8_t>(f.family);
        if (nl_send_dump_raw(&ch, &req.h) < 0)
            fail_errno_str("can't send dump request");
        nl_read_dump(&ch, print_neigh, nullptr);
        nl_close_channel(&ch);
        return 0;
    }

    FlushBatch batch;
    // flush_collect reaches the batch and channel through these globals, since the filter callback
    // is not given them here.
    flush_batch = &batch;
    flush_channel = &ch;
    f.flushing = true;
    enum { MAX_ROUNDS = 10 };
    for (int round = 0; round < MAX_ROUNDS; round++) {
        // The count covers the whole round, including entries that flush_collect sends early when
        // the buffer fills, so zero means that nothing was queued.
        batch.count = 0;
        batch.len = 0;
        nl_request_dump(&ch, f.family, RTM_GETNEIGH);
        nl_read_dump(&ch, print_neigh, nullptr);
        if (batch.count == 0) {
            if (round == 0)
                puts("Nothing to flush");
            else
                printf("*** Flush is complete after %d round(s) ***\n", round);
            fflush(stdout);
            flush_batch = nullptr;
            nl_close_channel(&ch);
            return 0;
        }
        if (nl_send_flush_batch(&ch) < 0)
            fail_errno_str("can't send flush request");
        printf("\n*** Round %d, deleting %d entries ***\n", round + 1, batch.count);
        fflush(stdout);
    }
    fail_msg("*** Flush not complete bailing out after %d rounds", static_cast<int>(MAX_ROUNDS));
}

int do_ipneigh(char** argv)
{
    static const char* const verbs[] = {"show", "flush", nullptr};
    if (!*argv)
        return neigh_show_or_flush(argv, false);
    switch (keyword_lookup_abbrev(verbs, *argv)) {
    case 0:
        return neigh_show_or_flush(argv + 1, false);
    case 1:
        return neigh_show_or_flush(argv + 1, true);
    default:
        ip_invalid_arg(*argv, current_applet);
    }
}
