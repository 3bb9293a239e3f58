// The DEFLATE encoder behind gzip: a 64 KiB sliding window over the input,
// 3-byte hash chains, lazy matching with fixed parameters, and per block the
// cheapest of a stored, a fixed-code and a dynamic-code encoding. Bits are
// written least significant first and bytes are stored one by one, so the
// output does not depend on the host's byte order.
// The match search is the hot loop of compression: built for speed, not size.
#pragma GCC optimize("O2")
#include <algorithm>
#include <bit>

#include "core/omnibin.h"
#include "files/deflate.h"

namespace {

constexpr unsigned WSIZE = 32768;
constexpr unsigned WMASK = WSIZE - 1;
// Positions in the window stay below 65536, so head and prev can hold them as uint16_t. Two halves
// let fill_window drop the older 32 KiB while keeping every position a match may still reach.
constexpr unsigned WINDOW_SIZE = 2 * WSIZE;
constexpr unsigned HASH_BITS = 13;
constexpr unsigned HASH_SIZE = 1u << HASH_BITS;
constexpr unsigned HASH_MASK = HASH_SIZE - 1;
constexpr unsigned HASH_SHIFT = 5;
constexpr unsigned MIN_MATCH = 3;
constexpr unsigned MAX_MATCH = 258;
// 258 + 3 + 1 = 262 bytes. While input remains, deflate_all keeps at least this many bytes ahead,
// so a longest match and the three-byte hashes inserted along it read only loaded data.
constexpr unsigned MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;
constexpr unsigned MAX_DIST = WSIZE - MIN_LOOKAHEAD;  // 32506
constexpr unsigned MAX_CHAIN = 128;
constexpr unsigned GOOD_MATCH = 8;   // a previous match this long shortens the chain search
constexpr unsigned MAX_LAZY = 16;    // a previous match this long is taken without a further search
constexpr unsigned NICE_MATCH = 128; // a match this long ends the search
constexpr unsigned TOO_FAR = 4096;   // a 3-byte match further back costs more than literals
constexpr unsigned LIT_BUFSIZE = 8192;
constexpr unsigned DIST_BUFSIZE = 8192;
constexpr unsigned OUTBUF_SIZE = 8192;
constexpr unsigned L_CODES = 286;
constexpr unsigned D_CODES = 30;
constexpr unsigned BL_CODES = 19;
constexpr unsigned END_BLOCK = 256;

constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t codelen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The bases hold the smallest value of each code, so the extra bits sent are the value minus its
// base. A match of length 20 is stored as 17, which gives length code 12 with base 16 and sends 1
// in two extra bits.
struct CodeTables {
    uint8_t length_code[256];  // match length - 3 -> length code index
    uint16_t length_base[29];
    uint8_t dist_code[512];    // distance - 1 below 256, then (distance - 1) >> 7
    uint16_t dist_base[30];
};

// Fills each table by walking the codes in order and giving each one 2^extra consecutive values.
// The first 28 length codes cover exactly 0 to 255, and the first 16 distance codes cover exactly
// 0 to 255 as well.
constexpr CodeTables make_code_tables() {
    CodeTables t{};
    unsigned length = 0;
    for (unsigned code = 0; code < 28; code++) {
        t.length_base[code] = static_cast<uint16_t>(length);
        for (unsigned n = 0; n < (1u << length_extra[code]); n++) t.length_code[length++] = static_cast<uint8_t>(code);
    }
    // The loop gave index 255 to code 27, so this must come after it. Length 258 then needs no
    // extra bits.
    t.length_code[255] = 28;  // length 258 has its own code
    t.length_base[28] = 255;
    unsigned dist = 0;
    for (unsigned code = 0; code < 16; code++) {
        t.dist_base[code] = static_cast<uint16_t>(dist);
        for (unsigned n = 0; n < (1u << dist_extra[code]); n++) t.dist_code[dist++] = static_cast<uint8_t>(code);
    }
    // From here distances are counted in units of 128, which works because codes from 16 up have
    // at least 7 extra bits. dist is now 2, so entries 256 and 257 of dist_code stay unused.
    dist >>= 7;
    for (unsigned code = 16; code < D_CODES; code++) {
        t.dist_base[code] = static_cast<uint16_t>(dist << 7);
        for (unsigned n = 0; n < (1u << (dist_extra[code] - 7)); n++) t.dist_code[256 + dist++] = static_cast<uint8_t>(code);
    }
    return t;
}
constexpr CodeTables code_tables = make_code_tables();
static_assert(code_tables.length_code[254] == 27 && code_tables.dist_code[256 + 255] == 29);

// For d = 1000 the index is 256 + 7, which gives code 19 with base 768, leaving 232 for its 8
// extra bits.
inline unsigned dist_code_of(unsigned d) {  // d = distance - 1
    return d < 256 ? code_tables.dist_code[d] : code_tables.dist_code[256 + (d >> 7)];
}

struct DeflateContext {
    uint8_t window[WINDOW_SIZE + 2 * MAX_MATCH];  // the tail is slack for comparisons past the data
    // Links each position, taken modulo WSIZE, to the previous one with the same hash. Zero ends a
    // chain here and marks an empty slot in head, so position 0 is never offered as a match.
    uint16_t prev[WSIZE];
    uint16_t head[HASH_SIZE];
    // Symbols of the current block in input order: a literal byte, or a match length minus 3. One
    // bit per symbol in flag_buf tells them apart, and d_buf holds a distance minus 1 for matches
    // only.
    uint8_t l_buf[LIT_BUFSIZE];
    uint16_t d_buf[DIST_BUFSIZE];
    uint8_t flag_buf[LIT_BUFSIZE / 8];
    unsigned last_lit, last_dist, last_flags;
    unsigned flags, flag_bit;
    uint32_t lit_freq[L_CODES];
    uint32_t dist_freq[D_CODES];
    uint8_t outbuf[OUTBUF_SIZE];
    unsigned outcnt;
    uint64_t bitbuf;
    unsigned bitcnt;
    uint32_t crc;
    uint64_t in_length;
    int in_fd, out_fd;
    bool eof, read_failed;
    unsigned strstart, lookahead, match_start, prev_length, ins_h;
    // Signed, because a slide of the window can move the start of the current block below zero.
    long block_start;
};

// ---- bit output ----

void flush_outbuf(DeflateContext* d) {
    write_or_fail(d->out_fd, d->outbuf, d->outcnt);
    d->outcnt = 0;
}

// Fewer than 32 bits are pending on entry and on return, so the shifted value fits in 64 bits. The
// value must have no bits set at or above n, since they would be ORed into whatever is written
// next.
inline void put_bits(DeflateContext* d, uint32_t value, unsigned n) {
    d->bitbuf |= static_cast<uint64_t>(value) << d->bitcnt;
    d->bitcnt += n;
    if (d->bitcnt >= 32) {
        if (d->outcnt + 4 > OUTBUF_SIZE) flush_outbuf(d);
        uint8_t* o = d->outbuf + d->outcnt;
        o[0] = static_cast<uint8_t>(d->bitbuf);
        o[1] = static_cast<uint8_t>(d->bitbuf >> 8);
        o[2] = static_cast<uint8_t>(d->bitbuf >> 16);
        o[3] = static_cast<uint8_t>(d->bitbuf >> 24);
        d->outcnt += 4;
        d->bitbuf >>= 32;
        d->bitcnt -= 32;
    }
}

// Bypasses bitbuf, so pending bits must be written with align_bits first or the bytes would
// overtake them.
void put_byte(DeflateContext* d, uint8_t b) {
    if (d->outcnt == OUTBUF_SIZE) flush_outbuf(d);
    d->outbuf[d->outcnt++] = b;
}

// Writes out the pending bits up to the next byte boundary.
void align_bits(DeflateContext* d) {
    while (d->bitcnt > 0) {
        put_byte(d, static_cast<uint8_t>(d->bitbuf));
        d->bitbuf >>= 8;
        d->bitcnt = d->bitcnt > 8 ? d->bitcnt - 8 : 0;
    }
    d->bitbuf = 0;
}

void put_le32(DeflateContext* d, uint32_t v) {
    for (int i = 0; i < 4; i++) put_byte(d, static_cast<uint8_t>(v >> (8 * i)));
}

// ---- Huffman code construction ----

// Optimal code lengths for the used symbols, limited to limit bits. A code
// always gets at least two symbols so that every decoder accepts it.
// Returns the highest symbol with a code.
unsigned build_lengths(const uint32_t* freq, unsigned n, unsigned limit, uint8_t* lens) {
    memset(lens, 0, n);
    uint32_t keys[L_CODES];
    unsigned used = 0;
    for (unsigned s = 0; s < n; s++)
        if (freq[s]) keys[used++] = s;
    // With no symbol used, symbols 0 and 1 get one bit each. With one used, it is paired with 0,
    // or with 1 if it is 0 itself. A block without matches therefore still has a two-code distance
    // tree.
    if (used < 2) {
        unsigned a = used ? keys[0] : 0;
        unsigned b = a == 0 ? 1 : 0;
        lens[a] = lens[b] = 1;
        return std::max(a, b);
    }
    // Ties are broken by symbol number, so the order, and with it the output, does not depend on
    // the sort implementation.
    std::sort(keys, keys + used, [&](uint32_t x, uint32_t y) { return freq[x] != freq[y] ? freq[x] < freq[y] : x < y; });
    // Minimum-redundancy lengths computed in place over the sorted weights.
    uint32_t a[L_CODES];
    for (unsigned i = 0; i < used; i++) a[i] = freq[keys[i]];
    int nn = static_cast<int>(used);
    // First pass: repeatedly joins the two lightest items, taken from the unused leaves at leaf
    // and the unused joined nodes at root. A node's weight is replaced by its parent's index once
    // it is consumed, which is why a single array suffices.
    a[0] += a[1];
    int root = 0, leaf = 2;
    for (int next = 1; next < nn - 1; next++) {
        if (leaf >= nn || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = static_cast<uint32_t>(next);
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= nn || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = static_cast<uint32_t>(next);
        } else {
            a[next] += a[leaf++];
        }
    }
    // Second pass: the last joined node is the tree's root at depth 0. Going downwards, each
    // parent index is replaced by the parent's depth plus one, and the parent's own depth is
    // already known by then.
    a[nn - 2] = 0;
    for (int next = nn - 3; next >= 0; next--) a[next] = a[a[next]] + 1;
    // Third pass: at each depth, the slots not taken by joined nodes become leaves, handed out
    // from the heaviest weight down. Weights 1, 1, 2, 4 leave node depths 2, 1, 0 and end as
    // lengths 3, 3, 2, 1.
    int avail = 1, used_nodes = 0, depth = 0, next = nn - 1;
    root = nn - 2;
    while (avail > 0) {
        while (root >= 0 && static_cast<int>(a[root]) == depth) {
            used_nodes++;
            root--;
        }
        while (avail > used_nodes) {
            a[next--] = static_cast<uint32_t>(depth);
            avail--;
        }
        avail = 2 * used_nodes;
        depth++;
        used_nodes = 0;
    }
    // Count per length, clamp to the limit and repair the Kraft sum.
    unsigned count[16] = {};
    for (unsigned i = 0; i < used; i++) count[std::min<unsigned>(a[i], limit)]++;
    // The Kraft sum is kept in units of the longest code, so a complete code adds up to exactly 1
    // << limit. With limit 7, lengths 1 to 7, 8, 8 clamp to 1 to 6 and three 7s, which sum to 129.
    // Moving the leaf at 6 down to 7 takes off one unit and restores 128.
    uint32_t target = 1u << limit, kraft = 0;
    for (unsigned l = 1; l <= limit; l++) kraft += count[l] << (limit - l);
    while (kraft > target) {  // move a leaf one level deeper
        unsigned l = limit - 1;
        while (count[l] == 0) l--;
        count[l]--;
        count[l + 1]++;
        kraft -= 1u << (limit - l - 1);
    }
    // The loop above can take off more than the excess, because a leaf taken from a short length
    // frees several units. This one gives the surplus back so that the code is complete again.
    while (kraft < target) {  // move the deepest leaf one level up
        unsigned l = limit;
        while (count[l] == 0) l--;
        count[l]--;
        count[l - 1]++;
        kraft += 1u << (limit - l);
    }
    // The most frequent symbols get the shortest codes.
    unsigned l = 1, max_sym = 0;
    // keys is sorted by rising frequency, so walking it backwards while l only grows hands out the
    // lengths in the right order. Only the counts per length matter here, not which symbol the
    // tree gave them to.
    for (int i = nn - 1; i >= 0; i--) {
        while (count[l] == 0) l++;
        count[l]--;
        lens[keys[i]] = static_cast<uint8_t>(l);
        max_sym = std::max<unsigned>(max_sym, keys[i]);
    }
    return max_sym;
}

// Canonical codes, bit-reversed for least-significant-first output.
void make_codes(const uint8_t* lens, unsigned n, uint16_t* codes) {
    unsigned count[16] = {}, next[16] = {};
    for (unsigned s = 0; s < n; s++) count[lens[s]]++;
    // Symbols without a code must not take up code space in the loop below.
    count[0] = 0;
    unsigned code = 0;
    for (unsigned l = 1; l < 16; l++) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    for (unsigned s = 0; s < n; s++) {
        unsigned len = lens[s];
        if (!len) continue;
        unsigned c = next[len]++, r = 0;
        for (unsigned i = 0; i < len; i++, c >>= 1) r = r << 1 | (c & 1);
        codes[s] = static_cast<uint16_t>(r);
    }
}

struct FixedCodes {
    uint8_t lit_len[288];
    uint16_t lit_code[288];
    uint8_t dist_len[30];
    uint16_t dist_code[30];
};

constexpr FixedCodes make_fixed_codes() {
    FixedCodes f{};
    // The table has 288 entries although only 286 symbols are ever sent, since the last two belong
    // to the fixed code's 8-bit range.
    for (unsigned s = 0; s < 288; s++) f.lit_len[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    auto rev = [](unsigned c, unsigned len) {
        unsigned r = 0;
        for (unsigned i = 0; i < len; i++, c >>= 1) r = r << 1 | (c & 1);
        return static_cast<uint16_t>(r);
    };
    for (unsigned s = 0; s < 288; s++) {
        unsigned c = s < 144 ? 0x30 + s : s < 256 ? 0x190 + (s - 144) : s < 280 ? s - 256 : 0xC0 + (s - 280);
        f.lit_code[s] = rev(c, f.lit_len[s]);
    }
    for (unsigned s = 0; s < 30; s++) {
        f.dist_len[s] = 5;
        f.dist_code[s] = rev(s, 5);
    }
    return f;
}
constexpr FixedCodes fixed_codes = make_fixed_codes();

// One token of the run-length coded code lengths.
struct LenToken {
    uint8_t sym;
    uint8_t extra;
};

// Symbols below 16 are plain lengths, 16 repeats the previous length 3 to 6 times, 17 stands for 3
// to 10 zeros and 18 for 11 to 138. Eight 5s become a 5, a 16 with extra 3 for six more, and a
// last 5. No token covers less than one length, so out needs at most n entries.
unsigned rle_lengths(const uint8_t* lens, unsigned n, LenToken* out) {
    unsigned k = 0;
    for (unsigned i = 0; i < n;) {
        uint8_t l = lens[i];
        unsigned run = 1;
        while (i + run < n && lens[i + run] == l) run++;
        i += run;
        if (l == 0) {
            while (run >= 11) {
                unsigned r = std::min(run, 138u);
                out[k++] = {18, static_cast<uint8_t>(r - 11)};
                run -= r;
            }
            if (run >= 3) {
                out[k++] = {17, static_cast<uint8_t>(run - 3)};
                run = 0;
            }
        } else {
            // The length is sent once first, because 16 can only repeat something already sent.
            out[k++] = {l, 0};
            run--;
            while (run >= 3) {
                unsigned r = std::min(run, 6u);
                out[k++] = {16, static_cast<uint8_t>(r - 3)};
                run -= r;
            }
        }
        while (run--) out[k++] = {l, 0};
    }
    return k;
}

constexpr uint8_t rle_extra_bits[3] = {2, 3, 7};

// Sends the buffered symbols with the given codes.
void compress_symbols(DeflateContext* d, const uint8_t* lit_len, const uint16_t* lit_code, const uint8_t* dist_len,
                      const uint16_t* dist_code) {
    unsigned di = 0, flags = 0;
    for (unsigned i = 0; i < d->last_lit; i++) {
        // Each flag byte serves eight symbols, lowest bit first, matching the order in which tally
        // sets them.
        if ((i & 7) == 0) flags = d->flag_buf[i >> 3];
        unsigned lc = d->l_buf[i];
        if (!(flags & 1)) {
            put_bits(d, lit_code[lc], lit_len[lc]);
        } else {
            unsigned code = code_tables.length_code[lc];
            put_bits(d, lit_code[code + 257], lit_len[code + 257]);
            // The extra bits follow directly after their own code: length code, length extra,
            // distance code, distance extra.
            if (length_extra[code]) put_bits(d, lc - code_tables.length_base[code], length_extra[code]);
            unsigned dist = d->d_buf[di++];
            code = dist_code_of(dist);
            put_bits(d, dist_code[code], dist_len[code]);
            if (dist_extra[code]) put_bits(d, dist - code_tables.dist_base[code], dist_extra[code]);
        }
        flags >>= 1;
    }
    put_bits(d, lit_code[END_BLOCK], lit_len[END_BLOCK]);
}

void send_stored(DeflateContext* d, const uint8_t* buf, uint64_t len, bool last) {
    do {
        // The length field has 16 bits, so longer data is split and only the last piece may carry
        // the final-block bit. 100000 bytes go out as blocks of 65535 and 34465.
        unsigned n = len > 65535 ? 65535 : static_cast<unsigned>(len);
        len -= n;
        put_bits(d, (last && len == 0) ? 1 : 0, 3);
        align_bits(d);
        put_byte(d, static_cast<uint8_t>(n));
        put_byte(d, static_cast<uint8_t>(n >> 8));
        put_byte(d, static_cast<uint8_t>(~n));
        put_byte(d, static_cast<uint8_t>(~n >> 8));
        for (unsigned i = 0; i < n; i++) put_byte(d, buf[i]);
        buf += n;
    } while (len);
}

// Ends the current block: buf is the block's input when it is still in the
// window (for a stored block), else null.
void flush_block(DeflateContext* d, const uint8_t* buf, uint64_t stored_len, bool last) {
    // Stores the partly filled flag byte. tally keeps last_flags below the size of flag_buf by
    // ending a block one symbol before the buffer is full.
    d->flag_buf[d->last_flags] = static_cast<uint8_t>(d->flags);
    // The end marker is not tallied, but it needs a code and must count towards the cost.
    d->lit_freq[END_BLOCK] = 1;
    uint8_t lit_len[L_CODES], dist_len[D_CODES], bl_len[BL_CODES];
    unsigned max_lit = build_lengths(d->lit_freq, L_CODES, 15, lit_len);
    unsigned max_dist = build_lengths(d->dist_freq, D_CODES, 15, dist_len);
    unsigned hlit = std::max(257u, max_lit + 1), hdist = max_dist + 1;
    // Literal and distance lengths are joined into one sequence, so a run may cross from one into
    // the other. That is why hlit and hdist are sent separately.
    uint8_t all_lens[L_CODES + D_CODES];
    memcpy(all_lens, lit_len, hlit);
    memcpy(all_lens + hlit, dist_len, hdist);
    LenToken tokens[L_CODES + D_CODES];
    unsigned ntokens = rle_lengths(all_lens, hlit + hdist, tokens);
    uint32_t bl_freq[BL_CODES] = {};
    for (unsigned i = 0; i < ntokens; i++) bl_freq[tokens[i].sym]++;
    build_lengths(bl_freq, BL_CODES, 7, bl_len);
    // Trailing zero lengths in the transmission order are dropped, but the 4-bit field holds hclen
    // - 4, so at least four are sent.
    unsigned hclen = BL_CODES;
    while (hclen > 4 && bl_len[codelen_order[hclen - 1]] == 0) hclen--;

    // The 14 bits are the three count fields of 5, 5 and 4 bits. Extra bits are summed apart
    // because they cost the same under both codes.
    uint64_t extra_bits = 0, dyn_bits = 3 + 14 + 3 * hclen, fix_bits = 3;
    for (unsigned i = 0; i < ntokens; i++)
        dyn_bits += bl_len[tokens[i].sym] + (tokens[i].sym >= 16 ? rle_extra_bits[tokens[i].sym - 16] : 0);
    for (unsigned s = 0; s < L_CODES; s++) {
        dyn_bits += static_cast<uint64_t>(d->lit_freq[s]) * lit_len[s];
        fix_bits += static_cast<uint64_t>(d->lit_freq[s]) * fixed_codes.lit_len[s];
        if (s > END_BLOCK) extra_bits += static_cast<uint64_t>(d->lit_freq[s]) * length_extra[s - 257];
    }
    for (unsigned s = 0; s < D_CODES; s++) {
        dyn_bits += static_cast<uint64_t>(d->dist_freq[s]) * dist_len[s];
        fix_bits += static_cast<uint64_t>(d->dist_freq[s]) * 5;
        extra_bits += static_cast<uint64_t>(d->dist_freq[s]) * dist_extra[s];
    }
    uint64_t dyn_bytes = (dyn_bits + extra_bits + 7) >> 3, fix_bytes = (fix_bits + extra_bits + 7) >> 3;
    uint64_t best = std::min(dyn_bytes, fix_bytes);

    // The 4 bytes are the length and its complement. An empty block costs 10 bits with the fixed
    // code, so it is never stored.
    if (buf && stored_len + 4 <= best) {
        send_stored(d, buf, stored_len, last);
    } else if (fix_bytes <= dyn_bytes) {
        put_bits(d, (1 << 1) | (last ? 1 : 0), 3);
        compress_symbols(d, fixed_codes.lit_len, fixed_codes.lit_code, fixed_codes.dist_len, fixed_codes.dist_code);
    } else {
        put_bits(d, (2 << 1) | (last ? 1 : 0), 3);
        put_bits(d, hlit - 257, 5);
        put_bits(d, hdist - 1, 5);
        put_bits(d, hclen - 4, 4);
        for (unsigned i = 0; i < hclen; i++) put_bits(d, bl_len[codelen_order[i]], 3);
        uint16_t bl_code[BL_CODES], lit_code[L_CODES], dist_code[D_CODES];
        make_codes(bl_len, BL_CODES, bl_code);
        make_codes(lit_len, L_CODES, lit_code);
        make_codes(dist_len, D_CODES, dist_code);
        for (unsigned i = 0; i < ntokens; i++) {
            unsigned s = tokens[i].sym;
            put_bits(d, bl_code[s], bl_len[s]);
            if (s >= 16) put_bits(d, tokens[i].extra, rle_extra_bits[s - 16]);
        }
        compress_symbols(d, lit_len, lit_code, dist_len, dist_code);
    }
    // The next block starts with empty counts. Pending output bits are left alone, because blocks
    // follow each other without alignment.
    memset(d->lit_freq, 0, sizeof(d->lit_freq));
    memset(d->dist_freq, 0, sizeof(d->dist_freq));
    d->last_lit = d->last_dist = d->last_flags = 0;
    d->flags = 0;
    d->flag_bit = 1;
}

// ---- matching ----

// Reads the next input into the window, first sliding the upper half down
// when the position nears the end. A read error ends the stream as failed.
void fill_window(DeflateContext* d) {
    unsigned more = WINDOW_SIZE - d->lookahead - d->strstart;
    // When deflate_all asks for more before the end of input, fewer than 262 bytes are ahead in a
    // full window, so strstart is at least 65275 and this branch runs. After the slide it is at
    // least 32507, so whatever lies within MAX_DIST is still there.
    if (d->strstart >= WSIZE + MAX_DIST) {
        memcpy(d->window, d->window + WSIZE, WSIZE);
        d->match_start -= WSIZE;
        d->strstart -= WSIZE;
        d->block_start -= WSIZE;
        // Positions that fell out of the window become 0, which ends their chains. head, prev,
        // match_start, strstart and block_start must all move together, or matches would point at
        // the wrong bytes.
        for (unsigned n = 0; n < HASH_SIZE; n++) d->head[n] = d->head[n] >= WSIZE ? static_cast<uint16_t>(d->head[n] - WSIZE) : 0;
        for (unsigned n = 0; n < WSIZE; n++) d->prev[n] = d->prev[n] >= WSIZE ? static_cast<uint16_t>(d->prev[n] - WSIZE) : 0;
        more += WSIZE;
    }
    // Short reads are repeated until the window is full or the input ends. The matching code
    // relies on this for its lookahead.
    while (more && !d->eof) {
        uint8_t* p = d->window + d->strstart + d->lookahead;
        ssize_t n = read_retry(d->in_fd, p, more);
        if (n <= 0) {
            if (n < 0) {
                warn_errno("read error");
                d->read_failed = true;
            }
            d->eof = true;
            break;
        }
        d->crc = crc32_update(d->crc, p, static_cast<size_t>(n));
        d->in_length += static_cast<uint64_t>(n);
        d->lookahead += static_cast<unsigned>(n);
        more -= static_cast<unsigned>(n);
    }
}

// Number of equal bytes at a and b, at most MAX_MATCH (both have slack).
inline unsigned match_length(const uint8_t* a, const uint8_t* b) {
    unsigned len = 0;
    while (len < MAX_MATCH) {
        uint64_t x, y;
        memcpy(&x, a + len, 8);
        memcpy(&y, b + len, 8);
        uint64_t diff = x ^ y;
        if (diff) {
            // The lowest differing byte in memory is the first mismatch, which is the low end of
            // the word on a little-endian host and the high end otherwise. A diff of 0x50000 has
            // 16 trailing zero bits, so two more bytes are equal.
            if constexpr (std::endian::native == std::endian::little) len += static_cast<unsigned>(std::countr_zero(diff)) >> 3;
            else len += static_cast<unsigned>(std::countl_zero(diff)) >> 3;
            return std::min(len, MAX_MATCH);
        }
        len += 8;
    }
    return MAX_MATCH;
}

inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// Follows the hash chain from cur_match for a match longer than the one at the previous position.
// If there is none, it returns prev_length and leaves match_start unchanged, which the caller
// reads as no improvement. cur_match must not be 0, and prev_length must be at least 2 for the
// two-byte test below.
unsigned longest_match(DeflateContext* d, unsigned cur_match) {
    unsigned chain = MAX_CHAIN;
    const uint8_t* window = d->window;
    const uint16_t* prev = d->prev;
    const uint8_t* scan = window + d->strstart;
    unsigned best_len = d->prev_length;
    unsigned limit = d->strstart > MAX_DIST ? d->strstart - MAX_DIST : 0;
    if (d->prev_length >= GOOD_MATCH) chain >>= 2;
    // A candidate must match the two bytes that end the best match so far
    // and the two that start it before the full comparison.
    uint16_t scan_end = load16(scan + best_len - 1), scan_start = load16(scan);
    do {
        const uint8_t* m = window + cur_match;
        // In a do-while loop, continue jumps to the condition, so a rejected candidate still
        // advances along the chain and uses up one step of it.
        if (load16(m + best_len - 1) != scan_end || load16(m) != scan_start) continue;
        unsigned len = 2 + match_length(scan + 2, m + 2);
        if (len > MAX_MATCH) len = MAX_MATCH;
        if (len > best_len) {
            d->match_start = cur_match;
            best_len = len;
            if (len >= NICE_MATCH) break;
            // The test moves with the best length: a candidate can only be longer if it agrees at
            // the byte just past the current best match.
            scan_end = load16(scan + best_len - 1);
        }
    } while ((cur_match = prev[cur_match & WMASK]) > limit && --chain != 0);
    return best_len;
}

// The hash rolls: three shifts of 5 push a byte out of the 13 bits, so ins_h depends only on the
// three bytes at pos. Positions must therefore be inserted one after another without gaps. Returns
// the previous head of the chain, or 0.
inline unsigned insert_string(DeflateContext* d, unsigned pos) {
    d->ins_h = ((d->ins_h << HASH_SHIFT) ^ d->window[pos + MIN_MATCH - 1]) & HASH_MASK;
    unsigned head = d->head[d->ins_h];
    d->prev[pos & WMASK] = static_cast<uint16_t>(head);
    d->head[d->ins_h] = static_cast<uint16_t>(pos);
    return head;
}

// Records a literal (dist 0) or a match; true when the block should end.
bool tally(DeflateContext* d, unsigned dist, unsigned lc) {
    d->l_buf[d->last_lit++] = static_cast<uint8_t>(lc);
    if (dist == 0) {
        d->lit_freq[lc]++;
    } else {
        dist--;
        d->lit_freq[code_tables.length_code[lc] + 257]++;
        d->dist_freq[dist_code_of(dist)]++;
        d->d_buf[d->last_dist++] = static_cast<uint16_t>(dist);
        d->flags |= d->flag_bit;
    }
    d->flag_bit <<= 1;
    if ((d->last_lit & 7) == 0) {
        d->flag_buf[d->last_flags++] = static_cast<uint8_t>(d->flags);
        d->flags = 0;
        d->flag_bit = 1;
    }
    // Blocks end at 8191 symbols, so this test runs once per block, at 4096. With 1000 matches at
    // 15 distance bits each, the estimate is 5971 bytes, and the block ends if it covers at least
    // 11944 bytes of input.
    if ((d->last_lit & 0xfff) == 0) {
        // End a block early when the data changed character: few matches and
        // an estimated output under half the input.
        uint64_t out_bits = static_cast<uint64_t>(d->last_lit) * 8;
        uint64_t in_len = static_cast<uint64_t>(static_cast<long>(d->strstart) - d->block_start);
        for (unsigned c = 0; c < D_CODES; c++) out_bits += static_cast<uint64_t>(d->dist_freq[c]) * (5 + dist_extra[c]);
        if (d->last_dist < d->last_lit / 2 && (out_bits >> 3) < in_len / 2) return true;
    }
    // Stopping one symbol short leaves room in flag_buf for the partial byte that flush_block
    // stores: 8191 symbols fill 1023 bytes and start the last one.
    return d->last_lit == LIT_BUFSIZE - 1 || d->last_dist == DIST_BUFSIZE;
}

void end_block(DeflateContext* d, bool last) {
    // If the start of the block has slid out of the window, its bytes can no longer be copied and
    // a stored block is ruled out. The length stays right, since strstart and block_start slide
    // together.
    const uint8_t* buf = d->block_start >= 0 ? d->window + d->block_start : nullptr;
    flush_block(d, buf, static_cast<uint64_t>(static_cast<long>(d->strstart) - d->block_start), last);
    d->block_start = d->strstart;
}

// Each step decides about the byte at strstart - 1, once the match at strstart is known. If the
// previous position had 3 bytes and this one has 5, the previous byte goes out as a literal and
// the longer match stays pending for the next step.
void deflate_all(DeflateContext* d) {
    unsigned match_length_cur = MIN_MATCH - 1;
    bool match_available = false;
    fill_window(d);
    // Primes the rolling hash with the first two bytes; the first insert_string adds the third.
    d->ins_h = ((d->window[0] << HASH_SHIFT) ^ d->window[1]) & HASH_MASK;
    while (d->lookahead != 0) {
        unsigned hash_head = insert_string(d, d->strstart);
        {
            // The next search starts at the next position's chain head:
            // start loading its link and its bytes while this one runs.
            unsigned next_h = ((d->ins_h << HASH_SHIFT) ^ d->window[d->strstart + MIN_MATCH]) & HASH_MASK;
            unsigned next_head = d->head[next_h];
            __builtin_prefetch(&d->prev[next_head & WMASK]);
            __builtin_prefetch(d->window + next_head);
        }
        d->prev_length = match_length_cur;
        // Saved before the search, because longest_match overwrites match_start when it finds
        // something longer.
        unsigned prev_match = d->match_start;
        match_length_cur = MIN_MATCH - 1;
        if (hash_head != 0 && d->prev_length < MAX_LAZY && d->strstart - hash_head <= MAX_DIST) {
            match_length_cur = longest_match(d, hash_head);
            // The comparison may run into leftover bytes past the end of the input, so the length
            // is cut to what is really there.
            if (match_length_cur > d->lookahead) match_length_cur = d->lookahead;
            // Lowering the length to 2 makes it count as no match.
            if (match_length_cur == MIN_MATCH && d->strstart - d->match_start > TOO_FAR) match_length_cur--;
        }
        if (d->prev_length >= MIN_MATCH && match_length_cur <= d->prev_length) {
            // The previous match is at least as good: emit it.
            bool flush = tally(d, d->strstart - 1 - prev_match, d->prev_length - MIN_MATCH);
            d->lookahead -= d->prev_length - 1;
            // The match began at strstart - 1, and strstart itself is already inserted. For a
            // length of 5 this inserts three more positions, and the increment below steps to the
            // first byte after the match.
            for (unsigned n = d->prev_length - 2; n; n--) insert_string(d, ++d->strstart);
            match_available = false;
            match_length_cur = MIN_MATCH - 1;
            d->strstart++;
            if (flush) end_block(d, false);
        } else if (match_available) {
            // Nothing better than a literal at the previous position.
            if (tally(d, 0, d->window[d->strstart - 1])) end_block(d, false);
            // match_available stays set, as the byte just passed is now the one waiting for a
            // decision.
            d->strstart++;
            d->lookahead--;
        } else {
            match_available = true;
            d->strstart++;
            d->lookahead--;
        }
        if (d->lookahead < MIN_LOOKAHEAD && !d->eof) fill_window(d);
    }
    // Only a literal can still be waiting here: a match of 3 or more bytes leaves at least two
    // bytes ahead and is settled in a later step. The result of tally is not needed, as the block
    // ends anyway.
    if (match_available) tally(d, 0, d->window[d->strstart - 1]);
    end_block(d, true);
}

}  // namespace

// Writes the header, the compressed blocks and the trailer, and returns the number of input bytes,
// or -1 after a read error. The context is shared by all calls, so two streams cannot be encoded
// at the same time.
int64_t gzip_encode_stream(int in_fd, int out_fd) {
    // The buffers are allocated once per run and cleared for each stream.
    static DeflateContext* context;
    if (!context) context = static_cast<DeflateContext*>(alloc_or_fail(sizeof(DeflateContext)));
    // Zero means an empty chain in head and prev, so nothing from an earlier stream can be
    // matched.
    memset(context, 0, sizeof(DeflateContext));
    DeflateContext* d = context;
    d->in_fd = in_fd;
    d->out_fd = out_fd;
    d->crc = 0xFFFFFFFFu;
    d->flag_bit = 1;
    d->prev_length = MIN_MATCH - 1;
    static constexpr uint8_t header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    for (uint8_t b : header) put_byte(d, b);
    deflate_all(d);
    // Parts of the output may already be written by now; the trailer and the bytes still in outbuf
    // are not.
    if (d->read_failed) return -1;
    // The trailer is made of whole bytes, so the last block's bits must be written out first.
    align_bits(d);
    put_le32(d, ~d->crc);
    // Only the low 32 bits of the length are kept, so 5 GiB of input is recorded as 1 GiB. The
    // return value has the full count.
    put_le32(d, static_cast<uint32_t>(d->in_length));
    flush_outbuf(d);
    return static_cast<int64_t>(d->in_length);
}
