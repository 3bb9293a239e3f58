// SHA-256 (FIPS 180-4). Message words are big-endian and are built from
// bytes, so alignment and host byte order do not matter.
#include <cstring>

#include "files/digest.h"

namespace {

// n must stay between 1 and 31, since a shift by 32 is undefined; the rounds and the schedule pass
// 2 to 25.
inline uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The casts widen each byte before it is shifted, so a high first byte can't overflow an int. The
// bytes 01 02 03 04 give 0x01020304.
inline uint32_t load_be32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store_be32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// First 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Message word i (i >= 16) computed in place in the 16-word ring.
#define SHA_SCHEDULE(i)                                                                              \
    (w[(i) & 15] += (ror(w[((i) - 15) & 15], 7) ^ ror(w[((i) - 15) & 15], 18) ^ (w[((i) - 15) & 15] >> 3)) + \
                    w[((i) - 7) & 15] +                                                               \
                    (ror(w[((i) - 2) & 15], 17) ^ ror(w[((i) - 2) & 15], 19) ^ (w[((i) - 2) & 15] >> 10)))

// One round; the eight working variables rotate by renaming, not by moves.
#define SHA_ROUND(a, b, c, d, e, f, g, h, i, word)                                              \
    do {                                                                                       \
        uint32_t t1 = h + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + (g ^ (e & (f ^ g))) + K[i] + (word); \
        uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) | (c & (a | b)));         \
        d += t1;                                                                               \
        h = t1 + t2;                                                                           \
    } while (0)

// Each round shifts the names along by one, so after eight rounds every variable has its first
// role again and the next group can start from the same order. W is a macro that supplies the
// message word for a round. SHA_ROUND must expand it exactly once, because SHA_SCHEDULE changes
// the ring each time it is evaluated.
#define SHA_EIGHT(i, W)                                 \
    SHA_ROUND(a, b, c, d, e, f, g, h, i, W(i));         \
    SHA_ROUND(h, a, b, c, d, e, f, g, i + 1, W(i + 1)); \
    SHA_ROUND(g, h, a, b, c, d, e, f, i + 2, W(i + 2)); \
    SHA_ROUND(f, g, h, a, b, c, d, e, i + 3, W(i + 3)); \
    SHA_ROUND(e, f, g, h, a, b, c, d, i + 4, W(i + 4)); \
    SHA_ROUND(d, e, f, g, h, a, b, c, i + 5, W(i + 5)); \
    SHA_ROUND(c, d, e, f, g, h, a, b, i + 6, W(i + 6)); \
    SHA_ROUND(b, c, d, e, f, g, h, a, i + 7, W(i + 7))

// Takes the same argument as SHA_SCHEDULE, so SHA_EIGHT accepts either one; this one reads a
// loaded word and changes nothing.
#define SHA_WORD(i) w[(i) & 15]

void sha256_blocks(uint32_t* st, const unsigned char* p, size_t nblocks) {
    for (; nblocks--; p += 64) {
        // Sixteen words are enough for all 64 rounds, because a new word depends on none older
        // than 16 places back. Word 16 goes into slot 0, adding to the old word 0 there the terms
        // taken from slots 1, 9 and 14.
        uint32_t w[16];
        for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
        SHA_EIGHT(0, SHA_WORD);
        SHA_EIGHT(8, SHA_WORD);
        // Runs for i = 16, 32 and 48, and each pass replaces the whole ring once. The rounds must
        // stay in ascending order: word 18, for example, is built from word 16, which has to be in
        // its slot by then.
        for (int i = 16; i < 64; i += 16) {
            SHA_EIGHT(i, SHA_SCHEDULE);
            SHA_EIGHT(i + 8, SHA_SCHEDULE);
        }
        // Adding the working variables to the earlier state, modulo 2^32, carries the result of
        // this block into the next one.
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
        st[4] += e;
        st[5] += f;
        st[6] += g;
        st[7] += h;
    }
}

}  // namespace

void sha256_init(Sha256Ctx* c) {
    static constexpr uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // Copies 32 bytes, the eight starting words. Together with the two counters below this resets
    // the context, so it can be used again for a new message.
    memcpy(c->state, iv, sizeof iv);
    c->total = 0;
    c->used = 0;
}

void sha256_update(Sha256Ctx* c, const void* data, size_t n) { digest_feed(c, data, n, sha256_blocks); }

// The padding step comes first because it runs sha256_blocks on the closing data and so changes
// the state. The eight words are then written high byte first, filling all 32 bytes of out.
void sha256_final(Sha256Ctx* c, unsigned char out[32]) {
    digest_pad(c, true, sha256_blocks);
    for (int i = 0; i < 8; i++) store_be32(out + 4 * i, c->state[i]);
}
