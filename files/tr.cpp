// tr: translate, squeeze or delete bytes of standard input. Sets take
// backslash escapes, ranges, the POSIX classes [:name:], [=c=] and, in
// STRING2, the repeats [c*n] and [c*].
#include <cctype>

#include "core/omnibin.h"

namespace {

// Expands the set arguments into byte strings, turns them into two 256-entry tables and runs the
// input through those in place, block by block. One table gives the translation of a byte, the
// other says whether it is dropped or may be squeezed. The tables must be complete before reading
// starts; after that the options only choose between three loops: translate, delete, or squeeze
// with optional deletion.
constexpr char TR_OPTS[] = "^Ccds\0-1:?2";

enum : unsigned {
    OPT_CC = opt_bit(TR_OPTS, 'C'),
    OPT_C = opt_bit(TR_OPTS, 'c'),
    OPT_D = opt_bit(TR_OPTS, 'd'),
    OPT_S = opt_bit(TR_OPTS, 's'),
};

struct Set {
    std::string bytes;
    long fill_at = -1;  // where a [c*] repeat goes, -1 when there is none
    unsigned char fill = 0;
};

// One byte of a set text, decoding a backslash escape.
unsigned char next_byte(const char*& s) {
    // A backslash that ends the text stands for itself.
    if (*s == '\\' && s[1]) {
        size_t used;
        unsigned char c = decode_escape(s + 1, &used);
        s += 1 + used;
        return c;
    }
    return static_cast<unsigned char>(*s++);
}

// Tries a bracket form at s; true when one was taken.
bool bracket_form(const char*& s, Set* set, bool second) {
    if (s[1] == ':') {
        const char* close = strstr(s + 2, ":]");
        if (!close) return false;
        std::string_view name(s + 2, static_cast<size_t>(close - s - 2));
        if (CharClassTest test = char_class_test(name)) {
            for (int c = 0; c < 256; c++)
                if (test(c)) set->bytes += static_cast<char>(c);
            s = close + 2;
            return true;
        }
        fail_msg("invalid character class '%.*s'", static_cast<int>(name.size()), name.data());
    }
    if (s[1] == '=' && s[2] && s[3] == '=' && s[4] == ']') {
        set->bytes += s[2];
        s += 5;
        return true;
    }
    if (!second || !s[1]) return false;
    // Works on a copy of s, so a form that turns out not to be a repeat leaves s on the '[', which
    // expand_set then takes as an ordinary byte.
    const char* p = s + 1;
    unsigned char c = next_byte(p);
    if (*p != '*') return false;
    p++;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') p++;
    if (*p != ']') return false;
    if (p == digits) {
        if (set->fill_at >= 0) fail_msg("only one [c*] repeat construct may appear in string2");
        set->fill_at = static_cast<long>(set->bytes.size());
        set->fill = c;
    } else {
        // A count with a leading zero is octal, as POSIX has it.
        unsigned long n = strtoul(digits, nullptr, *digits == '0' ? 8 : 10);
        // A count of zero, as in [x*0], means the same as no count.
        if (n == 0) {
            if (set->fill_at >= 0) fail_msg("only one [c*] repeat construct may appear in string2");
            set->fill_at = static_cast<long>(set->bytes.size());
            set->fill = c;
        } else {
            set->bytes.append(n, static_cast<char>(c));
        }
    }
    s = p + 1;
    return true;
}

Set expand_set(const char* s, bool second) {
    Set set;
    while (*s) {
        if (*s == '[' && bracket_form(s, &set, second)) continue;
        unsigned char first = next_byte(s);
        // A '-' at the very end is no range: "a-c" gives abc, but "a-" gives a and '-'.
        if (*s == '-' && s[1]) {
            s++;
            unsigned char last = next_byte(s);
            if (last < first) fail_msg("range-endpoints of '%c-%c' are in reverse collating sequence order", first, last);
            // The counter is wider than a byte, so a range that ends at 255 still terminates.
            for (unsigned c = first; c <= last; c++) set.bytes += static_cast<char>(c);
            continue;
        }
        set.bytes += static_cast<char>(first);
    }
    return set;
}

}  // namespace

int tr_main(int, char** argv) {
    unsigned opts = opt_parse(argv, TR_OPTS);
    argv += optind;
    bool member1[256] = {}, member2[256] = {};
    unsigned char map[256];
    for (int i = 0; i < 256; i++) map[i] = static_cast<unsigned char>(i);

    Set s1 = expand_set(argv[0], false);
    // The complement is rebuilt in ascending byte order without duplicates. The order matters,
    // because translation pairs the two sets by position, and member1 must be filled from the
    // result.
    if (opts & (OPT_C | OPT_CC)) {
        bool in[256] = {};
        for (unsigned char c : s1.bytes) in[c] = true;
        s1.bytes.clear();
        for (int c = 0; c < 256; c++)
            if (!in[c]) s1.bytes += static_cast<char>(c);
    }
    for (unsigned char c : s1.bytes) member1[c] = true;
    if (argv[1]) {
        if (!argv[1][0]) fail_msg("STRING2 cannot be empty");
        Set s2 = expand_set(argv[1], true);
        // The fill goes in before the check for an empty set, since [x*] alone adds no bytes until
        // now. For abcd and "x[-*]y", want is 4 - 2 = 2 and the set becomes x--y.
        if (s2.fill_at >= 0) {
            size_t want = s1.bytes.size() > s2.bytes.size() ? s1.bytes.size() - s2.bytes.size() : 0;
            s2.bytes.insert(static_cast<size_t>(s2.fill_at), want, static_cast<char>(s2.fill));
        }
        if (s2.bytes.empty()) fail_msg("STRING2 cannot be empty");
        for (unsigned char c : s2.bytes) member2[c] = true;
        // A short STRING2 is extended by its last byte: abc to xy maps a to x and both b and c to
        // y. If a byte occurs twice in STRING1, its later position wins.
        for (size_t i = 0; i < s1.bytes.size(); i++)
            map[static_cast<unsigned char>(s1.bytes[i])] =
                static_cast<unsigned char>(s2.bytes[i < s2.bytes.size() ? i : s2.bytes.size() - 1]);
    }

    bool del = opts & OPT_D, squeeze = opts & OPT_S;
    // Per byte: 1 = drop, 2 = may be squeezed.
    unsigned char action[256];
    // Squeezing is decided by the input byte for STRING1 and by the translated byte for STRING2,
    // so an untranslated byte that is in STRING2 is squeezed as well.
    for (int c = 0; c < 256; c++)
        action[c] = static_cast<unsigned char>((del && member1[c] ? 1 : 0) |
                                               (squeeze && (member1[c] || member2[map[c]]) ? 2 : 0));
    static unsigned char buf[64 * 1024];
    // Equal to no byte, so the first one is kept. It lives outside the loop so that a run crossing
    // two reads is still squeezed.
    int last = -1;
    for (;;) {
        ssize_t r = read_retry(0, buf, sizeof buf);
        if (r == 0) break;
        if (r < 0) fail_errno_str("read error");
        size_t n = static_cast<size_t>(r), out = 0;
        if (!del && !squeeze) {
            // Eight at a time: the lookups are independent of each other.
            size_t i = 0;
            for (; i + 8 <= n; i += 8) {
                unsigned char* p = buf + i;
                unsigned char a = map[p[0]], b = map[p[1]], c = map[p[2]], d = map[p[3]];
                unsigned char e = map[p[4]], f = map[p[5]], g = map[p[6]], h = map[p[7]];
                p[0] = a, p[1] = b, p[2] = c, p[3] = d, p[4] = e, p[5] = f, p[6] = g, p[7] = h;
            }
            for (; i < n; i++) buf[i] = map[buf[i]];
            out = n;
        } else if (!squeeze) {
            // Store every byte, advance only past the kept ones.
            for (size_t i = 0; i < n; i++) {
                unsigned char c = buf[i];
                // out never passes i, so this store cannot overwrite input that is still to be
                // read.
                buf[out] = c;
                out += !(action[c] & 1);
            }
        } else {
            for (size_t i = 0; i < n; i++) {
                unsigned char c = buf[i], a = action[c];
                if (a & 1) continue;
                unsigned char m = map[c];
                // Compares translated bytes: with -s, ab and x, the input abba becomes a single x.
                if ((a & 2) && m == last) continue;
                last = m;
                buf[out++] = m;
            }
        }
        write_or_fail(1, buf, out);
    }
    return 0;
}
