// stdio helpers: standard input by name, stream error checks, reading whole
// lines of any length, and the yes/no question.
#include "core/omnibin.h"

// Opens, reads and closes input where "-" stands for standard input. fetch_line does the reading
// and returns one allocated line, which fetch_line_chomp trims and ask_yes inspects and frees. A
// stream from file_or_stdin can go to close_stream either way, as that leaves stdin open.
FILE* file_or_stdin(const char* name) {
    if (strcmp(name, "-") == 0) return stdin;
    return fopen_or_warn(name, "r");
}

int fd_or_stdin(const char* name) {
    if (strcmp(name, "-") == 0) return 0;
    return open_or_warn(name, O_RDONLY);
}

void stream_check_or_fail(FILE* f, const char* name) {
    if (ferror(f)) fail_msg("%s: I/O error", name);
}

int close_stream(FILE* f) {
    int bad = ferror(f) != 0;
    // The stream keeps only an error flag, so errno gets a general code for the caller's message.
    if (bad) errno = EIO;
    if (f == stdin) return bad;
    if (fclose(f) != 0) bad = 1;
    return bad;
}

char* fetch_line(FILE* f, size_t* len) {
    size_t cap = 0, n = 0;
    char* buf = nullptr;
    int c;
    while ((c = getc_unlocked(f)) != EOF) {
        if (n + 1 >= cap) {
            cap += 256;
            buf = static_cast<char*>(realloc_or_fail(buf, cap));
        }
        buf[n++] = static_cast<char>(c);
        // A NUL ends a line too and is counted in len; the last line of a file may end in neither
        // byte.
        if (c == '\n' || c == '\0') break;
    }
    if (!buf) {
        if (len) *len = 0;
        return nullptr;
    }
    buf[n] = '\0';
    buf = static_cast<char*>(realloc_or_fail(buf, n + 1));
    if (len) *len = n;
    return buf;
}

char* fetch_line_chomp(FILE* f, size_t* len) {
    size_t n;
    char* s = fetch_line(f, &n);
    if (s && n && s[n - 1] == '\n') s[--n] = '\0';
    if (len) *len = n;
    return s;
}

bool ask_yes(FILE* f) {
    // Pending output goes out first, so that the question is visible before the read blocks.
    fflush(nullptr);
    char* line = fetch_line(f);
    if (!line) return false;
    const char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    bool yes = *p == 'y' || *p == 'Y';
    free(line);
    return yes;
}

void print_str(const char* s) { fputs_unlocked(s, stdout); }
void print_char(int c) { putchar_unlocked(c); }
