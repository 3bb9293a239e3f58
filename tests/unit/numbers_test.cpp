// Number parsers with their suffix tables and range errors, the errno
// converters, and the human-readable size format.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include "core/fatal.h"
#include "core/omnibin.h"
#include "tests/unit/capture.h"

namespace {

// Collects what the body prints with dd as the applet name, so expected texts start with "dd: ". A
// body that succeeds gives an empty string.
std::string fails_with(std::function<void()> body) { return nested_messages("dd", std::move(body)); }

}  // namespace

TEST(ParseNum, SuffixTables) {
    struct Case {
        const char* text;
        const SuffixEntry* table;
        uint32_t value;
    } cases[] = {
        {"2k", dd_suffixes, 2048},  {"2kB", dd_suffixes, 2000},    {"1G", dd_suffixes, 1073741824},
        {"3w", dd_suffixes, 6},     {"10", find_size_suffixes, 5120}, {"10c", find_size_suffixes, 10},
        {"2m", time_suffixes, 120}, {"1b", block_suffixes, 512},
    };
    // The whole suffix decides: 2k is 2*1024 but 2kB is 2*1000. A table can also scale bare
    // numbers, as find_size_suffixes does: "10" is 10*512 = 5120, and c is needed to count bytes.
    for (const Case& c : cases) EXPECT_EQ(parse_dec_sfx(c.text, c.table), c.value) << c.text;
    EXPECT_EQ(parse_u32("0x10", 0, 0, 100, nullptr), 16u);
    // The same text is a range error in the 32-bit parser below; here the product fits in 64 bits.
    EXPECT_EQ(parse_u64_dec_sfx("5000000G", dd_suffixes), 5000000ull * 1073741824ull);
    EXPECT_EQ(parse_u64("4294967296", 10, UINT64_MAX, nullptr), 4294967296ull);
}

// The message depends on where the value fails. "5000000G" has digits that fit 32 bits and only
// the product is too large, so it is a range error; "4294967296" fails in the conversion and is
// called invalid.
TEST(ParseNum, Errors) {
    struct Case {
        std::function<void()> body;
        const char* message;
    } cases[] = {
        {[] { parse_dec_sfx("5x", dd_suffixes); }, "dd: invalid number '5x'\n"},
        {[] { parse_dec_sfx("5000000G", dd_suffixes); }, "dd: number 5000000G is not in 0..4294967295 range\n"},
        {[] { parse_u32(" 5", 10, 0, 10, nullptr); }, "dd: invalid number ' 5'\n"},
        {[] { parse_u32("+5", 10, 0, 10, nullptr); }, "dd: invalid number '+5'\n"},
        {[] { parse_u32("-5", 10, 0, 10, nullptr); }, "dd: invalid number '-5'\n"},
        {[] { parse_u32("", 10, 0, 10, nullptr); }, "dd: invalid number ''\n"},
        {[] { parse_dec_range("11", 2, 10); }, "dd: number 11 is not in 2..10 range\n"},
        {[] { parse_nonneg_int("2147483648"); }, "dd: number 2147483648 is not in 0..2147483647 range\n"},
        {[] { parse_u64("99999999999999999999", 10, UINT64_MAX, nullptr); }, "dd: invalid number '99999999999999999999'\n"},
        {[] { parse_u64("20", 10, 10, nullptr); }, "dd: number 20 is not in 0..10 range\n"},
        // Beyond 32 bits the conversion itself overflows.
        {[] { parse_u32("4294967296", 10, 0, UINT32_MAX, nullptr); }, "dd: invalid number '4294967296'\n"},
        {[] { parse_dec_range("99999999999", 0, 10); }, "dd: invalid number '99999999999'\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(fails_with(c.body), c.message);
    EXPECT_EQ(fails_with([] { parse_dec_range("7", 2, 10); }), "");
}

// UINT_MAX or -1 can be a real value, so errno must be read too. ERANGE means no usable number,
// which covers a letter right after the digits and a leading space. EINVAL means the number is
// good but other text follows, with end at that text.
TEST(StrtouErrno, StopsAndErrors) {
    char* end;
    EXPECT_EQ(strtou_errno("12abc", &end), UINT_MAX);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(strtou_errno("12 ", &end), 12u);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(*end, ' ');
    EXPECT_EQ(strtou_errno("12"), 12u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(strtou_errno(" 1"), UINT_MAX);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(strtou_errno("99999999999"), UINT_MAX);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(strtoll_errno("-42"), -42);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(strtoll_errno("-."), -1);
    EXPECT_EQ(errno, ERANGE);
}

// Block multiplies the value, so 3 blocks of 1024 print 3.0K, while block 0 drops the decimal and
// rounds, making 1536 2K. A nonzero unit divides and adds no suffix. The unit is picked before
// rounding, so 1048575 prints 1024.0K and not 1.0M.
TEST(FormatHumanSize, Table) {
    struct Case {
        unsigned long long v;
        unsigned long block, unit;
        const char* text;
    } cases[] = {
        {1536, 1, 0, "1.5K"},      {1048576, 1, 0, "1.0M"}, {1023, 1, 0, "1023"},
        {1536, 0, 0, "2K"},        {5000, 1, 1000, "5"},    {0, 1, 0, "0"},
        {1048063, 1, 0, "1023.5K"}, {1048575, 1, 0, "1024.0K"}, {3, 1024, 0, "3.0K"},
        {1000, 0, 0, "1000"},
    };
    for (const Case& c : cases) EXPECT_STREQ(format_human_size(c.v, c.block, c.unit), c.text) << c.v;
}

TEST(Text, DecimalAndHex) {
    char buf[8];
    char* end = uint_text_to_buf(12345, buf, sizeof buf);
    EXPECT_STREQ(buf, "12345");
    EXPECT_EQ(end, buf + 5);
    EXPECT_STREQ(uint_text(4294967295u), "4294967295");
    EXPECT_STREQ(int_text(-7), "-7");
    unsigned char bytes[] = {0x00, 0xab, 0x7f};
    // Three bytes give six digits; the zero fill supplies the terminator whatever hex_encode
    // writes.
    char hex[7] = {};
    hex_encode(hex, bytes, 3);
    EXPECT_STREQ(hex, "00ab7f");
}

TEST(Terminal, EnvironmentOverridesAndLimits) {
    unsigned w = 0, h = 0;
    setenv("COLUMNS", "1", 1);
    setenv("LINES", "50", 1);
    EXPECT_EQ(get_terminal_size(-1, &w, &h), 0);
    // A width of 1 is refused and the default 80 stands, while LINES is accepted.
    EXPECT_EQ(w, 80u);
    EXPECT_EQ(h, 50u);
    setenv("COLUMNS", "132", 1);
    get_terminal_size(-1, &w, &h);
    EXPECT_EQ(w, 132u);
    unsetenv("COLUMNS");
    unsetenv("LINES");
}

TEST(Terminal, ZeroRowsLeaveTheSizeUnknownButKeepTheColumns) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct winsize ws = {};
    ws.ws_col = 100;
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
    // These would override the size set on the terminal.
    unsetenv("COLUMNS");
    unsetenv("LINES");
    unsigned w = 0, h = 0;
    EXPECT_EQ(get_terminal_size(slave, &w, &h), 1);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 24u);
    ws.ws_row = 40;
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &ws), 0);
    EXPECT_EQ(get_terminal_size(slave, &w, &h), 0);
    EXPECT_EQ(h, 40u);
    close(slave);
    close(master);
}

// The text starts after the backslash, and used counts the characters taken from there. Octal
// stops before the value exceeds a byte: "400" would be 256, so only "40" is taken. An unknown
// escape gives the backslash itself and takes nothing.
TEST(DecodeEscape, Table) {
    struct Case {
        const char* text;
        int byte;
        size_t used;
    } cases[] = {
        {"x41", 0x41, 3}, {"xfZ", 0x0f, 2}, {"xg", '\\', 0}, {"101", 'A', 3}, {"400", 040, 2},
        {"0", 0, 1},      {"777", 077, 2},  {"n", '\n', 1},  {"e", 27, 1},    {"\\", '\\', 1},
        {"q", '\\', 0},   {"", '\\', 0},    {"t1", '\t', 1},
    };
    for (const Case& c : cases) {
        // No row expects 99, so a count left unset shows up.
        size_t used = 99;
        EXPECT_EQ(decode_escape(c.text, &used), c.byte) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
    }
}
