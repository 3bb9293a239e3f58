// Our DEFLATE codec and the gzip container around it: CRC-32, the inflater
// (a pure decoder fed and drained through callbacks, so it also runs on
// memory), the deflater and the two gzip stream functions.
#pragma once

#include <cstddef>
#include <cstdint>

// Running CRC-32 without the final complement: start with 0xFFFFFFFF and
// complement the result at the end.
uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n);

// ---- inflater ----
enum : int {
    INFLATE_OK = 0,
    INFLATE_CORRUPT,      // message "corrupted data"
    INFLATE_TRUNCATED,    // message "unexpected end of file"
    INFLATE_READ_ERROR,   // the fill callback failed (and reported it)
    INFLATE_WRITE_ERROR,  // the flush callback failed (and reported it)
};

enum : unsigned {
    INFLATE_WINDOW = 32768,
    INFLATE_INBUF = 16384,
    INFLATE_LIT_ROOT = 10,
    INFLATE_DIST_ROOT = 8,
    INFLATE_LIT_TABLE = 2560,  // root table plus every subtable a complete code can need
    INFLATE_DIST_TABLE = 768,
};

struct InflateContext {
    // Input: bytes in[in_pos, in_len). fill moves the unread bytes to the
    // front of the buffer and adds more; it returns false on a read error.
    // It sets in_eof at the end of the input.
    const uint8_t* in = nullptr;
    size_t in_pos = 0;
    size_t in_len = 0;
    bool in_eof = false;
    bool (*fill)(InflateContext* c) = nullptr;
    // Output: every full window, and the rest at the end of a member, goes to
    // flush (which returns false on a write error); the CRC and count of the
    // member are updated before it is called.
    bool (*flush)(InflateContext* c, const uint8_t* p, size_t n) = nullptr;
    void* user = nullptr;
    int in_fd = -1;
    int out_fd = -1;

    uint64_t bitbuf = 0;
    unsigned bitcnt = 0;
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t count = 0;  // bytes flushed in this member
    size_t wpos = 0;
    bool fixed_tables = false;
    uint8_t inbuf[INFLATE_INBUF];
    uint8_t window[INFLATE_WINDOW + 8];  // the tail lets match copies run in 8-byte steps
    uint32_t lit_table[INFLATE_LIT_TABLE];
    uint32_t dist_table[INFLATE_DIST_TABLE];
};

// Starts a new member: window, CRC and count (the input stays as it is).
void inflate_reset_member(InflateContext* c);
// Decodes one raw DEFLATE stream up to and including its final block and
// flushes the window. Afterwards the whole unused bytes of the bit buffer
// are back in the input, so in_pos is the first byte after the stream.
int inflate_member_body(InflateContext* c);
// Reads more input through fill when fewer than n bytes are unread; false
// when the input ends first (or fill fails).
bool inflate_need_input(InflateContext* c, size_t n);

// ---- gzip container ----
struct GzipDecodeState {
    int in_fd;
    int out_fd;
    bool magic_done;      // the two magic bytes were already read by the caller
    uint32_t mtime;       // modification time of the last member read
};
// Decodes every member of the stream; returns the bytes written, or -1
// after printing what was wrong.
int64_t gzip_decode_stream(GzipDecodeState* st);
// Compresses in_fd into one gzip member on out_fd; returns the input length.
// A write failure is fatal.
int64_t gzip_encode_stream(int in_fd, int out_fd);
