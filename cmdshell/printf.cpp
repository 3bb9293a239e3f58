// printf FORMAT [ARGUMENT...]: format the arguments the way C printf does,
// reusing the format while arguments remain. Also the shell's builtin: the
// state is one record per call and output goes straight to descriptor 1
// through a 64 KiB buffer.
#include <climits>

#include "core/omnibin.h"
#include "cmdshell/shellcmds.h"

namespace {

constexpr size_t OUT_FLUSH_SIZE = 64 * 1024;

struct PrintfState {
    std::string out;
    char** args;     // next unused argument
    int status;      // 0 while every conversion succeeded
    bool stopped;    // "\c", a bad directive or a write error ended the output
    bool write_failed;
    bool wrote;      // a write was tried
};

void write_out(PrintfState* st, const char* data, size_t n) {
    if (n == 0 || st->write_failed) return;
    st->wrote = true;
    if (write_fully(1, data, n) != static_cast<ssize_t>(n)) {
        // Without a standard output there is nothing to tell.
        if (errno != EBADF) warn_errno("write error");
        st->write_failed = true;
        st->stopped = true;
        st->status = 1;
    }
}

void flush_out(PrintfState* st) {
    write_out(st, st->out.data(), st->out.size());
    st->out.clear();
}

void put(PrintfState* st, std::string_view text) {
    if (st->write_failed) return;
    if (st->out.size() + text.size() < OUT_FLUSH_SIZE) {
        st->out.append(text);
        return;
    }
    flush_out(st);
    if (text.size() >= OUT_FLUSH_SIZE)
        write_out(st, text.data(), text.size());
    else
        st->out.append(text);
}

// Missing arguments read as empty strings.
const char* next_arg(PrintfState* st) {
    if (!*st->args) return "";
    return *st->args++;
}

void bad_number(PrintfState* st, const char* text) {
    flush_out(st);
    warn_msg("invalid number '%s'", text);
    st->status = 1;
}

// A quoted first character gives the value of the byte after the quote.
bool quoted_value(const char* s, long long* v) {
    if (*s != '\'' && *s != '"') return false;
    *v = static_cast<unsigned char>(s[1]);
    return true;
}

long long signed_arg(PrintfState* st, const char* s) {
    long long v = 0;
    if (!*s || quoted_value(s, &v)) return v;
    errno = 0;
    char* end;
    v = strtoll(s, &end, 0);
    if (end == s || *end || errno) {
        // What converted counts ("3abc" is 3), as other printf commands do.
        bad_number(st, s);
        return end == s ? 0 : v;
    }
    return v;
}

// Unsigned conversions take a negative number as its two's complement.
unsigned long long unsigned_arg(PrintfState* st, const char* s) {
    long long q = 0;
    if (!*s || quoted_value(s, &q)) return static_cast<unsigned long long>(q);
    const char* p = s;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    if (*p == '-') return static_cast<unsigned long long>(signed_arg(st, s));
    errno = 0;
    char* end;
    unsigned long long v = strtoull(s, &end, 0);
    if (end == s || *end || errno) {
        bad_number(st, s);
        return end == s ? 0 : v;
    }
    return v;
}

double float_arg(PrintfState* st, const char* s) {
    long long q = 0;
    if (!*s || quoted_value(s, &q)) return static_cast<double>(q);
    errno = 0;
    char* end;
    double v = strtod(s, &end);
    if (end == s || *end || errno == ERANGE) {
        bad_number(st, s);
        return end == s ? 0.0 : v;
    }
    return v;
}

void put_formatted(PrintfState* st, const char* fmt, ...) OB_PRINTF(2, 3);
void put_formatted(PrintfState* st, const char* fmt, ...) {
    char small[128];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        put(st, std::string_view(small, static_cast<size_t>(n)));
        return;
    }
    // A wide field: a buffer of its own ("out of memory" when impossible).
    size_t size = static_cast<size_t>(n) + 1;
    char* big = static_cast<char*>(alloc_or_fail(size));
    va_start(ap, fmt);
    vsnprintf(big, size, fmt, ap);
    va_end(ap);
    put(st, std::string_view(big, size - 1));
    free(big);
}

// Blanks for padding, written in pieces so a wide field needs no buffer.
void put_blanks(PrintfState* st, size_t n) {
    static const char blanks[] = "                                                                ";
    while (n > 0 && !st->stopped) {
        size_t k = n < sizeof blanks - 1 ? n : sizeof blanks - 1;
        put(st, std::string_view(blanks, k));
        n -= k;
    }
}

}  // namespace

bool decode_b_argument(const char* arg, std::string* out) {
    for (const char* p = arg; *p; p++) {
        if (*p != '\\') {
            out->push_back(*p);
            continue;
        }
        if (p[1] == 'c') return false;
        if (p[1] == '0') {
            unsigned v = 0;
            int n = 0;
            while (n < 3 && p[2 + n] >= '0' && p[2 + n] <= '7') {
                v = v * 8 + static_cast<unsigned>(p[2 + n] - '0');
                n++;
            }
            out->push_back(static_cast<char>(v & 0xff));
            p += 1 + n;
            continue;
        }
        size_t used;
        out->push_back(static_cast<char>(decode_escape(p + 1, &used)));
        p += used;
    }
    return true;
}

namespace {

// What one directive asked for besides its conversion letter.
struct Directive {
    std::string flags;
    int width;  // -1: none
    int prec;   // -1: none
};

// %s, %b and %c are padded here, not by snprintf, so that text holding a
// NUL byte keeps its length.
void put_padded(PrintfState* st, const Directive& d, std::string_view text) {
    if (d.prec >= 0 && text.size() > static_cast<size_t>(d.prec)) text = text.substr(0, static_cast<size_t>(d.prec));
    size_t pad = d.width > 0 && static_cast<size_t>(d.width) > text.size() ? d.width - text.size() : 0;
    bool left = d.flags.find('-') != std::string::npos;
    if (!left) put_blanks(st, pad);
    put(st, text);
    if (left) put_blanks(st, pad);
}

// A width or precision taken from the next argument.
int star_arg(PrintfState* st) {
    const char* s = next_arg(st);
    long long v = signed_arg(st, s);
    if (v > INT_MAX || v < -INT_MAX) {
        bad_number(st, s);
        return 0;
    }
    return static_cast<int>(v);
}

// Digits of a width or precision in the format; false when too large.
bool format_digits(const char** p, int* value) {
    long long v = 0;
    while (**p >= '0' && **p <= '9') {
        v = v * 10 + (**p - '0');
        if (v > INT_MAX) return false;
        (*p)++;
    }
    *value = static_cast<int>(v);
    return true;
}

void convert(PrintfState* st, const Directive& d, char conv) {
    std::string fmt = "%" + d.flags;
    if (d.width >= 0) fmt += std::to_string(d.width);
    if (d.prec >= 0) fmt += "." + std::to_string(d.prec);
    switch (conv) {
    case 'd':
    case 'i':
        fmt += "ll";
        fmt += conv;
        put_formatted(st, fmt.c_str(), signed_arg(st, next_arg(st)));
        break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        fmt += "ll";
        fmt += conv;
        put_formatted(st, fmt.c_str(), unsigned_arg(st, next_arg(st)));
        break;
    case 'f':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        fmt += conv;
        put_formatted(st, fmt.c_str(), float_arg(st, next_arg(st)));
        break;
    case 'c': {
        const char* s = next_arg(st);
        put_padded(st, Directive{d.flags, d.width, -1}, std::string_view(s, 1));
        break;
    }
    case 's': put_padded(st, d, next_arg(st)); break;
    case 'b': {
        std::string text;
        bool more = decode_b_argument(next_arg(st), &text);
        put_padded(st, d, text);
        if (!more) st->stopped = true;
        break;
    }
    }
}

// Handles the directive at *pp (pointing at '%'); moves *pp past it.
void directive(PrintfState* st, const char** pp) {
    const char* start = *pp;
    const char* p = start + 1;
    if (*p == '%') {
        put(st, "%");
        *pp = p + 1;
        return;
    }
    Directive d{"", -1, -1};
    bool ok = true;
    while (*p && strchr("-+ #0", *p)) d.flags += *p++;
    if (*p == '*') {
        p++;
        d.width = star_arg(st);
        if (d.width < 0) {
            d.flags += '-';
            d.width = -d.width;
        }
    } else if (*p >= '0' && *p <= '9') {
        ok = format_digits(&p, &d.width);
    }
    if (ok && *p == '.') {
        p++;
        if (*p == '*') {
            p++;
            d.prec = star_arg(st);
            if (d.prec < 0) d.prec = -1;
        } else {
            ok = format_digits(&p, &d.prec);
        }
    }
    while (ok && *p && strchr("lLhz", *p)) p++;
    if (!ok || !*p || !strchr("diouxXfeEgGcsb", *p)) {
        size_t len = static_cast<size_t>(p - start) + (*p ? 1 : 0);
        flush_out(st);
        warn_msg("%.*s: invalid format", static_cast<int>(len), start);
        st->status = 1;
        st->stopped = true;
        return;
    }
    convert(st, d, *p);
    *pp = p + 1;
}

// One pass over the format.
void format_pass(PrintfState* st, const char* format) {
    const char* p = format;
    while (*p && !st->stopped) {
        if (*p == '\\') {
            if (p[1] == 'c') {
                st->stopped = true;
                return;
            }
            size_t used;
            char c = static_cast<char>(decode_escape(p + 1, &used));
            put(st, std::string_view(&c, 1));
            p += 1 + used;
        } else if (*p == '%') {
            directive(st, &p);
        } else {
            const char* q = p;
            while (*q && *q != '\\' && *q != '%') q++;
            put(st, std::string_view(p, static_cast<size_t>(q - p)));
            p = q;
        }
    }
}

int printf_run(char** argv, bool builtin) {
    char** arg = argv + 1;
    if (*arg && strcmp(*arg, "--") == 0) arg++;
    if (!*arg) {
        if (!builtin) print_usage_and_exit();
        warn_msg("usage: printf FORMAT [ARGUMENT...]");
        return 2;
    }
    const char* format = *arg++;

    PrintfState st{};
    st.args = arg;
    fflush(stdout);
    for (;;) {
        char** before = st.args;
        format_pass(&st, format);
        if (st.stopped || !*st.args || st.args == before) break;
    }
    flush_out(&st);
    // Nothing can be written without a standard output (checked only when
    // nothing was written, to spare a system call on every printf).
    if (!st.wrote && fcntl(1, F_GETFL) < 0) return 1;
    return st.status;
}

}  // namespace

int printf_main(int, char** argv) { return printf_run(argv, false); }
int printf_builtin(int, char** argv) { return printf_run(argv, true); }
