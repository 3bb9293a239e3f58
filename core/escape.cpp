// The backslash escape decoder shared by the shell's $'...', prompts, echo,
// printf, awk, tr and hexdump formats.
#include "core/omnibin.h"

// Turns the text after a backslash into one byte and reports how many characters it used,
// hexadecimal digits going through a digit helper that gives -1 for anything else.
static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

unsigned char decode_escape(const char* s, size_t* consumed) {
    *consumed = 0;
    if (*s == 'x') {
        int v = hex_value(s[1]);
        if (v < 0) return '\\';
        size_t n = 2;
        int w = hex_value(s[2]);
        if (w >= 0) {
            v = v * 16 + w;
            n = 3;
        }
        *consumed = n;
        return static_cast<unsigned char>(v);
    }
    if (*s >= '0' && *s <= '7') {
        unsigned v = 0;
        size_t n = 0;
        while (n < 3 && s[n] >= '0' && s[n] <= '7') {
            unsigned next = v * 8 + static_cast<unsigned>(s[n] - '0');
            // The value must fit a byte: for "400" the digits 4 and 0 give 32, a third would give
            // 256, so two are consumed and the last 0 stays as text.
            if (next > 255) break;
            v = next;
            n++;
        }
        *consumed = n;
        return static_cast<unsigned char>(v);
    }
    static const char letters[] = "abefnrtv\\";
    static const unsigned char values[] = {7, 8, 27, 12, 10, 13, 9, 11, '\\'};
    // strchr also matches the terminating NUL, which would index past the end of values.
    if (*s) {
        const char* p = strchr(letters, *s);
        if (p) {
            *consumed = 1;
            return values[p - letters];
        }
    }
    return '\\';
}
