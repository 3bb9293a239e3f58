// Reader for the line-oriented configuration files (crontabs, sysctl.conf,
// fstab-like tables): comments, backslash continuations, token splitting.
#include "core/omnibin.h"

// Reads line-oriented text files one logical line at a time and cuts each line into tokens in
// place. A reader owns its stream and two growing line buffers from opening to closing. The tokens
// point into the line buffer, so they are good only until the next read or the close.
ConfigReader* config_open(const char* path, FILE* (*opener)(const char*)) {
    FILE* fp = opener(path);
    if (!fp) return nullptr;
    // Zeroed memory gives getline null buffers of capacity 0, which it then allocates itself.
    auto* r = static_cast<ConfigReader*>(zalloc_or_fail(sizeof(ConfigReader)));
    r->fp = fp;
    return r;
}

void config_close(ConfigReader* r) {
    if (!r) return;
    // Standard input belongs to the whole process, so it stays open.
    if (r->fp != stdin) fclose(r->fp);
    free(r->line);
    free(r->cont);
    free(r);
}

static size_t chomp(char* s, ssize_t len) {
    size_t n = static_cast<size_t>(len);
    if (n && s[n - 1] == '\n') s[--n] = '\0';
    return n;
}

// Reads one logical line: physical lines ending in a backslash are joined
// with the next one. Returns false at end of file.
static bool read_logical_line(ConfigReader* r) {
    ssize_t got = getline(&r->line, &r->cap, r->fp);
    if (got < 0) return false;
    r->lineno++;
    size_t len = chomp(r->line, got);
    while (len && r->line[len - 1] == '\\') {
        r->line[--len] = '\0';
        ssize_t more = getline(&r->cont, &r->cont_cap, r->fp);
        // A backslash ending the file's last line is dropped; the text before it still counts.
        if (more < 0) break;
        r->lineno++;
        size_t add = chomp(r->cont, more);
        if (len + add + 1 > r->cap) {
            // getline relies on this capacity at the next read, so it must match the buffer's real
            // size.
            r->cap = len + add + 1;
            r->line = static_cast<char*>(realloc_or_fail(r->line, r->cap));
        }
        memcpy(r->line + len, r->cont, add + 1);
        len += add;
    }
    return true;
}

int config_read_tokens(ConfigReader* r, char** tokens, unsigned flags, const char* delims) {
    // The low byte is the token limit, the next byte the minimum: 0x0206 means at most 6, at least
    // 2.
    unsigned max = flags & 0xff;
    int min = static_cast<int>((flags >> 8) & 0xff);
    char extra_comment = '\0';
    if (flags & TOK_EXTRA_COMMENT) extra_comment = *delims++;
    // With "#:" the comment character is '#' and ':' separates tokens.
    char comment = *delims;
    const char* seps = *delims ? delims + 1 : delims;
    // Token ends: the delimiters, plus the comment character when it ends tokens.
    char ends[64];
    snprintf(ends, sizeof ends, "%s%c", seps, (flags & TOK_STOP_AT_COMMENT) ? comment : '\0');

    for (;;) {
        for (unsigned i = 0; i < max; i++) tokens[i] = nullptr;
        if (!read_logical_line(r)) return 0;
        char* p = r->line;
        if (flags & TOK_TRIM) p += strspn(p, seps);
        const char* first = p;
        if (flags & TOK_COMMENT_AFTER_BLANKS) first += strspn(first, " \t");
        if (*first == '\0' || (comment && *first == comment) || (extra_comment && *first == extra_comment)) continue;

        int n = 0;
        while (*p && !(comment && *p == comment) && static_cast<unsigned>(n) < max) {
            tokens[n] = p;
            // The last allowed token takes the rest of the line, separators included.
            if (static_cast<unsigned>(n) + 1 == max) {
                char* e = (flags & TOK_STOP_AT_COMMENT) && comment ? strchrnul(p, comment) : p + strlen(p);
                if (flags & TOK_TRIM)
                    while (e > p && strchr(seps, e[-1]) && e[-1]) e--;
                *e = '\0';
                n++;
                break;
            }
            char* e = p + strcspn(p, ends);
            char stop = *e;
            n++;
            if (stop == '\0') break;
            *e = '\0';
            p = e + 1;
            if (comment && stop == comment) break;
            // Without this flag, "a::b" cut at ':' gives "a", "" and "b".
            if (flags & TOK_SKIP_DELIM_RUNS) p += strspn(p, seps);
        }
        if (n < min) {
            warn_msg("bad line %u: %d tokens found, %d needed", r->lineno, n, min);
            continue;
        }
        return n;
    }
}
