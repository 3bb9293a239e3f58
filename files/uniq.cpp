// uniq: print one line of each run of equal adjacent lines, optionally
// counting the runs or keeping only repeated or only unique lines.
#include <strings.h>

#include "core/omnibin.h"

namespace {

// Reads lines one at a time and holds a copy of the first line of the current run with a count of
// its members. A line whose compared part equals that of the held line only raises the count; a
// different one prints the finished run and starts the next. File operands are moved onto
// descriptors 0 and 1, so the loop knows only the standard streams.
constexpr char UNIQ_OPTS[] = "^cduf:+s:+w:+iz\0?2";

enum : unsigned {
    OPT_C = opt_bit(UNIQ_OPTS, 'c'),
    OPT_D = opt_bit(UNIQ_OPTS, 'd'),
    OPT_U = opt_bit(UNIQ_OPTS, 'u'),
    OPT_F = opt_bit(UNIQ_OPTS, 'f'),
    OPT_S = opt_bit(UNIQ_OPTS, 's'),
    OPT_W = opt_bit(UNIQ_OPTS, 'w'),
    OPT_I = opt_bit(UNIQ_OPTS, 'i'),
    OPT_Z = opt_bit(UNIQ_OPTS, 'z'),
};

struct UniqState {
    unsigned opts;
    int skip_fields = 0, skip_chars = 0, width = 0;
};

// The part of a line that takes part in the comparison.
std::string_view compare_part(const UniqState& st, const char* s, size_t n) {
    size_t i = 0;
    for (int f = 0; f < st.skip_fields; f++) {
        while (i < n && (s[i] == ' ' || s[i] == '\t')) i++;
        while (i < n && s[i] != ' ' && s[i] != '\t') i++;
    }
    size_t skip = static_cast<size_t>(st.skip_chars);
    // i never exceeds n, so n - i cannot wrap; skipping past the end leaves an empty part. For "
    // 12 abc" with one field and one character skipped, i goes to 4, then 5, and abc is compared.
    i = skip < n - i ? i + skip : n;
    size_t len = n - i;
    if ((st.opts & OPT_W) && static_cast<size_t>(st.width) < len) len = static_cast<size_t>(st.width);
    return std::string_view(s + i, len);
}

bool same(const UniqState& st, std::string_view a, std::string_view b) {
    // The views have no NUL at their end, so equal sizes are needed before strncasecmp reads
    // a.size() bytes of both.
    if (a.size() != b.size()) return false;
    if (st.opts & OPT_I) return strncasecmp(a.data(), b.data(), a.size()) == 0;
    return a == b;
}

}  // namespace

int uniq_main(int, char** argv) {
    UniqState st;
    st.opts = opt_parse(argv, UNIQ_OPTS, &st.skip_fields, &st.skip_chars, &st.width);
    argv += optind;
    if (argv[0] && strcmp(argv[0], "-") != 0) {
        FILE* in = fopen_or_fail(argv[0], "r");
        dup2_or_fail(fileno(in), 0);
        fclose(in);
    }
    if (argv[0] && argv[1] && strcmp(argv[1], "-") != 0) {
        int fd = open_or_fail(argv[1], O_WRONLY | O_CREAT | O_TRUNC);
        move_fd(fd, 1);
    }
    char end = (st.opts & OPT_Z) ? '\0' : '\n';
    char* line = nullptr;
    size_t cap = 0;
    std::string held;
    bool have = false;
    unsigned long run = 0;
    auto flush_run = [&]() {
        // Empty input reaches the last flush without a held line and must print nothing.
        if (!have) return;
        if ((st.opts & OPT_D) && run == 1) return;
        if ((st.opts & OPT_U) && run > 1) return;
        if (st.opts & OPT_C) printf("%7lu ", run);
        fwrite_unlocked(held.data(), 1, held.size(), stdout);
        putchar_unlocked(end);
    };
    for (;;) {
        ssize_t n = getline(&line, &cap, stdin);
        if (n < 0) break;
        // The newline is dropped so that a last line without one still equals its neighbour.
        if (n && line[n - 1] == '\n') n--;
        if (have && same(st, compare_part(st, held.data(), held.size()), compare_part(st, line, static_cast<size_t>(n)))) {
            run++;
            continue;
        }
        flush_run();
        // getline reuses its buffer, hence the copy; the old run must be flushed before it is
        // overwritten.
        held.assign(line, static_cast<size_t>(n));
        have = true;
        run = 1;
    }
    // No differing line follows the last run, so it is printed here.
    flush_run();
    free(line);
    // getline returns -1 for a read error as well as for the end of input.
    stream_check_or_fail(stdin, "standard input");
    return 0;
}
