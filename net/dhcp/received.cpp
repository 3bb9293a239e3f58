// Reading received DHCP messages: walking the options (with the overloaded
// file and sname fields), and turning them into the event script's
// "NAME=VALUE" strings. Every read stays inside the 628-byte message.
#include "net/dhcp/dhcp.h"

// Walks the options of a received message and turns them into "NAME=VALUE" strings. A cursor
// carries the position, the bytes left and the overload bits between calls of dhcp_next_option,
// and both the lookups and dhcp_message_env read options through it. dhcp_message_env gathers the
// pieces of each code, then dhcp_code_env_string picks the table row and dhcp_option_env_string
// formats by the row's type through the append helpers. A returned option points into the message
// at its code byte, with the length at p[1] and the data at p + 2, so the message must outlive it.
const uint8_t* dhcp_next_option(const DhcpMessage* m, DhcpOptionCursor* c) {
    if (!c->pos && !c->done) c->pos = m->options;
    while (!c->done && c->left > 0) {
        const uint8_t* p = c->pos;
        if (p[0] == DHCP_PAD) {
            c->pos++;
            c->left--;
            continue;
        }
        if (p[0] == DHCP_END) {
            // The file field first, then sname, each at most once.
            if ((c->overload & 1) && !(c->walked & 1)) {
                c->walked |= 1;
                c->pos = m->file;
                c->left = sizeof m->file;
            } else if ((c->overload & 2) && !(c->walked & 2)) {
                c->walked |= 2;
                c->pos = m->sname;
                c->left = sizeof m->sname;
            } else {
                break;
            }
            continue;
        }
        // The first test keeps p[1] from being read when only the code byte is left; the second
        // makes header and data fit the current field.
        if (c->left < 2 || c->left < 2 + p[1]) {
            warn_msg("bad packet, malformed option field");
            break;
        }
        c->pos += 2 + p[1];
        c->left -= 2 + p[1];
        // Empty options are never returned, so p[2] is readable below and dhcp_message_env can
        // take an empty string to mean a code not yet met.
        if (p[1] == 0) continue;
        if (p[0] == DHCP_OVERLOAD) {
            c->overload |= p[2];
            continue;
        }
        return p;
    }
    c->done = true;
    return nullptr;
}

const uint8_t* dhcp_find_option(const DhcpMessage* m, unsigned code) {
    DhcpOptionCursor c;
    while (const uint8_t* p = dhcp_next_option(m, &c))
        if (p[0] == code) return p + 2;
    return nullptr;
}

// The length byte sits right before the data, so d[-1] tells whether exactly four bytes are there.
// Only the first instance of the code is looked at.
const uint8_t* dhcp_find_option4(const DhcpMessage* m, unsigned code) {
    const uint8_t* d = dhcp_find_option(m, code);
    return d && d[-1] == 4 ? d : nullptr;
}

namespace {

uint32_t get_be(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | p[i];
    return v;
}

void append_quad(std::string* out, const uint8_t* p) {
    char buf[16];
    snprintf(buf, sizeof buf, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    *out += buf;
}

void append_hex(std::string* out, const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        *out += digits[p[i] >> 4];
        *out += digits[p[i] & 15];
    }
}

// RFC 3442 entries: prefix length, significant destination bytes, gateway.
void append_routes(std::string* out, const uint8_t* p, size_t n) {
    bool first = true;
    while (n > 0) {
        unsigned prefix = p[0];
        if (prefix > 32) break;
        size_t dest_bytes = (prefix + 7) / 8;
        if (n < 1 + dest_bytes + 4) break;
        uint8_t dest[4] = {0, 0, 0, 0};
        memcpy(dest, p + 1, dest_bytes);
        if (!first) *out += ' ';
        first = false;
        append_quad(out, dest);
        char buf[8];
        snprintf(buf, sizeof buf, "/%u ", prefix);
        *out += buf;
        append_quad(out, p + 1 + dest_bytes);
        p += 1 + dest_bytes + 4;
        n -= 1 + dest_bytes + 4;
    }
}

// RFC 5969: mask length, prefix length, 16 prefix bytes, border relays.
void append_sixrd(std::string* out, const uint8_t* p, size_t n) {
    // 22 bytes are the two lengths, the prefix and one relay. The last test makes the prefix plus
    // the 32 - p[0] address bits left after the mask fit in 128: lengths 0 and 96 pass, 0 and 97
    // do not. A rejected value leaves the variable empty.
    if (n < 22 || p[0] > 32 || static_cast<int>(p[1]) - static_cast<int>(p[0]) > 96) return;
    char buf[16];
    snprintf(buf, sizeof buf, "%u %u ", p[0], p[1]);
    *out += buf;
    for (int i = 0; i < 8; i++) {
        if (i) *out += ':';
        append_hex(out, p + 2 + 2 * i, 2);
    }
    for (size_t i = 18; i + 4 <= n; i += 4) {
        *out += ' ';
        append_quad(out, p + i);
    }
}

void append_addr_list(std::string* out, const uint8_t* p, size_t n) {
    for (size_t i = 0; i + 4 <= n; i += 4) {
        if (i) *out += ' ';
        append_quad(out, p + i);
    }
}

void append_domains(std::string* out, const uint8_t* p, size_t n) {
    if (char* names = domain_list_decode(p, n, "")) {
        *out += names;
        free(names);
    }
}

// Goes through c_str(), so a text value with a zero byte inside ends there.
char* finish(const std::string& s) { return strdup_or_fail(s.c_str()); }

}  // namespace

// Gives the names separated by spaces, in a string the caller frees. Pointer offsets count from
// data, not from the start of the message. Null means malformed input or no name with a label.
char* domain_list_decode(const uint8_t* data, size_t length, const char* prefix) {
    constexpr size_t MAX_TEXT = 6150;
    constexpr int MAX_POINTERS = 6;
    std::string out;
    size_t pos = 0;
    while (pos < length) {
        size_t cur = pos;
        size_t resume = 0;  // where the walk goes on after a name that used a pointer
        int pointers = 0;
        bool labels = false;
        for (;;) {
            if (cur >= length) return nullptr;
            uint8_t c = data[cur];
            if ((c & 0xc0) == 0xc0) {
                // A target may lie ahead or behind, so this count per name is what ends a loop of
                // pointers.
                if (cur + 1 >= length || ++pointers > MAX_POINTERS) return nullptr;
                size_t target = (static_cast<size_t>(c & 0x3f) << 8) | data[cur + 1];
                // Only the first pointer sets the resume point, as later ones are met inside
                // borrowed text. Zero can mean unset because cur + 2 is at least 2.
                if (!resume) resume = cur + 2;
                if (target >= length) return nullptr;
                cur = target;
            } else if (c) {
                if (cur + 1 + c > length) return nullptr;
                out.append(reinterpret_cast<const char*>(data + cur + 1), c);
                out += '.';
                labels = true;
                cur += 1 + c;
            } else {
                // The bytes 3, f, o, o, 0 have given "foo."; its last dot becomes the separator. A
                // name without labels adds no dot, and out may still be empty, so back() must not
                // be touched then.
                if (labels) out.back() = ' ';
                cur++;
                break;
            }
            if (out.size() > MAX_TEXT) return nullptr;
        }
        pos = resume ? resume : cur;
    }
    if (out.empty()) return nullptr;
    out.pop_back();
    return asprintf_or_fail("%s%s", prefix, out.c_str());
}

char* dhcp_option_env_string(const DhcpOptionDesc* desc, const uint8_t* data, size_t length, const char* name) {
    std::string out;
    if (!desc) {
        out = name;
        out += '=';
        append_hex(&out, data, length);
        return finish(out);
    }
    unsigned type = desc->flags & DHCP_TYPE_MASK;
    size_t elem = dhcp_value_length[type];
    out.reserve(strlen(name) + 2 + (elem ? length / elem * dhcp_value_text_width[type] : length));
    out = name;
    out += '=';
    char buf[24];
    switch (type) {
    case DHCP_TEXT:
    case DHCP_HOST_TEXT:
        // Whole: the value reaches the script only through its environment.
        out.append(reinterpret_cast<const char*>(data), length);
        break;
    case DHCP_ROUTE_LIST:
        append_routes(&out, data, length);
        break;
    case DHCP_SIXRD:
        append_sixrd(&out, data, length);
        break;
    case DHCP_DOMAIN_LIST:
        append_domains(&out, data, length);
        break;
    case DHCP_SIP_LIST:
        // The first byte selects names or addresses; another value leaves the variable empty. Name
        // pointers count from the byte after it.
        if (length >= 1 && data[0] == 0) append_domains(&out, data + 1, length - 1);
        else if (length >= 1 && data[0] == 1) append_addr_list(&out, data + 1, length - 1);
        break;
    case DHCP_BYTES:
        append_hex(&out, data, length);
        break;
    default:
        // Trailing bytes short of a whole element are dropped: 10 bytes of addresses give two. An
        // elem of zero would never advance i, hence the test.
        for (size_t i = 0; elem && i + elem <= length; i += elem) {
            if (i) out += ' ';
            const uint8_t* p = data + i;
            switch (type) {
            case DHCP_ADDR: append_quad(&out, p); break;
            case DHCP_ADDR_PAIR:
                append_quad(&out, p);
                out += '/';
                append_quad(&out, p + 4);
                break;
            case DHCP_UINT8:
            case DHCP_UINT16:
                snprintf(buf, sizeof buf, "%u", get_be(p, static_cast<int>(elem)));
                out += buf;
                break;
            case DHCP_UINT32:
                snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(get_be(p, 4)));
                out += buf;
                break;
            case DHCP_INT32:
                // The cast to int32_t comes before widening so that 0xffffb9b0 prints as -18000
                // even where long has 64 bits.
                snprintf(buf, sizeof buf, "%ld", static_cast<long>(static_cast<int32_t>(get_be(p, 4))));
                out += buf;
                break;
            }
        }
        break;
    }
    return finish(out);
}

char* dhcp_code_env_string(unsigned code, const uint8_t* data, size_t length) {
    // Scanning stops at the first row whose code is not below the wanted one.
    const DhcpOptionDesc* d = dhcp_option_table;
    int i = 0;
    while (d->code && d->code < code) d++, i++;
    // Rows behind the named ones have no name to look up. Code 53 stops at the row for 54 and
    // comes out as hex, such as "opt53=05".
    if (d->code == code && i < DHCP_NAMED_OPTIONS) return dhcp_option_env_string(d, data, length, dhcp_option_name(i));
    char name[8];
    snprintf(name, sizeof name, "opt%u", code);
    return dhcp_option_env_string(nullptr, data, length, name);
}

void dhcp_message_env(const DhcpMessage* m, ListNode** env) {
    list_append(env, asprintf_or_fail("ip=%s", dhcp_ip_text(m->yiaddr)));
    if (m->siaddr) list_append(env, asprintf_or_fail("siaddr=%s", dhcp_ip_text(m->siaddr)));
    if (m->giaddr) list_append(env, asprintf_or_fail("giaddr=%s", dhcp_ip_text(m->giaddr)));

    // Instances of one code are joined in the order met; codes keep the
    // order of their first instance.
    std::vector<std::string> joined(256);
    uint8_t order[256];
    int codes = 0;
    DhcpOptionCursor c;
    while (const uint8_t* p = dhcp_next_option(m, &c)) {
        std::string& j = joined[p[0]];
        // Each code enters order once, at its first non-empty piece, so 256 slots are enough.
        if (j.empty()) order[codes++] = p[0];
        j.append(reinterpret_cast<const char*>(p + 2), p[1]);
    }
    // The overload bits are complete only after the walk above. A field that carried options is
    // not text, and the precision in the format bounds a field without a terminating zero.
    if (!(c.overload & 1) && m->file[0])
        list_append(env, asprintf_or_fail("boot_file=%.128s", reinterpret_cast<const char*>(m->file)));
    if (!(c.overload & 2) && m->sname[0])
        list_append(env, asprintf_or_fail("sname=%.64s", reinterpret_cast<const char*>(m->sname)));
    for (int i = 0; i < codes; i++) {
        const std::string& j = joined[order[i]];
        const auto* data = reinterpret_cast<const uint8_t*>(j.data());
        list_append(env, dhcp_code_env_string(order[i], data, j.size()));
        if (order[i] == DHCP_SUBNET && j.size() == 4) {
            uint32_t mask = get_be(data, 4);
            unsigned bits = 32;
            while (bits > 0 && !(mask & 1)) mask >>= 1, bits--;
            list_append(env, asprintf_or_fail("mask=%u", bits));
        }
    }
}

// Reads addr in memory order, so it must be in network byte order. The text lasts until the same
// slot is used again; slots wrap modulo 4.
const char* dhcp_ip_text(uint32_t addr, int slot) {
    static char buf[4][16];
    const auto* p = reinterpret_cast<const uint8_t*>(&addr);
    snprintf(buf[slot & 3], sizeof buf[0], "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return buf[slot & 3];
}
