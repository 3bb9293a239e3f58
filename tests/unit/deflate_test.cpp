// The DEFLATE codec on its own: hand-made streams for each block type and
// the corner cases of the window, corrupt and truncated streams, and round
// trips through the encoder and the gzip container.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "files/deflate.h"
#include "files/tar.h"

namespace {

// Feeds hand-made bit streams to the inflater from memory, sends generated data through the gzip
// encoder and decoder, and checks tar number fields and pax records. BitWriter packs a stream, and
// inflate_bytes points an InflateContext at it with a MemoryOut as the sink, then calls
// inflate_reset_member before inflate_member_body. A stream must be aligned before its bytes are
// used, because up to seven bits can still wait in the writer. round_trip works on descriptors of
// temporary files and has to reposition them between stages.
struct MemoryOut {
    std::vector<uint8_t> data;
};

// The whole input is handed over at the start, so there is never more to add; a stream that runs
// short is expected to end as INFLATE_TRUNCATED.
bool fill_nothing(InflateContext* c) {
    c->in_eof = true;
    return true;
}

bool flush_to_vector(InflateContext* c, const uint8_t* p, size_t n) {
    static_cast<MemoryOut*>(c->user)->data.insert(static_cast<MemoryOut*>(c->user)->data.end(), p, p + n);
    return true;
}

// Decodes from the first block header, with no gzip header in front. The output is copied on
// failure too, so it then holds whatever was flushed before the error.
int inflate_bytes(const std::vector<uint8_t>& raw, std::vector<uint8_t>* out) {
    auto c = std::make_unique<InflateContext>();
    MemoryOut mo;
    c->in = raw.data();
    c->in_len = raw.size();
    c->in_eof = true;
    c->fill = fill_nothing;
    c->flush = flush_to_vector;
    c->user = &mo;
    inflate_reset_member(c.get());
    int r = inflate_member_body(c.get());
    *out = mo.data;
    return r;
}

// Least-significant-bit-first writer for hand-made streams.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t acc = 0;
    // Count of bits waiting in acc, below 8 between calls.
    unsigned n = 0;
    // v must have no bits above w, since it is not masked and extra bits would mix with the next
    // value. After put(1, 1) and put(1, 2) acc is 3 and n is 3: a final block with fixed codes.
    void put(uint32_t v, unsigned w) {
        acc |= static_cast<uint64_t>(v) << n;
        n += w;
        while (n >= 8) {
            bytes.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    // A Huffman code is sent most significant bit first.
    void put_code(uint32_t code, unsigned len) {
        // One bit per call reverses the order that put would use: code 6 of length 3 goes out as
        // 1, 1, 0.
        for (unsigned i = len; i-- > 0;) put((code >> i) & 1, 1);
    }
    void align() {
        // Without the test an already aligned stream would gain a whole zero byte.
        if (n) put(0, 8 - n);
    }
    // Fixed-code literal/length symbol.
    void fixed_symbol(unsigned s) {
        // Four ranges of the fixed code, with 8, 9, 7 and 8 bits. 'a' is 97, so it is sent as 0x30
        // + 97 = 0x91 in 8 bits.
        if (s < 144) put_code(0x30 + s, 8);
        else if (s < 256) put_code(0x190 + s - 144, 9);
        else if (s < 280) put_code(s - 256, 7);
        else put_code(0xC0 + s - 280, 8);
    }
    void fixed_dist(unsigned code) { put_code(code, 5); }
};

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string text_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

TEST(Inflate, StoredBlock) {
    // 0x01 is a final stored block, followed by length 5 and its complement 0xFFFA, both low byte
    // first.
    std::vector<uint8_t> raw = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    std::vector<uint8_t> out;
    EXPECT_EQ(inflate_bytes(raw, &out), INFLATE_OK);
    EXPECT_EQ(text_of(out), "hello");
    raw[3] = 0xFB;  // length complement does not match
    EXPECT_EQ(inflate_bytes(raw, &out), INFLATE_CORRUPT);
}

TEST(Inflate, FixedLiteralsAndOverlappingMatches) {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    for (char ch : std::string("abc")) w.fixed_symbol(static_cast<unsigned char>(ch));
    // Symbols 257 to 264 stand for lengths 3 to 10 without extra bits. Nine bytes from three back
    // repeat "abc" three times, reading bytes the same match has just written.
    w.fixed_symbol(257 + 6);  // length 9
    w.fixed_dist(2);          // distance 3: overlaps its own output
    w.fixed_symbol('z');
    w.fixed_symbol(257 + 7);  // length 10
    w.fixed_dist(0);          // distance 1
    w.fixed_symbol(256);
    w.align();
    std::vector<uint8_t> out;
    ASSERT_EQ(inflate_bytes(w.bytes, &out), INFLATE_OK);
    EXPECT_EQ(text_of(out), "abcabcabcabc" + std::string(11, 'z'));
}

TEST(Inflate, DistanceOf32768AcrossTheWindow) {
    std::vector<uint8_t> data(32768 + 100);
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    BitWriter w;
    // 100 literal bytes then 32768 more in a stored block, so the match's
    // source lies exactly one window back.
    w.put(0, 1);
    w.put(0, 2);
    w.align();
    // The length is 32868, 0x8064, and its complement 0x7F9B.
    w.put(static_cast<uint32_t>(data.size()) & 0xffff, 16);
    w.put(~static_cast<uint32_t>(data.size()) & 0xffff, 16);
    for (uint8_t b : data) w.put(b, 8);
    w.put(1, 1);
    w.put(1, 2);
    w.fixed_symbol(285);  // length 258
    w.fixed_dist(29);     // base 24577 + 13 extra bits
    // The extra bits are 8191, all 13 set, which is the largest distance the format can express.
    // They are a plain number, so put writes them and not put_code.
    w.put(32768 - 24577, 13);
    w.fixed_symbol(256);
    w.align();
    std::vector<uint8_t> out;
    ASSERT_EQ(inflate_bytes(w.bytes, &out), INFLATE_OK);
    std::vector<uint8_t> want = data;
    size_t from = data.size() - 32768;
    for (size_t i = 0; i < 258; i++) want.push_back(want[from + i]);
    EXPECT_EQ(out, want);
}

TEST(Inflate, CorruptStreams) {
    struct Case {
        const char* what;
        std::vector<uint8_t> raw;
        int want;
    };
    BitWriter far;  // a distance before the start of the data
    far.put(1, 1);
    far.put(1, 2);
    far.fixed_symbol('a');
    far.fixed_symbol(257);
    // Distance code 1 means two bytes back, but only the single 'a' has been written.
    far.fixed_dist(1);
    far.fixed_symbol(256);
    far.align();
    BitWriter bad_dist;  // distance code 30 does not exist
    bad_dist.put(1, 1);
    bad_dist.put(1, 2);
    bad_dist.fixed_symbol('a');
    bad_dist.fixed_symbol(257);
    bad_dist.fixed_dist(30);
    bad_dist.fixed_symbol(256);
    bad_dist.align();
    BitWriter too_many;  // 287 literal/length codes
    too_many.put(1, 1);
    too_many.put(2, 2);
    // 257 + 30 = 287, one more than the 286 the format allows.
    too_many.put(30, 5);
    too_many.put(0, 5);
    too_many.put(0, 4);
    too_many.align();
    BitWriter no_end;  // a dynamic code without the end-of-block symbol
    no_end.put(1, 1);
    no_end.put(2, 2);
    no_end.put(0, 5);  // 257 lengths
    no_end.put(0, 5);  // 1 distance length
    no_end.put(14, 4); // 18 code-length lengths: up to symbol 1 in the order
    // The lengths come in the format's fixed order, where index 2 is symbol 18 and index 17 is
    // symbol 1.
    for (int i = 0; i < 18; i++) no_end.put(i == 2 || i == 17 ? 1 : 0, 3);  // symbols 18 and 1: length 1
    // 257 + 1 lengths: all 1 except a long run of zeros covering 256.
    // Canonical codes: symbol 1 is "0", symbol 18 (a run of zeros) is "1".
    no_end.put_code(0, 1);  // literal 0: length 1
    no_end.put_code(0, 1);  // literal 1: length 1
    no_end.put_code(1, 1);
    // The seven extra bits count from 11, so 127 gives 138 and 106 below gives 117. With the two
    // literals that makes 2 + 138 + 117 = 257 lengths, and the next one belongs to the distance
    // code.
    no_end.put(127, 7);     // 138 zeros (2..139)
    no_end.put_code(1, 1);
    no_end.put(106, 7);     // 117 zeros (140..256): no end-of-block code
    no_end.put_code(0, 1);  // distance 0: length 1
    no_end.align();
    // The truncated inputs are valid as far as they go: one stored block has 2 of its 5 bytes, and
    // the last case is a complete empty block whose final bit is clear, so another must follow.
    std::vector<Case> cases = {
        {"block type 3", {0x07, 0x00}, INFLATE_CORRUPT},
        {"over-subscribed code-length code", {0x05, 0xe0, 0x93, 0x24, 0x49, 0x92, 0x24, 0x49, 0x92, 0x00}, INFLATE_CORRUPT},
        {"distance too far back", far.bytes, INFLATE_CORRUPT},
        {"invalid distance code", bad_dist.bytes, INFLATE_CORRUPT},
        {"too many length codes", too_many.bytes, INFLATE_CORRUPT},
        {"missing end-of-block code", no_end.bytes, INFLATE_CORRUPT},
        {"empty input", {}, INFLATE_TRUNCATED},
        {"stored block cut short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e'}, INFLATE_TRUNCATED},
        {"no final block", {0x00, 0x00, 0x00, 0xFF, 0xFF}, INFLATE_TRUNCATED},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(inflate_bytes(c.raw, &out), c.want) << c.what;
    }
}

namespace {

// Compresses data with gzip_encode_stream and decodes it again through
// gzip_decode_stream, both over temporary files.
std::vector<uint8_t> round_trip(const std::vector<uint8_t>& data, std::vector<uint8_t>* gz) {
    FILE* in = tmpfile();
    FILE* mid = tmpfile();
    FILE* out = tmpfile();
    if (!data.empty()) fwrite(data.data(), 1, data.size(), in);
    // The encoder reads the descriptor, not the stdio buffer, so the data must be flushed and the
    // offset put back to 0 first.
    fflush(in);
    rewind(in);
    EXPECT_EQ(gzip_encode_stream(fileno(in), fileno(mid)), static_cast<int64_t>(data.size()));
    lseek(fileno(mid), 0, SEEK_SET);
    gz->clear();
    uint8_t buf[65536];
    ssize_t n;
    while ((n = read(fileno(mid), buf, sizeof buf)) > 0) gz->insert(gz->end(), buf, buf + n);
    // Reading the compressed bytes moved the shared offset to the end; the decoder needs it at the
    // start again.
    lseek(fileno(mid), 0, SEEK_SET);
    GzipDecodeState st{fileno(mid), fileno(out), false, 0};
    EXPECT_EQ(gzip_decode_stream(&st), static_cast<int64_t>(data.size()));
    lseek(fileno(out), 0, SEEK_SET);
    std::vector<uint8_t> result;
    while ((n = read(fileno(out), buf, sizeof buf)) > 0) result.insert(result.end(), buf, buf + n);
    fclose(in);
    fclose(mid);
    fclose(out);
    return result;
}

}  // namespace

TEST(Deflate, RoundTrips) {
    // A fixed seed gives the same inputs on every run, as long as the order of the draws stays the
    // same.
    std::mt19937 rng(42);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    inputs.push_back({"empty", {}});
    inputs.push_back({"one byte", {'x'}});
    std::vector<uint8_t> random(300000);
    for (auto& b : random) b = static_cast<uint8_t>(rng());
    inputs.push_back({"random", random});
    inputs.push_back({"zeros", std::vector<uint8_t>(1 << 20, 0)});
    std::string text;
    const char* words[] = {"router ", "firmware ", "config ", "backup ", "log ", "\n", "interface ", "eth0 "};
    while (text.size() < 2000000) text += words[rng() % 8];
    inputs.push_back({"text", bytes_of(text)});
    // Sizes around the window slide and the 16-bit stored block limit.
    for (size_t n : {32767u, 32768u, 65273u, 65274u, 65536u, 65537u, 131072u}) {
        std::vector<uint8_t> v(n);
        // A repeating pattern that shifts every 512 bytes, with noise in about a quarter of the
        // places, so that matches and literals mix.
        for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9) ^ (rng() % 4 == 0 ? rng() : 0));
        inputs.push_back({"size " + std::to_string(n), v});
    }
    for (const auto& [name, data] : inputs) {
        std::vector<uint8_t> gz;
        EXPECT_EQ(round_trip(data, &gz), data) << name;
        // A gzip member has at least a 10-byte header and an 8-byte trailer.
        ASSERT_GE(gz.size(), 18u) << name;
        EXPECT_EQ(gz[0], 0x1f);
        EXPECT_EQ(gz[1], 0x8b);
        EXPECT_EQ(gz[4] | gz[5] | gz[6] | gz[7], 0) << "time field must be 0";
        if (name == "zeros") {
            // 1 MiB takes about 4064 matches of 258 bytes. Fixed codes at 13 bits each would need
            // some 6600 bytes, so this bound also demands shorter codes.
            EXPECT_LT(gz.size(), 2000u);
        }
        if (name == "random") {
            // Data that cannot shrink may grow by at most 600 bytes in 300000.
            EXPECT_LT(gz.size(), random.size() + random.size() / 500);
        }
    }
}

TEST(TarHeader, NumbersOctalAndBase256) {
    struct Case {
        uint64_t value;
        size_t width;
        const char* octal;  // expected text, or null for base-256
    };
    const Case cases[] = {
        {0644, 8, "0000644"},
        {0, 12, "00000000000"},
        {8ull << 30, 12, "100000000000"},  // 8 GiB: twelve digits, no NUL
        {64ull << 30, 12, nullptr},        // 64 GiB: base-256
        {1ull << 40, 8, nullptr},
    };
    for (const Case& c : cases) {
        uint8_t field[12];
        // The filler makes a byte that was left unwritten, such as the terminator, show up in the
        // comparison.
        memset(field, 0xAA, sizeof field);
        tar_put_number(field, c.width, c.value);
        if (c.octal) {
            // strnlen is needed because 8 GiB is 8 to the power 11, whose twelve digits leave no
            // room for a NUL.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(field), strnlen(reinterpret_cast<char*>(field), c.width)), c.octal);
        } else {
            EXPECT_EQ(field[0], 0x80);
        }
        int64_t back = -1;
        ASSERT_TRUE(tar_parse_number(field, c.width, &back));
        EXPECT_EQ(static_cast<uint64_t>(back), c.value);
    }
    const uint8_t negative[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};  // -2
    int64_t v = 0;
    ASSERT_TRUE(tar_parse_number(negative, 8, &v));
    EXPECT_EQ(v, -2);
    const uint8_t spaced[8] = {' ', ' ', '6', '4', '4', ' ', 0, 0};
    ASSERT_TRUE(tar_parse_number(spaced, 8, &v));
    EXPECT_EQ(v, 0644);
    const uint8_t junk[8] = {'1', '2', 'x', '4', 0, 0, 0, 0};
    EXPECT_FALSE(tar_parse_number(junk, 8, &v));
}

TEST(TarHeader, PaxRecords) {
    struct Seen {
        std::vector<std::string> kv;
    } seen;
    auto rec = [](void* u, std::string_view k, std::string_view v) {
        static_cast<Seen*>(u)->kv.push_back(std::string(k) + "=" + std::string(v));
    };
    // The leading number counts the whole record, itself and the newline included: 3 + 5 + 19 + 1
    // = 28.
    std::string good = "28 path=some/long/name/here\n" "16 linkpath=a b\n";
    EXPECT_TRUE(tar_parse_pax(good.data(), good.size(), rec, &seen));
    EXPECT_EQ(seen.kv, (std::vector<std::string>{"path=some/long/name/here", "linkpath=a b"}));
    // In order: a length past the end, no number, a right length but no '=', and a right length
    // whose last byte is not a newline.
    for (std::string bad : {"99 path=x\n", "x path=y\n", "9 pathxx\n", "10 path=ab"}) {
        Seen s2;
        EXPECT_FALSE(tar_parse_pax(bad.data(), bad.size(), rec, &s2)) << bad;
    }
}
