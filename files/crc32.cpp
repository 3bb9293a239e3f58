// CRC-32 of the gzip trailer (reflected polynomial 0xEDB88320), eight bytes
// per step through tables built at compile time; bytes are read one by one,
// so the result does not depend on the host's byte order.
#include "files/deflate.h"

namespace {

struct CrcTables {
    uint32_t t[8][256];
};

constexpr CrcTables make_crc_tables() {
    CrcTables c{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t v = n;
        for (int k = 0; k < 8; k++) v = (v & 1) ? 0xEDB88320u ^ (v >> 1) : v >> 1;
        c.t[0][n] = v;
    }
    for (uint32_t n = 0; n < 256; n++)
        for (int k = 1; k < 8; k++) c.t[k][n] = (c.t[k - 1][n] >> 8) ^ c.t[0][c.t[k - 1][n] & 0xff];
    return c;
}

constexpr CrcTables crc_tables = make_crc_tables();
static_assert(crc_tables.t[0][1] == 0x77073096u);

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) {
    const auto& t = crc_tables.t;
    while (n >= 8) {
        uint32_t a = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = t[7][a & 0xff] ^ t[6][(a >> 8) & 0xff] ^ t[5][(a >> 16) & 0xff] ^ t[4][a >> 24] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--) crc = t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
    return crc;
}
