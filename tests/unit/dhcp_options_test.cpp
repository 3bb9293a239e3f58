// The DHCP client's wire side: received option bytes to the script's
// environment strings, walking options with overload, "-x" arguments to
// the bytes that are sent, message building and the raw frame checks.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "net/dhcp/dhcp.h"
#include "tests/unit/capture.h"

namespace {

// Turns hex text into option bytes and compares what the client code makes of them as readable
// strings. For reception, env_of and message_env give environment strings and walk gives code and
// data pairs. For sending, option arguments become records on dhcp_client.client_option_list, and
// dhcp_new_packet with dhcp_add_request_extras builds the message from that state. dhcp_client is
// shared by the tests, so those that add records reset it first. In the hex text blanks only
// separate groups, and the digits of each group must come in pairs.
std::vector<uint8_t> hex(const char* text) {
    std::vector<uint8_t> out;
    for (const char* p = text; *p;) {
        if (*p == ' ') { p++; continue; }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// The caller owns the returned string, so it is copied and then freed. It must not be null: a
// value that cannot be decoded is expected as the bare "name=".
std::string env_of(unsigned code, const char* data) {
    std::vector<uint8_t> d = hex(data);
    char* s = dhcp_code_env_string(code, d.data(), d.size());
    std::string r(s);
    free(s);
    return r;
}

std::string text_bytes(const std::string& s) {
    std::string out;
    char buf[4];
    // Unsigned, so that bytes from 0x80 up print as two digits and are not sign-extended.
    for (unsigned char c : s) {
        snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// Records of client_option_list as "code:hexdata" joined by blanks.
std::string records() {
    std::string out;
    for (DhcpOptionRecord* r = dhcp_client.client_option_list; r; r = r->next) {
        if (!out.empty()) out += ' ';
        char buf[8];
        // A record is laid out as on the wire: code, length, then the value from the third byte.
        snprintf(buf, sizeof buf, "%u:", r->bytes[0]);
        out += buf;
        out += text_bytes(std::string(reinterpret_cast<char*>(r->bytes + 2), r->bytes[1]));
    }
    return out;
}

// A message whose options area (and file field) hold the given bytes.
DhcpMessage message_with(const char* options, const char* file = "", const char* sname = "") {
    DhcpMessage m;
    // Zero is the pad option, so the unused rest of the options area reads as padding up to its
    // end.
    memset(&m, 0, sizeof m);
    m.cookie = htonl(DHCP_COOKIE);
    std::vector<uint8_t> o = hex(options), f = hex(file), s = hex(sname);
    if (!o.empty()) memcpy(m.options, o.data(), o.size());
    if (!f.empty()) memcpy(m.file, f.data(), f.size());
    if (!s.empty()) memcpy(m.sname, s.data(), s.size());
    return m;
}

std::vector<std::string> walk(const DhcpMessage& m) {
    std::vector<std::string> out;
    // The cursor carries the position from call to call, so each walk needs a fresh one.
    DhcpOptionCursor c;
    while (const uint8_t* p = dhcp_next_option(&m, &c))
        out.push_back(std::to_string(p[0]) + ":" + text_bytes(std::string(reinterpret_cast<const char*>(p + 2), p[1])));
    return out;
}

std::vector<std::string> message_env(const DhcpMessage& m) {
    ListNode* env = nullptr;
    dhcp_message_env(&m, &env);
    std::vector<std::string> out;
    // Each popped string belongs to the caller. The order of the list is kept, and the tests
    // compare it.
    while (char* s = list_pop(&env)) {
        out.emplace_back(s);
        free(s);
    }
    return out;
}

}  // namespace

TEST(DhcpTable, NamesAndDefaults)
{
    EXPECT_STREQ(dhcp_option_name(0), "subnet");
    EXPECT_STREQ(dhcp_option_name(DHCP_NAMED_OPTIONS - 1), "wpad");
    // The table is ended by a zero code, on which the loop below relies to stop.
    EXPECT_EQ(dhcp_option_table[38].code, 0);
    std::string defaults;
    for (const DhcpOptionDesc* d = dhcp_option_table; d->code; d++)
        if (d->flags & DHCP_REQUEST_BY_DEFAULT) defaults += std::to_string(d->code) + " ";
    EXPECT_EQ(defaults, "1 3 6 12 15 28 42 ");
    EXPECT_EQ(dhcp_code_or_name_or_fail("ntpsrv"), 42u);
    // Numbers may be hexadecimal or octal: 0x79 is 121 and 010 is 8.
    EXPECT_EQ(dhcp_code_or_name_or_fail("0x79"), 121u);
    EXPECT_EQ(dhcp_code_or_name_or_fail("010"), 8u);
    // An unknown name is fatal, so the call runs as a nested applet and control comes back here
    // with the message.
    std::string err = nested_messages("qdhcpc", [] { dhcp_code_or_name_or_fail("255"); });
    // rfind with position 0 tests for a prefix only; the end of the long list of names is checked
    // separately.
    EXPECT_EQ(err.rfind("qdhcpc: unknown option '255', known options: subnet timezone router dns ", 0), 0u) << err;
    EXPECT_NE(err.find(" msstaticroutes wpad\n"), std::string::npos) << err;
}

TEST(DhcpEnv, ValuesByType)
{
    struct { unsigned code; const char* data; const char* want; } cases[] = {
        {1, "ffffff00", "subnet=255.255.255.0"},
        {3, "0a4d0001 0a4d0002", "router=10.77.0.1 10.77.0.2"},
        {6, "01010101 080808", "dns=1.1.1.1"},               // a partial element is left out
        {6, "0808", "dns="},
        {2, "fffff1f0", "timezone=-3600"},
        {51, "ffffffff", "lease=4294967295"},
        {26, "05dc", "mtu=1500"},
        {23, "40", "ipttl=64"},
        {33, "0a000001 0a000002 0b000001 0b000002", "routes=10.0.0.1/10.0.0.2 11.0.0.1/11.0.0.2"},
        // Text passes whole: the script sees it only in its environment.
        {12, "24287265626f6f74293b2027", "hostname=$(reboot); '"},
        {15, "6c616e", "domain=lan"},
        {121, "08 0a 0a010101", "staticroutes=10.0.0.0/8 10.1.1.1"},
        {121, "00 0a4d0001 18 c0a801 0a4d0002", "staticroutes=0.0.0.0/0 10.77.0.1 192.168.1.0/24 10.77.0.2"},
        {121, "21 0a000000 0a010101", "staticroutes="},        // prefix above 32
        {121, "08 0a 0a010101 18 c0a8", "staticroutes=10.0.0.0/8 10.1.1.1"},  // cut entry
        {249, "20 0a000001 0a000002", "msstaticroutes=10.0.0.1/32 10.0.0.2"},
        {212, "10 20 20010db8000000000000000000000000 0a000001 0a000002",
         "ip6rd=16 32 2001:0db8:0000:0000:0000:0000:0000:0000 10.0.0.1 10.0.0.2"},
        {212, "10 20 20010db8000000000000000000000000", "ip6rd="},          // no relay
        {212, "21 20 20010db8000000000000000000000000 0a000001", "ip6rd="},  // mask above 32
        {212, "00 61 20010db8000000000000000000000000 0a000001", "ip6rd="},  // 97 bits beyond
        {119, "036c616e 076578616d706c65 00 036f7267 00", "search=lan.example org"},
        {119, "076578616d706c65 036f7267 00 036c616e c000", "search=example.org lan.example.org"},
        {119, "03616263", "search="},                          // no end of name
        {119, "c002 c000", "search="},                         // pointer loop
        {119, "05616263", "search="},                          // label past the end
        {119, "00", "search="},                                // no name at all
        {120, "00 036c616e00", "sipsrv=lan"},
        {120, "01 0a000001 0a000002", "sipsrv=10.0.0.1 10.0.0.2"},
        {120, "02 0a000001", "sipsrv="},
        {53, "05", "opt53=05"},
        {50, "0a000001", "opt50=0a000001"},
        {224, "00ff10", "opt224=00ff10"},
        {253, "01", "opt253=01"},
    };
    for (auto& c : cases) EXPECT_EQ(env_of(c.code, c.data), c.want) << c.code << " " << c.data;
}

TEST(DhcpEnv, DomainListLimits)
{
    // Six pointers in one name are followed, a seventh is an error.
    std::string data("\x01" "a" "\x00", 3);
    // Appends n pointers to the name "a", which takes offsets 0 to 2. The pointers then lie at 3,
    // 5, 7 and so on, and each counts as a name of its own; the last one reaches "a" only after n
    // hops.
    auto chain = [&](int n) {
        std::string d = data;
        // Each pointer points at the one before it; the first at the name.
        size_t prev = 0;
        for (int i = 0; i < n; i++) {
            size_t here = d.size();
            // The two top bits mark a pointer. The low byte alone can hold the offset because it
            // stays far below 256 here.
            d += static_cast<char>(0xc0);
            d += static_cast<char>(prev);
            prev = here;
        }
        return d;
    };
    std::string six = chain(6), seven = chain(7);
    char* ok = domain_list_decode(reinterpret_cast<const uint8_t*>(six.data()), six.size(), "x=");
    ASSERT_NE(ok, nullptr);
    // Seven names: the plain one and six that are reached through one to six pointers.
    EXPECT_STREQ(ok, "x=a a a a a a a");
    free(ok);
    // The seventh pointer of the last name makes the whole value fail.
    EXPECT_EQ(domain_list_decode(reinterpret_cast<const uint8_t*>(seven.data()), seven.size(), "x="), nullptr);
}

TEST(DhcpWalk, OverloadPadsAndFaults)
{
    // Options area, then file (bit 0), then sname (bit 1).
    DhcpMessage m = message_with("00 06 04 01010101 34 01 03 ff", "06 04 02020202 34 01 02 ff", "0c 02 6869 ff");
    // 0x34 is option 52, overload, and its value 3 selects both fields. The walk does not list it,
    // and the other value inside the file field changes nothing.
    EXPECT_EQ(walk(m), (std::vector<std::string>{"6:01010101", "6:02020202", "12:6869"}));
    // An overload option inside the file field naming it again: walked once.
    DhcpMessage loop = message_with("34 01 01 ff", "34 01 01 0c 01 61 ff");
    EXPECT_EQ(walk(loop), (std::vector<std::string>{"12:61"}));
    // A zero-length option is skipped; an option running past the area stops the walk.
    Capture cap;
    DhcpMessage bad = message_with("0c 00 0f 01 61");
    // The last two bytes claim a five-byte option with no room behind them. The zeros before them
    // are skipped as padding, so the walk does get this far.
    bad.options[DHCP_OPTIONS_SIZE - 2] = 0x2a;
    bad.options[DHCP_OPTIONS_SIZE - 1] = 0x05;
    std::vector<std::string> got = walk(bad);
    // text() also puts the descriptor back, so the walk has to be finished before it, and cap2
    // below can start from the real standard error.
    EXPECT_EQ(cap.text(), std::string(current_applet) + ": bad packet, malformed option field\n");
    EXPECT_EQ(got, (std::vector<std::string>{"15:61"}));
    // A code in the very last byte cannot have its length.
    DhcpMessage last = message_with("");
    last.options[DHCP_OPTIONS_SIZE - 1] = 0x0c;
    Capture cap2;
    EXPECT_TRUE(walk(last).empty());
    EXPECT_NE(cap2.text().find("malformed option field"), std::string::npos);
    // A find stops at the fault too and never returns a cut option.
    EXPECT_EQ(dhcp_find_option(&last, 12), nullptr);
}

TEST(DhcpEnv, WholeMessage)
{
    // Two dns instances (options area and overloaded file field) make one variable.
    DhcpMessage m = message_with("35 01 05 01 04 ffffff00 06 04 0a000001 34 01 01 ff", "06 04 0a000002 ff");
    m.yiaddr = htonl(0x0a4d0032);
    m.siaddr = htonl(0x0a4d0001);
    memcpy(m.sname, "srv", 3);
    // The joined dns value stands where its first instance was, and mask is derived from subnet.
    // There is no boot_file because the file field carries options here.
    EXPECT_EQ(message_env(m), (std::vector<std::string>{"ip=10.77.0.50", "siaddr=10.77.0.1", "sname=srv", "opt53=05",
                                                        "subnet=255.255.255.0", "mask=24", "dns=10.0.0.1 10.0.0.2"}));
    // Fields that do not carry options give boot_file and sname, bounded by their size.
    DhcpMessage b = message_with("01 04 00000000 ff");
    // Fills the field without a terminator, so the value has to be cut at 128 bytes.
    memset(b.file, 'f', sizeof b.file);
    b.giaddr = htonl(0x01020304);
    std::vector<std::string> env = message_env(b);
    // Stops the test on a wrong count, since the lines below index the vector.
    ASSERT_EQ(env.size(), 5u);
    EXPECT_EQ(env[1], "giaddr=1.2.3.4");
    EXPECT_EQ(env[2], "boot_file=" + std::string(128, 'f'));
    EXPECT_EQ(env[3], "subnet=0.0.0.0");
    EXPECT_EQ(env[4], "mask=0");
}

TEST(DhcpEncode, OptionArguments)
{
    // An empty result means that no record was stored. An unquoted text ends at the first blank,
    // so "my host" leaves 6d79, and a second text for the same option is ignored while address
    // lists grow. An odd last hex digit stands alone: abc gives ab 0c. Route prefixes take (bits +
    // 7) / 8 bytes, so /8 takes one, /24 three and /0 none. An mtu of 70000 does not fit into 16
    // bits.
    struct { std::vector<const char*> args; const char* want; } cases[] = {
        {{"0x3d:0100BEEFC0FFEE"}, "61:0100beefc0ffee"},
        {{"14:\"dumpfile\""}, "14:64756d7066696c65"},
        {{"14: 'dump file' "}, "14:64756d702066696c65"},
        {{"hostname:gw7"}, "12:677737"},
        {{"lease:3600"}, "51:00000e10"},
        {{"hostname:my host"}, "12:6d79"},
        {{"hostname:first", "hostname:second"}, "12:6669727374"},
        {{"dns:1.1.1.1,8.8.8.8"}, "6:0101010108080808"},
        {{"dns=1.1.1.1", "dns:8.8.8.8"}, "6:0101010108080808"},
        {{"staticroutes:10.0.0.0/8 10.1.1.1"}, "121:080a0a010101"},
        {{"staticroutes:0.0.0.0/0 10.0.0.1,192.168.1.0/24 10.0.0.2"}, "121:000a00000118c0a8010a000002"},
        {{"staticroutes:10.0.0.0/33 10.1.1.1"}, ""},
        {{"staticroutes:10.0.0.0 10.1.1.1"}, ""},
        {{"routes:1.2.3.4 5.6.7.8,9.9.9.9,8.8.8.8"}, "33:01020304050607080909090908080808"},
        {{"routes:1.2.3.4"}, ""},
        {{"search:Lan.Example.COM example.org"}, "119:036c616e076578616d706c6503636f6d00076578616d706c65036f726700"},
        {{"search:bad..name"}, ""},
        {{"timezone:-3600"}, "2:fffff1f0"},
        {{"mtu:1400"}, "26:0578"},
        {{"mtu:70000"}, ""},
        {{"ipttl:0x40"}, "23:40"},
        {{"ipttl:010"}, "23:08"},
        {{"200:1:2:ab"}, "200:0102ab"},
        {{"200:abc"}, "200:ab0c"},
        {{"200:''"}, ""},
        {{"ip6rd:1"}, ""},
        {{"sipsrv:x"}, ""},
        {{"hostname"}, ""},
        {{"staticroutes:10.0.0.0/8 10.1.1.1,10.0.0.0/40 1.1.1.1"}, "121:080a0a010101"},  // values before a bad one stay
    };
    for (auto& c : cases) {
        // Records pile up in the shared client, so each case has to start from an empty list.
        dhcp_client_reset();
        std::string err = nested_messages("qdhcpc", [&] {
            // All arguments of a case go into the same list, which is how the repeated options are
            // tried.
            for (const char* a : c.args) dhcp_parse_option_arg(a);
        });
        EXPECT_EQ(records(), c.want) << c.args[0];
        (void)err;
    }
    dhcp_client_reset();
}

TEST(DhcpEncode, FatalArguments)
{
    struct { const char* arg; const char* err; } cases[] = {
        {"0x3d:zz", "qdhcpc: malformed hex string 'zz'\n"},
        {"200:1g", "qdhcpc: malformed hex string '1g'\n"},
        {"200:01::02", "qdhcpc: malformed hex string '01::02'\n"},
        {"nosuch:1", "qdhcpc: unknown option 'nosuch', known options: subnet timezone"},
    };
    for (auto& c : cases) {
        dhcp_client_reset();
        std::string err = nested_messages("qdhcpc", [&] { dhcp_parse_option_arg(c.arg); });
        // Only the start is compared, because the unknown-option message goes on with the
        // remaining names.
        EXPECT_EQ(err.rfind(c.err, 0), 0u) << c.arg << ": " << err;
    }
    dhcp_client_reset();
    // 512 digits are 256 bytes, one more than the length byte of an option can count.
    std::string long_hex(512, 'a');
    std::string err = nested_messages("qdhcpc", [&] { dhcp_parse_option_arg(("200:" + long_hex).c_str()); });
    EXPECT_NE(err.find("malformed hex string"), std::string::npos);
    // A repeatable option stops growing below 255 bytes.
    dhcp_client_reset();
    std::string many = "dns:";
    for (int i = 0; i < 70; i++) many += "10.0.0." + std::to_string(i) + ",";
    dhcp_parse_option_arg(many.c_str());
    ASSERT_NE(dhcp_find_record(6), nullptr);
    // 70 addresses would take 280 bytes. 63 of them take 252, and one more would make 256, over
    // the limit of the length byte.
    EXPECT_EQ(dhcp_find_record(6)->bytes[1], 252);
    dhcp_client_reset();
}

TEST(DhcpEncode, DomainNames)
{
    // The literal is split because a and b are hex digits and would be read as part of the escape.
    // The explicit length keeps the closing zero byte.
    EXPECT_EQ(domain_name_encode("A.b"), std::string("\x01" "a\x01" "b\x00", 5));
    // A length byte, 63 characters and the root byte make 65. 63 is the longest label, as the two
    // top bits of the length byte mark pointers.
    EXPECT_EQ(domain_name_encode(std::string(63, 'x')).size(), 65u);
    EXPECT_EQ(domain_name_encode(std::string(64, 'x')), "");
    EXPECT_EQ(domain_name_encode(".a"), "");
    std::string long_name;
    for (int i = 0; i < 5; i++) long_name += std::string(60, 'x') + ".";
    // Drops the last dot, so that the total length is what makes it fail and not an empty label: 5
    // * 61 + 1 = 306.
    long_name.pop_back();
    EXPECT_EQ(domain_name_encode(long_name), "");  // 306 bytes encoded
}

TEST(DhcpBuild, RequestAndLength)
{
    dhcp_client_reset();
    memcpy(dhcp_client.hwaddr, "\x02\x11\x22\x33\x44\x55", 6);
    dhcp_client.xid = 0x01020304;
    // One bit for each option code, counted from bit 0 of the first byte.
    dhcp_client.request_mask[0] = 0x02 | 0x08;  // 1 and 3
    dhcp_insert_record(DHCP_CLIENT_ID, "\x01\x02\x11\x22\x33\x44\x55", 7);
    DhcpMessage m;
    dhcp_new_packet(&m, DHCPDISCOVER);
    dhcp_append_value_option(&m, DHCP_REQUESTED_IP, 0x0a4d0032);
    dhcp_add_request_extras(&m);
    const auto* raw = reinterpret_cast<const uint8_t*>(&m);
    // Request, Ethernet, address length 6 and no hops, then the xid in network order, with secs
    // and flags 0 in a first message.
    EXPECT_EQ(text_bytes(std::string(reinterpret_cast<const char*>(raw), 12)), "010106000102030400000000");
    EXPECT_EQ(text_bytes(std::string(reinterpret_cast<const char*>(raw + 28), 6)), "021122334455");
    EXPECT_EQ(text_bytes(std::string(reinterpret_cast<const char*>(raw + 236), 4)), "63825363");
    // The options come as message type, requested address, maximum size 0x0240 (576), parameter
    // list, client id and END: 3 + 6 + 4 + 4 + 9 + 1 = 27 bytes.
    EXPECT_EQ(text_bytes(std::string(reinterpret_cast<const char*>(m.options), 27)),
              "350101" "32040a4d0032" "39020240" "37020103" "3d07010211223344" "55ff");
    // Short messages go out as 300 bytes; the END offset sets the length.
    EXPECT_EQ(dhcp_end_offset(m.options), 26);
    // The full message is 240 header bytes and 308 of options, 548 in all, so 248 are left off to
    // send 300.
    EXPECT_EQ(dhcp_padding(&m), 248);
    DhcpMessage e;
    memset(&e, 0, sizeof e);
    e.options[20] = DHCP_END;
    EXPECT_EQ(DHCP_HEADER_SIZE + DHCP_OPTIONS_SENT - dhcp_padding(&e), 300);
    // The first END must go, or the search would stop there. With END at 300 the length is 240 +
    // 301 = 541.
    e.options[20] = 0;
    e.options[300] = DHCP_END;
    EXPECT_EQ(DHCP_HEADER_SIZE + DHCP_OPTIONS_SENT - dhcp_padding(&e), 541);

    // secs counts from the first message of the exchange, 65535 past 65534.
    dhcp_client.first_time = clock_mono_sec() - 5;
    dhcp_new_packet(&m, DHCPREQUEST);
    EXPECT_GE(ntohs(m.secs), 5);
    // Allows for the clock ticking over between the two readings.
    EXPECT_LE(ntohs(m.secs), 6);
    dhcp_client.first_time = clock_mono_sec() - 70000;
    dhcp_new_packet(&m, DHCPREQUEST);
    EXPECT_EQ(ntohs(m.secs), 65535);
    // Zero means that no exchange has begun: the next packet sets the start time and has secs 0.
    dhcp_client.first_time = 0;
    dhcp_new_packet(&m, DHCPREQUEST);
    EXPECT_EQ(m.secs, 0);
    EXPECT_EQ(dhcp_client.first_time, dhcp_client.last_time);

    // -B sets the broadcast bit only while ciaddr is 0.
    dhcp_client.broadcast_flag = true;
    dhcp_new_packet(&m, DHCPREQUEST);
    dhcp_add_request_extras(&m);
    EXPECT_EQ(ntohs(m.flags), 0x8000);
    // A fresh packet clears the flag of the first case. ciaddr has to be set before the extras are
    // added, since the bit is decided there.
    dhcp_new_packet(&m, DHCPREQUEST);
    m.ciaddr = htonl(0x0a000001);
    dhcp_add_request_extras(&m);
    EXPECT_EQ(m.flags, 0);
    dhcp_client_reset();
}

TEST(DhcpBuild, OptionThatDoesNotFit)
{
    dhcp_client_reset();
    std::string big(250, 'v');
    dhcp_insert_record(DHCP_VENDOR, big.data(), big.size());
    dhcp_insert_record(DHCP_HOSTNAME, "gw", 2);
    dhcp_insert_record(DHCP_FQDN, big.data(), 60);
    DhcpMessage m;
    Capture cap;
    dhcp_new_packet(&m, DHCPDISCOVER);
    dhcp_add_request_extras(&m);
    // The type and size options take 7 bytes, the hostname 4 and the vendor text 252. The 62 bytes
    // of option 0x51 would bring that to 325, beyond the 308 that are sent.
    EXPECT_EQ(cap.text(), std::string(current_applet) + ": option 0x51 did not fit into the packet\n");
    DhcpOptionCursor c;
    std::vector<unsigned> codes;
    while (const uint8_t* p = dhcp_next_option(&m, &c)) codes.push_back(p[0]);
    // The records go out in ascending order of code, not in the order they were inserted.
    EXPECT_EQ(codes, (std::vector<unsigned>{53, 57, 12, 60}));
    EXPECT_LT(dhcp_end_offset(m.options), DHCP_OPTIONS_SENT);
    Capture cap2;
    dhcp_append_value_option(&m, 99, 1);
    // 44 bytes of the area are still free, so it is not a lack of room that stops this one.
    EXPECT_EQ(cap2.text(), std::string(current_applet) + ": can't add option 0x63\n");
    dhcp_client_reset();
}

TEST(DhcpFrame, BuildAndCheck)
{
    dhcp_client_reset();
    DhcpMessage m;
    dhcp_new_packet(&m, DHCPOFFER);
    uint8_t frame[DHCP_FRAME_SIZE];
    uint32_t src = htonl(0x0a4d0001);
    int n = dhcp_build_frame(frame, &m, src);
    // 20 bytes of IP header, 8 of UDP header and the 300-byte message.
    EXPECT_EQ(n, 328);
    EXPECT_EQ(frame[0], 0x45);
    EXPECT_EQ(frame[2] << 8 | frame[3], 328);
    EXPECT_EQ(frame[8], 64);
    EXPECT_EQ(frame[9], 17);
    // Summing a header together with its own checksum gives 0 when it is intact.
    EXPECT_EQ(inet_checksum(frame, 20), 0);
    // Known checksum: RFC 1071's example words.
    const uint8_t words[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    // The words add up to 0x2ddf0; folding the carry back in gives 0xddf2, and the checksum is its
    // complement.
    EXPECT_EQ(inet_checksum(words, sizeof words), static_cast<uint16_t>(~0xddf2 & 0xffff));

    // A reply to the client's port passes; every damage makes it ignored.
    auto reply = [&] {
        dhcp_build_frame(frame, &m, src);
        frame[20] = 0, frame[21] = 67, frame[22] = 0, frame[23] = 68;  // swap the ports
        // The checksum field must be zero while the sum is taken.
        frame[26] = frame[27] = 0;
        uint32_t sum = 0;
        for (int i = 12; i < 20; i += 2) sum += frame[i] << 8 | frame[i + 1];
        // The starting sum is the pseudo-header: both addresses, protocol 17 and the UDP length of
        // 308. The IP checksum covers only its own header, so swapping the ports leaves it valid.
        uint16_t c = inet_checksum(frame + 20, 308, sum + 17 + 308);
        frame[26] = static_cast<uint8_t>(c >> 8);
        frame[27] = static_cast<uint8_t>(c);
    };
    DhcpMessage got;
    reply();
    EXPECT_EQ(dhcp_check_frame(frame, 328, false, &got), 300);
    EXPECT_EQ(memcmp(&got, &m, 300), 0);
    // The length in the IP header decides, not the number of bytes read.
    EXPECT_EQ(dhcp_check_frame(frame, 600, false, &got), 300);  // trailing link padding
    // An offset of -1 leaves the frame whole and tests only the read length. The UDP length row
    // claims 0x135, 309 bytes, one more than there are. The cookie row sets unready, so that the
    // UDP checksum cannot be what refuses it.
    struct { const char* what; int offset; uint8_t value; size_t length; bool unready; int want; } damage[] = {
        {"short read", -1, 0, 327, false, -2},
        {"below headers", -1, 0, 27, false, -2},
        {"not UDP", 9, 6, 328, false, -2},
        {"IP options", 0, 0x46, 328, false, -2},
        {"other port", 23, 69, 328, false, -2},
        {"UDP length", 25, 0x35, 328, false, -2},
        {"IP checksum", 10, 0, 328, false, -2},
        {"UDP checksum", 27, 0x55, 328, false, -2},
        {"UDP checksum unready", 27, 0x55, 328, true, 300},
        {"payload byte", 200, 0x77, 328, false, -2},
        {"cookie", 28 + 236, 0, 328, true, -2},
    };
    for (auto& d : damage) {
        reply();
        if (d.offset >= 0) frame[d.offset] = d.value;
        EXPECT_EQ(dhcp_check_frame(frame, d.length, d.unready, &got), d.want) << d.what;
    }
    // A zero UDP checksum means none was computed.
    reply();
    // The changed byte would fail against any computed checksum, so passing shows that the check
    // was left out.
    frame[200] ^= 1;
    frame[26] = frame[27] = 0;
    EXPECT_EQ(dhcp_check_frame(frame, 328, false, &got), 300);
    // An IP total length beyond the message is refused without reading it.
    reply();
    frame[2] = 0x02, frame[3] = 0x91;  // 657
    // The read length agrees with the claimed 657, so the frame does not count as short; its
    // payload would be 629 bytes.
    EXPECT_EQ(dhcp_check_frame(frame, 657, false, &got), -2);
}
