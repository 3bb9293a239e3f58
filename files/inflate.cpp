// The DEFLATE decoder: stored, fixed and dynamic Huffman blocks through a
// 32 KiB circular window. Codes are decoded through lookup tables (a root
// table indexed by the next bits, with subtables for the longer codes); the
// bit buffer is refilled eight bytes at a time while the input allows it.
// Bytes are always assembled one by one into the bit buffer's order, so the
// decoder behaves the same on either byte order.
#include <cstring>

#include "files/deflate.h"

namespace {

enum : unsigned {
    OP_LIT = 0x00,
    OP_BASE = 0x10,  // | extra bits; value is the base length or distance
    OP_END = 0x20,
    OP_SUB = 0x40,   // | index bits of the subtable; value is its offset
    OP_INVALID = 0x80,
};

enum TableKind { TABLE_CODELEN, TABLE_LITLEN, TABLE_DIST };

constexpr uint32_t make_entry(unsigned nbits, unsigned op, unsigned value) {
    return nbits | op << 8 | value << 16;
}
constexpr uint32_t INVALID_ENTRY = make_entry(0, OP_INVALID, 0);

constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t dist_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t codelen_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

uint32_t symbol_entry(TableKind kind, unsigned sym, unsigned len) {
    if (kind == TABLE_CODELEN) return make_entry(len, OP_LIT, sym);
    if (kind == TABLE_LITLEN) {
        if (sym < 256) return make_entry(len, OP_LIT, sym);
        if (sym == 256) return make_entry(len, OP_END, 0);
        if (sym < 286) return make_entry(len, OP_BASE | length_extra[sym - 257], length_base[sym - 257]);
        return make_entry(len, OP_INVALID, 0);
    }
    if (sym < 30) return make_entry(len, OP_BASE | dist_extra[sym], dist_base[sym]);
    return make_entry(len, OP_INVALID, 0);
}

unsigned reverse_bits(unsigned code, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; i++, code >>= 1) r = r << 1 | (code & 1);
    return r;
}

// Builds the decoding table of a canonical code from its code lengths.
// Over-subscribed codes fail; incomplete ones fail too, except a code of one
// symbol of length 1 (allowed for literal/length and distance codes). Slots
// that no code reaches hold an invalid entry.
bool build_table(const uint8_t* lens, unsigned n, uint32_t* table, unsigned root, unsigned cap, TableKind kind) {
    unsigned count[16] = {};
    for (unsigned i = 0; i < n; i++) count[lens[i]]++;
    count[0] = 0;
    int left = 1;
    unsigned max = 0;
    for (unsigned len = 1; len <= 15; len++) {
        left <<= 1;
        left -= static_cast<int>(count[len]);
        if (left < 0) return false;
        if (count[len]) max = len;
    }
    unsigned root_size = 1u << root;
    for (unsigned i = 0; i < root_size; i++) table[i] = INVALID_ENTRY;
    if (max == 0) return true;  // no symbols: every code is invalid
    if (left > 0 && (kind == TABLE_CODELEN || max != 1)) return false;

    unsigned offs[16];
    offs[1] = 0;
    for (unsigned len = 1; len < 15; len++) offs[len + 1] = offs[len] + count[len];
    uint16_t sorted[288];
    for (unsigned s = 0; s < n; s++)
        if (lens[s]) sorted[offs[lens[s]]++] = static_cast<uint16_t>(s);

    unsigned remaining[16];
    memcpy(remaining, count, sizeof(count));
    unsigned next_free = root_size, sub_prefix = ~0u, sub_base = 0, sub_bits = 0;
    unsigned code = 0, idx = 0;
    for (unsigned len = 1; len <= max; len++, code <<= 1) {
        for (unsigned k = 0; k < count[len]; k++, code++) {
            uint32_t e = symbol_entry(kind, sorted[idx++], len);
            unsigned rev = reverse_bits(code, len);
            if (len <= root) {
                for (unsigned i = rev; i < root_size; i += 1u << len) table[i] = e;
            } else {
                unsigned prefix = rev & (root_size - 1);
                if (prefix != sub_prefix) {
                    // Size the subtable for every remaining code of this prefix.
                    unsigned bits = len - root;
                    int room = 1 << bits;
                    while (bits + root < max) {
                        room -= static_cast<int>(remaining[bits + root]);
                        if (room <= 0) break;
                        bits++;
                        room <<= 1;
                    }
                    if (next_free + (1u << bits) > cap) return false;
                    sub_prefix = prefix;
                    sub_base = next_free;
                    sub_bits = bits;
                    next_free += 1u << bits;
                    for (unsigned i = 0; i < (1u << bits); i++) table[sub_base + i] = INVALID_ENTRY;
                    table[prefix] = make_entry(root, OP_SUB | bits, sub_base);
                }
                for (unsigned i = rev >> root; i < (1u << sub_bits); i += 1u << (len - root)) table[sub_base + i] = e;
            }
            remaining[len]--;
        }
    }
    return true;
}

// The decoder's working copy of the input position and bit buffer.
struct BitReader {
    uint64_t buf;
    unsigned cnt;
    const uint8_t* in;
    size_t pos;
    size_t len;
};

inline uint64_t load_le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
    return v;
}

void save_reader(InflateContext* c, const BitReader& b) {
    c->bitbuf = b.buf;
    c->bitcnt = b.cnt;
    c->in_pos = b.pos;
}

void load_reader(const InflateContext* c, BitReader& b) {
    b.buf = c->bitbuf;
    b.cnt = c->bitcnt;
    b.in = c->in;
    b.pos = c->in_pos;
    b.len = c->in_len;
}

// Refills byte by byte, asking for more input when the buffer is used up.
__attribute__((noinline)) bool refill_slow(InflateContext* c, BitReader& b) {
    while (b.cnt <= 56) {
        if (b.pos == b.len) {
            if (c->in_eof) break;
            // fill keeps only the unread bytes: the whole bytes of the bit
            // buffer go back to the input first, so that they stay the ones
            // just before in_pos (a stored block or the trailer takes them
            // back from there) and are loaded again.
            unsigned back = b.cnt >> 3;
            b.pos -= back;
            b.cnt &= 7;
            b.buf &= (uint64_t(1) << b.cnt) - 1;
            save_reader(c, b);
            if (!c->fill(c)) return false;
            load_reader(c, b);
            if (b.pos == b.len) break;
        }
        b.buf |= static_cast<uint64_t>(b.in[b.pos++]) << b.cnt;
        b.cnt += 8;
    }
    return true;
}

// Brings the bit buffer to at least 56 bits unless the input ends.
inline __attribute__((always_inline)) bool refill(InflateContext* c, BitReader& b) {
    if (b.len - b.pos >= 8) {
        b.buf |= load_le64(b.in + b.pos) << b.cnt;
        b.pos += (63 - b.cnt) >> 3;
        b.cnt |= 56;
        return true;
    }
    return refill_slow(c, b);
}

inline uint32_t take_bits(BitReader& b, unsigned n) {
    uint32_t v = static_cast<uint32_t>(b.buf & ((uint64_t(1) << n) - 1));
    b.buf >>= n;
    b.cnt -= n;
    return v;
}

// Reads n (at most 32) bits, refilling as needed; false at the end of input.
bool get_bits(InflateContext* c, BitReader& b, unsigned n, uint32_t* v, int* status) {
    if (b.cnt < n) {
        if (!refill_slow(c, b)) {
            *status = INFLATE_READ_ERROR;
            return false;
        }
        if (b.cnt < n) {
            *status = INFLATE_TRUNCATED;
            return false;
        }
    }
    *v = take_bits(b, n);
    return true;
}

bool flush_window(InflateContext* c, size_t n) {
    if (!n) return true;
    c->crc = crc32_update(c->crc, c->window, n);
    c->count += n;
    return c->flush(c, c->window, n);
}

// Decodes one code through a table; an invalid slot is corruption unless
// the input ran out before the code was complete.
inline __attribute__((always_inline)) int decode_symbol(const InflateContext* c, BitReader& b, const uint32_t* table,
                                                        unsigned root, uint32_t* out) {
    uint32_t e = table[b.buf & ((1u << root) - 1)];
    unsigned op = (e >> 8) & 0xff;
    if (op & OP_SUB) {
        e = table[(e >> 16) + ((b.buf >> root) & ((1u << (op & 15)) - 1))];
        op = (e >> 8) & 0xff;
    }
    unsigned n = e & 0xff;
    if (n > b.cnt) return INFLATE_TRUNCATED;  // the bit buffer is only short at the end of the input
    if (op & OP_INVALID) {
        bool at_end = b.pos == b.len && c->in_eof;
        return n == 0 && at_end && b.cnt < 15 ? INFLATE_TRUNCATED : INFLATE_CORRUPT;
    }
    b.buf >>= n;
    b.cnt -= n;
    *out = e;
    return INFLATE_OK;
}

int decode_huffman_block(InflateContext* c) {
    BitReader b;
    load_reader(c, b);
    uint8_t* const w = c->window;
    size_t wpos = c->wpos;
    int st = INFLATE_OK;
    for (;;) {
        if (!refill(c, b)) {
            st = INFLATE_READ_ERROR;
            break;
        }
        uint32_t e;
        st = decode_symbol(c, b, c->lit_table, INFLATE_LIT_ROOT, &e);
        if (st != INFLATE_OK) break;
        unsigned op = (e >> 8) & 0xff;
        if (op == OP_LIT) {
            w[wpos++] = static_cast<uint8_t>(e >> 16);
            if (wpos == INFLATE_WINDOW) {
                save_reader(c, b);
                if (!flush_window(c, wpos)) return INFLATE_WRITE_ERROR;
                wpos = 0;
            }
            continue;
        }
        if (op == OP_END) break;
        unsigned extra = op & 15;
        if (b.cnt < extra) {
            st = INFLATE_TRUNCATED;
            break;
        }
        unsigned length = (e >> 16) + take_bits(b, extra);
        st = decode_symbol(c, b, c->dist_table, INFLATE_DIST_ROOT, &e);
        if (st != INFLATE_OK) break;
        extra = ((e >> 8) & 0xff) & 15;
        if (b.cnt < extra) {
            st = INFLATE_TRUNCATED;
            break;
        }
        size_t dist = (e >> 16) + take_bits(b, extra);
        if (dist > c->count + wpos) {
            st = INFLATE_CORRUPT;  // reaches back before the start of the data
            break;
        }
        if (dist <= wpos && wpos + length <= INFLATE_WINDOW) {
            uint8_t* dst = w + wpos;
            const uint8_t* src = dst - dist;
            if (dist >= length) {
                memcpy(dst, src, length);
            } else if (dist == 1) {
                memset(dst, *src, length);
            } else {
                for (unsigned i = 0; i < length; i++) dst[i] = src[i];
            }
            wpos += length;
            if (wpos == INFLATE_WINDOW) {
                save_reader(c, b);
                if (!flush_window(c, wpos)) return INFLATE_WRITE_ERROR;
                wpos = 0;
            }
        } else {
            // The copy wraps around the circular window or fills it.
            size_t src = (wpos - dist) & (INFLATE_WINDOW - 1);
            while (length--) {
                w[wpos++] = w[src++];
                src &= INFLATE_WINDOW - 1;
                if (wpos == INFLATE_WINDOW) {
                    save_reader(c, b);
                    if (!flush_window(c, wpos)) return INFLATE_WRITE_ERROR;
                    wpos = 0;
                }
            }
        }
    }
    save_reader(c, b);
    c->wpos = wpos;
    return st;
}

// Gives the whole bytes still in the bit buffer back to the input.
void return_whole_bytes(InflateContext* c) {
    c->in_pos -= c->bitcnt >> 3;
    c->bitbuf = 0;
    c->bitcnt = 0;
}

int stored_block(InflateContext* c) {
    return_whole_bytes(c);  // the partial byte before the length is padding
    if (!inflate_need_input(c, 4)) return c->in_eof ? INFLATE_TRUNCATED : INFLATE_READ_ERROR;
    const uint8_t* p = c->in + c->in_pos;
    unsigned len = p[0] | p[1] << 8;
    unsigned nlen = p[2] | p[3] << 8;
    c->in_pos += 4;
    if (len != (~nlen & 0xffff)) return INFLATE_CORRUPT;
    while (len) {
        if (c->in_pos == c->in_len && !inflate_need_input(c, 1))
            return c->in_eof ? INFLATE_TRUNCATED : INFLATE_READ_ERROR;
        size_t n = c->in_len - c->in_pos;
        if (n > len) n = len;
        if (n > INFLATE_WINDOW - c->wpos) n = INFLATE_WINDOW - c->wpos;
        memcpy(c->window + c->wpos, c->in + c->in_pos, n);
        c->in_pos += n;
        c->wpos += n;
        len -= static_cast<unsigned>(n);
        if (c->wpos == INFLATE_WINDOW) {
            if (!flush_window(c, c->wpos)) return INFLATE_WRITE_ERROR;
            c->wpos = 0;
        }
    }
    return INFLATE_OK;
}

void build_fixed_tables(InflateContext* c) {
    uint8_t lens[288];
    memset(lens, 8, 144);
    memset(lens + 144, 9, 112);
    memset(lens + 256, 7, 24);
    memset(lens + 280, 8, 8);
    build_table(lens, 288, c->lit_table, INFLATE_LIT_ROOT, INFLATE_LIT_TABLE, TABLE_LITLEN);
    memset(lens, 5, 32);
    build_table(lens, 32, c->dist_table, INFLATE_DIST_ROOT, INFLATE_DIST_TABLE, TABLE_DIST);
    c->fixed_tables = true;
}

int dynamic_tables(InflateContext* c) {
    BitReader b;
    load_reader(c, b);
    int st = INFLATE_OK;
    uint32_t v;
    auto done = [&](int s) {
        save_reader(c, b);
        return s;
    };
    if (!get_bits(c, b, 14, &v, &st)) return done(st);
    unsigned hlit = 257 + (v & 31), hdist = 1 + ((v >> 5) & 31), hclen = 4 + (v >> 10);
    if (hlit > 286 || hdist > 30) return done(INFLATE_CORRUPT);
    uint8_t cl_lens[19] = {};
    for (unsigned i = 0; i < hclen; i++) {
        if (!get_bits(c, b, 3, &v, &st)) return done(st);
        cl_lens[codelen_order[i]] = static_cast<uint8_t>(v);
    }
    uint32_t cl_table[128];
    if (!build_table(cl_lens, 19, cl_table, 7, 128, TABLE_CODELEN)) return done(INFLATE_CORRUPT);
    uint8_t lens[286 + 30];
    unsigned total = hlit + hdist;
    for (unsigned i = 0; i < total;) {
        if (b.cnt < 15 && !refill_slow(c, b)) return done(INFLATE_READ_ERROR);
        uint32_t e;
        st = decode_symbol(c, b, cl_table, 7, &e);
        if (st != INFLATE_OK) return done(st);
        unsigned sym = e >> 16;
        if (sym < 16) {
            lens[i++] = static_cast<uint8_t>(sym);
            continue;
        }
        unsigned rep, value = 0;
        if (sym == 16) {
            if (i == 0) return done(INFLATE_CORRUPT);
            value = lens[i - 1];
            if (!get_bits(c, b, 2, &v, &st)) return done(st);
            rep = 3 + v;
        } else if (sym == 17) {
            if (!get_bits(c, b, 3, &v, &st)) return done(st);
            rep = 3 + v;
        } else {
            if (!get_bits(c, b, 7, &v, &st)) return done(st);
            rep = 11 + v;
        }
        if (i + rep > total) return done(INFLATE_CORRUPT);
        memset(lens + i, static_cast<int>(value), rep);
        i += rep;
    }
    if (lens[256] == 0) return done(INFLATE_CORRUPT);  // no end-of-block code
    c->fixed_tables = false;
    if (!build_table(lens, hlit, c->lit_table, INFLATE_LIT_ROOT, INFLATE_LIT_TABLE, TABLE_LITLEN) ||
        !build_table(lens + hlit, hdist, c->dist_table, INFLATE_DIST_ROOT, INFLATE_DIST_TABLE, TABLE_DIST))
        return done(INFLATE_CORRUPT);
    return done(INFLATE_OK);
}

}  // namespace

bool inflate_need_input(InflateContext* c, size_t n) {
    while (c->in_len - c->in_pos < n) {
        if (c->in_eof) return false;
        if (!c->fill(c)) return false;
    }
    return true;
}

void inflate_reset_member(InflateContext* c) {
    c->bitbuf = 0;
    c->bitcnt = 0;
    c->crc = 0xFFFFFFFFu;
    c->count = 0;
    c->wpos = 0;
}

int inflate_member_body(InflateContext* c) {
    for (;;) {
        BitReader b;
        load_reader(c, b);
        int st = INFLATE_OK;
        uint32_t hdr;
        bool ok = get_bits(c, b, 3, &hdr, &st);
        save_reader(c, b);
        if (!ok) return st;
        switch (hdr >> 1) {
        case 0:
            st = stored_block(c);
            break;
        case 1:
            if (!c->fixed_tables) build_fixed_tables(c);
            st = decode_huffman_block(c);
            break;
        case 2:
            st = dynamic_tables(c);
            if (st == INFLATE_OK) st = decode_huffman_block(c);
            break;
        default:
            st = INFLATE_CORRUPT;
        }
        if (st != INFLATE_OK) return st;
        if (hdr & 1) break;
    }
    if (!flush_window(c, c->wpos)) return INFLATE_WRITE_ERROR;
    c->wpos = 0;
    return_whole_bytes(c);
    return INFLATE_OK;
}
