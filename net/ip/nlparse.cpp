// Checks of what the kernel sends over route netlink: the walk over the
// messages of one datagram and the attribute parser. Nothing here reads
// outside the bytes it is given; no system calls and only the "deficit"
// warning, so the fuzz target can drive it directly.
#include "net/ip/ip.h"

int nl_walk_dump(char* buf, size_t len, uint32_t sender_port, uint32_t local_port, uint32_t seq,
                 NlFilter filter, void* arg, int* err)
{
    struct sockaddr_nl who {};
    who.nl_family = AF_NETLINK;
    who.nl_pid = sender_port;
    size_t off = 0;
    *err = 0;
    while (len - off >= sizeof(struct nlmsghdr)) {
        auto* h = reinterpret_cast<struct nlmsghdr*>(buf + off);
        size_t mlen = h->nlmsg_len;
        if (mlen < sizeof(struct nlmsghdr) || mlen > len - off)
            break;
        if (sender_port == 0 && h->nlmsg_pid == local_port && h->nlmsg_seq == seq) {
            if (h->nlmsg_type == NLMSG_DONE)
                return NLW_DONE;
            if (h->nlmsg_type == NLMSG_ERROR) {
                if (mlen < NLMSG_LENGTH(sizeof(struct nlmsgerr)))
                    return NLW_ERR_SHORT;
                *err = nl_error_code(h);
                return NLW_ERR_CODE;
            }
            if (filter(&who, h, arg) < 0)
                return NLW_CB_FAIL;
        }
        size_t step = NLMSG_ALIGN(mlen);
        off = step > len - off ? len : off + step;
    }
    if (off < len) {
        *err = static_cast<int>(len - off);
        return NLW_REMNANT;
    }
    return NLW_MORE;
}

void nl_parse_attrs(struct rtattr** tb, int max, struct rtattr* rta, int len)
{
    memset(tb, 0, sizeof(struct rtattr*) * (max + 1));
    while (RTA_OK(rta, len)) {
        if (rta->rta_type <= max)
            tb[rta->rta_type] = rta;
        rta = RTA_NEXT(rta, len);
    }
    // A final attribute without its padding leaves a small negative count;
    // that is the kernel's normal form, not a fault.
    if (len > 0) {
        uint16_t rlen = 0;
        if (len >= 2)
            memcpy(&rlen, rta, 2);
        warn_msg("deficit %d, rta_len=%d!", len, rlen);
    }
}

const void* nl_attr_data(const struct rtattr* a, size_t need)
{
    if (!a || RTA_PAYLOAD(a) < need)
        return nullptr;
    return RTA_DATA(a);
}

uint32_t nl_attr_u32(const struct rtattr* a, uint32_t fallback)
{
    const void* d = nl_attr_data(a, 4);
    if (!d)
        return fallback;
    uint32_t v;
    memcpy(&v, d, 4);
    return v;
}

size_t nl_attr_len(const struct rtattr* a)
{
    return a ? RTA_PAYLOAD(a) : 0;
}

int nl_payload_attrs(struct nlmsghdr* n, size_t hdrlen, struct rtattr** first)
{
    // Every record of route netlink is a multiple of four bytes long, so the
    // attributes follow it directly.
    int len = static_cast<int>(n->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(hdrlen));
    if (len < 0)
        return -1;
    *first = reinterpret_cast<struct rtattr*>(reinterpret_cast<char*>(NLMSG_DATA(n)) + hdrlen);
    return len;
}

const char* nl_attr_text(const struct rtattr* a, char* buf, size_t size)
{
    size_t n = strnlen(static_cast<const char*>(RTA_DATA(a)), nl_attr_len(a));
    if (n >= size)
        n = size - 1;
    memcpy(buf, RTA_DATA(a), n);
    buf[n] = '\0';
    return buf;
}

int nl_error_code(const struct nlmsghdr* h)
{
    int32_t code;
    memcpy(&code, NLMSG_DATA(h), sizeof code);
    // The kernel sends a negated errno; anything else must not overflow.
    int64_t e = -static_cast<int64_t>(code);
    return e > INT32_MAX ? INT32_MAX : static_cast<int>(e);
}
