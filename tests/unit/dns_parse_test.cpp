// The DNS message code of nslookup: queries as they go on the wire, names
// with and without compression, and replies that lie about themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/dns.h"

namespace {

using Bytes = std::basic_string<unsigned char>;
// Taking ints lets callers mix characters, numbers and shifted values without narrowing errors;
// only the low 8 bits of each are kept.
Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int c : v) b.push_back(static_cast<unsigned char>(c));
    return b;
}
// Stops at the first zero byte and leaves it out, so it suits label text only; zeros have to come
// from B.
Bytes S(const char* s) { return Bytes(reinterpret_cast<const unsigned char*>(s)); }

// Header of a reply with the given counts and flags, then one question
// for "a.b" type A.
Bytes reply_head(int answers, int flags = 0x8180) {
    // The header is 12 bytes, which puts the question's name at offset 12, and the question is 9,
    // so the first record starts at offset 21. The answer count fills only the low byte of its
    // field and must stay below 256.
    return B({0x12, 0x34, flags >> 8, flags & 0xff, 0, 1, 0, answers, 0, 0, 0, 0}) + B({1, 'a', 1, 'b', 0, 0, 1, 0, 1});
}
// The owner name is a pointer to offset 12, the "a.b" of the question, so this only works behind
// reply_head. The head is 12 bytes long, which puts the first record's data at offset 33. rdlen is
// written as given and need not match the data that follows.
Bytes rr_head(int type, int rdlen) { return B({0xc0, 12, 0, type, 0, 1, 0, 0, 0, 60, rdlen >> 8, rdlen & 0xff}); }

// Returns the text even when the parse fails, so that a test can check what was printed before the
// fault; the result code goes to rc.
std::string format(const Bytes& m, int* rc, bool debug = false) {
    std::string out;
    *rc = dns_format_answer(m.data(), m.size(), debug, &out);
    return out;
}

}  // namespace

TEST(DnsQuery, WireForm)
{
    unsigned char buf[DNS_PACKET_MAX];
    int n = dns_make_query("www.example.com", DNS_TYPE_AAAA, 0xbeef, buf, sizeof buf);
    Bytes want = B({0xbe, 0xef, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3}) + S("www") + B({7}) + S("example") + B({3}) + S("com") +
                 B({0, 0, 28, 0, 1});
    // Must be an ASSERT: a result of -1 cast to size_t below would make a huge length.
    ASSERT_EQ(n, static_cast<int>(want.size()));
    EXPECT_EQ(Bytes(buf, static_cast<size_t>(n)), want);
    // The final dot adds no empty label: 1 + 4 bytes for "host" and the closing zero make 6, after
    // the 12-byte header and before 4 bytes of type and class.
    EXPECT_EQ(dns_make_query("host.", DNS_TYPE_A, 1, buf, sizeof buf), 12 + 6 + 4);
    // The root name is the closing zero alone, 1 byte.
    EXPECT_EQ(dns_make_query(".", DNS_TYPE_NS, 1, buf, sizeof buf), 12 + 1 + 4);
    std::string label64(64, 'x');
    std::string long_name;
    // Each label is legal at 60 bytes, but five of them take 5 * 61 + 1 = 306 bytes on the wire,
    // over the limit of 255.
    for (int i = 0; i < 5; i++) long_name += std::string(60, 'y') + ".";
    for (const std::string& bad : {label64, std::string("a..b"), long_name})
        EXPECT_EQ(dns_make_query(bad.c_str(), DNS_TYPE_A, 1, buf, sizeof buf), -1) << bad;
}

TEST(DnsName, CompressionAndItsFaults)
{
    char out[DNS_NAME_TEXT_MAX];
    struct Case {
        const char* what;
        Bytes msg;
        size_t pos;
        // Bytes the name takes up at pos, not those read through a pointer: "pointer back" uses 4
        // (1, 'a' and the two pointer bytes), though its text goes on with the "x" at offset 0. -1
        // means the name is refused.
        int consumed;
        // A dot inside a label is escaped to tell it from a separator, and an unprintable byte
        // becomes a backslash and three digits. Null where no text is expected.
        const char* text;
    } cases[] = {
        {"plain", B({3, 'w', 'w', 'w', 1, 'x', 0}), 0, 7, "www.x"},
        {"root", B({0}), 0, 1, ""},
        {"pointer back", B({1, 'x', 0, 1, 'a', 0xc0, 0}), 3, 4, "a.x"},
        {"escaped bytes", B({3, 'a', '.', 1, 0}), 0, 5, "a\\.\\001"},
        {"pointer to itself", B({0xc0, 0}), 0, -1, nullptr},
        {"pointer forward", B({0xc0, 2, 1, 'x', 0}), 0, -1, nullptr},
        {"two pointers in a ring", B({1, 'a', 0xc0, 4, 1, 'b', 0xc0, 0}), 4, -1, nullptr},
        {"label past the end", B({5, 'a', 'b'}), 0, -1, nullptr},
        {"no end", B({1, 'a'}), 0, -1, nullptr},
        {"half a pointer", B({1, 'a', 0xc0}), 0, -1, nullptr},
        {"extended label type", B({0x41, 0}), 0, -1, nullptr},
    };
    for (const Case& c : cases) {
        int n = dns_name_uncompress(c.msg.data(), c.msg.size(), c.pos, out);
        EXPECT_EQ(n, c.consumed) << c.what;
        if (c.text && n >= 0) {
            EXPECT_STREQ(out, c.text) << c.what;
        }
    }
    // 255 bytes on the wire is the limit: four labels of 63 bytes fit, a
    // fifth label of 1 byte does not.
    Bytes longest;
    for (int i = 0; i < 3; i++) longest += B({63}) + Bytes(63, 'a');
    // Three labels of 1 + 63 bytes, one of 1 + 61 and the closing zero: 192 + 62 + 1 = 255.
    longest += B({61}) + Bytes(61, 'b') + B({0});
    ASSERT_EQ(longest.size(), 255u);
    EXPECT_EQ(dns_name_uncompress(longest.data(), longest.size(), 0, out), 255);
    // Drops the closing zero and puts one more label before a new one, for 257 bytes.
    Bytes too_long = longest.substr(0, 254) + B({1, 'c', 0});
    EXPECT_EQ(dns_name_uncompress(too_long.data(), too_long.size(), 0, out), -1);
    // A name made long by pointers is just as bad: runs of one 63-byte
    // label at 0, 65, 131 and 197, each after the first pointing at the one
    // before. Three labels fit, four do not.
    Bytes chained = B({63}) + Bytes(63, 'a') + B({0});
    // The first run is 65 bytes, with a closing zero; the later ones are 66, with a 2-byte pointer
    // instead. That gives the starts 65, 131 and 197 and the total of 263.
    for (int prev : {0, 65, 131}) chained += B({63}) + Bytes(63, 'a') + B({0xc0, prev});
    ASSERT_EQ(chained.size(), 263u);
    // Only the label and pointer at 131 count as consumed, 64 + 2. Expanded, the name is 3 * 64 +
    // 1 = 193 bytes; from 197 it would be 4 * 64 + 1 = 257.
    EXPECT_EQ(dns_name_uncompress(chained.data(), chained.size(), 131, out), 66);
    EXPECT_EQ(strlen(out), 3 * 63 + 2u);
    EXPECT_EQ(dns_name_uncompress(chained.data(), chained.size(), 197, out), -1);
}

TEST(DnsAnswer, Records)
{
    int rc;
    Bytes a = reply_head(1) + rr_head(1, 4) + B({10, 0, 0, 1});
    EXPECT_EQ(format(a, &rc), "Non-authoritative answer:\nName:\ta.b\nAddress: 10.0.0.1\n");
    EXPECT_EQ(rc, 0);
    // 0x8580 is the default 0x8180 with the authoritative bit 0x0400 added. The heading then
    // disappears, and debug mode prints its counterpart.
    Bytes auth = reply_head(1, 0x8580) + rr_head(1, 4) + B({10, 0, 0, 1});
    EXPECT_EQ(format(auth, &rc), "Name:\ta.b\nAddress: 10.0.0.1\n");
    EXPECT_EQ(format(auth, &rc, true), "authoritative answer:\nName:\ta.b\nAddress: 10.0.0.1\n");
    // CNAME pointing into the question, then MX, NS, SOA, an unknown type
    Bytes m = reply_head(5) + rr_head(5, 4) + B({1, 'c', 0xc0, 12}) + rr_head(15, 4) + B({0, 7, 0xc0, 12}) +
              rr_head(2, 2) + B({0xc0, 12}) + rr_head(6, 24) + B({0xc0, 12, 0xc0, 12}) +
              B({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5}) + rr_head(99, 1) + B({0});
    // The type 99 record leaves no line and is no error. Pointers inside record data count from
    // the start of the message, so 1, 'c', 0xc0, 12 reads as c.a.b.
    EXPECT_EQ(format(m, &rc),
              "Non-authoritative answer:\na.b\tcanonical name = c.a.b\na.b\tmail exchanger = 7 a.b\n"
              "a.b\tnameserver = a.b\na.b\n\torigin = a.b\n\tmail addr = a.b\n\tserial = 1\n\trefresh = 2\n"
              "\tretry = 3\n\texpire = 4\n\tminimum = 5\n");
    EXPECT_EQ(rc, 0);
    // The text data is a length byte and 5 characters, hence 6. The service data is three 16-bit
    // numbers and a 2-byte pointer, hence 8.
    Bytes txt = reply_head(2) + rr_head(16, 6) + B({5, 'h', 'e', 'l', 'l', 'o'}) + rr_head(33, 8) +
                B({0, 1, 0, 2, 0, 3, 0xc0, 12});
    EXPECT_EQ(format(txt, &rc), "Non-authoritative answer:\na.b\ttext = \"hello\"\na.b\tservice = 1 2 3 a.b\n");
    // An owner name that is the root prints as "."
    Bytes root = reply_head(1) + B({0, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 1, 2, 3, 4});
    // This record is spelled out by hand because rr_head can only name "a.b" as owner.
    EXPECT_EQ(format(root, &rc), "Non-authoritative answer:\nName:\t.\nAddress: 1.2.3.4\n");
}

TEST(DnsAnswer, FaultsAreParseErrors)
{
    int rc;
    struct Case {
        const char* what;
        Bytes msg;
        // What must have been printed by the time the fault is met: records before the bad one
        // stay in the output.
        const char* text;
    } cases[] = {
        {"shorter than a header", B({0x12, 0x34, 0x81}), ""},
        {"question past the end", B({0, 0, 0x81, 0x80, 0, 2, 0, 0, 0, 0, 0, 0, 1, 'a', 0, 0, 1, 0, 1}), ""},
        {"more answers than sent", reply_head(3) + rr_head(1, 4) + B({1, 2, 3, 4}),
         "Non-authoritative answer:\nName:\ta.b\nAddress: 1.2.3.4\n"},
        {"data longer than the message", reply_head(1) + rr_head(1, 200) + B({1, 2, 3, 4}), "Non-authoritative answer:\n"},
        {"A of 5 bytes", reply_head(1) + rr_head(1, 5) + B({1, 2, 3, 4, 5}), "Non-authoritative answer:\n"},
        {"AAAA of 4 bytes", reply_head(1) + rr_head(28, 4) + B({1, 2, 3, 4}), "Non-authoritative answer:\n"},
        {"MX too short", reply_head(1) + rr_head(15, 1) + B({0}), "Non-authoritative answer:\nMX record too short\n"},
        {"CNAME looping", reply_head(1) + rr_head(5, 2) + B({0xc0, 33}), "Non-authoritative answer:\n"},
        {"PTR with no data", reply_head(1) + rr_head(12, 0), "Non-authoritative answer:\n"},
        {"TXT string past its data", reply_head(1) + rr_head(16, 2) + B({5, 'h'}), "Non-authoritative answer:\n"},
    };
    // In "CNAME looping" the data sits at offset 33 (21 + 12), so the pointer to 33 points at
    // itself.
    for (const Case& c : cases) {
        EXPECT_EQ(format(c.msg, &rc), c.text) << c.what;
        EXPECT_EQ(rc, -1) << c.what;
    }
}
