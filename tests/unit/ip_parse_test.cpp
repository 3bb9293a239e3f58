// ip's address, prefix and link-address parsing and printing, prefix
// matching, and the /etc/iproute2 name tables.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>

#include "capture.h"
#include "net/ip/ip.h"

namespace {

// Prints the address bytes as IPv4 whatever p.family says, so it suits IPv4 rows only. The text is
// copied into the returned string before buf goes out of scope.
std::string v4(const IpPrefix& p)
{
    char buf[64];
    return format_ip_address(AF_INET, p.data, buf, sizeof buf);
}

}  // namespace

TEST(IpParse, Addresses)
{
    struct { const char* text; int family; int rc; const char* addr; int bytelen; } cases[] = {
        {"10", AF_UNSPEC, 0, "10.0.0.0", 4},
        {"10.1", AF_UNSPEC, 0, "10.1.0.0", 4},
        {"192.168.1.2", AF_INET, 0, "192.168.1.2", 4},
        {"1.2.3.4.5", AF_UNSPEC, -1, nullptr, 0},
        {"256.1", AF_UNSPEC, -1, nullptr, 0},
        {"1..2", AF_UNSPEC, -1, nullptr, 0},
        {"1.2.", AF_UNSPEC, -1, nullptr, 0},
        {"x", AF_UNSPEC, -1, nullptr, 0},
        {"10.0.0.1", AF_INET6, -1, nullptr, 0},
        {"::1", AF_INET, -1, nullptr, 0},
        {"::1", AF_UNSPEC, 0, nullptr, 16},
        {"default", AF_INET6, 0, nullptr, 16},
        {"any", AF_INET, 0, "0.0.0.0", 4},
    };
    for (const auto& c : cases) {
        IpPrefix p;
        EXPECT_EQ(ip_address_try(&p, c.text, c.family), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(p.bytelen, c.bytelen) << c.text;
            EXPECT_EQ(p.bitlen, -1) << c.text;
            if (c.addr) {
                EXPECT_EQ(v4(p), c.addr) << c.text;
            }
        }
    }
    // The parse_ form reports bad text as a message where the _try form returns -1;
    // nested_messages hands back what was printed.
    std::string err = nested_messages("ip", [] { IpPrefix p; parse_ip_address(&p, "10.1.x", AF_UNSPEC); });
    EXPECT_EQ(err, "ip: an inet address is expected rather than \"10.1.x\"\n");
    err = nested_messages("ip", [] { IpPrefix p; parse_ip_address(&p, "10.1.1.1", AF_PACKET); });
    EXPECT_EQ(err, "ip: \"10.1.1.1\" may be inet address, but it is not allowed in this context\n");
}

TEST(IpParse, Prefixes)
{
    struct { const char* text; int rc; int bitlen; const char* addr; } cases[] = {
        {"10.0.0.0/8", 0, 8, "10.0.0.0"},
        {"10.0.0.0/255.255.0.0", 0, 16, "10.0.0.0"},
        {"10.0.0.0/255.255.255.255", 0, 32, "10.0.0.0"},
        {"10.0.0.0/0.0.0.0", 0, 0, "10.0.0.0"},
        {"10.0.0.0/255.0.255.0", -1, 0, nullptr},
        {"10.0.0.0/255", 0, 8, "10.0.0.0"},  // above 32, so read as the mask 255.0.0.0
        {"10.0.0.0/33", -1, 0, nullptr},
        {"10.0.0.0/", -1, 0, nullptr},
        {"10.1.2.3", 0, 32, "10.1.2.3"},
        {"2001:db8::/64", 0, 64, nullptr},
        {"2001:db8::/129", -1, 0, nullptr},
        {"2001:db8::/255.0.0.0", -1, 0, nullptr},
        {"default", 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        // ip_prefix_try needs writable text because it changes the slash while it parses, so each
        // row works on its own copy and is compared with the original afterwards.
        std::string text = c.text;
        IpPrefix p;
        EXPECT_EQ(ip_prefix_try(&p, text.data(), AF_UNSPEC), c.rc) << c.text;
        EXPECT_EQ(text, c.text) << "the slash is put back";
        if (c.rc == 0) {
            EXPECT_EQ(p.bitlen, c.bitlen) << c.text;
            if (c.addr) {
                EXPECT_EQ(v4(p), c.addr) << c.text;
            }
        }
    }
    // As a prefix, "default" has bytelen 0 and bitlen 0 but still takes the family asked for;
    // ip_address_try gives the same kind of word a full-length zero address instead.
    IpPrefix d;
    char def[] = "default";
    ASSERT_EQ(ip_prefix_try(&d, def, AF_INET), 0);
    EXPECT_EQ(d.bytelen, 0);
    EXPECT_EQ(d.family, AF_INET);
    std::string err = nested_messages("ip", [] { IpPrefix p; char t[] = "10.0.0.0/255.0.255.0"; parse_ip_prefix(&p, t, AF_UNSPEC); });
    EXPECT_EQ(err, "ip: an inet prefix is expected rather than \"10.0.0.0/255.0.255.0\"\n");
}

TEST(IpParse, PrefixMatching)
{
    // With 9 bits the top bit of the second octet decides: 200 is 11001000 and matches 128, 100 is
    // 01100100 and does not. With 8 bits only the 10 is compared, and with 0 bits any address
    // matches.
    IpPrefix net;
    char text[] = "10.128.0.0/9";
    ASSERT_EQ(ip_prefix_try(&net, text, AF_UNSPEC), 0);
    auto addr = [](const char* a) { uint32_t w[4] = {}; inet_pton(AF_INET, a, w); return std::vector<uint32_t>(w, w + 4); };
    EXPECT_TRUE(prefix_matches(addr("10.200.1.1").data(), &net, 9));
    EXPECT_FALSE(prefix_matches(addr("10.100.1.1").data(), &net, 9));
    EXPECT_TRUE(prefix_matches(addr("10.100.1.1").data(), &net, 8));
    EXPECT_TRUE(prefix_matches(addr("99.1.1.1").data(), &net, 0));
    // 49 bits are one whole 32-bit word and 17 bits of the next, so the last bit compared is the
    // top bit of the fourth group: set in 8000 and ffff, clear in 7fff.
    IpPrefix six;
    char t6[] = "2001:db8:1:8000::/49";
    ASSERT_EQ(ip_prefix_try(&six, t6, AF_UNSPEC), 0);
    uint32_t a6[4];
    inet_pton(AF_INET6, "2001:db8:1:ffff::1", a6);
    EXPECT_TRUE(prefix_matches(a6, &six, 49));
    inet_pton(AF_INET6, "2001:db8:1:7fff::1", a6);
    EXPECT_FALSE(prefix_matches(a6, &six, 49));
}

TEST(IpParse, LinkAddresses)
{
    uint8_t b[32];
    // The result is the number of bytes stored, which may be less than the room given. Colons
    // separate hex bytes, while a dotted address is read as four decimal bytes.
    EXPECT_EQ(parse_link_address("02:00:0a", b, 6), 3);
    EXPECT_EQ(b[2], 0x0a);
    EXPECT_EQ(parse_link_address("1.2.3.4", b, 6), 4);
    EXPECT_EQ(b[3], 4);
    // Three bytes do not fit in a room of two, and this is an error, not a cut address.
    std::string err = nested_messages("ip", [] { uint8_t x[2]; EXPECT_EQ(parse_link_address("1:2:3", x, 2), -1); });
    EXPECT_EQ(err, "ip: \"1:2:3\" is invalid lladdr\n");
    for (const char* bad : {"zz", "1::2", "100:1", "1:", ""}) {
        err = nested_messages("ip", [&] { uint8_t x[8]; EXPECT_EQ(parse_link_address(bad, x, 8), -1) << bad; });
        EXPECT_NE(err.find("is invalid lladdr"), std::string::npos) << bad;
    }
    char buf[128];
    const uint8_t mac[] = {0x02, 0xAB, 0, 0x10};
    EXPECT_STREQ(format_link_address(mac, 4, 1, buf, sizeof buf), "02:ab:00:10");
    // Type 776 selects the dotted decimal form for four bytes only (0xAB is 171); with three bytes
    // the output falls back to hex pairs.
    EXPECT_STREQ(format_link_address(mac, 4, 776, buf, sizeof buf), "2.171.0.16");
    EXPECT_STREQ(format_link_address(mac, 3, 776, buf, sizeof buf), "02:ab:00");
    uint8_t big[32];
    memset(big, 0xff, sizeof big);
    // 32 bytes need 64 hex digits and 31 colons, which makes 95 characters.
    EXPECT_EQ(strlen(format_link_address(big, 32, 1, buf, sizeof buf)), 95u);
    EXPECT_STREQ(format_ip_address(AF_PACKET, mac, buf, sizeof buf), "???");
}

TEST(IpNames, BuiltinsFileAndCorruption)
{
    // mkdtemp writes the final name into this array, so it must be writable, and dir is the real
    // path from here on.
    char dir[] = "/tmp/ipnamesXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/rt_tables";
    FILE* f = fopen(path.c_str(), "w");
    fputs("# comment\n100\tvoip\n0x65 video # hex\n\n0144 octal\n254 primary\nbad line here\n1024 broken\n102 late\n", f);
    fclose(f);
    rt_names_reset(dir);
    char buf[32];
    uint32_t id = 0;
    EXPECT_STREQ(rt_name(RT_SCOPES, 253, buf, sizeof buf), "link");
    EXPECT_STREQ(rt_name(RT_PROTOS, 12, buf, sizeof buf), "bird");
    // The message comes out of this lookup and not out of rt_names_reset, so the file is read when
    // its table is first needed. Entries read before the corrupt line stay valid, but "late" after
    // it is not stored.
    std::string err = nested_messages("ip", [&] { EXPECT_STREQ(rt_name(RT_TABLES, 100, buf, sizeof buf), "octal"); });
    EXPECT_EQ(err, "ip: database tables is corrupted at line 8\n");
    EXPECT_STREQ(rt_name(RT_TABLES, 101, buf, sizeof buf), "video");
    EXPECT_EQ(rt_lookup(RT_TABLES, "voip", &id), -1);  // its slot was given to "octal"
    EXPECT_STREQ(rt_name(RT_TABLES, 254, buf, sizeof buf), "primary");
    EXPECT_STREQ(rt_name(RT_TABLES, 255, buf, sizeof buf), "local");
    // A number without a name prints as decimal digits, even 5000, although rt_lookup refuses 1024
    // as out of range.
    EXPECT_STREQ(rt_name(RT_TABLES, 102, buf, sizeof buf), "102");
    EXPECT_STREQ(rt_name(RT_TABLES, 5000, buf, sizeof buf), "5000");
    EXPECT_EQ(rt_lookup(RT_TABLES, "octal", &id), 0);
    EXPECT_EQ(id, 100u);  // 0144 is octal 100: a later line replaces the slot
    EXPECT_STREQ(rt_name(RT_TABLES, 100, buf, sizeof buf), "octal");
    EXPECT_EQ(rt_lookup(RT_TABLES, "video", &id), 0);
    EXPECT_EQ(id, 101u);
    EXPECT_EQ(rt_lookup(RT_TABLES, "video", &id), 0);  // from the one-entry cache
    EXPECT_EQ(id, 101u);
    EXPECT_EQ(rt_lookup(RT_TABLES, "late", &id), -1);
    EXPECT_EQ(rt_lookup(RT_TABLES, "0x20", &id), 0);
    EXPECT_EQ(id, 32u);
    EXPECT_EQ(rt_lookup(RT_TABLES, "1024", &id), -1);
    // The last argument is the number base, so "10" means 16 here.
    EXPECT_EQ(rt_lookup(RT_DSFIELD, "10", &id, 16), 0);
    EXPECT_EQ(id, 16u);
    EXPECT_EQ(rt_lookup(RT_SCOPES, "host", &id), 0);
    EXPECT_EQ(id, 254u);
    // Takes the tables off this directory before it is removed, so that later tests do not depend
    // on it.
    rt_names_reset(nullptr);
    unlink(path.c_str());
    rmdir(dir);
}
