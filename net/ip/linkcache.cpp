// The interface cache: index, type, flags, hardware address and name of
// every link, filled from a link dump and kept in 16 chains by index.
#include "net/ip/ip.h"

#include <net/if.h>
#include <linux/if_link.h>

// Keeps what link dumps report about interfaces, so that an index can be turned into a name or
// flags without another request. link_cache_fill sends the dump and reads it through
// remember_filter, which passes each message to link_cache_remember; the lookups then search the
// same static chains. Filling comes first, because an index not yet seen gets a made-up name and
// zero flags. Entries are updated in place and stay allocated.
struct LinkEntry {
    LinkEntry* next;
    int index;
    unsigned short type;
    unsigned flags;
    int alen;
    uint8_t addr[8];
    char name[IFNAMSIZ];
};

enum { LINK_BUCKETS = 16 };
static LinkEntry* link_buckets[LINK_BUCKETS];

static LinkEntry* find_entry(int index)
{
    // The unsigned cast keeps the remainder within 0 to 15 even for a negative index; index 18
    // lands in chain 2.
    for (LinkEntry* e = link_buckets[static_cast<unsigned>(index) % LINK_BUCKETS]; e; e = e->next)
        if (e->index == index)
            return e;
    return nullptr;
}

void link_cache_remember(struct nlmsghdr* n)
{
    if (n->nlmsg_type != RTM_NEWLINK)
        return;
    struct rtattr* first;
    int len = nl_payload_attrs(n, sizeof(struct ifinfomsg), &first);
    if (len < 0)
        return;
    auto* ifi = static_cast<struct ifinfomsg*>(NLMSG_DATA(n));
    struct rtattr* tb[IFLA_MAX + 1];
    nl_parse_attrs(tb, IFLA_MAX, first, len);
    size_t nlen = nl_attr_len(tb[IFLA_IFNAME]);
    if (!nlen)
        return;
    LinkEntry* e = find_entry(ifi->ifi_index);
    if (!e) {
        e = static_cast<LinkEntry*>(zalloc_or_fail(sizeof(LinkEntry)));
        e->index = ifi->ifi_index;
        unsigned b = static_cast<unsigned>(e->index) % LINK_BUCKETS;
        e->next = link_buckets[b];
        link_buckets[b] = e;
    }
    e->type = ifi->ifi_type;
    e->flags = ifi->ifi_flags;
    const char* name = static_cast<const char*>(RTA_DATA(tb[IFLA_IFNAME]));
    // The name may fill the attribute without a terminating NUL, so the scan stops at nlen.
    size_t copy = strnlen(name, nlen);
    if (copy >= sizeof e->name)
        copy = sizeof e->name - 1;
    memcpy(e->name, name, copy);
    e->name[copy] = '\0';
    // Reset first, so that an update without an address does not keep the old length.
    e->alen = 0;
    if (tb[IFLA_ADDRESS]) {
        size_t alen = nl_attr_len(tb[IFLA_ADDRESS]);
        if (alen > sizeof e->addr)
            alen = sizeof e->addr;
        memcpy(e->addr, RTA_DATA(tb[IFLA_ADDRESS]), alen);
        e->alen = static_cast<int>(alen);
    }
}

static int remember_filter(const struct sockaddr_nl*, struct nlmsghdr* n, void*)
{
    link_cache_remember(n);
    return 0;
}

void link_cache_fill(NetlinkChannel* ch)
{
    nl_request_dump(ch, AF_UNSPEC, RTM_GETLINK);
    nl_read_dump(ch, remember_filter, nullptr);
}

const char* link_index_to_name(int index)
{
    // Shared between calls: a second unknown index overwrites the text returned for the first.
    static char unknown[16];
    if (index == 0)
        return "*";
    if (LinkEntry* e = find_entry(index))
        return e->name;
    snprintf(unknown, sizeof unknown, "if%d", index);
    return unknown;
}

bool link_index_known(int index)
{
    return find_entry(index) != nullptr;
}

unsigned link_index_to_flags(int index)
{
    // Zero can also mean a known link with no flags set; link_index_known tells the two apart.
    LinkEntry* e = find_entry(index);
    return e ? e->flags : 0;
}

int link_name_to_index(const char* name)
{
    unsigned idx = if_nametoindex(name);
    if (idx == 0)
        fail_msg("can't find device '%s'", name);
    return static_cast<int>(idx);
}
