// DNS messages of nslookup: building a standard query and reading a reply
// that came off the network. Every read is bounded by the message length;
// compressed names may only point backwards, so a loop of pointers ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum : uint16_t {
    DNS_TYPE_A = 1, DNS_TYPE_NS = 2, DNS_TYPE_CNAME = 5, DNS_TYPE_SOA = 6, DNS_TYPE_PTR = 12,
    DNS_TYPE_MX = 15, DNS_TYPE_TXT = 16, DNS_TYPE_AAAA = 28, DNS_TYPE_SRV = 33, DNS_TYPE_ANY = 255,
};
enum : size_t { DNS_PACKET_MAX = 512, DNS_NAME_TEXT_MAX = 1025 };
enum : unsigned { DNS_RCODE_SERVFAIL = 2 };

inline uint16_t dns_get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t dns_get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A standard query (class IN, recursion desired) for NAME and TYPE with the
// identifier ID into buf; its length, or -1 when the name is not valid.
int dns_make_query(const char* name, uint16_t type, uint16_t id, unsigned char* buf, size_t size);

// The name at offset POS of the message as dotted text ("" for the root)
// into out (at least DNS_NAME_TEXT_MAX bytes). Returns the bytes the name
// takes at POS, or -1 for a name that runs past the end, points forward or
// at itself, or is longer than 255 bytes.
int dns_name_uncompress(const unsigned char* msg, size_t len, size_t pos, char* out);

// One parsed resource record; rdata points into the message.
struct DnsRecord {
    char name[DNS_NAME_TEXT_MAX];
    uint16_t type;
    uint16_t rclass;
    uint32_t ttl;
    const unsigned char* rdata;
    uint16_t rdlength;
};

// A reply under examination: the header fields and the read position.
struct DnsReply {
    const unsigned char* msg;
    size_t len;
    uint16_t id;
    uint16_t flags;
    uint16_t counts[4];  // question, answer, authority, additional
    size_t pos;          // offset of the next record to read
};

// Reads the header and skips the question section; false when the message
// is shorter than its header or its questions.
bool dns_init_parse(const unsigned char* msg, size_t len, DnsReply* r);
// Reads the next record at r->pos; false when it runs past the end.
bool dns_parse_record(DnsReply* r, DnsRecord* rec);

// The text nslookup prints for the answer section of a reply (appended to
// out). Returns 0, or -1 when a record or name could not be parsed (out
// then holds what came before the fault).
int dns_format_answer(const unsigned char* msg, size_t len, bool debug, std::string* out);
