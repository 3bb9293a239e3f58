// The tar header block: numeric fields in octal or base-256, the checksum,
// the ustar name and prefix, and the records of pax extended headers. Pure
// functions over bytes, so the same code serves reading, writing and the
// fuzz target.
#include <cstring>
#include <string_view>

#include "files/tar.h"

namespace {

// Turns one tar header block into fields and back. Decoding checks the magic and the checksum
// before it reads any other field, so a block that fails either leaves the output struct
// untouched. For writing, the fields must be filled before the block is sealed, because the
// checksum covers their bytes. Pax data is walked record by record and handed to a callback.
enum : unsigned {
    OFF_NAME = 0, OFF_MODE = 100, OFF_UID = 108, OFF_GID = 116, OFF_SIZE = 124, OFF_MTIME = 136,
    OFF_CHKSUM = 148, OFF_TYPE = 156, OFF_LINK = 157, OFF_MAGIC = 257, OFF_DEVMAJOR = 329,
    OFF_DEVMINOR = 337, OFF_PREFIX = 345,
};

std::string field_text(const uint8_t* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n]) n++;
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

bool tar_is_end_block(const uint8_t* block) { return block[OFF_NAME] == 0 && block[OFF_PREFIX] == 0; }

// Leading spaces are skipped and octal digits end at a space, a NUL or the field's edge; a blank
// field gives 0. *value is set only on success.
bool tar_parse_number(const uint8_t* field, size_t width, int64_t* value) {
    size_t i = 0;
    while (i < width && field[i] == ' ') i++;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; i++, digits++) {
        // Three more bits must still fit below the sign bit: a v under 2^60 becomes at most 2^63 -
        // 1.
        if (v >> 60) return false;
        v = v << 3 | (field[i] - '0');
    }
    if (i == width || field[i] == 0 || field[i] == ' ') {
        *value = static_cast<int64_t>(v);
        return true;
    }
    if (digits || !(field[0] & 0x80)) return false;
    // Base-256: big-endian two's complement, the sign in bit 6 of the first byte.
    bool negative = field[0] & 0x40;
    uint64_t u = negative ? ~uint64_t(0) : 0;
    u = u << 6 | (field[0] & 0x3f);
    for (size_t k = 1; k < width; k++) {
        uint64_t top = u >> 55;  // the bits about to leave the 64-bit value
        // Nine bits are compared, not eight, because the ninth becomes the new top bit and must
        // agree with the sign too.
        if (top != (negative ? 0x1ffu : 0u)) return false;
        u = u << 8 | field[k];
    }
    *value = static_cast<int64_t>(u);
    return true;
}

void tar_put_number(uint8_t* field, size_t width, uint64_t value) {
    // Octal padded to the full width; the leading zero gives way to a NUL.
    size_t digits = 1;
    for (uint64_t v = value >> 3; v; v >>= 3) digits++;
    if (digits <= width) {
        // In an 8 byte field 0755 becomes 0000755 and a NUL, while a value of eight octal digits
        // takes all eight bytes and has no NUL.
        size_t n = digits < width ? width - 1 : width;  // octal digits written
        for (size_t i = n; i-- > 0; value >>= 3) field[i] = static_cast<uint8_t>('0' + (value & 7));
        if (n < width) field[n] = 0;
        return;
    }
    memset(field, 0, width);
    // From 8^8 = 16777216 on, an 8 byte field needs this form: 80 00 00 00 01 00 00 00.
    for (size_t i = width; i-- > 1 && value; value >>= 8) field[i] = static_cast<uint8_t>(value);
    field[0] = 0x80;
}

void tar_seal_header(uint8_t* block) {
    memcpy(block + OFF_MAGIC, "ustar  ", 8);
    // The sum is defined with its own field read as eight spaces, so they must be in place before
    // the bytes are added.
    memset(block + OFF_CHKSUM, ' ', 8);
    unsigned sum = 0;
    for (unsigned i = 0; i < TAR_BLOCK; i++) sum += block[i];
    for (int i = 5; i >= 0; i--, sum >>= 3) block[OFF_CHKSUM + i] = static_cast<uint8_t>('0' + (sum & 7));
    block[OFF_CHKSUM + 6] = 0;
    block[OFF_CHKSUM + 7] = ' ';
}

int tar_decode_header(const uint8_t* block, TarHeaderFields* f) {
    if (memcmp(block + OFF_MAGIC, "ustar", 5) != 0) return TAR_HEADER_BAD_MAGIC;
    int64_t stored;
    if (!tar_parse_number(block + OFF_CHKSUM, 8, &stored)) return TAR_HEADER_BAD_NUMBER;
    unsigned sum = 0;
    for (unsigned i = 0; i < TAR_BLOCK; i++) sum += (i >= OFF_CHKSUM && i < OFF_CHKSUM + 8) ? ' ' : block[i];
    if (stored != static_cast<int64_t>(sum)) return TAR_HEADER_BAD_CHECKSUM;

    f->typeflag = block[OFF_TYPE] ? static_cast<char>(block[OFF_TYPE]) : '0';
    f->has_device = block[OFF_DEVMAJOR] != 0;
    f->devmajor = f->devminor = 0;
    int64_t v;
    if (f->has_device) {
        if (!tar_parse_number(block + OFF_DEVMAJOR, 8, &v)) return TAR_HEADER_BAD_NUMBER;
        f->devmajor = static_cast<uint64_t>(v);
        if (!tar_parse_number(block + OFF_DEVMINOR, 8, &v)) return TAR_HEADER_BAD_NUMBER;
        f->devminor = static_cast<uint64_t>(v);
    }
    if (!tar_parse_number(block + OFF_MTIME, 12, &f->mtime)) return TAR_HEADER_BAD_NUMBER;
    // Base-256 can carry a negative number, which suits a time before 1970 but is refused for a
    // size.
    if (!tar_parse_number(block + OFF_SIZE, 12, &f->size) || f->size < 0) return TAR_HEADER_BAD_NUMBER;
    if (!tar_parse_number(block + OFF_GID, 8, &v)) return TAR_HEADER_BAD_NUMBER;
    f->gid = static_cast<uint64_t>(v);
    if (!tar_parse_number(block + OFF_UID, 8, &v)) return TAR_HEADER_BAD_NUMBER;
    f->uid = static_cast<uint64_t>(v);
    if (!tar_parse_number(block + OFF_MODE, 8, &v)) return TAR_HEADER_BAD_NUMBER;
    f->mode = static_cast<uint32_t>(v) & 07777;

    f->linkname = field_text(block + OFF_LINK, TAR_NAME_LEN);
    f->name = field_text(block + OFF_NAME, TAR_NAME_LEN);
    if (block[OFF_PREFIX]) f->name = field_text(block + OFF_PREFIX, 155) + "/" + f->name;
    return TAR_HEADER_OK;
}

// The length counts the whole record, with its own digits, the space and the newline: in "12
// path=abc\n" i stops at 2, end is 12 and kv is path=abc. Records ahead of a malformed one have
// already been handed over when this returns false.
bool tar_parse_pax(const char* data, size_t len, void (*record)(void*, std::string_view, std::string_view), void* user) {
    size_t pos = 0;
    while (pos < len) {
        if (data[pos] == 0) break;  // zero padding after the last record
        size_t rec_len = 0, i = pos;
        while (i < len && data[i] >= '0' && data[i] <= '9' && rec_len < len) rec_len = rec_len * 10 + (data[i++] - '0');
        // The digit loop stops once rec_len reaches len, which keeps it from overflowing; a digit
        // left over then fails the test for a space here.
        if (i == pos || i >= len || data[i] != ' ' || rec_len > len - pos || rec_len < i - pos + 2) return false;
        size_t end = pos + rec_len;  // one past the newline
        if (data[end - 1] != '\n') return false;
        std::string_view kv(data + i + 1, end - 1 - (i + 1));
        size_t eq = kv.find('=');
        if (eq == std::string_view::npos) return false;
        record(user, kv.substr(0, eq), kv.substr(eq + 1));
        pos = end;
    }
    return true;
}
