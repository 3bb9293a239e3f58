// MD5 (RFC 1321) and SHA-256 (FIPS 180-4) over a stream of bytes. Both work
// on 64-byte blocks; words are assembled from bytes explicitly, so the code
// gives the same digests on big- and little-endian machines.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Ctx {
    uint32_t state[4];
    uint64_t total;  // bytes fed so far
    unsigned char block[64];
    size_t used;     // bytes waiting in block
};

struct Sha256Ctx {
    uint32_t state[8];
    uint64_t total;
    unsigned char block[64];
    size_t used;
};

void md5_init(Md5Ctx* c);
void md5_update(Md5Ctx* c, const void* data, size_t n);
void md5_final(Md5Ctx* c, unsigned char out[16]);

void sha256_init(Sha256Ctx* c);
void sha256_update(Sha256Ctx* c, const void* data, size_t n);
void sha256_final(Sha256Ctx* c, unsigned char out[32]);
