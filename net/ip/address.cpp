// Addresses and prefixes of ip's command lines and their text forms:
// IPv4 and IPv6 addresses, prefixes with a length or a dotted mask, link
// (hardware) addresses, and the prefix comparison the listing filters use.
#include "net/ip/ip.h"

#include <arpa/inet.h>

// Converts address words from the command line into IpPrefix records or hardware address bytes,
// and turns stored bytes back into text. The try functions report failure through their result;
// the parse_ip functions wrap them and end in fail_msg. A prefix is cut at its slash, its front
// part goes through ip_address_try, and the part behind becomes bitlen, either as a number or
// through mask_bits. Address bytes stay in network order throughout, which is why the mask code
// converts before shifting and prefix_matches builds its mask with htonl.
int family_bits(int family)
{
    return family == AF_INET6 ? 128 : 32;
}

// One to four decimal parts 0..255 separated by dots; missing parts are zero.
static bool parse_ipv4(const char* text, uint32_t* out)
{
    uint8_t bytes[4] = {};
    int part = 0;
    const char* p = text;
    for (;;) {
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        unsigned v = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            v = v * 10 + static_cast<unsigned>(*p++ - '0');
            // Testing inside the digit loop keeps v below 2560, so a long run of digits cannot
            // overflow it.
            if (v > 255)
                return false;
        }
        bytes[part++] = static_cast<uint8_t>(v);
        if (*p == '\0')
            break;
        // part is already advanced here, so a dot after the fourth number is refused before
        // bytes[4] could be written.
        if (*p != '.' || part == 4)
            return false;
        p++;
    }
    memcpy(out, bytes, 4);
    return true;
}

static bool is_any_word(const char* text)
{
    return strcmp(text, "default") == 0 || strcmp(text, "all") == 0 || strcmp(text, "any") == 0;
}

int ip_address_try(IpPrefix* out, const char* text, int family)
{
    memset(out, 0, sizeof *out);
    if (is_any_word(text)) {
        out->family = static_cast<uint8_t>(family);
        // With AF_UNSPEC the family stays 0 and the length is that of IPv4.
        out->bytelen = family == AF_INET6 ? 16 : 4;
        out->bitlen = -1;
        return 0;
    }
    if (strchr(text, ':')) {
        if (family != AF_UNSPEC && family != AF_INET6)
            return -1;
        if (inet_pton(AF_INET6, text, out->data) != 1)
            return -1;
        out->family = AF_INET6;
        out->bytelen = 16;
        out->bitlen = -1;
        return 0;
    }
    if (family != AF_UNSPEC && family != AF_INET)
        return -1;
    if (!parse_ipv4(text, out->data))
        return -1;
    out->family = AF_INET;
    out->bytelen = 4;
    out->bitlen = -1;
    return 0;
}

void parse_ip_address(IpPrefix* out, const char* text, int family)
{
    if (family == AF_PACKET)
        fail_msg("\"%s\" may be inet %s, but it is not allowed in this context", text, "address");
    if (ip_address_try(out, text, family) < 0)
        fail_msg("an %s %s is expected rather than \"%s\"", "inet", "address", text);
}

// The number of leading one bits of a contiguous mask, or -1.
static int mask_bits(uint32_t mask_net)
{
    // In host order the first address bit is the top bit, so the loop can count down from
    // 0x80000000.
    uint32_t m = ntohl(mask_net);
    int bits = 0;
    while (bits < 32 && (m & (0x80000000u >> bits)))
        bits++;
    if (bits < 32 && (m << bits) != 0)
        return -1;
    return bits;
}

int ip_prefix_try(IpPrefix* out, char* text, int family)
{
    memset(out, 0, sizeof *out);
    if (is_any_word(text)) {
        // The whole address space: bitlen stays 0 from the memset, not -1 as ip_address_try would
        // set it.
        out->family = static_cast<uint8_t>(family);
        return 0;
    }
    char* slash = strchr(text, '/');
    // Cuts the caller's word in place, so text must be writable. The slash is put back before the
    // result is checked, so parse_ip_prefix can quote the whole word.
    if (slash)
        *slash = '\0';
    int rc = ip_address_try(out, text, family);
    if (slash)
        *slash = '/';
    if (rc < 0)
        return -1;
    int max = family_bits(out->family);
    out->bitlen = static_cast<int16_t>(max);
    if (slash) {
        uint32_t n;
        if (ip_parse_u32(slash + 1, &n) && n <= static_cast<uint32_t>(max)) {
            out->bitlen = static_cast<int16_t>(n);
        } else {
            uint32_t mask;
            int bits;
            if (out->family != AF_INET || !parse_ipv4(slash + 1, &mask) || (bits = mask_bits(mask)) < 0)
                return -1;
            out->bitlen = static_cast<int16_t>(bits);
        }
    }
    return 0;
}

void parse_ip_prefix(IpPrefix* out, char* text, int family)
{
    if (family == AF_PACKET)
        fail_msg("\"%s\" may be inet %s, but it is not allowed in this context", text, "prefix");
    if (ip_prefix_try(out, text, family) < 0)
        fail_msg("an %s %s is expected rather than \"%s\"", "inet", "prefix", text);
}

bool prefix_matches(const uint32_t* addr, const IpPrefix* prefix, int bits)
{
    const uint32_t* want = prefix->data;
    // Whole words are compared first, then the remaining bits: 20 bits give no whole word and a
    // mask of 0xfffff000, 128 give four words and no rest.
    int words = bits >> 5;
    if (words > 4)
        return false;
    for (int i = 0; i < words; i++)
        if (addr[i] != want[i])
            return false;
    int rest = bits & 0x1f;
    if (rest) {
        uint32_t mask = htonl(0xffffffffu << (32 - rest));
        if ((addr[words] ^ want[words]) & mask)
            return false;
    }
    return true;
}

int parse_link_address(const char* text, uint8_t* out, int max)
{
    // A dot selects the IPv4 form, four bytes; otherwise the word is hex bytes of one or more
    // digits between colons, so "0:1a:2" gives three bytes.
    if (strchr(text, '.')) {
        uint32_t v4;
        if (max >= 4 && parse_ipv4(text, &v4)) {
            memcpy(out, &v4, 4);
            return 4;
        }
    } else {
        int n = 0;
        const char* p = text;
        for (;;) {
            if (n == max || !isxdigit(static_cast<unsigned char>(*p)))
                break;
            unsigned v = 0;
            while (isxdigit(static_cast<unsigned char>(*p))) {
                int d = isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : (tolower(*p) - 'a' + 10);
                v = v * 16 + static_cast<unsigned>(d);
                p++;
                if (v > 255)
                    break;
            }
            if (v > 255)
                break;
            out[n++] = static_cast<uint8_t>(v);
            // The one successful way out of the loop. A trailing colon fails on the next round,
            // where a hex digit is required.
            if (*p == '\0')
                return n;
            if (*p != ':')
                break;
            p++;
        }
    }
    warn_msg("\"%s\" is invalid lladdr", text);
    return -1;
}

const char* format_ip_address(int family, const void* bytes, char* buf, size_t size)
{
    if ((family == AF_INET || family == AF_INET6) && inet_ntop(family, bytes, buf, static_cast<socklen_t>(size)))
        return buf;
    snprintf(buf, size, "???");
    return buf;
}

const char* format_link_address(const uint8_t* bytes, int len, int hwtype, char* buf, size_t size)
{
    // These are the types link.cpp names ipip, sit and gre, whose link addresses are IPv4
    // addresses.
    if (len == 4 && (hwtype == 768 || hwtype == 776 || hwtype == 778))
        return format_ip_address(AF_INET, bytes, buf, size);
    size_t off = 0;
    buf[0] = '\0';
    // A further byte needs up to four characters, ":ff" and the terminator, so a small buffer cuts
    // the text between bytes.
    for (int i = 0; i < len && off + 4 <= size; i++)
        off += static_cast<size_t>(snprintf(buf + off, size - off, i ? ":%02x" : "%02x", bytes[i]));
    return buf;
}
