// wc: count newlines, words, bytes and the longest line's display width.
#include "core/omnibin.h"

namespace {

// Counter order is also the output order.
enum { CNT_LINES, CNT_WORDS, CNT_CHARS, CNT_BYTES, CNT_LONGEST, CNT_N };
constexpr char WC_OPTS[] = "lwmcL";
// The option that asks for each counter.
constexpr unsigned option_of_counter[CNT_N] = {opt_bit(WC_OPTS, 'l'), opt_bit(WC_OPTS, 'w'), opt_bit(WC_OPTS, 'm'),
                                               opt_bit(WC_OPTS, 'c'), opt_bit(WC_OPTS, 'L')};

// Byte classes for the counting loop.
enum : unsigned char { CLS_OTHER, CLS_PRINT, CLS_BLANK, CLS_NEWLINE, CLS_EOL, CLS_TAB, CLS_VTAB, CLS_UTF8_CONT };

struct ClassTable {
    unsigned char c[256];
    constexpr ClassTable() : c() {
        for (int i = 0; i < 256; i++) {
            unsigned char k = CLS_OTHER;
            if (i >= 0x21 && i <= 0x7e) k = CLS_PRINT;
            else if (i >= 0x80) k = (i & 0xc0) == 0x80 ? CLS_UTF8_CONT : CLS_PRINT;
            c[i] = k;
        }
        c[static_cast<int>(' ')] = CLS_BLANK;
        c[static_cast<int>('\n')] = CLS_NEWLINE;
        c[static_cast<int>('\r')] = CLS_EOL;
        c[static_cast<int>('\f')] = CLS_EOL;
        c[static_cast<int>('\t')] = CLS_TAB;
        c[static_cast<int>('\v')] = CLS_VTAB;
    }
};
constexpr ClassTable classes;

struct Counts {
    uint64_t v[CNT_N] = {};
};

// Counts one descriptor; false on a read error (after the warning).
bool count_fd(int fd, const char* name, Counts* out) {
    BlockReader in(fd);
    uint64_t lines = 0, words = 0, bytes = 0, longest = 0, col = 0;
    bool in_word = false;
    bool ok = true;
    for (;;) {
        ssize_t r = in.next();
        const unsigned char* buf = in.data();
        if (r == 0) break;
        if (r < 0) {
            warn_errno_str(name);
            ok = false;
            break;
        }
        bytes += static_cast<uint64_t>(r);
        for (const unsigned char *p = buf, *end = buf + r; p < end; p++) {
            switch (classes.c[*p]) {
            case CLS_PRINT:
                // Bytes from 0x80 are UTF-8 lead bytes (continuations fall below).
                in_word = true;
                col++;
                break;
            case CLS_UTF8_CONT:
                in_word = true;
                break;
            case CLS_BLANK:
                words += in_word;
                in_word = false;
                col++;
                break;
            case CLS_TAB:
                words += in_word;
                in_word = false;
                col = (col | 7) + 1;
                break;
            case CLS_NEWLINE:
                lines++;
                [[fallthrough]];
            case CLS_EOL:
                words += in_word;
                in_word = false;
                if (col > longest) longest = col;
                col = 0;
                break;
            case CLS_VTAB:
                words += in_word;
                in_word = false;
                break;
            default:
                break;
            }
        }
    }
    words += in_word;
    if (col > longest) longest = col;
    out->v[CNT_LINES] = lines;
    out->v[CNT_WORDS] = words;
    out->v[CNT_CHARS] = bytes;
    out->v[CNT_BYTES] = bytes;
    out->v[CNT_LONGEST] = longest;
    return ok;
}

// Newlines and bytes only: eight bytes at a time. A byte b is a newline
// exactly when b ^ '\n' is zero, and ((x & 0x7f) + 0x7f) | x has its top
// bit clear only for a zero byte x (no carries cross byte borders).
bool count_newlines(int fd, const char* name, Counts* out) {
    BlockReader in(fd);
    constexpr uint64_t ones7 = 0x7f7f7f7f7f7f7f7full, tops = 0x8080808080808080ull, nls = 0x0a0a0a0a0a0a0a0aull;
    uint64_t lines = 0, bytes = 0;
    for (;;) {
        ssize_t r = in.next();
        const unsigned char* buf = in.data();
        if (r == 0) break;
        if (r < 0) {
            warn_errno_str(name);
            return false;
        }
        size_t n = static_cast<size_t>(r), i = 0;
        bytes += n;
        while (i + 8 <= n) {
            // Per-byte counters in one word, summed before any can pass 255.
            uint64_t acc = 0;
            for (int k = 0; k < 255 && i + 8 <= n; k++, i += 8) {
                uint64_t w;
                memcpy(&w, buf + i, 8);
                uint64_t x = w ^ nls;
                uint64_t nonzero = ((x & ones7) + ones7) | x;
                acc += (~nonzero & tops) >> 7;
            }
            // Pairs of byte counters into 16-bit lanes, then the lanes summed.
            uint64_t pairs = (acc & 0x00ff00ff00ff00ffull) + ((acc >> 8) & 0x00ff00ff00ff00ffull);
            lines += (pairs * 0x0001000100010001ull) >> 48;
        }
        for (; i < n; i++) lines += buf[i] == '\n';
    }
    out->v[CNT_LINES] = lines;
    out->v[CNT_CHARS] = bytes;
    out->v[CNT_BYTES] = bytes;
    return true;
}

void print_counts(const Counts& c, unsigned opts, bool plain, const char* name) {
    const char* sep = "";
    for (int i = 0; i < CNT_N; i++) {
        if (!(opts & option_of_counter[i])) continue;
        printf(plain ? "%s%llu" : "%s%9llu", sep, static_cast<unsigned long long>(c.v[i]));
        sep = " ";
    }
    if (name)
        printf(" %s\n", name);
    else
        putchar('\n');
}

}  // namespace

int wc_main(int, char** argv) {
    unsigned opts = opt_parse(argv, WC_OPTS);
    if (!opts) opts = option_of_counter[CNT_LINES] | option_of_counter[CNT_WORDS] | option_of_counter[CNT_BYTES];
    argv += optind;
    bool named = *argv != nullptr;
    static char dash[] = "-";
    static char* stdin_only[] = {dash, nullptr};
    if (!named) argv = stdin_only;
    int nfiles = 0;
    for (char** a = argv; *a; a++) nfiles++;
    bool plain = nfiles == 1 && (opts & (opts - 1)) == 0;

    Counts total;
    int status = 0;
    for (; *argv; argv++) {
        FILE* f = file_or_stdin(*argv);
        if (!f) {
            status = 1;
            continue;
        }
        Counts c;
        // Without words or line widths only newlines need looking at.
        bool simple = !(opts & (option_of_counter[CNT_WORDS] | option_of_counter[CNT_LONGEST]));
        if (!(simple ? count_newlines(fileno(f), *argv, &c) : count_fd(fileno(f), *argv, &c))) status = 1;
        if (f != stdin) fclose(f);
        print_counts(c, opts, plain, named ? *argv : nullptr);
        for (int i = 0; i < CNT_LONGEST; i++) total.v[i] += c.v[i];
        if (c.v[CNT_LONGEST] > total.v[CNT_LONGEST]) total.v[CNT_LONGEST] = c.v[CNT_LONGEST];
    }
    if (nfiles > 1) print_counts(total, opts, false, "total");
    return status;
}
