// MD5 (RFC 1321). Input words are little-endian and are built from bytes,
// never loaded through a cast, so alignment and host byte order do not matter.
#include <cstring>

#include "files/digest.h"

namespace {

// n must stay between 1 and 31, because a shift by 32 is undefined for a 32-bit value; the steps
// below pass 4 to 23.
inline uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Each byte is widened to unsigned 32 bits before its shift, so a top byte of 0x80 or more never
// reaches the sign bit of an int. The bytes 01 02 03 04 give 0x04030201.
inline uint32_t load_le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// A bitwise choice without a branch: where a bit of b is 1 the result takes c, where it is 0 it
// takes d. The parameters are not parenthesised, so pass plain variables.
#define F1(b, c, d) (d ^ (b & (c ^ d)))
#define F2(b, c, d) (c ^ (d & (b ^ c)))
#define F3(b, c, d) (b ^ c ^ d)
#define F4(b, c, d) (c ^ (b | ~d))

// One step: step number i, message word w, shift s.
#define MD5_STEP(f, a, b, c, d, i, w, s) \
    a += f(b, c, d) + x[w] + K[i];      \
    a = b + rol(a, s)

// Four steps of a round; the word of step i is (m * i + o) mod 16.
#define MD5_FOUR(f, i, m, o, s1, s2, s3, s4)                      \
    MD5_STEP(f, a, b, c, d, i, ((m) * (i) + (o)) & 15, s1);       \
    MD5_STEP(f, d, a, b, c, i + 1, ((m) * (i + 1) + (o)) & 15, s2); \
    MD5_STEP(f, c, d, a, b, i + 2, ((m) * (i + 2) + (o)) & 15, s3); \
    MD5_STEP(f, b, c, d, a, i + 3, ((m) * (i + 3) + (o)) & 15, s4)

void md5_blocks(uint32_t* st, const unsigned char* p, size_t nblocks) {
    for (; nblocks--; p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; i++) x[i] = load_le32(p + 4 * i);
        // The step macros refer to x, a, b, c and d by name, so these locals can't be renamed
        // alone. Four steps update each variable once and bring the roles back into place, which
        // lets every MD5_FOUR start from the same order.
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
        MD5_FOUR(F1, 0, 1, 0, 7, 12, 17, 22);
        MD5_FOUR(F1, 4, 1, 0, 7, 12, 17, 22);
        MD5_FOUR(F1, 8, 1, 0, 7, 12, 17, 22);
        MD5_FOUR(F1, 12, 1, 0, 7, 12, 17, 22);
        // The word order now jumps by five: step 16 reads word (5 * 16 + 1) & 15 = 1, and steps 17
        // to 19 read words 6, 11 and 0.
        MD5_FOUR(F2, 16, 5, 1, 5, 9, 14, 20);
        MD5_FOUR(F2, 20, 5, 1, 5, 9, 14, 20);
        MD5_FOUR(F2, 24, 5, 1, 5, 9, 14, 20);
        MD5_FOUR(F2, 28, 5, 1, 5, 9, 14, 20);
        MD5_FOUR(F3, 32, 3, 5, 4, 11, 16, 23);
        MD5_FOUR(F3, 36, 3, 5, 4, 11, 16, 23);
        MD5_FOUR(F3, 40, 3, 5, 4, 11, 16, 23);
        MD5_FOUR(F3, 44, 3, 5, 4, 11, 16, 23);
        MD5_FOUR(F4, 48, 7, 0, 6, 10, 15, 21);
        MD5_FOUR(F4, 52, 7, 0, 6, 10, 15, 21);
        MD5_FOUR(F4, 56, 7, 0, 6, 10, 15, 21);
        MD5_FOUR(F4, 60, 7, 0, 6, 10, 15, 21);
        // The state from before the block is added back in, modulo 2^32, and the sums are the
        // starting values for the next block.
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
    }
}

}  // namespace

void md5_init(Md5Ctx* c) {
    c->state[0] = 0x67452301;
    c->state[1] = 0xefcdab89;
    c->state[2] = 0x98badcfe;
    c->state[3] = 0x10325476;
    c->total = 0;
    c->used = 0;
}

void md5_update(Md5Ctx* c, const void* data, size_t n) { digest_feed(c, data, n, md5_blocks); }

// The state is read after digest_pad, which is given md5_blocks to work through the closing data;
// storing earlier would miss it.
void md5_final(Md5Ctx* c, unsigned char out[16]) {
    digest_pad(c, false, md5_blocks);
    for (int i = 0; i < 4; i++) store_le32(out + 4 * i, c->state[i]);
}
