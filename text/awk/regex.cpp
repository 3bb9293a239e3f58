// Regular expressions: compiled with the platform's POSIX extended
// expressions, with two faster paths that give the same matches: plain text
// (searched with memmem) and chains of one-character sets (bracket
// expressions, '.', characters) with quantifiers whose greedy run is the
// only one that can match, so leftmost-longest needs no backtracking.
// The evaluator's hot paths: built for speed, not size.
#pragma GCC optimize("O2")
#include <cctype>
#include <span>

#include "text/awk/awk.h"

struct ReAtom {
    uint8_t set[32];   // for a group: the first characters of its strings
    uint8_t iset[32];  // the set with both cases of every letter
    char quant;        // 0, '?', '*' or '+'
    int nalts;         // a group of plain strings "(ab|cd)" when non-zero
    char* alts;        // its strings, each followed by a NUL
};

static bool in_set(const uint8_t* set, unsigned char c) { return set[c >> 3] & (1u << (c & 7)); }
static void add_char(uint8_t* set, unsigned char c) { set[c >> 3] = static_cast<uint8_t>(set[c >> 3] | (1u << (c & 7))); }

// ---- plain text ----

static void detect_literal(AwkRegex* re) {
    const char* p = re->posix;
    std::string lit;
    bool start = false, end = false;
    if (*p == '^') {
        start = true;
        p++;
    }
    for (; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            unsigned char d = static_cast<unsigned char>(p[1]);
            if (d && strchr(".[]()*+?{}|^$\\/", d)) {
                lit += static_cast<char>(d);
                p++;
                continue;
            }
            return;
        }
        if (c == '$' && p[1] == '\0') {
            end = true;
            break;
        }
        if (strchr(".[]()*+?{}|^$", c)) return;
        lit += static_cast<char>(c);
    }
    if (lit.empty() && !start && !end) return;
    re->literal = true;
    re->anchor_start = start;
    re->anchor_end = end;
    re->lit = strndup_or_fail(lit.data(), lit.size());
    re->lit_len = lit.size();
}

// ---- one-character sets ----

// Parses a bracket expression after its '['; returns the text after ']'
// or null for forms left to regexec.
static const char* parse_bracket(const char* p, uint8_t* set) {
    bool negate = false;
    if (*p == '^') {
        negate = true;
        p++;
    }
    bool first = true;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!c) return nullptr;
        if (c == ']' && !first) break;
        first = false;
        if (c == '[' && (p[1] == '=' || p[1] == '.')) return nullptr;
        if (c == '[' && p[1] == ':') {
            const char* e = strstr(p + 2, ":]");
            if (!e) return nullptr;
            CharClassTest test = char_class_test(std::string_view(p + 2, static_cast<size_t>(e - p - 2)));
            if (!test) return nullptr;
            for (int ch = 1; ch < 256; ch++)
                if (test(ch)) add_char(set, static_cast<unsigned char>(ch));
            p = e + 2;
            continue;
        }
        if (p[1] == '-' && p[2] && p[2] != ']') {
            unsigned char d = static_cast<unsigned char>(p[2]);
            if (d == '[' || d < c) return nullptr;
            for (unsigned ch = c; ch <= d; ch++) add_char(set, static_cast<unsigned char>(ch));
            p += 3;
            continue;
        }
        add_char(set, c);
        p++;
    }
    if (negate) {
        for (uint8_t& b : std::span<uint8_t>(set, 32)) b = static_cast<uint8_t>(~b);
        set[0] &= 0xfe;  // never NUL
    }
    return p + 1;
}

static bool disjoint(const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < 32; i++)
        if (a[i] & b[i]) return false;
    return true;
}

// Atoms being collected; their group strings are freed unless kept.
struct AtomList {
    std::vector<ReAtom> v;
    bool kept = false;
    ~AtomList() {
        if (!kept)
            for (ReAtom& b : v) free(b.alts);
    }
};

static void detect_atoms(AwkRegex* re) {
    const char* p = re->posix;
    bool start = false, end = false;
    AtomList list;
    std::vector<ReAtom>& atoms = list.v;
    if (*p == '^') {
        start = true;
        p++;
    }
    while (*p) {
        if (*p == '$' && p[1] == '\0') {
            end = true;
            break;
        }
        ReAtom a{};
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            unsigned char d = static_cast<unsigned char>(p[1]);
            if (!d || !strchr(".[]()*+?{}|^$\\/", d)) return;
            add_char(a.set, d);
            p += 2;
        } else if (c == '[') {
            p = parse_bracket(p + 1, a.set);
            if (!p) return;
        } else if (c == '(') {
            // A group of plain strings: "(beta|zeta)".
            std::string alts;
            const char* q = p + 1;
            bool fresh = true;
            for (; *q && *q != ')'; q++) {
                unsigned char d = static_cast<unsigned char>(*q);
                if (d == '|') {
                    if (fresh) return;
                    alts += '\0';
                    a.nalts++;
                    fresh = true;
                    continue;
                }
                if (d == '\\') {
                    d = static_cast<unsigned char>(q[1]);
                    if (!d || !strchr(".[]()*+?{}|^$\\/", d)) return;
                    q++;
                } else if (strchr(".[]()*+?{}^$", d)) {
                    return;
                }
                if (fresh) add_char(a.set, d);
                fresh = false;
                alts += static_cast<char>(d);
            }
            if (*q != ')' || fresh) return;
            alts += '\0';
            a.nalts++;
            a.alts = static_cast<char*>(memdup_or_fail(alts.data(), alts.size()));
            re->groups = true;
            p = q + 1;
            if (*p == '*' || *p == '+' || *p == '?' || *p == '{') {
                free(a.alts);
                return;
            }
        } else if (c == '.') {
            for (int ch = 1; ch < 256; ch++) add_char(a.set, static_cast<unsigned char>(ch));
            p++;
        } else if (strchr("()|{}*+?^$", c)) {
            return;
        } else {
            add_char(a.set, c);
            p++;
        }
        if (*p == '*' || *p == '+' || *p == '?') {
            a.quant = *p++;
            if (*p == '*' || *p == '+' || *p == '?' || *p == '{') return;
        } else if (*p == '{') {
            return;
        }
        memcpy(a.iset, a.set, sizeof(a.set));
        for (int ch = 'a'; ch <= 'z'; ch++) {
            if (in_set(a.set, static_cast<unsigned char>(ch))) add_char(a.iset, static_cast<unsigned char>(ch - 32));
            if (in_set(a.set, static_cast<unsigned char>(ch - 32))) add_char(a.iset, static_cast<unsigned char>(ch));
        }
        atoms.push_back(a);
    }
    if (atoms.empty()) return;
    // A quantified set must not share a character with the sets that could
    // take over after it (up to the next mandatory one): then its greedy
    // run is the only run that can lead to a match.
    for (size_t k = 0; k < atoms.size(); k++) {
        if (!atoms[k].quant) continue;
        for (size_t j = k + 1; j < atoms.size(); j++) {
            if (!disjoint(atoms[k].iset, atoms[j].iset)) return;
            if (atoms[j].quant == 0 || atoms[j].quant == '+') break;
        }
    }
    for (const ReAtom& a : atoms) {
        if (a.quant || a.nalts || re->prefix_len == static_cast<int>(sizeof(re->prefix))) break;
        int members = 0, only = 0;
        for (int ch = 0; ch < 256 && members < 2; ch++)
            if (in_set(a.set, static_cast<unsigned char>(ch))) {
                members++;
                only = ch;
            }
        if (members != 1) break;
        re->prefix[re->prefix_len++] = static_cast<char>(only);
    }
    re->atoms = static_cast<ReAtom*>(memdup_or_fail(atoms.data(), atoms.size() * sizeof(ReAtom)));
    list.kept = true;
    re->natoms = static_cast<int>(atoms.size());
    re->anchor_start = start;
    re->anchor_end = end;
}

// The end of the longest match of atoms k... starting at i, or -1.
static ptrdiff_t atoms_match_at(const AwkRegex* re, const unsigned char* t, size_t len, size_t i, int from = 0) {
    size_t p = i;
    for (int k = from; k < re->natoms; k++) {
        const ReAtom& a = re->atoms[k];
        if (a.nalts) {
            ptrdiff_t best = -1;
            const char* alt = a.alts;
            for (int n = 0; n < a.nalts; n++) {
                size_t al = strlen(alt);
                const char* at = reinterpret_cast<const char*>(t + p);
                if (p + al <= len && (awk.icase ? strncasecmp(at, alt, al) == 0 : memcmp(at, alt, al) == 0)) {
                    ptrdiff_t e = atoms_match_at(re, t, len, p + al, k + 1);
                    if (e > best) best = e;
                }
                alt += al + 1;
            }
            return best;
        }
        const uint8_t* set = awk.icase ? a.iset : a.set;
        switch (a.quant) {
        case 0:
            if (p >= len || !in_set(set, t[p])) return -1;
            p++;
            break;
        case '?':
            if (p < len && in_set(set, t[p])) p++;
            break;
        case '+':
            if (p >= len || !in_set(set, t[p])) return -1;
            p++;
            [[fallthrough]];
        default:
            while (p < len && in_set(set, t[p])) p++;
            break;
        }
    }
    if (re->anchor_end && p != len) return -1;
    return static_cast<ptrdiff_t>(p);
}

// The first occurrence of needle in hay. Records are short: a memchr for
// the needle's last byte and a compare beat memmem's setup, until the byte
// turns out common.
static const char* find_bytes(const char* hay, size_t hn, const char* needle, size_t nn) {
    if (nn == 0) return hay;
    if (nn > hn) return nullptr;
    char last = needle[nn - 1];
    const char* p = hay + nn - 1;
    const char* end = hay + hn;
    for (unsigned misses = 0; p < end; p++) {
        p = static_cast<const char*>(memchr(p, last, static_cast<size_t>(end - p)));
        if (!p) return nullptr;
        const char* start = p - (nn - 1);
        if (memcmp(start, needle, nn - 1) == 0) return start;
        if (++misses > 8) {
            size_t from = static_cast<size_t>(start + 1 - hay);
            return static_cast<const char*>(memmem(hay + from, hn - from, needle, nn));
        }
    }
    return nullptr;
}

static bool atoms_search(const AwkRegex* re, const char* text, size_t len, bool notbol, regmatch_t* m) {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
    if (re->anchor_start) {
        if (notbol) return false;
        ptrdiff_t e = atoms_match_at(re, t, len, 0);
        if (e < 0) return false;
        if (m) {
            m[0].rm_so = 0;
            m[0].rm_eo = static_cast<regoff_t>(e);
        }
        return true;
    }
    if (re->prefix_len && !awk.icase) {
        // Candidates start where the leading characters occur.
        size_t i = 0;
        size_t pl = static_cast<size_t>(re->prefix_len);
        while (i + pl <= len) {
            const char* hit = find_bytes(text + i, len - i, re->prefix, pl);
            if (!hit) return false;
            i = static_cast<size_t>(hit - text);
            ptrdiff_t e = atoms_match_at(re, t, len, i);
            if (e >= 0) {
                if (m) {
                    m[0].rm_so = static_cast<regoff_t>(i);
                    m[0].rm_eo = static_cast<regoff_t>(e);
                }
                return true;
            }
            i++;
        }
        return false;
    }
    const ReAtom& first = re->atoms[0];
    bool must = first.quant == 0 || first.quant == '+';
    const uint8_t* fset = awk.icase ? first.iset : first.set;
    for (size_t i = 0; i <= len; i++) {
        if (must) {
            while (i < len && !in_set(fset, t[i])) i++;
            if (i >= len) return false;
        }
        ptrdiff_t e = atoms_match_at(re, t, len, i);
        if (e >= 0) {
            if (m) {
                m[0].rm_so = static_cast<regoff_t>(i);
                m[0].rm_eo = static_cast<regoff_t>(e);
            }
            return true;
        }
    }
    return false;
}

// ---- awk's bracket expressions ----

// Inside a bracket expression awk reads backslash escapes ([^\[\]] is "not
// [ or ]", [\/] a slash, [\t] a tab); the POSIX library takes a backslash
// there as itself and knows ']' only first and '-' only first or last.
// Each bracket is read into its set and written again in the form the
// library reads the same way; the rest of the pattern is kept as written.

// One member character at p (escaped or not); returns the text after it.
static const char* bracket_char(const char* p, unsigned char* c) {
    if (*p != '\\' || !p[1]) {
        *c = static_cast<unsigned char>(*p);
        return p + 1;
    }
    size_t used;
    unsigned char d = decode_escape(p + 1, &used);
    if (used && d) {
        *c = d;
        return p + 1 + used;
    }
    *c = static_cast<unsigned char>(p[1]);  // \] \[ \- \^ \/ \. ...: the character
    return p + 2;
}

// A range end the library would read otherwise is written as a collating
// symbol ([.].]).
static void put_range_end(std::string* out, unsigned char c) {
    if (c == ']' || c == '[' || c == '-' || c == '^') {
        *out += "[.";
        *out += static_cast<char>(c);
        *out += ".]";
    } else {
        *out += static_cast<char>(c);
    }
}

// The end of a [:class:], [=equivalence=] or [.collating.] form at p, or
// null when p starts none.
static const char* bracket_form_end(const char* p) {
    if (*p != '[' || (p[1] != ':' && p[1] != '=' && p[1] != '.')) return nullptr;
    const char closing[3] = {p[1], ']', '\0'};
    const char* e = strstr(p + 2, closing);
    return e ? e + 2 : nullptr;
}

// The end of a range at p (after its '-') onto out; returns the text after it.
static const char* range_end(const char* p, std::string* out) {
    const char* e = p[1] == '.' ? bracket_form_end(p) : nullptr;
    if (e) {
        out->append(p, static_cast<size_t>(e - p));
        return e;
    }
    unsigned char hi;
    p = bracket_char(p, &hi);
    put_range_end(out, hi);
    return p;
}

// Translates the bracket expression after its '[' at p onto out; returns
// the text after its ']', or null when it is not closed (then it is left
// as written for the library to refuse).
static const char* translate_bracket(const char* p, std::string* out) {
    bool negate = *p == '^';
    if (negate) p++;
    uint8_t single[32] = {};
    std::string ranges, classes;
    for (bool first = true;; first = false) {
        if (!*p) return nullptr;
        if (*p == ']' && !first) break;
        std::string* to = &ranges;
        if (const char* e = bracket_form_end(p)) {
            // kept as written; a collating symbol may start a range
            bool starts_range = p[1] == '.' && *e == '-' && e[1] && e[1] != ']';
            if (!starts_range) to = &classes;
            to->append(p, static_cast<size_t>(e - p));
            p = e;
            if (!starts_range) continue;
        } else {
            unsigned char lo;
            p = bracket_char(p, &lo);
            if (*p != '-' || !p[1] || p[1] == ']') {
                add_char(single, lo);
                continue;
            }
            put_range_end(&ranges, lo);
        }
        ranges += '-';
        p = range_end(p + 1, &ranges);
    }
    // ']' first, '[' where no ':' '.' '=' can follow it, '^' not first,
    // '-' last.
    bool close = in_set(single, ']'), open = in_set(single, '['), caret = in_set(single, '^'),
         dash = in_set(single, '-');
    std::string others;
    for (int c = 1; c < 256; c++)
        if (in_set(single, static_cast<unsigned char>(c)) && !strchr("][^-", c)) others += static_cast<char>(c);
    bool before_caret = close || open || !ranges.empty() || !classes.empty() || !others.empty();
    if (caret && !before_caret && !negate && !dash) {
        *out += "\\^";  // the set of ^ alone
        return p + 1;
    }
    *out += '[';
    if (negate) *out += '^';
    if (close) *out += ']';
    *out += ranges;
    *out += classes;
    *out += others;
    if (open) *out += '[';
    if (caret && !before_caret && !negate) {
        *out += "-^";  // [-^]: a leading '-' is itself
        dash = false;
    } else if (caret) {
        *out += '^';
    }
    if (dash) *out += '-';
    *out += ']';
    return p + 1;
}

// The pattern in the library's terms: its bracket expressions translated.
static std::string posix_pattern(const char* s) {
    std::string out;
    while (*s) {
        if (*s == '\\' && s[1]) {
            out.append(s, 2);
            s += 2;
        } else if (*s == '[') {
            size_t mark = out.size();
            const char* after = translate_bracket(s + 1, &out);
            if (!after) {
                out.resize(mark);
                out += s;
                break;
            }
            s = after;
        } else {
            out += *s++;
        }
    }
    return out;
}

// ---- interface ----

const uint8_t* regex_single_set(const AwkRegex* re) {
    if (re->natoms != 1 || re->atoms[0].quant || re->anchor_start || re->anchor_end) return nullptr;
    return awk.icase ? re->atoms[0].iset : re->atoms[0].set;
}

AwkRegex* regex_compile(const char* pattern, bool basic_fallback) {
    AwkRegex* re = static_cast<AwkRegex*>(zalloc_or_fail(sizeof(AwkRegex)));
    re->text = strdup_or_fail(pattern);
    std::string posix = posix_pattern(pattern);
    re->posix = strndup_or_fail(posix.data(), posix.size());
    int r = regcomp(&re->ext, re->posix, REG_EXTENDED);
    bool basic = false;
    if (r != 0) {
        // The message tells what is wrong with the extended form.
        char buf[256];
        regerror(r, nullptr, buf, sizeof(buf));
        if (!basic_fallback || regcomp(&re->ext, re->posix, 0) != 0) fail_msg("bad regex '%s': %s", pattern, buf);
        basic = true;
    }
    if (!basic) {
        detect_literal(re);
        if (!re->literal) detect_atoms(re);
    }
    return re;
}

void regex_free(AwkRegex* re) {
    if (!re) return;
    regfree(&re->ext);
    if (re->have_icase) regfree(&re->icase);
    free(re->text);
    free(re->posix);
    free(re->lit);
    for (int k = 0; k < re->natoms; k++) free(re->atoms[k].alts);
    free(re->atoms);
    free(re);
}

static const char* find_icase(const char* hay, size_t hn, const char* needle, size_t nn) {
    if (nn == 0) return hay;
    for (size_t i = 0; i + nn <= hn; i++)
        if (strncasecmp(hay + i, needle, nn) == 0) return hay + i;
    return nullptr;
}

static bool literal_search(AwkRegex* re, const char* text, size_t len, bool notbol, regmatch_t* m) {
    const char* hit;
    if (re->anchor_start) {
        if (notbol || len < re->lit_len) return false;
        bool same = awk.icase ? strncasecmp(text, re->lit, re->lit_len) == 0 : memcmp(text, re->lit, re->lit_len) == 0;
        if (!same || (re->anchor_end && len != re->lit_len)) return false;
        hit = text;
    } else if (re->anchor_end) {
        if (len < re->lit_len) return false;
        hit = text + len - re->lit_len;
        bool same = awk.icase ? strncasecmp(hit, re->lit, re->lit_len) == 0 : memcmp(hit, re->lit, re->lit_len) == 0;
        if (!same) return false;
    } else {
        hit = awk.icase ? find_icase(text, len, re->lit, re->lit_len)
                        : find_bytes(text, len, re->lit, re->lit_len);
        if (!hit) return false;
    }
    if (m) {
        m[0].rm_so = static_cast<regoff_t>(hit - text);
        m[0].rm_eo = static_cast<regoff_t>(hit - text + static_cast<ptrdiff_t>(re->lit_len));
    }
    return true;
}

bool regex_search(AwkRegex* re, const char* text, size_t len, bool notbol, regmatch_t* m, size_t nmatch) {
    if (re->literal || (re->atoms && !(re->groups && nmatch > 1 && m))) {
        bool found = re->literal ? literal_search(re, text, len, notbol, m) : atoms_search(re, text, len, notbol, m);
        if (found && m)
            for (size_t k = 1; k < nmatch; k++) m[k].rm_so = m[k].rm_eo = -1;
        return found;
    }
    regex_t* rx = &re->ext;
    if (awk.icase) {
        if (!re->have_icase) {
            if (regcomp(&re->icase, re->posix, REG_EXTENDED | REG_ICASE) != 0 &&
                regcomp(&re->icase, re->posix, REG_ICASE) != 0)
                fail_msg("bad regex '%s'", re->text);
            re->have_icase = true;
        }
        rx = &re->icase;
    }
    return regexec(rx, text, m ? nmatch : 0, m, notbol ? REG_NOTBOL : 0) == 0;
}
