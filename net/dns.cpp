// DNS message building and bounded parsing for nslookup (see net/dns.h).
#include "net/dns.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdarg>
#include <cstring>

int dns_make_query(const char* name, uint16_t type, uint16_t id, unsigned char* buf, size_t size) {
    if (size < 12) return -1;
    memset(buf, 0, 12);
    buf[0] = static_cast<unsigned char>(id >> 8);
    buf[1] = static_cast<unsigned char>(id);
    buf[2] = 0x01;  // standard query, recursion desired
    buf[5] = 1;     // one question
    size_t pos = 12;
    const char* p = name;
    if (strcmp(p, ".") == 0) p++;
    while (*p) {
        const char* dot = strchr(p, '.');
        size_t n = dot ? static_cast<size_t>(dot - p) : strlen(p);
        if (n == 0 || n > 63) return -1;
        if (pos + 1 + n > size || pos - 12 + 1 + n > 254) return -1;
        buf[pos++] = static_cast<unsigned char>(n);
        memcpy(buf + pos, p, n);
        pos += n;
        p += n;
        if (*p == '.') p++;
    }
    if (pos + 5 > size) return -1;
    buf[pos++] = 0;
    buf[pos++] = static_cast<unsigned char>(type >> 8);
    buf[pos++] = static_cast<unsigned char>(type);
    buf[pos++] = 0;
    buf[pos++] = 1;  // class IN
    return static_cast<int>(pos);
}

// Appends one label byte as text: printable bytes as they are, the dot,
// backslash and quotes escaped, others as \DDD.
static char* put_label_byte(char* o, unsigned char c) {
    if (c == '.' || c == '\\' || c == '"' || c == ';' || c == '(' || c == ')' || c == '@' || c == '$') {
        *o++ = '\\';
        *o++ = static_cast<char>(c);
    } else if (c > 0x20 && c < 0x7f) {
        *o++ = static_cast<char>(c);
    } else {
        o += sprintf(o, "\\%03u", c);
    }
    return o;
}

int dns_name_uncompress(const unsigned char* msg, size_t len, size_t pos, char* out) {
    const size_t start = pos;
    size_t segment = pos;  // start of the run of labels being read
    size_t wire = 0;       // wire length of the name so far, at most 255
    int consumed = -1;     // bytes at start, known at the first pointer or the end
    char* o = out;
    for (;;) {
        if (pos >= len) return -1;
        unsigned c = msg[pos];
        if ((c & 0xc0) == 0xc0) {
            if (pos + 1 >= len) return -1;
            size_t target = (c & 0x3f) << 8 | msg[pos + 1];
            if (consumed < 0) consumed = static_cast<int>(pos + 2 - start);
            // Each jump lands before the previous run of labels, so any
            // chain of pointers ends.
            if (target >= segment) return -1;
            segment = pos = target;
            continue;
        }
        if (c & 0xc0) return -1;  // extended label types are not used in replies
        if (c == 0) {
            if (consumed < 0) consumed = static_cast<int>(pos + 1 - start);
            break;
        }
        if (pos + 1 + c > len) return -1;
        wire += 1 + c;
        if (wire + 1 > 255) return -1;
        if (o != out) *o++ = '.';
        for (unsigned k = 0; k < c; k++) o = put_label_byte(o, msg[pos + 1 + k]);
        pos += 1 + c;
    }
    *o = '\0';
    return consumed;
}

// Bytes a name takes at pos, without decoding it; -1 when it runs past the end.
static int skip_name(const unsigned char* msg, size_t len, size_t pos) {
    char text[DNS_NAME_TEXT_MAX];
    return dns_name_uncompress(msg, len, pos, text);
}

bool dns_init_parse(const unsigned char* msg, size_t len, DnsReply* r) {
    if (len < 12) return false;
    r->msg = msg;
    r->len = len;
    r->id = dns_get16(msg);
    r->flags = dns_get16(msg + 2);
    for (int k = 0; k < 4; k++) r->counts[k] = dns_get16(msg + 4 + 2 * k);
    size_t pos = 12;
    for (unsigned q = 0; q < r->counts[0]; q++) {
        int n = skip_name(msg, len, pos);
        if (n < 0 || pos + static_cast<size_t>(n) + 4 > len) return false;
        pos += static_cast<size_t>(n) + 4;
    }
    r->pos = pos;
    return true;
}

bool dns_parse_record(DnsReply* r, DnsRecord* rec) {
    int n = dns_name_uncompress(r->msg, r->len, r->pos, rec->name);
    if (n < 0) return false;
    size_t p = r->pos + static_cast<size_t>(n);
    if (p + 10 > r->len) return false;
    rec->type = dns_get16(r->msg + p);
    rec->rclass = dns_get16(r->msg + p + 2);
    rec->ttl = dns_get32(r->msg + p + 4);
    rec->rdlength = dns_get16(r->msg + p + 8);
    p += 10;
    if (p + rec->rdlength > r->len) return false;
    rec->rdata = r->msg + p;
    r->pos = p + rec->rdlength;
    return true;
}

namespace {

void append(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void append(std::string* out, const char* fmt, ...) {
    char buf[3 * DNS_NAME_TEXT_MAX + 64];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) out->append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// A name inside the record data at offset off from the data's start; the
// name may point anywhere earlier in the message. -1 on failure.
int rdata_name(const DnsReply& r, const DnsRecord& rec, size_t off, char* out) {
    size_t base = static_cast<size_t>(rec.rdata - r.msg);
    if (off >= rec.rdlength) return -1;
    // The name must start inside the data; labels are read against the
    // whole message, as pointers lead out of the data.
    return dns_name_uncompress(r.msg, base + rec.rdlength, base + off, out);
}

// One answer record as text; -1 for a record that cannot be shown.
int format_record(const DnsReply& r, const DnsRecord& rec, std::string* out) {
    const char* name = rec.name[0] ? rec.name : ".";
    const unsigned char* d = rec.rdata;
    char a[DNS_NAME_TEXT_MAX], b[DNS_NAME_TEXT_MAX];
    switch (rec.type) {
    case DNS_TYPE_A:
    case DNS_TYPE_AAAA: {
        bool v4 = rec.type == DNS_TYPE_A;
        if (rec.rdlength != (v4 ? 4 : 16)) return -1;
        char text[INET6_ADDRSTRLEN];
        inet_ntop(v4 ? AF_INET : AF_INET6, d, text, sizeof text);
        append(out, "Name:\t%s\nAddress: %s\n", name, text);
        return 0;
    }
    case DNS_TYPE_NS:
    case DNS_TYPE_CNAME:
    case DNS_TYPE_PTR: {
        if (rdata_name(r, rec, 0, a) < 0) return -1;
        const char* what = rec.type == DNS_TYPE_NS ? "nameserver" : rec.type == DNS_TYPE_CNAME ? "canonical name" : "name";
        append(out, "%s\t%s = %s\n", name, what, a);
        return 0;
    }
    case DNS_TYPE_SOA: {
        if (rec.rdlength <= 19) return 0;
        int n1 = rdata_name(r, rec, 0, a);
        if (n1 < 0) return -1;
        int n2 = rdata_name(r, rec, static_cast<size_t>(n1), b);
        if (n2 < 0) return -1;
        size_t off = static_cast<size_t>(n1) + static_cast<size_t>(n2);
        if (off + 20 > rec.rdlength) return -1;
        const unsigned char* t = d + off;
        append(out, "%s\n\torigin = %s\n\tmail addr = %s\n", name, a, b);
        append(out, "\tserial = %lu\n\trefresh = %lu\n\tretry = %lu\n\texpire = %lu\n\tminimum = %lu\n",
               static_cast<unsigned long>(dns_get32(t)), static_cast<unsigned long>(dns_get32(t + 4)),
               static_cast<unsigned long>(dns_get32(t + 8)), static_cast<unsigned long>(dns_get32(t + 12)),
               static_cast<unsigned long>(dns_get32(t + 16)));
        return 0;
    }
    case DNS_TYPE_MX:
        if (rec.rdlength <= 1) {
            out->append("MX record too short\n");
            return -1;
        }
        if (rdata_name(r, rec, 2, a) < 0) return -1;
        append(out, "%s\tmail exchanger = %d %s\n", name, dns_get16(d), a);
        return 0;
    case DNS_TYPE_TXT: {
        if (rec.rdlength == 0) return 0;
        size_t n = d[0];
        if (n + 1 > rec.rdlength) return -1;
        if (n == 0) return 0;
        std::string text(reinterpret_cast<const char*>(d + 1), n);
        // The string ends at a zero byte, as printed by a C format.
        text.resize(strnlen(text.c_str(), n));
        append(out, "%s\ttext = \"%s\"\n", name, text.c_str());
        return 0;
    }
    case DNS_TYPE_SRV:
        if (rec.rdlength <= 5) return 0;
        if (rdata_name(r, rec, 6, a) < 0) return -1;
        append(out, "%s\tservice = %u %u %u %s\n", name, dns_get16(d), dns_get16(d + 2), dns_get16(d + 4), a);
        return 0;
    default:
        return 0;
    }
}

}  // namespace

int dns_format_answer(const unsigned char* msg, size_t len, bool debug, std::string* out) {
    DnsReply r;
    if (!dns_init_parse(msg, len, &r)) return -1;
    bool authoritative = r.flags & 0x0400;
    if (!authoritative) out->append("Non-authoritative answer:\n");
    else if (debug) out->append("authoritative answer:\n");
    DnsRecord rec;
    for (unsigned k = 0; k < r.counts[1]; k++) {
        if (!dns_parse_record(&r, &rec)) return -1;
        if (format_record(r, rec, out) < 0) return -1;
    }
    return 0;
}
