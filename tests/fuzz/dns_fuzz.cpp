// libFuzzer entry for the DNS reply reader of nslookup: any bytes go
// through the header, question and answer parsing and the formatting.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string out;
    dns_format_answer(data, size, size & 1, &out);
    char name[DNS_NAME_TEXT_MAX];
    for (size_t pos = 0; pos < size && pos < 64; pos++) dns_name_uncompress(data, size, pos, name);
    DnsReply r;
    if (dns_init_parse(data, size, &r)) {
        DnsRecord rec;
        for (int k = 0; k < 64 && dns_parse_record(&r, &rec); k++) {
        }
    }
    return 0;
}
