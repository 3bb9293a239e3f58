// Shared by ping and traceroute: the Internet checksum.
#pragma once

#include <cstddef>
#include <cstdint>

// RFC 1071 checksum of len bytes, ready to store as it is (network order).
uint16_t inet_checksum(const void* data, size_t len);
