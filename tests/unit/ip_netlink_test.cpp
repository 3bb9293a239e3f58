// The checks of what route netlink hands ip: the dump walk (short
// headers, lengths past the datagram, foreign senders, error messages,
// missing end marker), the attribute parser and the request builders.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

#include "capture.h"
#include "net/ip/ip.h"

namespace {

enum { PORT = 4242, SEQ = 77 };

struct Datagram {
    std::vector<char> bytes;
    // Appends a message of payload bytes (the header's length field may lie).
    void add(uint16_t type, const void* payload, size_t n, uint32_t seq = SEQ, uint32_t port = PORT, int len = -1)
    {
        struct nlmsghdr h {};
        h.nlmsg_len = len >= 0 ? static_cast<uint32_t>(len) : static_cast<uint32_t>(NLMSG_LENGTH(n));
        h.nlmsg_type = type;
        h.nlmsg_seq = seq;
        h.nlmsg_pid = port;
        size_t off = bytes.size();
        bytes.resize(off + NLMSG_ALIGN(NLMSG_LENGTH(n)));
        memcpy(bytes.data() + off, &h, sizeof h);
        if (n && payload)
            memcpy(bytes.data() + off + NLMSG_HDRLEN, payload, n);
    }
};

int seen;
int count_messages(const struct sockaddr_nl*, struct nlmsghdr*, void*)
{
    seen++;
    return 0;
}
int refuse(const struct sockaddr_nl*, struct nlmsghdr*, void*)
{
    return -1;
}

int walk(Datagram& d, int* err, uint32_t sender = 0, NlFilter f = count_messages)
{
    seen = 0;
    return nl_walk_dump(d.bytes.data(), d.bytes.size(), sender, PORT, SEQ, f, nullptr, err);
}

}  // namespace

TEST(IpNetlink, DumpWalk)
{
    int err;
    char rt[12] = {};
    Datagram ok;
    ok.add(RTM_NEWROUTE, rt, sizeof rt);
    ok.add(RTM_NEWROUTE, rt, sizeof rt, SEQ + 1);     // another dump: skipped
    ok.add(RTM_NEWROUTE, rt, sizeof rt, SEQ, PORT + 1);  // another port: skipped
    ok.add(NLMSG_DONE, nullptr, 4);
    EXPECT_EQ(walk(ok, &err), NLW_DONE);
    EXPECT_EQ(seen, 1);

    // Messages another process sends to our port never count, an end
    // marker included.
    EXPECT_EQ(walk(ok, &err, 999), NLW_MORE);
    EXPECT_EQ(seen, 0);

    Datagram nodone;
    nodone.add(RTM_NEWROUTE, rt, sizeof rt);
    EXPECT_EQ(walk(nodone, &err), NLW_MORE);
    EXPECT_EQ(seen, 1);

    Datagram refused;
    refused.add(RTM_NEWROUTE, rt, sizeof rt);
    EXPECT_EQ(walk(refused, &err, 0, refuse), NLW_CB_FAIL);
}

TEST(IpNetlink, MalformedLengths)
{
    int err;
    char rt[12] = {};
    Datagram shorthdr;
    shorthdr.add(RTM_NEWROUTE, rt, sizeof rt);
    shorthdr.add(RTM_NEWROUTE, rt, sizeof rt, SEQ, PORT, 10);  // shorter than a header
    EXPECT_EQ(walk(shorthdr, &err), NLW_REMNANT);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(err, 28);

    Datagram toolong;
    toolong.add(RTM_NEWROUTE, rt, sizeof rt, SEQ, PORT, 4000);  // past the datagram
    EXPECT_EQ(walk(toolong, &err), NLW_REMNANT);
    EXPECT_EQ(seen, 0);

    // Fewer bytes than a header: a remnant, nothing read from them.
    Datagram tiny;
    tiny.bytes.assign(7, 'x');
    EXPECT_EQ(walk(tiny, &err), NLW_REMNANT);
    EXPECT_EQ(err, 7);

    // A length that is not a multiple of four at the end of the datagram.
    Datagram odd;
    odd.add(RTM_NEWROUTE, rt, 10);
    odd.bytes.resize(NLMSG_LENGTH(10));
    EXPECT_EQ(walk(odd, &err), NLW_MORE);
    EXPECT_EQ(seen, 1);
}

TEST(IpNetlink, ErrorMessages)
{
    int err;
    struct nlmsgerr e {};
    e.error = -17;
    Datagram full;
    full.add(NLMSG_ERROR, &e, sizeof e);
    EXPECT_EQ(walk(full, &err), NLW_ERR_CODE);
    EXPECT_EQ(err, 17);
    Datagram shorterr;
    shorterr.add(NLMSG_ERROR, &e, 8);  // under the 20 bytes of its record
    EXPECT_EQ(walk(shorterr, &err), NLW_ERR_SHORT);
    // The most negative code cannot be negated as an int: the largest errno.
    e.error = INT32_MIN;
    Datagram extreme;
    extreme.add(NLMSG_ERROR, &e, sizeof e);
    EXPECT_EQ(walk(extreme, &err), NLW_ERR_CODE);
    EXPECT_EQ(err, INT32_MAX);
}

TEST(IpNetlink, Attributes)
{
    // Two attributes, the second claiming more bytes than the message has.
    alignas(4) char buf[64] = {};
    auto* a = reinterpret_cast<struct rtattr*>(buf);
    a->rta_type = RTA_OIF;
    a->rta_len = RTA_LENGTH(4);
    uint32_t seven = 7;
    memcpy(RTA_DATA(a), &seven, 4);
    auto* b = reinterpret_cast<struct rtattr*>(buf + 8);
    b->rta_type = RTA_GATEWAY;
    b->rta_len = 40;
    struct rtattr* tb[RTA_MAX + 1];
    std::string err = nested_messages("ip", [&] { nl_parse_attrs(tb, RTA_MAX, a, 16); });
    EXPECT_EQ(err, "ip: deficit 8, rta_len=40!\n");
    EXPECT_EQ(nl_attr_u32(tb[RTA_OIF]), 7u);
    EXPECT_EQ(tb[RTA_GATEWAY], nullptr);

    // Type above the table, later overrides earlier, short payloads.
    memset(buf, 0, sizeof buf);
    a->rta_type = RTA_MAX + 5;
    a->rta_len = RTA_LENGTH(4);
    b->rta_type = RTA_OIF;
    b->rta_len = RTA_LENGTH(2);
    auto* c = reinterpret_cast<struct rtattr*>(buf + 16);
    c->rta_type = RTA_OIF;
    c->rta_len = RTA_LENGTH(1);
    err = nested_messages("ip", [&] { nl_parse_attrs(tb, RTA_MAX, a, 24); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(tb[RTA_OIF], c);
    EXPECT_EQ(nl_attr_u32(tb[RTA_OIF], 99), 99u);
    EXPECT_EQ(nl_attr_data(tb[RTA_OIF], 2), nullptr);
    EXPECT_NE(nl_attr_data(tb[RTA_OIF], 1), nullptr);
    EXPECT_EQ(nl_attr_len(nullptr), 0u);
}

TEST(IpNetlink, RequestAttributes)
{
    struct {
        struct nlmsghdr h;
        struct rtmsg r;
        char buf[16];
    } req {};
    req.h.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
    nl_put_attr32(&req.h, sizeof req, RTA_OIF, 3);
    EXPECT_EQ(req.h.nlmsg_len, NLMSG_LENGTH(sizeof(struct rtmsg)) + 8);
    nl_put_attr(&req.h, sizeof req, RTA_DST, "abc", 3);  // 7 bytes, padded to 8
    EXPECT_EQ(req.h.nlmsg_len, NLMSG_LENGTH(sizeof(struct rtmsg)) + 16);
    nl_put_attr32(&req.h, sizeof req, RTA_PRIORITY, 1);  // no room: left out
    EXPECT_EQ(req.h.nlmsg_len, sizeof req);
    struct rtattr* first;
    int len = nl_payload_attrs(&req.h, sizeof(struct rtmsg), &first);
    ASSERT_EQ(len, 16);
    struct rtattr* tb[RTA_MAX + 1];
    nl_parse_attrs(tb, RTA_MAX, first, len);
    EXPECT_EQ(nl_attr_u32(tb[RTA_OIF]), 3u);
    EXPECT_EQ(nl_attr_len(tb[RTA_DST]), 3u);

    struct nlmsghdr tiny {};
    tiny.nlmsg_len = NLMSG_LENGTH(4);
    EXPECT_EQ(nl_payload_attrs(&tiny, sizeof(struct rtmsg), &first), -1);
}

TEST(IpNetlink, SenderAddressOfAnotherFamilyIsFatal)
{
    // A datagram socket of another family gives no netlink sender address.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    char junk[20] = {};
    ASSERT_EQ(write(sv[1], junk, sizeof junk), 20);
    NetlinkChannel ch;
    ch.fd = sv[0];
    std::string err = nested_messages("ip", [&] { nl_read_dump(&ch, count_messages, nullptr); });
    EXPECT_EQ(err.rfind("ip: sender address length == ", 0), 0u) << err;
    close(sv[0]);
    close(sv[1]);
}

namespace {

// A stand-in for the kernel's end of the channel: a datagram socket pair
// whose sending end has a 12-byte address (an abstract UNIX name) that
// reads, as a netlink address, as port 0 (the kernel) or port 7.
struct FakeKernel {
    int sv[2] = {-1, -1};
    NetlinkChannel ch;
    explicit FakeKernel(bool from_kernel = true)
    {
        socketpair(AF_UNIX, SOCK_DGRAM, 0, sv);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        // The address read as a netlink one: sun_path[0] and [1] are its
        // padding (the first 0 makes the name abstract), [2..5] the port,
        // [6..9] the groups, here the process id so the name is unique.
        a.sun_path[5] = static_cast<char>(from_kernel ? 0 : 7);
        pid_t pid = getpid();
        memcpy(a.sun_path + 6, &pid, 4);
        EXPECT_EQ(bind(sv[1], reinterpret_cast<struct sockaddr*>(&a), 12), 0) << strerror(errno);
        ch.fd = sv[0];
        ch.local.nl_pid = PORT;
        ch.dump_seq = SEQ;
    }
    ~FakeKernel()
    {
        close(sv[0]);
        close(sv[1]);
    }
    void send(const Datagram& d) { ASSERT_EQ(write(sv[1], d.bytes.data(), d.bytes.size()), static_cast<ssize_t>(d.bytes.size())); }
    std::string read_dump()
    {
        seen = 0;
        return nested_messages("ip", [this] { nl_read_dump(&ch, count_messages, nullptr); });
    }
};

}  // namespace

TEST(IpNetlinkReader, EndsOnlyAtTheEndMarker)
{
    char rt[12] = {};
    FakeKernel k;
    Datagram part1, part2;
    part1.add(RTM_NEWROUTE, rt, sizeof rt);
    part1.add(RTM_NEWROUTE, rt, sizeof rt);
    part2.add(RTM_NEWROUTE, rt, sizeof rt);
    part2.add(NLMSG_DONE, nullptr, 4);
    k.send(part1);
    k.send(part2);
    EXPECT_EQ(k.read_dump(), "");
    EXPECT_EQ(seen, 3);
}

TEST(IpNetlinkReader, DumpWithoutEndMarker)
{
    char rt[12] = {};
    FakeKernel k;
    Datagram part;
    part.add(RTM_NEWROUTE, rt, sizeof rt);
    k.send(part);
    k.send(Datagram());  // an empty datagram: end of file
    EXPECT_EQ(k.read_dump(), "ip: EOF on netlink\nip: dump terminated\n");
    EXPECT_EQ(seen, 1);
}

TEST(IpNetlinkReader, ErrorsAndMalformedDatagrams)
{
    struct nlmsgerr e {};
    e.error = -EEXIST;
    {
        FakeKernel k;
        Datagram d;
        d.add(NLMSG_ERROR, &e, sizeof e);
        k.send(d);
        EXPECT_EQ(k.read_dump(), std::string("ip: RTNETLINK answers: ") + strerror(EEXIST) + "\nip: dump terminated\n");
    }
    {
        FakeKernel k;
        Datagram d;
        d.add(NLMSG_ERROR, &e, 6);
        k.send(d);
        EXPECT_EQ(k.read_dump(), "ip: ERROR truncated\nip: dump terminated\n");
    }
    {
        FakeKernel k;
        char rt[12] = {};
        Datagram d;
        d.add(RTM_NEWROUTE, rt, sizeof rt);
        d.add(RTM_NEWROUTE, rt, sizeof rt, SEQ, PORT, 9000);  // longer than the datagram
        k.send(d);
        EXPECT_EQ(k.read_dump(), "ip: remnant of size 28!\n");
        EXPECT_EQ(seen, 1);
    }
}

TEST(IpNetlinkReader, TruncatedDatagramAndForeignSender)
{
    char rt[12] = {};
    Datagram done;
    done.add(NLMSG_DONE, nullptr, 4);
    {
        // More than the 8192-byte receive buffer: cut by the kernel.
        FakeKernel k;
        Datagram big;
        for (int i = 0; i < 400; i++)
            big.add(RTM_NEWROUTE, rt, sizeof rt);
        k.send(big);
        k.send(done);
        EXPECT_EQ(k.read_dump(), "ip: message truncated\n");
        EXPECT_EQ(seen, 8192 / 28);
    }
    {
        // An end marker from another process does not end the dump.
        FakeKernel k(false);
        Datagram d;
        d.add(RTM_NEWROUTE, rt, sizeof rt);
        d.add(NLMSG_DONE, nullptr, 4);
        k.send(d);
        k.send(Datagram());
        EXPECT_EQ(k.read_dump(), "ip: EOF on netlink\nip: dump terminated\n");
        EXPECT_EQ(seen, 0);
    }
}
