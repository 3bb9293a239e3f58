// libFuzzer target: ip's route netlink dump reader. One input is one
// datagram as the kernel would send it (port 1, sequence 1); every
// message handed on is taken apart the way the object printers do it:
// record, attributes, addresses and link addresses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/ip/ip.h"

// The few core routines the parsing files reach, without ending the process.
void warn_msg(const char*, ...) {}
void fail_msg(const char*, ...) { abort(); }
bool ip_parse_u32(const char* text, uint32_t* out, int base)
{
    char* end;
    unsigned long v = strtoul(text, &end, base);
    *out = static_cast<uint32_t>(v);
    return *text && !*end;
}

namespace {

size_t record_size(uint16_t type)
{
    switch (type) {
    case RTM_NEWLINK: case RTM_DELLINK: return sizeof(struct ifinfomsg);
    case RTM_NEWADDR: case RTM_DELADDR: return sizeof(struct ifaddrmsg);
    case RTM_NEWROUTE: case RTM_DELROUTE: case RTM_NEWRULE: case RTM_DELRULE: return sizeof(struct rtmsg);
    default: return 12;  // neighbours
    }
}

unsigned checksum;

int take_apart(const struct sockaddr_nl*, struct nlmsghdr* n, void*)
{
    struct rtattr* first;
    int len = nl_payload_attrs(n, record_size(n->nlmsg_type), &first);
    if (len < 0)
        return 0;
    struct rtattr* tb[64];
    nl_parse_attrs(tb, 63, first, len);
    char buf[128];
    for (int i = 0; i < 64; i++) {
        if (!tb[i])
            continue;
        size_t alen = nl_attr_len(tb[i]);
        const auto* d = static_cast<const uint8_t*>(RTA_DATA(tb[i]));
        for (size_t k = 0; k < alen; k++)
            checksum += d[k];
        checksum += nl_attr_u32(tb[i]);
        checksum += static_cast<unsigned>(strlen(nl_attr_text(tb[i], buf, sizeof buf)));
        format_link_address(d, static_cast<int>(alen > 32 ? 32 : alen), i == 1 ? 776 : 1, buf, sizeof buf);
        if (const void* a = nl_attr_data(tb[i], 16))
            format_ip_address(AF_INET6, a, buf, sizeof buf);
        if (const void* a = nl_attr_data(tb[i], 4))
            format_ip_address(AF_INET, a, buf, sizeof buf);
    }
    return (n->nlmsg_flags & 0x8000) ? -1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the sender: the kernel, or another process.
    uint32_t sender = data[0] & 1 ? 77 : 0;
    std::vector<char> dgram(data + 1, data + size);  // exactly the datagram, so ASan sees any overrun
    int err = 0;
    int st = nl_walk_dump(dgram.data(), dgram.size(), sender, 1, 1, take_apart, nullptr, &err);
    if (st == NLW_REMNANT && (err <= 0 || static_cast<size_t>(err) > dgram.size()))
        abort();
    if (sender && st != NLW_MORE && st != NLW_REMNANT)
        abort();  // nothing from another process may end or fail a dump
    return 0;
}
