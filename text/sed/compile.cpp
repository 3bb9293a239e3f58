// The sed script compiler: turns script lines into the command list, with
// addresses, compiled expressions, texts, labels and write files.
#include "text/sed/sed.h"

namespace {

constexpr char command_letters[] = "saicrw:btTydDgGhHlnNpPqx={}";
// Characters between commands; they also end a label.
constexpr char command_separators[] = "; \n\r\t\v";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

const char* skip_space(const char* p) {
    while (is_space(*p)) p++;
    return p;
}

// Offset of the first unescaped delim in text; with brackets, a bracket
// expression hides the delimiter.
size_t find_delimiter(char delim, const char* text, bool brackets) {
    const char* p = text;
    bool in_bracket = false;
    const char* bracket_start = nullptr;
    for (; *p; p++) {
        if (in_bracket) {
            if (*p == '[' && (p[1] == ':' || p[1] == '=' || p[1] == '.')) {
                // A class name such as [:alpha:] may hold a ']'-free run.
                char kind = p[1];
                const char* q = p + 2;
                while (*q && !(*q == kind && q[1] == ']')) q++;
                if (*q) {
                    p = q + 1;
                    continue;
                }
            }
            if (*p == ']' && p != bracket_start) in_bracket = false;
            continue;
        }
        if (*p == '\\') {
            if (!p[1]) break;
            p++;
            continue;
        }
        if (*p == delim) return static_cast<size_t>(p - text);
        if (brackets && *p == '[') {
            in_bracket = true;
            bracket_start = p + 1;
            if (*bracket_start == '^') bracket_start++;
        }
    }
    fail_msg("unmatched '%c'", delim);
}

// Copies text turning, with a delimiter, \DELIM into DELIM and then \n,
// \t, \r into their characters; other pairs stay as they are.
char* copy_unescaped(const char* text, size_t len, int delim, bool keep_amp = false, size_t* out_len = nullptr) {
    char* out = static_cast<char*>(alloc_or_fail(len + 1));
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] != '\\' || i + 1 >= len) {
            out[n++] = text[i];
            continue;
        }
        char c = text[++i];
        if (delim >= 0 && c == delim && !(keep_amp && c == '&')) {
            // Before the escapes below: with the delimiter n, \n is an n.
            out[n++] = c;
        } else if (c == 'n') {
            out[n++] = '\n';
        } else if (c == 't') {
            out[n++] = '\t';
        } else if (c == 'r') {
            out[n++] = '\r';
        } else {
            out[n++] = '\\';
            out[n++] = c;
        }
    }
    out[n] = '\0';
    if (out_len) *out_len = n;
    return out;
}

// Every backslash pair becomes its second character (texts of a, i, c).
void unescape_text(char* s) {
    char* d = s;
    for (const char* p = s; *p; p++) {
        if (*p == '\\' && p[1]) p++;
        *d++ = *p;
    }
    *d = '\0';
}

SedRegex* compile_regex(const char* pattern, int extra_flags) {
    int flags = sed->regex_flags | extra_flags;
    regex_t re;
    regcomp_or_fail(&re, pattern, flags);
    SedRegex* r = new SedRegex{re, {}};
    sed->regexes.push_back(r);
    literal_filter_build(&r->filter, pattern, flags & REG_EXTENDED, flags & REG_ICASE);
    return r;
}

// Parses one address at p; returns the characters consumed (0: none).
size_t parse_address(const char* p, int* line, SedRegex** regex, unsigned* step, bool* zero) {
    const char* start = p;
    if (*p >= '0' && *p <= '9') {
        unsigned long n = strtoul(p, const_cast<char**>(&p), 10);
        if (n > INT32_MAX) n = INT32_MAX;
        *line = static_cast<int>(n);
        if (zero) *zero = n == 0;
        if (step && *p == '~' && p[1] >= '0' && p[1] <= '9') {
            // first~step; a step of 0 leaves the plain line number.
            unsigned long s = strtoul(p + 1, const_cast<char**>(&p), 10);
            if (s > INT32_MAX) s = INT32_MAX;
            *step = static_cast<unsigned>(s);
            if (zero && s) *zero = false;
        }
        return static_cast<size_t>(p - start);
    }
    if (*p == '$') {
        *line = -1;
        return 1;
    }
    if (*p != '/' && !(*p == '\\' && p[1])) return 0;
    if (*p == '\\') p++;
    char delim = *p++;
    size_t len = find_delimiter(delim, p, true);
    if (len == 0) {
        if (!sed->last_regex_used) fail_msg("no previous regexp");
        *regex = sed->last_regex_used;
        p += 1;
    } else {
        SedText text(copy_unescaped(p, len, static_cast<unsigned char>(delim)));
        int extra = 0;
        p += len + 1;
        if (*p == 'I') {
            extra = REG_ICASE;
            p++;
        }
        *regex = compile_regex(text.get(), extra);
        sed->last_regex_used = *regex;
        return static_cast<size_t>(p - start);
    }
    return static_cast<size_t>(p - start);
}

// The file name of r, w and the w flag: the rest of this line.
const char* parse_filename(const char* p, char** name) {
    while (*p == ' ' || *p == '\t') p++;
    const char* e = strchr(p, '\n');
    size_t len = e ? static_cast<size_t>(e - p) : strlen(p);
    if (len == 0) fail_msg("empty filename");
    if (e) {
        // The line was joined from a continuation: the backslash belonged
        // to the name.
        *name = static_cast<char*>(alloc_or_fail(len + 2));
        memcpy(*name, p, len);
        (*name)[len] = '\\';
        (*name)[len + 1] = '\0';
    } else {
        *name = strndup_or_fail(p, len);
    }
    return p + len;
}

SedOut* open_write_file(const char* name) {
    // Standard output is already open: writing there must not truncate
    // whatever file it goes to.
    if (strcmp(name, "/dev/stdout") == 0) return &sed->stdout_out;
    if (strcmp(name, "/dev/stderr") == 0) return &sed->stderr_out;
    for (const SedWriteFile& w : sed->write_files)
        if (strcmp(w.name, name) == 0) return w.out;
    FILE* f = fopen(name, "w");
    if (!f) fail_errno("can't open '%s'", name);
    SedOut* out = new SedOut{f, '\n'};
    sed->write_files.push_back({strdup_or_fail(name), out});
    return out;
}

// Splits the /pattern/replacement/ form at p (on the delimiter); returns the
// position after the third delimiter. A bracket expression hides the
// delimiter only in a first part that is a regular expression.
const char* split_pair(const char* p, bool first_is_regex, SedText* first, SedText* second, size_t* second_len) {
    char delim = *p;
    if (!delim) fail_msg("bad format in substitution expression");
    p++;
    size_t n1 = find_delimiter(delim, p, first_is_regex);
    first->reset(copy_unescaped(p, n1, static_cast<unsigned char>(delim)));
    p += n1 + 1;
    size_t n2 = find_delimiter(delim, p, false);
    second->reset(copy_unescaped(p, n2, static_cast<unsigned char>(delim), true, second_len));
    return p + n2 + 1;
}

// Highest back-reference digit the replacement uses (-1 none, 0 for & or \0).
int max_reference(const char* repl) {
    int m = -1;
    for (const char* p = repl; *p; p++) {
        if (*p == '\\' && p[1]) {
            p++;
            if (*p >= '0' && *p <= '9' && *p - '0' > m) m = *p - '0';
        } else if (*p == '&' && m < 0) {
            m = 0;
        }
    }
    return m;
}

const char* parse_substitute(SedCommand* cmd, const char* p) {
    SedText pattern, replacement;
    p = split_pair(p, true, &pattern, &replacement, &cmd->text_len);
    cmd->text = replacement.release();
    cmd->occurrence = 1;
    cmd->max_ref = max_reference(cmd->text);
    int extra = 0;
    while (*p && *p != ';' && *p != '}') {
        if (*p >= '0' && *p <= '9') {
            // The N-th match only; the later of a number and g wins. An
            // anchored pattern has none after the first, as later searches
            // run with REG_NOTBOL. 0 stands for every match, as g does.
            unsigned long n = strtoul(p, const_cast<char**>(&p), 10);
            cmd->global = n == 0;
            cmd->occurrence = n == 0 ? 1 : n > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(n);
            continue;
        }
        switch (*p) {
        case 'g':
            cmd->global = true;
            cmd->occurrence = 1;
            break;
        case 'p': cmd->print_after_subst = true; break;
        case 'w': {
            char* name;
            p = parse_filename(p + 1, &name);
            SedText owned(name);
            cmd->write_out = open_write_file(name);
            continue;
        }
        case 'i':
        case 'I': extra = REG_ICASE; break;
        case '#': p += strlen(p); continue;
        default:
            if (!is_space(*p)) fail_msg("bad option in substitution expression");
        }
        p++;
    }
    if (pattern.get()[0]) cmd->subst_regex = compile_regex(pattern.get(), extra);
    return p;
}

// Translation: the source and destination strings (\\ is a backslash)
// become a table of 256 bytes; the first pair naming a character wins and
// characters of the longer string beyond the shorter one are ignored.
const char* parse_translate(SedCommand* cmd, const char* p) {
    SedText src_text, dst_text;
    size_t dst_len;
    p = split_pair(p, false, &src_text, &dst_text, &dst_len);
    char* src = src_text.get();
    char* dst = dst_text.get();
    auto unescape_y = [](char* s) {
        char* d = s;
        for (const char* q = s; *q; q++) {
            if (*q == '\\' && q[1] == '\\') q++;
            *d++ = *q;
        }
        *d = '\0';
        return static_cast<size_t>(d - s);
    };
    size_t ns = unescape_y(src);
    size_t nd = unescape_y(dst);
    size_t n = ns < nd ? ns : nd;
    unsigned char* table = static_cast<unsigned char*>(alloc_or_fail(256));
    bool seen[256] = {};
    for (int c = 0; c < 256; c++) table[c] = static_cast<unsigned char>(c);
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        if (seen[c]) continue;
        seen[c] = true;
        table[c] = static_cast<unsigned char>(dst[i]);
    }
    cmd->text = reinterpret_cast<char*>(table);
    cmd->text_len = 256;
    return p;
}

bool has_second_address(const SedCommand* cmd) { return cmd->last_line != 0 || cmd->last_regex; }

// Parses the commands of one (joined) script line.
void parse_commands(const char* p) {
    for (;;) {
        while (*p && strchr(command_separators, *p)) p++;
        if (!*p) return;
        if (*p == '#') {
            if (p[1] == 'n') sed->quiet_count++;
            while (*p && *p != '\n' && *p != '\r') p++;
            continue;
        }
        // In the list at once, so that the state's end frees it also when
        // parsing it fails.
        SedCommand* cmd = static_cast<SedCommand*>(zalloc_or_fail(sizeof(SedCommand)));
        *sed->tail = cmd;
        sed->tail = &cmd->next;
        cmd->max_ref = -1;
        bool zero = false;
        p += parse_address(p, &cmd->first_line, &cmd->first_regex, &cmd->step, &zero);
        cmd->first_line_orig = cmd->first_line;
        if (*p == ',') {
            p++;
            if (*p == '+' && p[1] >= '0' && p[1] <= '9') {
                unsigned long n = strtoul(p + 1, const_cast<char**>(&p), 10);
                if (n > INT32_MAX - 2) n = INT32_MAX - 2;
                cmd->last_line = -2 - static_cast<int>(n);
            } else {
                size_t used = parse_address(p, &cmd->last_line, &cmd->last_regex, nullptr, nullptr);
                if (used == 0) fail_msg("no address after comma");
                p += used;
            }
            cmd->last_line_orig = cmd->last_line;
            cmd->zero_start = zero && cmd->last_regex && !cmd->first_regex;
        }
        p = skip_space(p);
        if (*p == '!') {
            cmd->negated = true;
            p = skip_space(p + 1);
        }
        if (!*p) fail_msg("missing command");
        char letter = *p++;
        if (!strchr(command_letters, letter)) fail_msg("unsupported command %c", letter);
        cmd->cmd = letter;
        switch (letter) {
        case 's':
            p = parse_substitute(cmd, p);
            break;
        case 'a':
        case 'i':
        case 'c': {
            if (letter != 'c' && has_second_address(cmd)) fail_msg("command '%c' uses only one address", letter);
            while (*p && *p != '\n' && is_space(*p)) p++;
            if (*p == '\n' || *p == '\\') p++;
            size_t len = strlen(p);
            cmd->text = copy_unescaped(p, len, -1);
            unescape_text(cmd->text);
            cmd->text_len = strlen(cmd->text);
            p += len;
            break;
        }
        case 'r':
        case 'w':
            if (letter == 'r' && has_second_address(cmd)) fail_msg("command '%c' uses only one address", letter);
            p = parse_filename(p, &cmd->text);
            if (letter == 'w') cmd->write_out = open_write_file(cmd->text);
            break;
        case ':':
        case 'b':
        case 't':
        case 'T': {
            p = skip_space(p);
            size_t len = strcspn(p, command_separators);
            if (len) cmd->text = strndup_or_fail(p, len);
            p += len;
            break;
        }
        case 'y':
            p = parse_translate(cmd, p);
            break;
        default:
            break;
        }
    }
}

}  // namespace

void sed_add_line(const char* line) {
    SedText joined;
    if (sed->pending_line) {
        joined.reset(asprintf_or_fail("%s\n%s", sed->pending_line, line));
        free(sed->pending_line);
        sed->pending_line = nullptr;
        line = joined.get();
    }
    size_t len = strlen(line);
    size_t slashes = 0;
    while (slashes < len && line[len - 1 - slashes] == '\\') slashes++;
    if (slashes % 2) {
        sed->pending_line = strndup_or_fail(line, len - 1);
        return;
    }
    parse_commands(line);
}
