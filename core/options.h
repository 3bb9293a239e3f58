// The option-string parser. An applet declares its options and their
// constraints in one string (see ARCHITECTURE.md) and gets back a bit mask.
#pragma once

#include <cstddef>
#include <cstdint>

extern uint32_t opt_mask;

// Parses argv (null-terminated) against an option string and an optional
// long-option block; ptrs holds the result pointers in declaration order.
uint32_t opt_parse_ptrs(char** argv, const char* opts, const char* longopts, void* const* ptrs, size_t nptrs);

template <class... P>
inline uint32_t opt_parse(char** argv, const char* opts, P*... ptrs) {
    void* const list[] = {static_cast<void*>(ptrs)..., nullptr};
    return opt_parse_ptrs(argv, opts, nullptr, list, sizeof...(P));
}

// longopts: entries "name\0" KIND CHAR, ended by an empty name; KIND is
// "\0" (no argument), "\1" (required) or "\2" (optional).
template <class... P>
inline uint32_t opt_parse_long(char** argv, const char* opts, const char* longopts, P*... ptrs) {
    void* const list[] = {static_cast<void*>(ptrs)..., nullptr};
    return opt_parse_ptrs(argv, opts, longopts, list, sizeof...(P));
}

// Option bits by name, computed from the very string constant the applet
// passes to opt_parse, so that a reordered string cannot shift meanings:
//
//   constexpr char LN_OPTS[] = "^sfnbS:vT\0-1";
//   enum : uint32_t { OPT_s = opt_bit(LN_OPTS, 's'), OPT_T = opt_bit(LN_OPTS, 'T') };
//
// A letter that is not an option of the string fails to compile. The
// numbering is opt_parse's own: after a leading '^' and '+', one bit per
// option character in string order (the ':' '::' ':*' ':+' markers take
// none, the constraint part after the NUL is not read), then one bit per
// long-only option (a long entry whose character is not yet numbered), in
// block order; at most 32 options get a bit.
namespace optbits {

enum { MAX_BITS = 32 };

struct Order {
    int ch[MAX_BITS] = {};
    int n = 0;
    constexpr int index(int c) const {
        for (int i = 0; i < n; i++)
            if (ch[i] == c) return i;
        return -1;
    }
};

constexpr size_t text_len(const char* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

constexpr Order order(const char* opts, const char* longopts) {
    Order o;
    if (*opts == '^') opts++;
    const char* p = opts;
    if (*p == '+') p++;
    while (*p) {
        if (o.n < MAX_BITS) o.ch[o.n++] = static_cast<unsigned char>(*p);
        p++;
        if (*p == ':') {
            p++;
            if (*p == '*' || *p == '+') p++;
            while (*p == ':') p++;
        }
    }
    if (longopts) {
        for (const char* q = longopts; *q;) {
            q += text_len(q) + 1;
            int c = static_cast<unsigned char>(q[1]);
            q += 2;
            if (o.index(c) < 0 && o.n < MAX_BITS) o.ch[o.n++] = c;
        }
    }
    return o;
}

// The character a long option name maps to, or -1.
constexpr int long_char(const char* longopts, const char* name) {
    for (const char* q = longopts; *q;) {
        const char* entry = q;
        q += text_len(q) + 1;
        int c = static_cast<unsigned char>(q[1]);
        q += 2;
        size_t i = 0;
        while (entry[i] && entry[i] == name[i]) i++;
        if (!entry[i] && !name[i]) return c;
    }
    return -1;
}

// The bit index of option character c, or -1 when it has none; usable at
// run time too (the unit tests compare it with opt_parse).
constexpr int index_of(const char* opts, const char* longopts, char c) {
    return order(opts, longopts).index(static_cast<unsigned char>(c));
}

// Only declared: reaching it during constant evaluation is a compile error
// that names the fault.
void option_letter_is_not_in_the_option_string();
void long_option_name_is_not_in_the_block();

}  // namespace optbits

consteval uint32_t opt_bit(const char* opts, const char* longopts, char c) {
    int i = optbits::index_of(opts, longopts, c);
    if (i < 0) optbits::option_letter_is_not_in_the_option_string();
    return 1u << i;
}

consteval uint32_t opt_bit(const char* opts, char c) { return opt_bit(opts, nullptr, c); }

// The bit of a long option, found by its name (for long-only options).
consteval uint32_t opt_long_bit(const char* opts, const char* longopts, const char* name) {
    int c = optbits::long_char(longopts, name);
    if (c < 0) optbits::long_option_name_is_not_in_the_block();
    return opt_bit(opts, longopts, static_cast<char>(c));
}
