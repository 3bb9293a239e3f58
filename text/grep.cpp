// grep, egrep and fgrep: print the lines of files that match patterns.
// Files are read in large blocks; when every pattern names a literal text
// that any match must hold, stretches of lines without one are passed over
// with memmem and only the remaining lines meet the pattern matcher. Many
// patterns (block lists) are searched together: one string set holds the
// fixed strings and the literals of the expressions, a line is scanned once
// for all of them, and only the expressions whose literal it holds are run.
#include <stdio_ext.h>

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "core/omnibin.h"
#include "text/grep_set.h"
#include "text/sed/literal.h"

namespace {

constexpr char GREP_OPTS[] = "^lnqvscFiHhe:*f:*LorRm:+wxA:+B:+C:+EaI\0H-h:C-AB";

enum : uint32_t {
    OPT_l = opt_bit(GREP_OPTS, 'l'),
    OPT_n = opt_bit(GREP_OPTS, 'n'),
    OPT_q = opt_bit(GREP_OPTS, 'q'),
    OPT_v = opt_bit(GREP_OPTS, 'v'),
    OPT_s = opt_bit(GREP_OPTS, 's'),
    OPT_c = opt_bit(GREP_OPTS, 'c'),
    OPT_F = opt_bit(GREP_OPTS, 'F'),
    OPT_i = opt_bit(GREP_OPTS, 'i'),
    OPT_H = opt_bit(GREP_OPTS, 'H'),
    OPT_h = opt_bit(GREP_OPTS, 'h'),
    OPT_e = opt_bit(GREP_OPTS, 'e'),
    OPT_f = opt_bit(GREP_OPTS, 'f'),
    OPT_L = opt_bit(GREP_OPTS, 'L'),
    OPT_o = opt_bit(GREP_OPTS, 'o'),
    OPT_r = opt_bit(GREP_OPTS, 'r'),
    OPT_R = opt_bit(GREP_OPTS, 'R'),
    OPT_m = opt_bit(GREP_OPTS, 'm'),
    OPT_w = opt_bit(GREP_OPTS, 'w'),
    OPT_x = opt_bit(GREP_OPTS, 'x'),
    OPT_A = opt_bit(GREP_OPTS, 'A'),
    OPT_B = opt_bit(GREP_OPTS, 'B'),
    OPT_C = opt_bit(GREP_OPTS, 'C'),
    OPT_E = opt_bit(GREP_OPTS, 'E'),
};

constexpr char grep_longopts[] = "color\0\2\xff";
constexpr size_t read_size = 256 * 1024;

struct GrepPattern {
    std::string text;
    regex_t re;
    // Its literals; for a fixed string, or an expression made of literals
    // only, the one needle is the pattern (folded with -i) and matches are
    // found without regexec.
    LiteralFilter filter;
    bool literal;
    bool compiled;
};

// Expressions that need the same literal, run as alternations of up to
// GROUP_CHUNK of them: a line holding the literal costs one regexec per
// chunk instead of one per expression.
struct GrepGroup {
    std::vector<uint32_t> members;
    std::vector<regex_t> chunks;
    bool compiled;
    bool single;  // an alternation did not compile: the members run alone
};

struct SavedLine {
    std::string text;
    long number;
};

struct GrepState {
    uint32_t opts;
    bool fixed, icase, invert, names, context;
    bool plain;        // output is the selected lines alone
    bool hit_matches;  // a literal found in a line means the line matches
    int regex_flags;
    std::vector<GrepPattern> patterns;
    long max_count;  // -1: no limit
    long after, before, after_left;
    std::deque<SavedLine> ring;
    long last_printed;
    int last_file;  // file of the last printed line
    int file_index;
    bool printed;
    const char* name;
    bool open_error;
    bool any_selected;
    bool any_file;  // some file gave a positive result
    // the block skipper
    LiteralFilter skip;  // union of the patterns' literals; empty: none
    std::vector<size_t> next_hit;
    // many patterns
    bool use_set;
    bool set_skip;                   // every pattern has literals: skip lines without
    bool all_literal;                // no pattern needs regexec
    StringSet lits;                  // literal patterns and the literals of the others
    std::vector<uint32_t> owner;     // per entry of lits: its pattern
    std::vector<uint32_t> always;    // expressions without literals: tried on every line
    std::vector<uint32_t> tried;     // per pattern: the stamp it was last tried at
    uint32_t stamp;
    std::vector<GrepGroup> groups;
    std::vector<uint32_t> group_tried;
    // per file
    long line_no, count;
    bool stop;
    bool file_selected;
    char* buf;
    size_t cap;
    char* fold;  // folded copy of the block for case-blind search
    size_t fold_cap;
    const char* block;  // start of the block fold holds
    size_t block_len;
    char* line_fold;  // folded copy of a line outside the block
    size_t line_fold_cap;
};

// Allocated at entry: no work before main for the other applets.
GrepState* g;

// Standard output failed while writing: report the error of that write and
// drop the rest, so that the exit path does not report it again.
[[noreturn]] void output_failed() {
    int err = errno;
    __fpurge(stdout);
    clearerr(stdout);
    errno = err;
    fatal_exit_code = 2;
    fail_errno_str("standard output");
}

// Output is checked for errors once per block and at the end.
void put(const char* s, size_t n) { fwrite_unlocked(s, 1, n, stdout); }

void check_output() {
    if (ferror(stdout)) output_failed();
}

bool is_word(unsigned char c) { return isalnum(c) || c == '_'; }

bool bounded(const char* line, size_t len, size_t s, size_t e) {
    return (s == 0 || !is_word(static_cast<unsigned char>(line[s - 1]))) &&
           (e == len || !is_word(static_cast<unsigned char>(line[e])));
}

// regexec on line[from, end) with the whole line as context; the line is
// NUL-terminated at len.
bool regex_at(regex_t* re, const char* line, size_t from, size_t end, regmatch_t* m, int eflags) {
#ifdef REG_STARTEND
    m->rm_so = static_cast<regoff_t>(from);
    m->rm_eo = static_cast<regoff_t>(end);
    return regexec(re, line, 1, m, eflags | REG_STARTEND) == 0;
#else
    // Without REG_STARTEND the text must end at end: copy only when the
    // line goes on beyond it.
    std::string part;
    const char* text = line + from;
    if (line[end] != '\0') {
        part.assign(line + from, end - from);
        text = part.c_str();
    }
    if (regexec(re, text, 1, m, eflags | (from ? REG_NOTBOL : 0)) != 0) return false;
    m->rm_so += static_cast<regoff_t>(from);
    m->rm_eo += static_cast<regoff_t>(from);
    return true;
#endif
}

// Whether the NUL-terminated line of len bytes holds a match of re.
bool regex_any(regex_t* re, const char* line, size_t len) {
#ifdef REG_STARTEND
    regmatch_t m;
    m.rm_so = 0;
    m.rm_eo = static_cast<regoff_t>(len);
    return regexec(re, line, 0, &m, REG_STARTEND) == 0;
#else
    (void)len;
    return regexec(re, line, 0, nullptr, 0) == 0;
#endif
}

// The line folded to lower case (for -i): taken from the folded block when
// the line lies in it.
const char* folded(const char* line, size_t len) {
    if (g->block && line >= g->block && line + len <= g->block + g->block_len) return g->fold + (line - g->block);
    if (g->line_fold_cap < len + 1) {
        g->line_fold_cap = len + 1024;
        g->line_fold = static_cast<char*>(realloc_or_fail(g->line_fold, g->line_fold_cap));
    }
    literal_fold(g->line_fold, line, len);
    return g->line_fold;
}

// Expressions are compiled when first used (a long list may hold many that
// no line ever needs).
void compile_pattern(GrepPattern& p) {
    if (p.compiled) return;
    regcomp_or_fail(&p.re, p.text.c_str(), g->regex_flags);
    p.compiled = true;
}

bool regex_match(regex_t* re, const char* line, size_t len, size_t from, size_t* ms, size_t* me);

// The first acceptable match of one pattern at or after from.
bool pattern_match(GrepPattern& p, const char* line, size_t len, size_t from, size_t* ms, size_t* me) {
    if (p.literal) {
        const std::string& lit = p.filter.needles[0];
        size_t plen = lit.size();
        const char* hay = g->icase ? folded(line, len) : line;
        if (g->opts & OPT_x) {
            if (from != 0 || len != plen || memcmp(hay, lit.data(), plen) != 0) return false;
            *ms = 0;
            *me = len;
            return true;
        }
        for (size_t pos = from; pos <= len;) {
            const char* hit = literal_find(p.filter, 0, hay + pos, len - pos);
            if (!hit) return false;
            size_t s = static_cast<size_t>(hit - hay);
            if (!(g->opts & OPT_w) || bounded(line, len, s, s + plen)) {
                *ms = s;
                *me = s + plen;
                return true;
            }
            pos = s + 1;
        }
        return false;
    }
    compile_pattern(p);
    return regex_match(&p.re, line, len, from, ms, me);
}

// The first acceptable match of an expression at or after from.
bool regex_match(regex_t* re, const char* line, size_t len, size_t from, size_t* ms, size_t* me) {
    regmatch_t m;
    if (g->opts & OPT_x) {
        if (from != 0 || !regex_at(re, line, 0, len, &m, 0)) return false;
        if (m.rm_so != 0 || static_cast<size_t>(m.rm_eo) != len) return false;
        *ms = 0;
        *me = len;
        return true;
    }
    for (size_t pos = from; pos <= len;) {
        if (!regex_at(re, line, pos, len, &m, 0)) return false;
        size_t s = static_cast<size_t>(m.rm_so), e = static_cast<size_t>(m.rm_eo);
        if (!(g->opts & OPT_w)) {
            *ms = s;
            *me = e;
            return true;
        }
        // Whole words: try the shorter matches at the same start, then
        // move on by one character.
        for (;;) {
            if (bounded(line, len, s, e)) {
                *ms = s;
                *me = e;
                return true;
            }
            if (e == s) break;
            regmatch_t shorter;
            if (!regex_at(re, line, s, e - 1, &shorter, REG_NOTEOL) || static_cast<size_t>(shorter.rm_so) != s)
                break;
            e = static_cast<size_t>(shorter.rm_eo);
        }
        pos = s + 1;
    }
    return false;
}

// Whether the line is a candidate for pattern p by its literals: one of
// the needles, then the runs of an alternative in order.
bool literal_candidate(const GrepPattern& p, const char* line, size_t len) {
    if (p.filter.needles.empty()) return true;
    const char* hay = p.filter.icase ? folded(line, len) : line;
    return literal_filter_hit(p.filter, hay, len) && literal_filter_order(p.filter, hay, len);
}

// Whether an occurrence [s, e) of a literal pattern is a match.
bool literal_accepts(const char* line, size_t len, size_t s, size_t e) {
    if (g->opts & OPT_x) return s == 0 && e == len;
    if (g->opts & OPT_w) return bounded(line, len, s, e);
    return true;
}

// Every match of the many-pattern set at or after from: visit(start, end)
// for each occurrence of a literal pattern that counts and the first
// match of each expression whose literal occurs (or that has none); stops
// when visit returns true.
constexpr uint32_t GROUP_BIT = 0x80000000u;  // an owner that is a group
constexpr size_t GROUP_CHUNK = 200;

// Whether the platform's basic expressions know "\|" (an extension).
bool basic_alternation() {
    static int known = -1;
    if (known < 0) {
        regex_t re;
        known = 0;
        if (regcomp(&re, "a\\|b", REG_NOSUB) == 0) {
            known = regexec(&re, "b", 0, nullptr, 0) == 0 && regexec(&re, "a|b", 0, nullptr, 0) != 0;
            regfree(&re);
        }
    }
    return known;
}

void compile_group(GrepGroup& gr) {
    gr.compiled = true;
    const char* bar = (g->regex_flags & REG_EXTENDED) ? "|" : "\\|";
    for (size_t i = 0; i < gr.members.size(); i += GROUP_CHUNK) {
        std::string alt;
        for (size_t k = i; k < gr.members.size() && k < i + GROUP_CHUNK; k++) {
            if (k > i) alt += bar;
            alt += g->patterns[gr.members[k]].text;
        }
        gr.chunks.emplace_back();
        if (regcomp(&gr.chunks.back(), alt.c_str(), g->regex_flags) != 0) {
            // Some member is not valid on its own: each is compiled (and
            // the bad one reported) and run alone.
            gr.chunks.pop_back();
            for (regex_t& r : gr.chunks) regfree(&r);
            gr.chunks.clear();
            gr.single = true;
            for (uint32_t m : gr.members) compile_pattern(g->patterns[m]);
            return;
        }
    }
}

// The best (leftmost, then longest) match of any member at or after from.
bool group_match(GrepGroup& gr, const char* line, size_t len, size_t from, size_t* bs, size_t* be) {
    if (!gr.compiled) compile_group(gr);
    bool found = false;
    size_t ms, me;
    auto take = [&]() {
        if (!found || ms < *bs || (ms == *bs && me > *be)) {
            *bs = ms;
            *be = me;
            found = true;
        }
    };
    if (gr.single) {
        for (uint32_t m : gr.members)
            if (pattern_match(g->patterns[m], line, len, from, &ms, &me)) take();
    } else {
        for (regex_t& r : gr.chunks)
            if (regex_match(&r, line, len, from, &ms, &me)) take();
    }
    return found;
}

template <class Visit>
bool set_matches(const char* line, size_t len, size_t from, Visit visit) {
    const char* hay = g->icase ? folded(line, len) : line;
    if (++g->stamp == 0) {
        std::fill(g->tried.begin(), g->tried.end(), 0);
        std::fill(g->group_tried.begin(), g->group_tried.end(), 0);
        g->stamp = 1;
    }
    uint32_t stamp = g->stamp;
    size_t ms, me;
    bool whole = g->opts & OPT_x;
    // An empty pattern occurs before the first byte too (the scan reports
    // occurrences at the bytes it reads).
    for (uint32_t e = g->lits.first[0]; e != StringSet::NONE; e = g->lits.same[e])
        if (!(g->owner[e] & GROUP_BIT) && g->patterns[g->owner[e]].literal && literal_accepts(line, len, from, from) &&
            visit(from, from))
            return true;
    if (whole && from == 0) {
        // A literal pattern matches the whole line only by being it.
        uint32_t st = string_set_walk(g->lits, hay, len);
        if (st != StringSet::NONE)
            for (uint32_t e = g->lits.first[st]; e != StringSet::NONE; e = g->lits.same[e])
                if (!(g->owner[e] & GROUP_BIT) && g->patterns[g->owner[e]].literal && visit(0, len)) return true;
        if (g->all_literal) return false;
    }
    bool hit = string_set_each(g->lits, hay + from, len - from, [&](size_t s, size_t e, uint32_t id) {
        uint32_t pi = g->owner[id];
        if (pi & GROUP_BIT) {
            uint32_t gi = pi & ~GROUP_BIT;
            if (g->group_tried[gi] == stamp) return false;
            g->group_tried[gi] = stamp;
            return group_match(g->groups[gi], line, len, from, &ms, &me) && visit(ms, me);
        }
        GrepPattern& p = g->patterns[pi];
        if (p.literal) return !whole && literal_accepts(line, len, s + from, e + from) && visit(s + from, e + from);
        if (g->tried[pi] == stamp) return false;
        g->tried[pi] = stamp;
        return pattern_match(p, line, len, from, &ms, &me) && visit(ms, me);
    });
    if (hit) return true;
    for (uint32_t pi : g->always)
        if (pattern_match(g->patterns[pi], line, len, from, &ms, &me) && visit(ms, me)) return true;
    return false;
}

bool line_matches(const char* line, size_t len) {
    if (g->use_set) return set_matches(line, len, 0, [](size_t, size_t) { return true; });
    size_t ms, me;
    for (GrepPattern& p : g->patterns) {
        if (!p.literal) {
            // Selecting the line needs no position unless words or whole
            // lines are asked for: the blocks found in order are a match.
            if (!(g->opts & (OPT_w | OPT_x)) && literal_order_decides(p.filter, line, len)) {
                if (literal_plan_match(p.filter, p.filter.icase ? folded(line, len) : line, len)) return true;
                continue;
            }
            if (!literal_candidate(p, line, len)) continue;
        }
        if (!p.literal && !(g->opts & (OPT_w | OPT_x))) {
            // Whether there is a match at all: without asking for its
            // extent, regexec may stop at the first one it meets.
            if (regex_any(&p.re, line, len)) return true;
            continue;
        }
        if (pattern_match(p, line, len, 0, &ms, &me)) return true;
    }
    return false;
}

// ---- output ----

void emit_line(const char* text, size_t len, long number, char sep) {
    if (g->context && g->printed && !(g->last_file == g->file_index && number == g->last_printed + 1)) put("--\n", 3);
    g->printed = true;
    g->last_printed = number;
    g->last_file = g->file_index;
    if (g->names) {
        put(g->name, strlen(g->name));
        put(&sep, 1);
    }
    if (g->opts & OPT_n) {
        char num[32];
        int n = snprintf(num, sizeof(num), "%li%c", number, sep);
        put(num, static_cast<size_t>(n));
    }
    put(text, len);
    put("\n", 1);
}

void emit_matches(const char* line, size_t len, long number) {
    size_t from = 0;
    while (from <= len) {
        bool found = false;
        size_t bs = 0, be = 0;
        auto consider = [&](size_t ms, size_t me) {
            if (!found || ms < bs || (ms == bs && me > be)) {
                bs = ms;
                be = me;
                found = true;
            }
            return false;
        };
        if (g->use_set) {
            set_matches(line, len, from, consider);
        } else {
            for (GrepPattern& p : g->patterns) {
                size_t ms, me;
                if (pattern_match(p, line, len, from, &ms, &me)) consider(ms, me);
            }
        }
        if (!found) return;
        if (be > bs) {
            emit_line(line + bs, be - bs, number, ':');
            from = be;
        } else {
            from = bs + 1;
        }
    }
}

// ---- per line ----

void handle_line(const char* line, size_t len, bool selected) {
    long number = ++g->line_no;
    bool limit_reached = g->max_count >= 0 && g->count >= g->max_count;
    if (!selected || limit_reached) {
        if (g->after_left > 0) {
            emit_line(line, len, number, '-');
            g->after_left--;
        } else if (g->before > 0) {
            if (static_cast<long>(g->ring.size()) >= g->before) g->ring.pop_front();
            g->ring.push_back({std::string(line, len), number});
        }
        if (limit_reached && g->after_left == 0) g->stop = true;
        return;
    }
    g->any_selected = true;
    g->file_selected = true;
    if (g->opts & OPT_q) flush_stdout_and_exit(0);
    if (g->opts & OPT_L) {
        g->stop = true;
        return;
    }
    if (g->opts & OPT_l) {
        put(g->name, strlen(g->name));
        put("\n", 1);
        g->stop = true;
        return;
    }
    g->count++;
    if (g->plain) {
        put(line, len + 1);  // the line is followed by its newline
    } else if (!(g->opts & OPT_c)) {
        for (const SavedLine& s : g->ring) emit_line(s.text.data(), s.text.size(), s.number, '-');
        g->ring.clear();
        g->after_left = g->after;
        if (!(g->opts & OPT_o)) emit_line(line, len, number, ':');
        else if (!g->invert) emit_matches(line, len, number);
    }
    if (g->max_count >= 0 && g->count >= g->max_count && g->after_left == 0) g->stop = true;
}

// Lines [p, q) hold none of the literals, so none of them matches.
void unmatched_block(char* p, char* q) {
    if (g->invert && g->plain && g->max_count < 0) {
        // Nothing is counted or numbered in this mode: copy the lines.
        put(p, static_cast<size_t>(q - p));
        g->any_selected = g->file_selected = true;
        return;
    }
    if (g->invert || g->after_left > 0 || g->before > 0) {
        while (p < q && !g->stop) {
            char* eol = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(q - p)));
            handle_line(p, static_cast<size_t>(eol - p), g->invert);
            p = eol + 1;
        }
        return;
    }
    if (g->opts & OPT_n) {
        for (char* s = p; (s = static_cast<char*>(memchr(s, '\n', static_cast<size_t>(q - s)))); s++) g->line_no++;
    }
}

// The earliest start of a literal in [p, q) of the block at base.
char* next_literal(char* base, char* p, char* q) {
    const char* hay = g->skip.icase ? g->fold : base;
    size_t at = static_cast<size_t>(p - base), end = static_cast<size_t>(q - base);
    size_t best = end;
    for (size_t i = 0; i < g->skip.needles.size(); i++) {
        size_t& hit = g->next_hit[i];
        if (hit < at || hit == SIZE_MAX) {
            const char* f = literal_find(g->skip, i, hay + at, end - at);
            hit = f ? static_cast<size_t>(f - hay) : end;
        }
        if (hit < best) best = hit;
    }
    return base + best;
}

// Lines of the complete block [base, q), every one ending in a newline.
void scan_block(char* base, char* q) {
    char* p = base;
    bool skipping = !g->skip.needles.empty();
    g->block = nullptr;
    if (g->icase) {
        size_t n = static_cast<size_t>(q - base);
        if (g->fold_cap < n + 1) {
            g->fold_cap = n + 1024;
            g->fold = static_cast<char*>(realloc_or_fail(g->fold, g->fold_cap));
        }
        literal_fold(g->fold, base, n);
        g->block = base;
        g->block_len = n;
    }
    if (skipping) std::fill(g->next_hit.begin(), g->next_hit.end(), SIZE_MAX);
    while (p < q && !g->stop) {
        bool known = false;
        if (g->set_skip) {
            // The first line holding one of the literals; its last byte
            // is in that line (literals hold no newline).
            const char* hay = g->icase ? g->fold + (p - base) : p;
            size_t end = string_set_first(g->lits, hay, static_cast<size_t>(q - p));
            char* hit = end == SIZE_MAX ? q : p + end - 1;
            if (hit > p) {
                char* nl = static_cast<char*>(memrchr(p, '\n', static_cast<size_t>(hit - p)));
                char* start = nl ? nl + 1 : p;
                if (start > p) {
                    unmatched_block(p, start);
                    p = start;
                    if (p >= q || g->stop) break;
                }
            }
            known = g->hit_matches && hit < q;
        } else if (skipping) {
            char* hit = next_literal(base, p, q);
            if (hit > p) {
                char* nl = static_cast<char*>(memrchr(p, '\n', static_cast<size_t>(hit - p)));
                char* start = nl ? nl + 1 : p;
                if (start > p) {
                    unmatched_block(p, start);
                    p = start;
                    if (p >= q || g->stop) break;
                }
            }
            known = g->hit_matches && hit < q;
        }
        char* eol = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(q - p)));
        size_t len = static_cast<size_t>(eol - p);
        bool m = true;
        if (!known) {
            *eol = '\0';
            m = line_matches(p, len);
            *eol = '\n';
        }
        handle_line(p, len, m != g->invert);
        p = eol + 1;
    }
    g->block = nullptr;
    check_output();
}

// ---- per file ----

bool search_fd(int fd) {
    g->line_no = 0;
    g->count = 0;
    g->stop = false;
    g->file_selected = false;
    g->after_left = 0;
    g->ring.clear();
    if (g->max_count == 0) return false;
    size_t len = 0;
    bool eof = false;
    while (!eof && !g->stop) {
        if (g->cap - len < read_size / 2) {
            g->cap = g->cap ? g->cap * 2 : read_size * 2;
            g->buf = static_cast<char*>(realloc_or_fail(g->buf, g->cap));
        }
        ssize_t n = read_retry(fd, g->buf + len, g->cap - len - 1);
        if (n < 0) {
            if (!(g->opts & OPT_s)) warn_errno("%s", g->name);
            g->open_error = true;
            eof = true;
            n = 0;
        }
        if (n == 0) {
            eof = true;
            if (len && g->buf[len - 1] != '\n') g->buf[len++] = '\n';
        }
        // A NUL byte ends a line just as a newline does.
        for (char* z = g->buf + len; (z = static_cast<char*>(memchr(z, '\0', g->buf + len + n - z))); z++) *z = '\n';
        len += static_cast<size_t>(n);
        char* last = static_cast<char*>(memrchr(g->buf, '\n', len));
        if (!last) continue;
        size_t done = static_cast<size_t>(last - g->buf) + 1;
        scan_block(g->buf, last + 1);
        memmove(g->buf, g->buf + done, len - done);
        len -= done;
    }
    bool result = g->file_selected;
    if (g->opts & OPT_c) {
        char num[32];
        if (g->names) {
            put(g->name, strlen(g->name));
            put(":", 1);
        }
        int k = snprintf(num, sizeof(num), "%ld\n", g->count);
        put(num, static_cast<size_t>(k));
    }
    if (g->opts & OPT_L) {
        result = !g->file_selected;
        if (result) {
            put(g->name, strlen(g->name));
            put("\n", 1);
        }
    }
    return result;
}

void search_path(const char* path, const char* shown) {
    UniqueFd fd(open(path, O_RDONLY));
    if (!fd) {
        if (!(g->opts & OPT_s)) warn_errno("%s", path);
        g->open_error = true;
        return;
    }
    g->name = shown;
    if (search_fd(fd.get())) g->any_file = true;
    g->file_index++;
}

int walk_file(const char* path, const struct stat* st, DirWalk*) {
    struct stat target;
    if (S_ISLNK(st->st_mode)) {
        if (stat(path, &target) != 0) {
            if (!(g->opts & OPT_s)) warn_errno("%s", path);
            g->open_error = true;
            return 1;
        }
        st = &target;
    }
    // Directories reached through links are skipped; devices and pipes met
    // in a tree could block forever and are not read.
    if (!S_ISREG(st->st_mode)) return 1;
    search_path(path, path);
    return 1;
}

int walk_dir(const char*, const struct stat*, DirWalk*) { return 1; }

void add_patterns(const char* text) {
    for (;;) {
        const char* nl = strchr(text, '\n');
        size_t n = nl ? static_cast<size_t>(nl - text) : strlen(text);
        g->patterns.emplace_back();
        g->patterns.back().text.assign(text, n);
        if (!nl) return;
        text = nl + 1;
    }
}

// Patterns beyond this many are searched as one set.
constexpr size_t MANY_PATTERNS = 16;
// Expressions beyond this many are compiled when first used.
constexpr size_t EAGER_COMPILES = 64;

// Whether an expression may be one branch of an alternation: back
// references would count the groups of the whole.
bool groupable(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); i++)
        if (text[i] == '\\' && text[i + 1] >= '1' && text[i + 1] <= '9') return false;
    return !text.empty();
}

void compile_pattern_set() {
    g->use_set = true;
    bool all_literal = true;
    size_t expressions = 0;
    // Grouping pays only for long lists; short ones keep one expression
    // each, compiled now, so that a bad one is always reported.
    size_t expression_guess = g->fixed ? 0 : g->patterns.size();
    bool group = expression_guess > EAGER_COMPILES && ((g->regex_flags & REG_EXTENDED) || basic_alternation());
    std::unordered_map<std::string, uint32_t> group_of;
    // The literal an expression is found by: of the runs every match must
    // hold, the one the fewest patterns share (then the longest), so that a
    // common text ("example.com") does not make every line a candidate.
    std::vector<std::vector<std::string>> runs(g->fixed ? 0 : g->patterns.size());
    std::vector<char> simple(runs.size()), plain(runs.size());
    std::unordered_map<std::string, uint32_t> run_users;
    std::vector<std::pair<std::string, uint32_t>> pending;  // may join a group: (literal, pattern)
    for (size_t i = 0; i < runs.size(); i++) {
        bool is_plain;
        simple[i] = string_set_required_runs(g->patterns[i].text.c_str(), g->regex_flags & REG_EXTENDED, g->icase,
                                             &runs[i], &is_plain);
        plain[i] = simple[i] && is_plain;
        if (!simple[i]) runs[i].clear();
        std::sort(runs[i].begin(), runs[i].end());
        runs[i].erase(std::unique(runs[i].begin(), runs[i].end()), runs[i].end());
        for (const std::string& r : runs[i]) run_users[r]++;
    }
    for (size_t i = 0; i < g->patterns.size(); i++) {
        GrepPattern& p = g->patterns[i];
        uint32_t pi = static_cast<uint32_t>(i);
        if (g->fixed) {
            std::string lit = p.text;
            if (g->icase) literal_fold(lit.data(), lit.data(), lit.size());
            string_set_add(&g->lits, lit);
            g->owner.push_back(pi);
            p.literal = true;
            continue;
        }
        if (simple[i]) {
            p.literal = plain[i];
            p.filter = LiteralFilter{};
        } else {
            // Groups, alternatives and the like: the general analysis, on
            // an expression known to be valid.
            compile_pattern(p);
            literal_filter_build(&p.filter, p.text.c_str(), g->regex_flags & REG_EXTENDED, g->icase);
            p.literal = p.filter.exact;
        }
        if (simple[i] && !runs[i].empty()) {
            const std::string* best = nullptr;
            for (const std::string& r : runs[i]) {
                if (!best || run_users[r] < run_users[*best] ||
                    (run_users[r] == run_users[*best] && r.size() > best->size()))
                    best = &r;
            }
            p.filter.needles.assign(1, *best);
        }
        bool usable = !p.filter.needles.empty();
        for (const std::string& n : p.filter.needles)
            if (n.empty()) usable = false;
        if (!usable) {
            g->always.push_back(pi);
        } else if (group && !p.literal && p.filter.needles.size() == 1 && groupable(p.text)) {
            pending.emplace_back(std::move(p.filter.needles[0]), pi);
        } else {
            for (const std::string& n : p.filter.needles) {
                string_set_add(&g->lits, n);
                g->owner.push_back(pi);
            }
        }
        if (!p.literal) {
            all_literal = false;
            expressions++;
        }
        // The set holds the literals: the pattern's own copy is not needed.
        p.filter = LiteralFilter{};
    }
    // Expressions found by the same literal form a group; one alone stays
    // on its own.
    std::unordered_map<std::string_view, uint32_t> sharing;
    for (const auto& [lit, pi] : pending) sharing[lit]++;
    for (const auto& [lit, pi] : pending) {
        if (sharing[lit] < 2) {
            string_set_add(&g->lits, lit);
            g->owner.push_back(pi);
            continue;
        }
        auto [it, fresh] = group_of.try_emplace(lit, static_cast<uint32_t>(g->groups.size()));
        if (fresh) {
            g->groups.emplace_back();
            string_set_add(&g->lits, lit);
            g->owner.push_back(it->second | GROUP_BIT);
        }
        g->groups[it->second].members.push_back(pi);
    }
    string_set_build(&g->lits);
    g->tried.assign(g->patterns.size(), 0);
    g->group_tried.assign(g->groups.size(), 0);
    if (expressions <= EAGER_COMPILES)
        for (GrepPattern& p : g->patterns)
            if (!p.literal) compile_pattern(p);
    bool has_empty = g->lits.first[0] != StringSet::NONE;
    g->all_literal = all_literal;
    // Whole lines of literals are looked up, not searched for.
    g->set_skip = g->always.empty() && !has_empty && !(all_literal && (g->opts & OPT_x));
    g->hit_matches = g->set_skip && all_literal && !(g->opts & (OPT_w | OPT_x));
}

void compile_patterns() {
    if (g->patterns.size() > MANY_PATTERNS) return compile_pattern_set();
    bool all_literal = true, all_found = true;
    g->skip = LiteralFilter{};
    g->skip.icase = g->icase;
    for (GrepPattern& p : g->patterns) {
        p.filter.icase = g->icase;
        if (g->fixed) {
            std::string lit = p.text;
            if (g->icase) literal_fold(lit.data(), lit.data(), lit.size());
            literal_filter_add(&p.filter, lit);
            p.filter.exact = true;
        } else {
            compile_pattern(p);
            literal_filter_build(&p.filter, p.text.c_str(), g->regex_flags & REG_EXTENDED, g->icase);
        }
        p.literal = p.filter.exact;
        if (!p.literal) all_literal = false;
        if (p.filter.needles.empty() || p.filter.needles[0].empty()) all_found = false;
        for (const std::string& n : p.filter.needles) literal_filter_add(&g->skip, n);
    }
    if (!all_found) g->skip.needles.clear(), g->skip.anchors.clear();
    g->hit_matches = all_found && all_literal && !(g->opts & (OPT_w | OPT_x));
    g->next_hit.assign(g->skip.needles.size(), SIZE_MAX);
}

}  // namespace

int grep_main(int /*argc*/, char** argv) {
    g = new GrepState{};
    fatal_exit_code = 2;
    ListNode* elist = nullptr;
    ListNode* flist = nullptr;
    int max_count = -1, after = 0, before = 0, both = 0;
    char* color = nullptr;
    uint32_t opts = opt_parse_long(argv, GREP_OPTS, grep_longopts, &elist, &flist, &max_count, &after, &before, &both,
                                   &color);
    if (opts & OPT_C) {
        if (!(opts & OPT_A)) after = both;
        if (!(opts & OPT_B)) before = both;
    }
    if (opts & (OPT_l | OPT_q | OPT_c | OPT_L)) {
        opts &= ~OPT_n;
        after = before = 0;
    } else if (before > 268435455) {
        before = 268435455;
    }
    g->opts = opts;
    g->max_count = (opts & OPT_m) ? max_count : -1;
    g->after = after;
    g->before = before;
    g->context = after > 0 || before > 0;
    g->invert = opts & OPT_v;
    g->icase = opts & OPT_i;

    for (ListNode* n = elist; n; n = n->next) add_patterns(n->str);
    for (ListNode* n = flist; n; n = n->next) {
        FILE* f = strcmp(n->str, "-") == 0 ? stdin : fopen(n->str, "r");
        if (!f) fail_errno("%s", n->str);
        char* line;
        while ((line = fetch_line_chomp(f))) {
            g->patterns.emplace_back();
            g->patterns.back().text = line;
            free(line);
        }
        if (f != stdin) fclose(f);
    }
    if (flist && g->patterns.empty()) {
        g->patterns.emplace_back();
        if (opts & OPT_x) g->patterns.back().text = ".*";
        g->invert = !g->invert;
    }
    const char* applet = current_applet;
    g->fixed = applet[0] == 'f' || (opts & OPT_F);
    g->regex_flags = (opts & (OPT_o | OPT_w | OPT_x)) ? 0 : REG_NOSUB;
    if (strcmp(applet, "egrep") == 0 || (opts & OPT_E)) g->regex_flags |= REG_EXTENDED;
    if (g->icase) g->regex_flags |= REG_ICASE;
    char** args = argv + optind;
    if (!elist && !flist) {
        if (!*args) print_usage_and_exit();
        add_patterns(*args++);
    }
    compile_patterns();
    if (!isatty(1)) setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);

    int nfiles = 0;
    while (args[nfiles]) nfiles++;
    g->names = (nfiles > 1 || (opts & OPT_H)) && !(opts & OPT_h);
    bool recurse = opts & (OPT_r | OPT_R);
    g->plain = !(opts & (OPT_n | OPT_o | OPT_c | OPT_l | OPT_L | OPT_q)) && !g->names && !g->context && !recurse;
    if (nfiles == 0) {
        g->name = "(standard input)";
        if (search_fd(0)) g->any_file = true;
    }
    for (; *args; args++) {
        const char* a = *args;
        if (strcmp(a, "-") == 0) {
            g->name = "(standard input)";
            if (search_fd(0)) g->any_file = true;
            g->file_index++;
            continue;
        }
        struct stat st;
        if (recurse && stat(a, &st) == 0 && S_ISDIR(st.st_mode)) {
            if (!(opts & OPT_h)) g->names = true;
            DirWalk walk;
            walk.flags = WALK_RECURSE | WALK_FOLLOW_TOP | WALK_DEPTH_FIRST;
            if (opts & OPT_R) walk.flags |= WALK_FOLLOW_LINKS;
            if (opts & OPT_s) walk.flags |= WALK_QUIET;
            walk.file_cb = walk_file;
            walk.dir_cb = walk_dir;
            if (!walk_tree(&walk, a)) g->open_error = true;
            continue;
        }
        search_path(a, a);
    }
    if (check_stdout()) return 2;
    if (g->open_error) return 2;
    return g->any_file ? 0 : 1;
}
