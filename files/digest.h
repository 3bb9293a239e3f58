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

// Feeds bytes to a 64-byte-block hash: fills the pending block, hands whole
// blocks to blocks() straight from the input, keeps the rest pending.
template <class Ctx>
void digest_feed(Ctx* c, const void* data, size_t n, void (*blocks)(uint32_t*, const unsigned char*, size_t)) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    c->total += n;
    if (c->used) {
        size_t take = 64 - c->used;
        if (take > n) take = n;
        __builtin_memcpy(c->block + c->used, p, take);
        c->used += take;
        p += take;
        n -= take;
        if (c->used < 64) return;
        blocks(c->state, c->block, 1);
        c->used = 0;
    }
    if (n >= 64) {
        blocks(c->state, p, n / 64);
        p += n & ~size_t(63);
        n &= 63;
    }
    __builtin_memcpy(c->block, p, n);
    c->used = n;
}

// The padding both hashes end with: a 0x80 byte, zeros up to 56 mod 64,
// then the message length in bits, little-endian for MD5 and big-endian
// for SHA-256. The byte count stays that of the message.
template <class Ctx>
void digest_pad(Ctx* c, bool big_endian_length, void (*blocks)(uint32_t*, const unsigned char*, size_t)) {
    uint64_t bits = c->total * 8;
    unsigned char pad[72] = {0x80};
    size_t padlen = (c->used < 56 ? 56 : 120) - c->used;
    for (int i = 0; i < 8; i++)
        pad[padlen + i] = static_cast<unsigned char>(bits >> (big_endian_length ? 56 - 8 * i : 8 * i));
    uint64_t total = c->total;
    digest_feed(c, pad, padlen + 8, blocks);
    c->total = total;
}

void md5_init(Md5Ctx* c);
void md5_update(Md5Ctx* c, const void* data, size_t n);
void md5_final(Md5Ctx* c, unsigned char out[16]);

void sha256_init(Sha256Ctx* c);
void sha256_update(Sha256Ctx* c, const void* data, size_t n);
void sha256_final(Sha256Ctx* c, unsigned char out[32]);
