// Number parsing with ranges and unit suffixes, errno-reporting converters,
// decimal and hex text, and the human-readable size format.
#include <cctype>
#include <climits>

#include "core/omnibin.h"

// Text becomes a number in one of two ways. The parse_ functions end in parse_core, which checks
// the text, applies a suffix from a table like these and exits with a message on bad input; the
// _errno converters return and leave the verdict in errno. The other direction writes to the
// caller's buffer, a static one or a string handed to ring_string. Each suffix table must end with
// a zero multiplier, where the lookups stop.
const SuffixEntry block_suffixes[] = {{"b", 512}, {"k", 1024}, {"m", 1048576}, {"", 0}};
const SuffixEntry dd_suffixes[] = {
    {"c", 1},          {"w", 2},          {"b", 512},         {"kB", 1000},       {"kD", 1000},
    {"k", 1024},       {"KB", 1000},      {"KD", 1000},       {"K", 1024},        {"MB", 1000000},
    {"MD", 1000000},   {"M", 1048576},    {"GB", 1000000000}, {"GD", 1000000000}, {"G", 1073741824},
    {"", 0},
};
const SuffixEntry time_suffixes[] = {{"s", 1}, {"m", 60}, {"h", 3600}, {"d", 86400}, {"", 0}};
const SuffixEntry find_size_suffixes[] = {{"c", 1}, {"w", 2}, {"", 512}, {"b", 512}, {"k", 1024}, {"", 0}};

// strtoull would skip leading blanks and accept a sign, turning "-1" into the largest value, so
// both are refused beforehand. Empty text passes here and is caught in parse_core by end == s.
static bool starts_badly(const char* s) {
    unsigned char c = static_cast<unsigned char>(*s);
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == '+' || c == '-';
}

[[noreturn]] static void range_error(const char* s, unsigned long long min, unsigned long long max) {
    fail_msg("number %s is not in %llu..%llu range", s, min, max);
}

// type_max is the largest value of the result type: a conversion beyond
// it is an invalid number (as strtoul reports it on a 32-bit platform), a
// suffix product beyond it a range error.
static unsigned long long parse_core(const char* s, int base, unsigned long long min, unsigned long long max,
                                     const SuffixEntry* sfx, unsigned long long type_max) {
    if (starts_badly(s)) fail_msg("invalid number '%s'", s);
    int saved = errno;
    // Only errno tells an overflow from a genuine maximum, so it must start at 0; the caller's
    // value is put back on success.
    errno = 0;
    char* end;
    unsigned long long v = strtoull(s, &end, base);
    if (errno || end == s || v > type_max) fail_msg("invalid number '%s'", s);
    errno = saved;
    if (*end) {
        const SuffixEntry* e = sfx;
        if (e)
            for (; e->mult; e++)
                if (strcmp(end, e->suffix) == 0) break;
        if (!e || !e->mult) fail_msg("invalid number '%s'", s);
        // Dividing the limit avoids an overflowing product: with a 32-bit type_max, "4194303k"
        // passes and "4194304k" is a range error.
        if (v > type_max / e->mult) range_error(s, min, max);
        v *= e->mult;
    } else if (sfx) {
        // An empty suffix entry (find's table) also applies without a suffix.
        for (const SuffixEntry* e = sfx; e->mult; e++)
            if (!e->suffix[0]) {
                if (v > type_max / e->mult) range_error(s, min, max);
                v *= e->mult;
                break;
            }
    }
    if (v < min || v > max) range_error(s, min, max);
    return v;
}

uint32_t parse_u32(const char* s, int base, uint32_t min, uint32_t max, const SuffixEntry* sfx) {
    return static_cast<uint32_t>(parse_core(s, base, min, max, sfx, UINT32_MAX));
}

uint64_t parse_u64(const char* s, int base, uint64_t max, const SuffixEntry* sfx) {
    return parse_core(s, base, 0, max, sfx, UINT64_MAX);
}

uint32_t parse_dec_range(const char* s, uint32_t min, uint32_t max) { return parse_u32(s, 10, min, max, nullptr); }
uint32_t parse_dec_sfx(const char* s, const SuffixEntry* sfx) { return parse_u32(s, 10, 0, UINT32_MAX, sfx); }
int parse_nonneg_int(const char* s) { return static_cast<int>(parse_dec_range(s, 0, INT_MAX)); }
uint64_t parse_u64_dec_sfx(const char* s, const SuffixEntry* sfx) { return parse_u64(s, 10, UINT64_MAX, sfx); }

static bool digit_or_letter(char c) { return isdigit(static_cast<unsigned char>(c)) || isalpha(static_cast<unsigned char>(c)); }

// Shared tail of the errno-reporting converters: a stop at a digit or
// letter is a range error, a stop at anything else EINVAL with the value.
template <class T>
static T finish_errno_conversion(T v, const char* stop, char** end) {
    if (end) *end = const_cast<char*>(stop);
    // In base 10, "12ab" gives -1 with ERANGE, "12:" gives 12 with EINVAL, and "12" gives 12 with
    // errno 0. Callers of strtoll_errno must look at errno, since -1 can also be a converted
    // value.
    if (errno || digit_or_letter(*stop)) {
        errno = ERANGE;
        return static_cast<T>(-1);
    }
    if (*stop) errno = EINVAL;
    return v;
}

unsigned strtou_errno(const char* s, char** end, int base) {
    if (!digit_or_letter(*s)) {
        errno = ERANGE;
        if (end) *end = const_cast<char*>(s);
        return UINT_MAX;
    }
    errno = 0;
    char* stop;
    unsigned long v = strtoul(s, &stop, base);
    // Where unsigned long is wider than unsigned, strtoul accepts values that the cast below would
    // cut, so they are marked first.
    if (v > UINT_MAX) errno = ERANGE;
    return finish_errno_conversion(static_cast<unsigned>(v), stop, end);
}

long long strtoll_errno(const char* s, char** end, int base) {
    const char* p = s + (*s == '-');
    if (!digit_or_letter(*p)) {
        errno = ERANGE;
        if (end) *end = const_cast<char*>(s);
        return -1;
    }
    errno = 0;
    char* stop;
    long long v = strtoll(s, &stop, base);
    return finish_errno_conversion(v, stop, end);
}

// Digits are produced lowest first into tmp and copied out in reverse. A short buffer loses the
// low digits: 1234 with size 3 gives "12". size must be at least 1 for the terminator, and the
// returned pointer stands on it, ready for appending.
char* uint_text_to_buf(unsigned long long v, char* buf, size_t size) {
    char tmp[24];
    int n = 0;
    do tmp[n++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) != 0);
    while (n > 0 && size > 1) {
        *buf++ = tmp[--n];
        size--;
    }
    *buf = '\0';
    return buf;
}

const char* uint_text(unsigned v) {
    // Overwritten by the next call, so copy the text if it must last longer.
    static char buf[12];
    uint_text_to_buf(v, buf, sizeof(buf));
    return buf;
}

const char* int_text(int v) {
    static char buf[13];
    snprintf(buf, sizeof(buf), "%d", v);
    return buf;
}

// Writes 2 * n characters and no terminator; a caller that needs one puts it at the returned end.
char* hex_encode(char* out, const void* in, size_t n) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(in);
    for (size_t i = 0; i < n; i++) {
        *out++ = digits[p[i] >> 4];
        *out++ = digits[p[i] & 15];
    }
    return out;
}

const char* format_human_size(unsigned long long value, unsigned long block_size, unsigned long display_unit) {
    static const char units[] = " KMGTPEZY";
    if (value == 0) return ring_string(strdup_or_fail("0"));
    if (block_size > 1) value *= block_size;
    if (display_unit) {
        // Adding half the unit rounds to nearest: with a unit of 1024, 1535 gives 1 and 1536 gives
        // 2.
        value = (value + display_unit / 2) / display_unit;
        return ring_string(asprintf_or_fail("%llu", value));
    }
    unsigned frac = 0;
    int unit = 0;
    while (value >= 1024 && units[unit + 1]) {
        // The remainder becomes rounded tenths: 1536 leaves 512, so 5 and "1.5K". 2047 gives 10,
        // which the step after the loop carries into the whole part for "2.0K".
        frac = static_cast<unsigned>(((value % 1024) * 10 + 512) / 1024);
        value /= 1024;
        unit++;
    }
    if (frac >= 10) {
        value++;
        frac = 0;
    }
    char letter = unit ? units[unit] : ' ';
    // A zero block_size means no decimal, so the tenths round the whole number: 1536 becomes "2K".
    if (block_size == 0) {
        if (frac >= 5) value++;
        return ring_string(unit ? asprintf_or_fail("%llu%c", value, letter) : asprintf_or_fail("%llu", value));
    }
    if (!unit) return ring_string(asprintf_or_fail("%llu", value));
    return ring_string(asprintf_or_fail("%llu.%u%c", value, frac, letter));
}
