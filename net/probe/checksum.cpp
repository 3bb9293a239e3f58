// The Internet checksum (RFC 1071) of the ICMP messages ping builds.
#include "net/probe/probe.h"

#include <cstring>

uint16_t inet_checksum(const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    uint32_t sum = 0;
    // Summing the bytes as big-endian words and storing the result
    // big-endian gives the same bytes on every host.
    for (; len > 1; p += 2, len -= 2) sum += static_cast<uint32_t>(p[0] << 8 | p[1]);
    if (len) sum += static_cast<uint32_t>(p[0] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    uint16_t v = static_cast<uint16_t>(~sum);
    unsigned char out[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    uint16_t r;
    memcpy(&r, out, 2);
    return r;
}
