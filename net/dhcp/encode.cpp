// Options the DHCP client sends, from the command line: "-x OPT:VAL"
// arguments encoded by the option's type, and the sorted list of records
// that every request carries.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "net/dhcp/dhcp.h"

// Turns "-x" arguments into option bytes and keeps them in one list,
// dhcp_client.client_option_list. dhcp_parse_option_arg picks the option's description and cuts
// the value text into tokens, encode_value turns a token into wire bytes, and
// dhcp_store_option_value puts them into a new or an existing record. A record is laid out as it
// is sent: code, length, data. Insertion keeps the list in ascending code order, places a new
// record before others of the same code, and expects a length that fits in one byte.
DhcpOptionRecord* dhcp_insert_record(unsigned code, const void* data, size_t length) {
    auto* r = static_cast<DhcpOptionRecord*>(zalloc_or_fail(sizeof(DhcpOptionRecord)));
    r->bytes[0] = static_cast<uint8_t>(code);
    r->bytes[1] = static_cast<uint8_t>(length);
    memcpy(r->bytes + 2, data, length);
    DhcpOptionRecord** at = &dhcp_client.client_option_list;
    while (*at && (*at)->bytes[0] < code) at = &(*at)->next;
    r->next = *at;
    *at = r;
    return r;
}

DhcpOptionRecord* dhcp_find_record(unsigned code) {
    for (DhcpOptionRecord* r = dhcp_client.client_option_list; r; r = r->next)
        if (r->bytes[0] == code) return r;
    return nullptr;
}

// Unlinks the head before freeing it, so the list pointer ends as null and new records can be
// inserted afterwards.
void dhcp_free_records() {
    while (DhcpOptionRecord* r = dhcp_client.client_option_list) {
        dhcp_client.client_option_list = r->next;
        free(r);
    }
}

// An empty value stores nothing, so a name that domain_name_encode refused leaves no record.
// Joined values share one header: a record of 4 bytes that gets 4 more has length 8. A value that
// would exceed the limit is dropped whole and the record stays as it was.
void dhcp_store_option_value(const DhcpOptionDesc* desc, const uint8_t* value, size_t length) {
    if (length == 0) return;
    DhcpOptionRecord* r = dhcp_find_record(desc->code);
    if (!r) {
        dhcp_insert_record(desc->code, value, length);
    } else if (desc->flags & DHCP_REPEATABLE) {
        // One record may hold at most 254 bytes of joined values.
        size_t have = r->bytes[1];
        if (have + length < 255) {
            memcpy(r->bytes + 2 + have, value, length);
            r->bytes[1] = static_cast<uint8_t>(have + length);
        }
    }
    // A second value of an option that does not repeat is ignored.
}

// Writes a label as its length and its lower-cased text, and ends the name with a zero byte:
// "Ab.org" gives 2 a b 3 o r g 0. One trailing dot is accepted, because the remaining name is then
// empty and the loop ends. An empty label, a label over 63 bytes or a result over 255 gives an
// empty string, the sign of failure.
std::string domain_name_encode(std::string_view name) {
    std::string out;
    while (!name.empty()) {
        size_t dot = name.find('.');
        std::string_view label = name.substr(0, dot);
        if (label.empty() || label.size() > 63) return {};
        out += static_cast<char>(label.size());
        for (char ch : label) out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    if (out.empty()) return {};
    out += '\0';
    if (out.size() > 255) return {};
    return out;
}

namespace {

// An IPv4 address or a host name that resolves to one.
bool parse_addr(const char* text, uint8_t* out) {
    // Null arrives here when strtok_r found no second address for a pair or a route.
    if (!text) return false;
    HostAddress* a = resolve_host(text, 0, AF_INET, 0);
    if (!a) return false;
    bool ok = a->u.sa.sa_family == AF_INET;
    if (ok) memcpy(out, &reinterpret_cast<const struct sockaddr_in*>(&a->u.ss)->sin_addr, 4);
    free(a);
    return ok;
}

bool parse_unsigned(const char* text, uint32_t max, uint32_t* v) {
    // strtoull would accept a minus sign and wrap the number, so signs are refused first. Base 0
    // below reads "0x10" as 16 and "010" as 8.
    if (!*text || *text == '-' || *text == '+') return false;
    char* end;
    errno = 0;
    unsigned long long n = strtoull(text, &end, 0);
    if (errno || *end || n > max) return false;
    *v = static_cast<uint32_t>(n);
    return true;
}

// Fills from the last byte backwards: 0x1234 with n = 2 gives 12 34.
void put_be(uint8_t* p, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pairs of hex digits, optionally separated by single colons; a single
// digit before a colon or the end is one byte.
void parse_hex(const char* text, std::string* out) {
    const char* p = text;
    while (*p) {
        int hi = hex_digit(p[0]);
        // The size test stops a 256th byte, which the one-byte length of a record could not count.
        // The loop relies on fail_msg not returning.
        if (hi < 0 || out->size() == 255) fail_msg("malformed hex string '%s'", text);
        // p[1] is at worst the terminator, so reading it stays inside the string. "1:2f" gives 01,
        // then 2f.
        int lo = hex_digit(p[1]);
        if (lo >= 0) {
            *out += static_cast<char>(hi << 4 | lo);
            p += 2;
        } else {
            if (p[1] != ':' && p[1] != '\0') fail_msg("malformed hex string '%s'", text);
            *out += static_cast<char>(hi);
            p += 1;
        }
        if (*p == ':') p++;
    }
}

// One value of an option in its wire form; false when it cannot be encoded.
bool encode_value(unsigned type, char* val, char** save, std::string* out) {
    uint8_t buf[8];
    uint32_t n;
    switch (type) {
    case DHCP_ADDR:
        if (!parse_addr(val, buf)) return false;
        out->assign(reinterpret_cast<char*>(buf), 4);
        return true;
    case DHCP_ADDR_PAIR:
        if (!parse_addr(val, buf) || !parse_addr(strtok_r(nullptr, ", \t/-", save), buf + 4)) return false;
        out->assign(reinterpret_cast<char*>(buf), 8);
        return true;
    case DHCP_UINT8:
    case DHCP_UINT16:
    case DHCP_UINT32: {
        int width = dhcp_value_length[type];
        // Shifting a 32-bit one by 32 is undefined, so width 4 has its own limit; width 2 gives
        // 65535.
        uint32_t max = width == 4 ? 0xffffffffu : (1u << (8 * width)) - 1;
        if (!parse_unsigned(val, max, &n)) return false;
        put_be(buf, n, width);
        out->assign(reinterpret_cast<char*>(buf), static_cast<size_t>(width));
        return true;
    }
    case DHCP_INT32: {
        char* end;
        errno = 0;
        long long v = strtoll(val, &end, 0);
        if (!*val || errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
        // The cast keeps the two's complement bits: -2 goes out as ff ff ff fe.
        put_be(buf, static_cast<uint32_t>(v), 4);
        out->assign(reinterpret_cast<char*>(buf), 4);
        return true;
    }
    case DHCP_BYTES: {
        size_t len = strlen(val);
        // Text in matching quotes is taken literally without them; other text must be hex digits.
        if (len >= 2 && (val[0] == '"' || val[0] == '\'') && val[len - 1] == val[0]) {
            out->assign(val + 1, std::min<size_t>(len - 2, 254));
            return true;
        }
        parse_hex(val, out);
        return true;
    }
    case DHCP_TEXT:
    case DHCP_HOST_TEXT:
        out->assign(val, std::min<size_t>(strlen(val), 254));
        return true;
    case DHCP_DOMAIN_LIST:
        *out = domain_name_encode(std::string_view(val, std::min<size_t>(strlen(val), 254)));
        return true;
    case DHCP_ROUTE_LIST: {
        char* slash = strchr(val, '/');
        if (!slash) return false;
        *slash = '\0';
        uint32_t prefix;
        if (!parse_unsigned(slash + 1, 32, &prefix)) return false;
        uint8_t dest[4], gw[4];
        if (!parse_addr(val, dest) || !parse_addr(strtok_r(nullptr, ", \t/-", save), gw)) return false;
        size_t bytes = (prefix + 7) / 8;
        out->assign(1, static_cast<char>(prefix));
        out->append(reinterpret_cast<char*>(dest), bytes);
        out->append(reinterpret_cast<char*>(gw), 4);
        return true;
    }
    default:  // sixrd, sip lists and unknown types are not sent
        return false;
    }
}

char* trim(char* s) {
    while (*s == ' ' || *s == '\t') s++;
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = '\0';
    return s;
}

}  // namespace

void dhcp_parse_option_arg(const char* arg) {
    // The tokenizer and the route case write terminators into the text, so they work on a copy.
    std::string copy(arg);
    char* text = copy.data();
    // The option ends at a blank, '=' or ':'; the value follows it.
    size_t name_len = strcspn(text, " \t=:");
    char* rest = text + name_len;
    if (*rest) *rest++ = '\0';
    char* name = text;

    DhcpOptionDesc desc;
    bool numeric = false;
    int code = dhcp_code_number(name);
    if (code >= 0) {
        // An option given by number has no table type here: its whole trimmed value is one quoted
        // text or hex string, not a list.
        desc = {DHCP_BYTES, static_cast<uint8_t>(code)};
        numeric = true;
    } else {
        int i = dhcp_name_index(name);
        if (i < 0) (void)dhcp_code_or_name_or_fail(name);  // ends with the list of names
        desc = dhcp_option_table[i];
    }
    unsigned type = desc.flags & DHCP_TYPE_MASK;

    char* save = nullptr;
    char* val = numeric ? trim(rest) : strtok_r(rest, ", \t", &save);
    while (val && *val) {
        std::string bytes;
        // A value that cannot be encoded ends the argument silently; values stored before it stay.
        if (!encode_value(type, val, &save, &bytes)) return;
        dhcp_store_option_value(&desc, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (numeric || !(desc.flags & DHCP_REPEATABLE)) return;
        val = strtok_r(nullptr, ", \t", &save);
    }
}
