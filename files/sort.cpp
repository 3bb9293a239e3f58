// sort: sort, merge or check lines of text files, with keys made of field
// and character positions and per-key ordering flags (C locale ordering).
#include <algorithm>
#include <memory>
#include <queue>

#include "core/omnibin.h"

namespace {

constexpr char SORT_OPTS[] = "nghMVucszbrdfimS:T:o:k:*t:";

enum : uint32_t {
    OPT_N = opt_bit(SORT_OPTS, 'n'),
    OPT_G = opt_bit(SORT_OPTS, 'g'),
    OPT_H = opt_bit(SORT_OPTS, 'h'),
    OPT_MONTH = opt_bit(SORT_OPTS, 'M'),
    OPT_V = opt_bit(SORT_OPTS, 'V'),
    OPT_U = opt_bit(SORT_OPTS, 'u'),
    OPT_C = opt_bit(SORT_OPTS, 'c'),
    OPT_S = opt_bit(SORT_OPTS, 's'),
    OPT_Z = opt_bit(SORT_OPTS, 'z'),
    OPT_B = opt_bit(SORT_OPTS, 'b'),
    OPT_R = opt_bit(SORT_OPTS, 'r'),
    OPT_D = opt_bit(SORT_OPTS, 'd'),
    OPT_F = opt_bit(SORT_OPTS, 'f'),
    OPT_I = opt_bit(SORT_OPTS, 'i'),
    OPT_MERGE = opt_bit(SORT_OPTS, 'm'),
};

// Ordering flags of one key.
enum : unsigned {
    KF_BLANK_START = 1, KF_BLANK_END = 2, KF_NUMERIC = 4, KF_VERSION = 8,
    KF_FOLD = 16, KF_DICT = 32, KF_PRINT_ONLY = 64, KF_REVERSE = 128,
};

struct Key {
    unsigned start_field = 1, start_char = 1;  // 1-based
    unsigned end_field = 0, end_char = 0;      // end_field 0: end of line; end_char 0: end of field
    unsigned flags = 0;
};

// 32 bytes, so the merge passes move little memory; lines and key
// offsets are limited to 4 GiB.
struct Line {
    const char* p;
    uint32_t len;
    uint32_t kb, ke;  // span of the first key (offsets), found once per line
    uint32_t head;    // the line's first 4 bytes, big-endian, zero-padded
    uint64_t prefix;  // the first key's first 8 bytes, the same way (see SortState)
};

// Byte order of two first keys: most comparisons end at the prefixes
// without touching the lines' memory.
[[gnu::always_inline]] inline int compare_first_key_bytes(const Line& x, const Line& y) {
    if (x.prefix != y.prefix) return x.prefix < y.prefix ? -1 : 1;
    size_t lx = x.ke - x.kb, ly = y.ke - y.kb;
    if (lx <= 8 || ly <= 8) {
        if (lx == ly) return 0;
        if (lx < 8 || ly < 8) return lx < ly ? -1 : 1;  // equal prefixes: the shorter one ends first
    }
    int r = memcmp(x.p + x.kb + 8, y.p + y.kb + 8, std::min(lx, ly) - 8);
    if (r || lx == ly) return r;
    return lx < ly ? -1 : 1;
}

struct SortState {
    std::vector<Key> keys;
    int tab = -1;          // field separator, -1 for blank-separated fields
    bool last_resort = true;
    bool global_reverse = false;
    bool plain = false;    // whole lines, byte order, nothing else
    bool line_prefix = false;     // Line::prefix holds the line's first bytes, not the key's
    bool numeric_prefix = false;  // Line::prefix orders the first key's number
    bool translated_prefix = false;  // Line::prefix holds the first key's bytes as -f, -d, -i see them
    char eol = '\n';
};

StateRecord<SortState> st;

// The small helpers of the comparison loops are always inlined: they run
// for every byte of every comparison.
[[gnu::always_inline]] inline bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Skips n fields from p: with a separator, past n separators; otherwise
// past n runs of blanks followed by non-blanks.
const char* skip_fields(const char* p, const char* end, unsigned n, bool past_last_tab) {
    if (st->tab >= 0) {
        while (p < end && n--) {
            while (p < end && *p != st->tab) p++;
            if (p < end && (n || past_last_tab)) p++;
        }
    } else {
        while (p < end && n--) {
            while (p < end && is_blank(static_cast<unsigned char>(*p))) p++;
            while (p < end && !is_blank(static_cast<unsigned char>(*p))) p++;
        }
    }
    return p;
}

[[gnu::always_inline]] inline const char* skip_blanks(const char* p, const char* end) {
    while (p < end && is_blank(static_cast<unsigned char>(*p))) p++;
    return p;
}

void key_span(const Key& k, const Line& l, const char** b, const char** e) {
    const char* end = l.p + l.len;
    const char* p = skip_fields(l.p, end, k.start_field - 1, true);
    if (k.flags & KF_BLANK_START) p = skip_blanks(p, end);
    p = static_cast<size_t>(end - p) > k.start_char - 1 ? p + (k.start_char - 1) : end;
    const char* q = end;
    if (k.end_field) {
        if (k.end_char == 0) {
            q = skip_fields(l.p, end, k.end_field, false);
        } else {
            q = skip_fields(l.p, end, k.end_field - 1, true);
            if (k.flags & KF_BLANK_END) q = skip_blanks(q, end);
            q = static_cast<size_t>(end - q) > k.end_char ? q + k.end_char : end;
        }
    }
    *b = p;
    *e = q < p ? p : q;
}

[[gnu::always_inline]] inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leading number of a text: blanks, an optional minus, digits and an
// optional fraction; text without a number counts as zero.
struct Number {
    bool neg;
    const char *ip, *ie, *fp, *fe;  // integer digits without leading zeros; fraction digits
};

[[gnu::always_inline]] inline Number scan_number(const char* p, const char* e) {
    Number n;
    n.neg = false;
    p = skip_blanks(p, e);
    if (p < e && *p == '-' && p + 1 < e && (is_digit(p[1]) || (p[1] == '.' && p + 2 < e && is_digit(p[2])))) {
        n.neg = true;
        p++;
    }
    while (p < e && *p == '0') p++;
    n.ip = p;
    while (p < e && is_digit(*p)) p++;
    n.ie = p;
    n.fp = n.fe = p;
    if (p < e && *p == '.') {
        n.fp = ++p;
        while (p < e && is_digit(*p)) p++;
        n.fe = p;
        while (n.fe > n.fp && n.fe[-1] == '0') n.fe--;  // trailing zeros do not count
    }
    if (n.ip == n.ie && n.fp == n.fe) n.neg = false;  // -0 is 0
    return n;
}

// Compares the leading numbers of two texts digit by digit, without
// converting them, so any length works.
int compare_numbers(const char* a, const char* ae, const char* b, const char* be) {
    Number x = scan_number(a, ae), y = scan_number(b, be);
    if (x.neg != y.neg) return x.neg ? -1 : 1;
    int r = 0;
    size_t lx = static_cast<size_t>(x.ie - x.ip), ly = static_cast<size_t>(y.ie - y.ip);
    if (lx != ly) {
        r = lx < ly ? -1 : 1;
    } else if ((r = memcmp(x.ip, y.ip, lx)) == 0) {
        size_t fx = static_cast<size_t>(x.fe - x.fp), fy = static_cast<size_t>(y.fe - y.fp);
        r = memcmp(x.fp, y.fp, std::min(fx, fy));
        if (!r && fx != fy) r = fx < fy ? -1 : 1;
    }
    return x.neg ? -r : r;
}

// A 64-bit value whose order agrees with compare_numbers wherever two
// values differ: the class (negative, zero, positive), the decimal
// exponent and the first 11 significant digits. Equal values need the
// full comparison.
constexpr uint64_t ZERO_PREFIX = 1ull << 62;

uint64_t number_prefix(const char* b, const char* e) {
    Number n = scan_number(b, e);
    const char *frac = n.fp, *fe = n.fe;
    long exp = n.ie - n.ip;
    if (exp == 0) {
        // Below one: the leading zeros of the fraction lower the exponent.
        while (frac < fe && *frac == '0') frac++;
        if (frac == fe) return ZERO_PREFIX;
        exp = -(frac - n.fp);
    }
    uint64_t digits = 0;
    if (exp > 32767) {
        exp = 32767;
        digits = (1ull << 44) - 1;  // above any real digits: equal prefixes decide nothing
    } else if (exp < -32767) {
        exp = -32767;  // digits stay 0: below any real digits
    } else {
        int k = 0;
        for (const char* p = n.ip; p < n.ie && k < 11; p++, k++) digits = digits << 4 | static_cast<unsigned>(*p - '0');
        for (const char* p = frac; p < fe && k < 11; p++, k++)
            digits = digits << 4 | static_cast<unsigned>(*p - '0');
        digits <<= 4 * (11 - k);
    }
    uint64_t magnitude = static_cast<uint64_t>(exp + 32768) << 44 | digits;
    if (n.neg) return ~magnitude & ((1ull << 62) - 1);
    return 2ull << 62 | magnitude;
}

int compare_versions(const char* a, const char* ae, const char* b, const char* be) {
    std::string x(a, static_cast<size_t>(ae - a)), y(b, static_cast<size_t>(be - b));
    return strverscmp(x.c_str(), y.c_str());
}

[[gnu::always_inline]] inline int compare_bytes(const char* a, size_t la, const char* b, size_t lb) {
    int r = memcmp(a, b, std::min(la, lb));
    if (r || la == lb) return r;
    return la < lb ? -1 : 1;
}

// Byte tables of the translated comparison: upper case, and the bytes
// that -d and -i leave out.
struct ByteTables {
    unsigned char upper[256];
    bool not_dict[256], not_print[256];
    constexpr ByteTables() : upper(), not_dict(), not_print() {
        for (int c = 0; c < 256; c++) {
            upper[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            not_dict[c] = !(alnum || c == ' ' || c == '\t');
            not_print[c] = !(c >= 32 && c < 127);
        }
    }
};
constexpr ByteTables tables;

// Byte comparison that skips ignored bytes and folds case as the flags say.
int compare_translated(const char* a, const char* ae, const char* b, const char* be, unsigned flags) {
    const bool dict = flags & KF_DICT, print_only = flags & KF_PRINT_ONLY, fold = flags & KF_FOLD;
    auto ignored = [=](unsigned char c) { return (dict && tables.not_dict[c]) || (print_only && tables.not_print[c]); };
    for (;;) {
        if (dict || print_only) {
            while (a < ae && ignored(static_cast<unsigned char>(*a))) a++;
            while (b < be && ignored(static_cast<unsigned char>(*b))) b++;
        }
        if (a == ae || b == be) return (a == ae ? 0 : 1) - (b == be ? 0 : 1);
        int x = static_cast<unsigned char>(*a++), y = static_cast<unsigned char>(*b++);
        if (fold) {
            x = tables.upper[x];
            y = tables.upper[y];
        }
        if (x != y) return x - y;
    }
}

int compare_keys(const Line& x, const Line& y) {
    for (const Key& k : st->keys) {
        const char *a, *ae, *b, *be;
        if (&k == &st->keys[0]) {
            if (!(k.flags & (KF_NUMERIC | KF_VERSION | KF_FOLD | KF_DICT | KF_PRINT_ONLY))) {
                int r = compare_first_key_bytes(x, y);
                if (r) return (k.flags & KF_REVERSE) ? -r : r;
                continue;
            }
            a = x.p + x.kb, ae = x.p + x.ke, b = y.p + y.kb, be = y.p + y.ke;
        } else {
            key_span(k, x, &a, &ae);
            key_span(k, y, &b, &be);
        }
        int r;
        if ((k.flags & KF_NUMERIC) && &k == &st->keys[0] && st->numeric_prefix && x.prefix != y.prefix)
            r = x.prefix < y.prefix ? -1 : 1;
        else if ((k.flags & KF_NUMERIC) && &k == &st->keys[0] && st->numeric_prefix && x.prefix == ZERO_PREFIX)
            r = 0;  // both exactly zero (or no number at all)
        else if (k.flags & KF_NUMERIC)
            r = compare_numbers(a, ae, b, be);
        else if (k.flags & KF_VERSION)
            r = compare_versions(a, ae, b, be);
        else if (&k == &st->keys[0] && st->translated_prefix && x.prefix != y.prefix)
            r = x.prefix < y.prefix ? -1 : 1;
        else if (k.flags & (KF_FOLD | KF_DICT | KF_PRINT_ONLY))
            r = compare_translated(a, ae, b, be, k.flags);
        else
            r = compare_bytes(a, static_cast<size_t>(ae - a), b, static_cast<size_t>(be - b));
        if (r) return (k.flags & KF_REVERSE) ? -r : r;
    }
    return 0;
}

// The full order: the keys, then (unless -s or -u) the whole lines.
int compare_lines(const Line& x, const Line& y) {
    if (st->plain) {
        int r = compare_first_key_bytes(x, y);
        return st->global_reverse ? -r : r;
    }
    int r = compare_keys(x, y);
    if (r || !st->last_resort) return r;
    if (st->line_prefix && x.prefix != y.prefix)
        r = x.prefix < y.prefix ? -1 : 1;
    else if (x.head != y.head)
        r = x.head < y.head ? -1 : 1;
    else
        r = compare_bytes(x.p, x.len, y.p, y.len);
    return st->global_reverse ? -r : r;
}

// Turns the letters after a key position into flags; false for a letter
// that is no ordering option.
bool key_letters(const char*& s, unsigned* flags, bool at_end) {
    for (;; s++) {
        switch (*s) {
        case 'b': *flags |= at_end ? KF_BLANK_END : KF_BLANK_START; break;
        case 'n': *flags |= KF_NUMERIC; break;
        case 'V': *flags |= KF_VERSION; break;
        case 'f': *flags |= KF_FOLD; break;
        case 'd': *flags |= KF_DICT; break;
        case 'i': *flags |= KF_PRINT_ONLY; break;
        case 'r': *flags |= KF_REVERSE; break;
        case 'g':
        case 'h':
        case 'M': fail_msg("unknown sort type");
        default: return true;
        }
    }
}

unsigned key_number(const char*& s, const char* text) {
    if (!is_digit(*s)) fail_msg("invalid key '%s'", text);
    char* end;
    unsigned long v = strtoul(s, &end, 10);
    if (v > 0xffffff) fail_msg("invalid key '%s'", text);
    s = end;
    return static_cast<unsigned>(v);
}

// POS1[,POS2], each F[.C][letters].
Key parse_key(const char* text, unsigned global_flags) {
    Key k;
    const char* s = text;
    k.start_field = key_number(s, text);
    if (*s == '.') {
        s++;
        k.start_char = key_number(s, text);
    }
    if (k.start_field == 0 || k.start_char == 0) fail_msg("invalid key '%s'", text);
    key_letters(s, &k.flags, false);
    if (*s == ',') {
        s++;
        k.end_field = key_number(s, text);
        if (k.end_field == 0) fail_msg("invalid key '%s'", text);
        if (*s == '.') {
            s++;
            k.end_char = key_number(s, text);
        }
        key_letters(s, &k.flags, true);
    }
    if (*s) fail_msg("invalid key '%s'", text);
    // A key without ordering letters of its own takes the global ones.
    if (!k.flags) k.flags = global_flags;
    // With both -d and -i, -d decides (as in other sorts): blanks stay.
    if (k.flags & KF_DICT) k.flags &= ~KF_PRINT_ONLY;
    return k;
}

// ---- input ----

struct Input {
    const char* name;
    std::unique_ptr<char[]> data;
    std::vector<Line> lines;
};

void read_input(Input* in) {
    int fd = 0;
    if (strcmp(in->name, "-") != 0) {
        fd = open(in->name, O_RDONLY);
        if (fd < 0) fail_errno_str(in->name);
    }
    UniqueFd guard(fd ? fd : -1);
    size_t cap = 64 * 1024, n = 0;
    struct stat sb;
    if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size > 0) cap = static_cast<size_t>(sb.st_size) + 1;
    std::unique_ptr<char[]> buf(new char[cap]);
    for (;;) {
        if (n == cap) {
            std::unique_ptr<char[]> bigger(new char[cap * 2]);
            memcpy(bigger.get(), buf.get(), n);
            buf.swap(bigger);
            cap *= 2;
        }
        ssize_t r = read_retry(fd, buf.get() + n, cap - n);
        if (r == 0) break;
        if (r < 0) fail_errno_str(in->name);
        n += static_cast<size_t>(r);
    }
    const char* p = buf.get();
    const char* end = p + n;
    while (p < end) {
        const char* e = static_cast<const char*>(memchr(p, st->eol, static_cast<size_t>(end - p)));
        if (!e) e = end;
        if (static_cast<size_t>(e - p) > UINT32_MAX) fail_msg("%s: line too long", in->name);
        Line l{p, static_cast<uint32_t>(e - p), 0, 0, 0, 0};
        for (size_t i = 0; i < 4; i++) l.head = l.head << 8 | (i < l.len ? static_cast<unsigned char>(p[i]) : 0u);
        const char *kb, *ke;
        key_span(st->keys[0], l, &kb, &ke);
        if (st->keys[0].flags & KF_NUMERIC) kb = skip_blanks(kb, ke);  // numbers skip them anyway
        l.kb = static_cast<uint32_t>(kb - p);
        l.ke = static_cast<uint32_t>(ke - p);
        if (st->numeric_prefix) {
            l.prefix = number_prefix(kb, ke);
        } else {
            const char* pp = st->line_prefix ? p : kb;
            size_t plen = st->line_prefix ? l.len : l.ke - l.kb;
            unsigned flags = st->keys[0].flags;
            bool skip_dict = st->translated_prefix && (flags & KF_DICT);
            bool skip_print = st->translated_prefix && (flags & KF_PRINT_ONLY);
            bool fold = st->translated_prefix && (flags & KF_FOLD);
            size_t taken = 0;
            for (size_t i = 0; i < plen && taken < 8; i++) {
                unsigned char c = static_cast<unsigned char>(pp[i]);
                if ((skip_dict && tables.not_dict[c]) || (skip_print && tables.not_print[c])) continue;
                l.prefix = l.prefix << 8 | (fold ? tables.upper[c] : c);
                taken++;
            }
            if (taken) l.prefix <<= 8 * (8 - taken);
        }
        in->lines.push_back(l);
        p = e + 1;
    }
    in->data = std::move(buf);
}

// ---- output ----

struct Output {
    int fd = 1;
    char buf[64 * 1024];
    size_t used = 0;
    void flush() {
        write_or_fail(fd, buf, used);
        used = 0;
    }
    void put(const char* p, size_t n) {
        if (n >= sizeof buf - used) {
            flush();
            if (n >= sizeof buf) {
                write_or_fail(fd, p, n);
                return;
            }
        }
        memcpy(buf + used, p, n);
        used += n;
    }
    void line(const Line& l) {
        put(l.p, l.len);
        put(&st->eol, 1);
    }
};

// Output onto a regular file goes to a new file beside it that replaces it
// only when everything was written, so "-o" naming an input, or a failing
// write, never leaves a truncated file behind.
struct OutputFile {
    std::string target, temp;
    int open(const char* name) {
        struct stat sb;
        bool exists = stat(name, &sb) == 0;
        if (!exists || S_ISREG(sb.st_mode)) {
            char* real = exists ? realpath(name, nullptr) : nullptr;
            target = real ? real : name;
            free(real);
            size_t slash = target.rfind('/');
            temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".sort.XXXXXX";
            int fd = mkstemp(temp.data());
            if (fd >= 0) {
                if (exists) {
                    fchmod(fd, sb.st_mode & 07777);
                    if (fchown(fd, sb.st_uid, sb.st_gid) != 0) fchmod(fd, sb.st_mode & 0777);
                } else {
                    mode_t mask = umask(0);
                    umask(mask);
                    fchmod(fd, 0666 & ~mask);
                }
                return fd;
            }
            temp.clear();
        }
        return open_or_fail(name, O_WRONLY | O_CREAT | O_TRUNC);
    }
    void finish(int fd) {
        if (close(fd) != 0) {
            int e = errno;
            if (!temp.empty()) unlink(temp.c_str());
            errno = e;
            fail_errno_str("write error");
        }
        if (!temp.empty() && rename(temp.c_str(), target.c_str()) != 0) {
            int e = errno;
            unlink(temp.c_str());
            errno = e;
            fail_errno("can't move '%s' to '%s'", temp.c_str(), target.c_str());
        }
        temp.clear();
    }
};

OutputFile* pending_output;

void remove_pending_output() {
    if (pending_output && !pending_output->temp.empty()) unlink(pending_output->temp.c_str());
}

// ---- modes ----

int check_order(Input& in, bool unique) {
    read_input(&in);
    for (size_t i = 1; i < in.lines.size(); i++) {
        int r = compare_lines(in.lines[i - 1], in.lines[i]);
        if (r > 0 || (unique && r == 0)) {
            const Line& l = in.lines[i];
            warn_msg("%s:%zu: disorder: %.*s", in.name, i + 1, static_cast<int>(l.len), l.p);
            return 1;
        }
    }
    return 0;
}

void merge_inputs(std::vector<Input>& ins, Output& out, bool unique) {
    struct Head {
        size_t input, pos;
    };
    auto later = [&ins](const Head& a, const Head& b) {
        int r = compare_lines(ins[a.input].lines[a.pos], ins[b.input].lines[b.pos]);
        return r ? r > 0 : a.input > b.input;
    };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    for (size_t i = 0; i < ins.size(); i++)
        if (!ins[i].lines.empty()) heads.push(Head{i, 0});
    const Line* last = nullptr;
    while (!heads.empty()) {
        Head h = heads.top();
        heads.pop();
        const Line& l = ins[h.input].lines[h.pos];
        if (!unique || !last || compare_lines(*last, l) != 0) out.line(l);
        last = &l;
        if (h.pos + 1 < ins[h.input].lines.size()) heads.push(Head{h.input, h.pos + 1});
    }
}

}  // namespace

int sort_main(int, char** argv) {
    fatal_exit_code = 2;
    st.reset();
    pending_output = nullptr;
    const char *size_arg = nullptr, *tmp_arg = nullptr, *out_name = nullptr, *tab_arg = nullptr;
    ListNode* key_args = nullptr;
    uint32_t opts = opt_parse(argv, SORT_OPTS, &size_arg, &tmp_arg, &out_name, &key_args, &tab_arg);
    argv += optind;
    if (opts & (OPT_G | OPT_H | OPT_MONTH)) fail_msg("unknown sort type");
    if (opts & OPT_Z) st->eol = '\0';
    if (tab_arg) {
        if (!tab_arg[0]) fail_msg("empty tab");
        if (tab_arg[1]) fail_msg("multi-character tab '%s'", tab_arg);
        st->tab = static_cast<unsigned char>(tab_arg[0]);
    }
    unsigned global = 0;
    if (opts & OPT_N) global |= KF_NUMERIC;
    if (opts & OPT_V) global |= KF_VERSION;
    if (opts & OPT_B) global |= KF_BLANK_START | KF_BLANK_END;
    if (opts & OPT_D) global |= KF_DICT;
    if (opts & OPT_F) global |= KF_FOLD;
    if ((opts & OPT_I) && !(opts & OPT_D)) global |= KF_PRINT_ONLY;
    if (opts & OPT_R) global |= KF_REVERSE;
    st->global_reverse = opts & OPT_R;
    st->last_resort = !(opts & (OPT_S | OPT_U));
    for (ListNode* k = key_args; k; k = k->next) st->keys.push_back(parse_key(k->str, global));
    while (key_args) list_pop(&key_args);
    if (st->keys.empty()) {
        Key whole;
        whole.flags = global;
        st->keys.push_back(whole);
        st->plain = (global & ~KF_REVERSE) == 0;
    }
    // Keys compared other than bytewise leave the prefix to the last resort.
    st->numeric_prefix = st->keys[0].flags & KF_NUMERIC;
    unsigned first = st->keys[0].flags;
    st->translated_prefix = !st->numeric_prefix && !(first & KF_VERSION) && (first & (KF_FOLD | KF_DICT | KF_PRINT_ONLY));
    st->line_prefix = !st->numeric_prefix && (first & KF_VERSION);

    static char dash[] = "-";
    static char* stdin_only[] = {dash, nullptr};
    if (!*argv) argv = stdin_only;
    std::vector<Input> ins;
    for (; *argv; argv++) ins.push_back(Input{*argv, nullptr, {}});

    if (opts & OPT_C) {
        if (ins.size() > 1) fail_msg("extra operand '%s' not allowed with -c", ins[1].name);
        return check_order(ins[0], opts & OPT_U);
    }

    for (Input& in : ins) read_input(&in);
    static Output out;
    out.used = 0;
    out.fd = 1;
    OutputFile file;
    if (out_name && strcmp(out_name, "-") != 0) {
        pending_output = &file;
        exit_hook = remove_pending_output;
        out.fd = file.open(out_name);
    }
    bool unique = opts & OPT_U;
    if (opts & OPT_MERGE) {
        merge_inputs(ins, out, unique);
    } else {
        std::vector<Line> all;
        size_t total = 0;
        for (const Input& in : ins) total += in.lines.size();
        all.reserve(total);
        for (Input& in : ins) {
            all.insert(all.end(), in.lines.begin(), in.lines.end());
            std::vector<Line>().swap(in.lines);
        }
        std::stable_sort(all.begin(), all.end(), [](const Line& a, const Line& b) { return compare_lines(a, b) < 0; });
        const Line* last = nullptr;
        for (const Line& l : all) {
            if (unique && last && compare_keys(*last, l) == 0) continue;
            out.line(l);
            last = &l;
        }
    }
    out.flush();
    if (out.fd != 1) {
        file.finish(out.fd);
        pending_output = nullptr;
    }
    return 0;
}
